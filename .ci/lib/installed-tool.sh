# shellcheck shell=bash
# Shared by the stages that install the tool (20-install.sh, 25-debian.sh):
# what the installed vexora-settings must do on a settings file that holds
# {"enable_preload_indices": false, "x": 1}.

# check_installed_tool TOOL SETTINGS MEMINFO: runs show, set, get and get of
# an absent key; calls the stage's fail() on the first difference.
check_installed_tool() {
  local tool=$1 settings=$2 meminfo=$3 output status=0
  output=$("$tool" --file "$settings" --meminfo "$meminfo" show)
  [[ $output == '{
    "enable_cppjieba_dict" : false,
    "enable_keyword_filter" : true,
    "enable_preload_indices" : false,
    "x" : 1
}' ]] || fail "vexora-settings show printed:"$'\n'"$output"
  "$tool" --file "$settings" set x '{"y": [true]}'
  output=$("$tool" --file "$settings" --meminfo "$meminfo" get x)
  [[ $output == '{"y":[true]}' ]] || fail "vexora-settings get printed: $output"
  "$tool" --file "$settings" --meminfo "$meminfo" get absent >/dev/null 2>&1 || status=$?
  [[ $status == 1 ]] || fail "vexora-settings get of an absent key exited with $status, not 1"
}
