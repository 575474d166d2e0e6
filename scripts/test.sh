#!/usr/bin/env bash
# Installs the dependencies, builds everything in ./build, starts MariaDB and
# Keystone on loopback, runs every test and prints CTest's summary. Servers
# that this script started are stopped on the way out; ones already running
# are reused and left running. Exits non-zero on any failure.
# Arguments go to ctest, e.g. `scripts/test.sh -L records`.
# SKIP_INSTALL=1 skips the package installation (it needs root or sudo).
#
# --sanitize (first argument) runs the sanitizer builds instead of ./build:
#   build-asan  AddressSanitizer and UndefinedBehaviorSanitizer, every test;
#   build-tsan  ThreadSanitizer, the tests whose names hold "Threaded" or
#               "Parallel" (tests/sanitizers/tsan.supp holds its suppressions),
#               building only the binaries that hold them.
# Both stop a test at the first report, so a finding fails it. They build at
# -Og with line tables only and without the benchmarks, to keep a CI run short
# (half the compile CPU of -O1 -g under the sanitizers).
# --all (the CI run) runs every test once: ./build, the shipped build, with
# its install cases (the package, the headers, the consumers), and the
# sanitizer builds with the rest. The sanitizer builds compile at lower
# priorities beside the plain build and its cases, so that they take only the
# processor time those leave unused, and the servers start once.
# Tests run $TEST_JOBS at a time (4 when unset): most of them wait on a
# server, so more than the cores pays.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
source "$here/lib.sh"
cd "$root"

[[ "${SKIP_INSTALL:-0}" == 1 ]] || "$here/install-deps.sh"

plain=1 sanitize=0
test_jobs="${TEST_JOBS:-4}"
case "${1:-}" in
  --sanitize) plain=0 sanitize=1 && shift ;;
  --all) sanitize=1 && shift ;;
esac

# g++ 12's ThreadSanitizer cannot map its shadow memory when the kernel
# randomises more than 28 bits of mmap addresses; without address
# randomisation (setarch -R) it can.
tsan_prefix=()
tsan_setup() {
  local bits
  bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)"
  ((bits > 28)) || return 0
  setarch "$(uname -m)" -R true 2>/dev/null ||
    die "vm.mmap_rnd_bits is $bits and setarch -R is refused: ThreadSanitizer needs one of them (sysctl vm.mmap_rnd_bits=28)"
  tsan_prefix=(setarch "$(uname -m)" -R)
}

# sanitizer_build <dir> <sanitizers> <target> [prefix...]
# Under AddressSanitizer a process's start costs more than most tests: there
# each GoogleTest suite runs as one process (the end-to-end tests excepted).
# These test builds link with lld, in a third of the CPU of the default
# linker; what ships keeps the default.
sanitizer_build() {
  local dir="$1" sanitizers="$2" target="$3" processes=test
  shift 3
  [[ "$sanitizers" != address* ]] || processes=suite
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -Og" \
    -DPROJECTS_SYNC_SANITIZE="$sanitizers" -DPROJECTS_SYNC_BUILD_BENCH=OFF -DPROJECTS_SYNC_TEST_PROCESSES="$processes" \
    -DPROJECTS_SYNC_TEST_SET=all -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
  # Test discovery runs the binaries, so the build needs the same prefix.
  "$@" cmake --build "$dir" -j"$(nproc)" --target "$target"
}

asan_build() { sanitizer_build build-asan address,undefined all; }
tsan_build() { sanitizer_build build-tsan thread threaded_tests "${tsan_prefix[@]}"; }

# background <variable> <niceness> <log> <function>: runs the function at that
# priority with its output in <log>, and sets <variable> to its process id.
background() {
  (
    renice -n "$2" -p "$BASHPID" >/dev/null || true
    "$4"
  ) >"$3" 2>&1 </dev/null &
  printf -v "$1" '%s' "$!"
  background_pids+=("$!")
}
background_pids=()

# finish <pid> <log> <what>: waits for a background function; shows the end
# of its output if it failed.
finish() {
  wait "$1" && return 0
  tail -n 100 "$2" >&2
  die "$3 failed (all its output: $2)"
}

# Ends a process and everything it started (a build's make and compilers).
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}

to_stop=()
servers_pid=""
cleanup() {
  local s pid
  for pid in "${background_pids[@]}"; do kill_tree "$pid"; done
  [[ -z "$servers_pid" ]] || wait "$servers_pid" 2>/dev/null || true
  # The two state directories' servers stop side by side (each stop waits
  # for its server's end), Keystone before its MariaDB.
  for s in "${to_stop[@]}"; do
    [[ "$s" == limited-* ]] || "$here/stop-$s.sh" || true
  done &
  for s in "${to_stop[@]}"; do
    [[ "$s" != limited-* ]] || STATE_DIR="$limited_state" "$here/stop-${s#limited-}.sh" || true
  done
  wait
  rm -f "$servers_env"
}
servers_env="$(mktemp)"
trap cleanup EXIT

