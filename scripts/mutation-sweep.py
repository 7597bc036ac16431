#!/usr/bin/env python3
"""Mutation sweep: how many small wrong changes does the test suite notice?

Each line of scripts/mutations.tsv (or --list FILE) names a one-line change:
a file or folder, a fixed text that must occur exactly once in it (in one
of the folder's files), and the text put in its place. The sweep copies the work tree (the files git tracks or would
track, without build/) into a scratch folder, builds the default preset
there once (without the benchmarks) and checks that the whole suite passes.
Then, for each change in turn: the change is made, the scratch tree is
rebuilt (incrementally), the whole suite runs (ctest -j, stopping at the
first failure), and the file is put back. Per change it prints:

  killed    NAME  (by TEST, ...)  the suite failed, and the failed tests
                                  failed again when run once more
  survived  NAME                  the suite passed with the change in
  flaky     NAME                  three runs failed, each time only in tests
                                  that passed when run again (not counted)
  no-build  NAME                  the change does not compile (not counted)
  stale     NAME                  its text is not there exactly once

and then a summary. The work tree itself is never changed. Not part of CI:
a sweep of 40 changes takes half an hour or more.

  scripts/mutation-sweep.py [-j JOBS] [--list FILE] [--keep] [NAME ...]

JOBS (default 4) is given to the build and to ctest. NAMEs pick changes
from the list. --keep leaves the scratch folder (its path is printed).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_list(path):
    mutations = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 4:
                sys.exit(f"{path}:{number}: expected 4 tab-separated fields, found {len(fields)}")
            mutations.append(dict(zip(("name", "file", "find", "replace"), fields)))
    return mutations


def copy_tree(scratch):
    """The files git tracks or would track (uncommitted changes included)."""
    listed = subprocess.run(
        ["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=True, capture_output=True).stdout.decode().split("\0")
    for name in listed:
        if not name or name.startswith("build/"):
            continue
        source = os.path.join(ROOT, name)
        if not os.path.lexists(source):  # deleted in the work tree
            continue
        target = os.path.join(scratch, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)
    # jsoncpp's sources for the self-contained tool, fetched once by
    # scripts/deps.sh: copied, so the scratch build needs no network.
    third_party = os.path.join(ROOT, "build", "third_party", "jsoncpp")
    if os.path.isdir(third_party):
        shutil.copytree(third_party, os.path.join(scratch, "build", "third_party", "jsoncpp"),
                        symlinks=True)


def locate(tree, where, text):
    """(path, contents) of each occurrence of `text` in file or folder
    `where` of `tree` (a file holding it twice counts twice)."""
    top = os.path.join(tree, where)
    paths = [top] if os.path.isfile(top) else sorted(
        os.path.join(d, name) for d, _, names in os.walk(top) for name in names)
    found = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                contents = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        found += [(path, contents)] * contents.count(text)
    return found


def run(command, cwd, log):
    with open(log, "w", encoding="utf-8") as out:
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT).returncode


def failed_tests(log):
    """Names from ctest's "The following tests FAILED:" list."""
    names, listing = [], False
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("The following tests FAILED:"):
                listing = True
            elif listing and line.startswith("\t"):
                # "\t 12 - Name (Failed)", a parameterised one with
                # "  # GetParam() = ..." after its name
                text = line.strip().split(" - ", 1)[-1]
                names.append(text.rsplit(" (", 1)[0].split("  # ", 1)[0])
            elif listing:
                listing = False
    return names


def judge(ctest, scratch, log):
    """Runs the suite on a changed tree: "killed" when a test fails and fails
    again when run once more on its own, "survived" when the suite passes.
    A failure that does not repeat is a flaky test, not the change's doing:
    it is named, and the suite runs again (three runs at most)."""
    flaky = []
    for _ in range(3):
        if run(ctest, scratch, log) == 0:
            break
        names = failed_tests(log)
        again = log + ".again"
        if run(ctest + ["--rerun-failed"], scratch, again) != 0:
            names = failed_tests(again) or names
            shown = ", ".join(names[:3]) + (", ..." if len(names) > 3 else "")
            note = f" (flaky before: {', '.join(flaky)})" if flaky else ""
            return "killed", (f"by {shown}" if names else "the test run failed") + note
        flaky += names
    else:
        return "flaky", "only flaky failures: " + ", ".join(flaky)
    return "survived", f"(flaky: {', '.join(flaky)})" if flaky else ""


def main():
    # A terminated sweep still puts its scratch folder away (a background
    # job started from a script ignores SIGINT, so SIGTERM is the way to
    # stop it) and stops the build or test run it had started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("--list", default=os.path.join(ROOT, "scripts", "mutations.tsv"))
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()

    mutations = read_list(args.list)
    if args.names:
        unknown = set(args.names) - {m["name"] for m in mutations}
        if unknown:
            sys.exit(f"not in {args.list}: {' '.join(sorted(unknown))}")
        mutations = [m for m in mutations if m["name"] in args.names]

    scratch = tempfile.mkdtemp(prefix="vexora-mutation-")
    logs = os.path.join(scratch, "logs")
    os.makedirs(logs)
    print(f"scratch tree: {scratch}", flush=True)
    jobs = str(args.jobs)
    build = ["cmake", "--build", "build/default", "-j", jobs]
    ctest = ["ctest", "--test-dir", "build/default", "-j", jobs, "--timeout", "300",
             "--stop-on-failure", "--output-on-failure"]
    results = []
    try:
        copy_tree(scratch)
        configure = ["cmake", "--preset", "default", "-DVEXORA_BUILD_BENCHMARKS=OFF"]
        if run(configure, scratch, os.path.join(logs, "configure.log")) != 0 or \
                run(build, scratch, os.path.join(logs, "build.log")) != 0:
            args.keep = True
            sys.exit(f"the unchanged tree does not build (see {logs})")
        baseline = os.path.join(logs, "baseline.log")
        outcome, detail = judge(ctest, scratch, baseline)
        if outcome != "survived":
            args.keep = True
            sys.exit(f"the unchanged tree fails its tests: {detail} (see {baseline})")
        print(f"unchanged tree: builds, every test passes {detail}", flush=True)

        for m in mutations:
            found = locate(scratch, m["file"], m["find"])
            start = time.monotonic()
            if len(found) != 1:
                outcome, detail = "stale", f"text found {len(found)} times in {m['file']}"
                shown = m["file"]
            else:
                path, original = found[0]
                shown = os.path.relpath(path, scratch)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original.replace(m["find"], m["replace"], 1))
                try:
                    log = os.path.join(logs, m["name"] + ".log")
                    if run(build, scratch, log) != 0:
                        outcome, detail = "no-build", f"see {log}" if args.keep else ""
                    else:
                        outcome, detail = judge(ctest, scratch, log)
                finally:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(original)
            seconds = time.monotonic() - start
            results.append((m["name"], outcome))
            print(f"{outcome:9} {m['name']:34} {shown:26} {seconds:5.0f} s  {detail}",
                  flush=True)
    finally:
        if args.keep:
            print(f"kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    def count(kind):
        return sum(1 for _, outcome in results if outcome == kind)

    tried = count("killed") + count("survived") + count("flaky")
    print(f"\n{len(results)} changes: {tried} built, {count('killed')} killed, "
          f"{count('survived')} survived; {count('no-build')} did not build, "
          f"{count('flaky')} flaky, {count('stale')} stale")
    survivors = [name for name, outcome in results if outcome == "survived"]
    if survivors:
        print("survived: " + " ".join(survivors))
    return 1 if count("stale") else 0


if __name__ == "__main__":
    sys.exit(main())
