#!/usr/bin/env bash
# build.sh <config>: configures and builds one build tree under build/<config>.
#   release  optimised, no sanitizers (what the main job runs)
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer (what the tests run)
#   tsan     ThreadSanitizer, only the tests marked for it
#   fuzz     clang with libFuzzer, only the fuzz targets
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
jobs=${WMX_JOBS:-$(nproc)}
case "$config" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) target=all ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DWMX_SANITIZE=address) target=all ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DWMX_SANITIZE=thread) target=tsan_tests ;;
  fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DWMX_FUZZ=ON -DCMAKE_C_COMPILER=clang
              -DCMAKE_CXX_COMPILER=clang++) target=fuzz_targets ;;
  *) echo "build.sh: unknown config $config" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$config" --target "$target" -j "$jobs"
