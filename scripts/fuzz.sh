#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the libFuzzer targets with clang and runs each for a bounded time
# from a scratch copy of its seed corpus. Crashes are left under build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
bash scripts/build.sh fuzz
list=build/fuzz/fuzz/targets.txt
[[ -f $list ]] || { echo "fuzz: no targets"; exit 0; }
mkdir -p build/fuzz/crashes
status=0
while read -r name corpus; do
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  if ! "build/fuzz/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
       -artifact_prefix=build/fuzz/crashes/"$name"- "$work" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED, see build/fuzz/$name.log"
    tail -30 "build/fuzz/$name.log"
    status=1
  fi
  rm -rf "$work"
done <"$list"
exit $status