# A second Keystone caps every listing at 50 entries, as a list_limit in
# production does; role assignments excepted, so that the tests can see them
# all ([assignment] is also the old name of [resource], hence both). Its
# settings differ, so it has a state directory, and a MariaDB, of its own. It
# starts after the first one: two MariaDB installations at once have failed
# on a two-core machine.
limited_state="$STATE_DIR/limited"
limited_conf='[DEFAULT]\nlist_limit = 50\n\n[resource]\nlist_limit = 50\n\n[assignment]\nlist_limit = 1000'

# Record what was down before, so that only those are stopped afterwards.
pid_alive "$STATE_DIR/mariadb/mariadbd.pid" || to_stop+=(mariadb)
pid_alive "$STATE_DIR/keystone/keystone.pid" || to_stop=(keystone "${to_stop[@]}")
STATE_DIR="$limited_state" pid_alive "$limited_state/mariadb/mariadbd.pid" || to_stop+=(limited-mariadb)
STATE_DIR="$limited_state" pid_alive "$limited_state/keystone/keystone.pid" || to_stop=(limited-keystone "${to_stop[@]}")

# Writes the servers' exports to $servers_env. A server that did not start
# ends the run before the tests, not in a test that finds its variable unset.
start_servers() {
  local exports limited
  exports="$("$here/start-mariadb.sh")" || die "MariaDB did not start"
  # Several workers, as production runs it: a run of hundreds of units on
  # eight jobs starves connections of the single-process server. Few threads
  # each: a kept-alive connection stays with the worker that took it, and one
  # worker of many threads took nearly every connection of a --jobs 16 run,
  # serving them one at a time under Python's interpreter lock.
  exports+=$'\n'"$(KEYSTONE_WORKERS="${KEYSTONE_WORKERS:-8}" KEYSTONE_THREADS="${KEYSTONE_THREADS:-8}" \
    "$here/start-keystone.sh")" || die "Keystone did not start"
  limited="$(STATE_DIR="$limited_state" KEYSTONE_EXTRA_CONF="$limited_conf" "$here/start-keystone.sh")" ||
    die "the Keystone with list_limit = 50 did not start"
  printf '%s\n%s\n' "$exports" "${limited//KEYSTONE_TEST_/KEYSTONE_LIMITED_TEST_}" >"$servers_env"
}

# The servers start while the first build compiles: their start-up waits on
# the disk and on each other as much as on the processor.
start_servers &
servers_pid=$!

servers_ready() {
  wait "$servers_pid" || die "the servers did not start"
  servers_pid=""
  source "$servers_env"
  export MARIADB_TEST_SOCKET KEYSTONE_TEST_URL KEYSTONE_TEST_ADMIN_PASSWORD KEYSTONE_TEST_REGION
  export KEYSTONE_LIMITED_TEST_URL KEYSTONE_LIMITED_TEST_ADMIN_PASSWORD KEYSTONE_LIMITED_TEST_REGION
}

# plain_build <test set>: ./build keeps its optimisation but writes line
# tables only: the same code (debug information never changes it), a third
# less compile CPU.
plain_build() {
  cmake -S . -B build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DPROJECTS_SYNC_TEST_SET="$1"
  cmake --build build -j"$(nproc)"
}

if ((!sanitize)); then
  plain_build all
  servers_ready
  (cd build && ctest --output-on-failure -j "$test_jobs" "$@")
  exit 0
fi

tsan_setup
if ((plain)); then
  # The plain build and its cases first, then the AddressSanitizer build,
  # whose suite comes next, then the ThreadSanitizer build, which also takes
  # what the AddressSanitizer suite leaves.
  background asan_pid 10 build-asan.log asan_build
  plain_build install
  background tsan_pid 19 build-tsan.log tsan_build
  (cd build && ctest --output-on-failure -j "$test_jobs" "$@")
  finish "$asan_pid" build-asan.log "the AddressSanitizer build"
else
  asan_build
  tsan_build
fi

servers_ready
export ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure -j "$test_jobs" "$@")

[[ -z "${tsan_pid:-}" ]] || finish "$tsan_pid" build-tsan.log "the ThreadSanitizer build"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"
(cd build-tsan && "${tsan_prefix[@]}" ctest --output-on-failure -j "$test_jobs" --no-tests=error -R 'Threaded|Parallel' "$@")
