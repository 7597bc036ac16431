#!/usr/bin/env bash
# The failure lines through Debian's rsyslogd (tests/syslog/rsyslog_test.sh):
# here the test must run, so a missing rsyslogd is installed and a refused
# namespace fails the stage instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh rsyslog
scripts/build.sh default >/dev/null
cmake --build build/default --target vexora_syslog_probe
VEXORA_SYSLOG_REQUIRED=1 bash tests/syslog/rsyslog_test.sh \
  build/default/tests/syslog/vexora_syslog_probe tests/data/meminfo/sample-1.txt
