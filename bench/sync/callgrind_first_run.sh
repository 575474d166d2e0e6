#!/bin/sh
# Counts the instructions of the tool's first run in a bench_sync session:
#   CALLGRIND_TOOL=build/bin/projects_sync CALLGRIND_OUT=/tmp/cg.out \
#     BENCH_SYNC_TOOL=bench/sync/callgrind_first_run.sh build/bin/bench_sync 1
# The first run of section 1 (2,000 units) runs under callgrind;
# every later run of the session runs the tool as it is, so that the session
# does not take an hour. Delete CALLGRIND_OUT and its ".taken" mark to count again.
set -eu
out=${CALLGRIND_OUT:?CALLGRIND_OUT names the callgrind output file}
tool=${CALLGRIND_TOOL:?CALLGRIND_TOOL names the projects_sync binary to count}
if [ ! -e "$out.taken" ]; then
  : >"$out.taken"
  exec valgrind --tool=callgrind --callgrind-out-file="$out" "$tool" "$@"
fi
exec "$tool" "$@"
