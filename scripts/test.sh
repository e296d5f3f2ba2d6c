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
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
bash scripts/build.sh asan
(cd build/asan && ctest --output-on-failure -j "$jobs") | tee -a "$summary" || status=1

bash scripts/build.sh tsan
(cd build/tsan && ctest --output-on-failure -j "$jobs" -L tsan) | tee -a "$summary" || status=1

fuzz_failed=0
if [[ -f fuzz/CMakeLists.txt ]]; then
  bash scripts/fuzz.sh "${WMX_FUZZ_SECONDS:-10}" || { status=1; fuzz_failed=1; }
fi

# One closing line over both ctest runs (the fuzz run counts as one more test).
read -r failed total < <(awk '/tests failed out of/ {f += $4; t += $NF} END {print f + 0, t + 0}' \
  "$summary")
failed=$((failed + fuzz_failed))
total=$((total + 1))
echo "$((total - failed)) passed, $failed failed"
exit $status
