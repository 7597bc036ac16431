// categories: the file-type categories and their queries. Each case forks and
// execs the built tool (tool_fixture.h).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "command_result.h"
#include "large_texts.h"
#include "parsed_json.h"
#include "sandbox.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "tool_fixture.h"
#include "vexora/common.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool_test {
namespace {

// Takes the expected listing and the image query from FILE_TYPE_CATEGORIES itself, so a reworded
// query needs no edit here, while the count and the error text are fixed by hand.
TEST_F(ToolTest, CategoriesListsTheTableOrOneQuery) {
  const Result all = Run({"categories"});
  EXPECT_EQ(all.status, 0) << all.err;
  Json::Value expected(Json::objectValue);
  for (const auto& [name, query] : FILE_TYPE_CATEGORIES) {
    expected[name] = query;
  }
  // Compared as parsed values, so spacing and member order in the output do not matter.
  EXPECT_EQ(ParsedJson(all.out), expected);
  // The comparison above follows the table whatever it holds, even if empty; this pins its size.
  EXPECT_EQ(expected.size(), 4u);

  EXPECT_RESULT(Run({"categories", "image"}), 0, FILE_TYPE_CATEGORIES.at("image") + "\n", "");
  // Names match by exact case. A new category also changes the known names in this message.
  EXPECT_RESULT(Run({"categories", "Image"}), 1, "",
                "vexora-settings: no category 'Image' (known: audio, document, image, video)\n");
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
