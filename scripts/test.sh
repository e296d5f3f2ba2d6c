#!/usr/bin/env bash
# The test command: sets the machine up, builds, and runs every test through ctest
# (unit and system tests under ASan + UBSan, the thread tests under TSan, and each fuzz target
# for a few seconds).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${WMX_JOBS:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

status=0
bash scripts/build.sh asan
(cd build/asan && ctest --output-on-failure -j "$jobs") || status=1

bash scripts/build.sh tsan
(cd build/tsan && ctest --output-on-failure -j "$jobs" -L tsan) || status=1

if [[ -f fuzz/CMakeLists.txt ]]; then
  bash scripts/fuzz.sh "${WMX_FUZZ_SECONDS:-10}" || status=1
fi
exit $status
