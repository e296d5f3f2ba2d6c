#!/usr/bin/env bash
# The SDK from the outside: a plain C application and wmxctl, linked only to libwmxsdk.so, against
# the fake IPC server in a temporary WMX_ROOT. Checks the exported symbols, the Common API
# sequence with its callbacks, the read-write privilege across processes (also after its holder
# is killed), a failing device close, a forked child, and wmxctl's commands.
set -euo pipefail

bin=${WMX_BIN:?}
src=${WMX_SOURCE:?}
root=$(mktemp -d /tmp/wmx-sdk-sys-XXXXXX)
export WMX_ROOT=$root
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits (at most 20 s) until the file exists and is not empty.
wait_file() {
  for _ in $(seq 200); do
    [[ -s $1 ]] && return 0
    sleep 0.1
  done
  fail "timed out waiting for $1"
}

start_service() {
  rm -f "$root/port"
  "$bin/sdk_fake_service" "$@" >"$root/port" &
  service=$!
  pids+=("$service")
  wait_file "$root/port"
}

stop_service() {
  kill "$service"
  wait "$service" || true
}

client=$bin/sdk_capi_client
ctl=$bin/wmxctl

echo "== exported symbols"
nm -D --defined-only "$bin/libwmxsdk.so" | awk '{print $3}' | sort >"$root/exported"
diff -u "$src/sdk/public_api.txt" "$root/exported" || fail "exports differ from the public API"

echo "== without a service the library stays off; without a log folder it runs without a log"
mkdir -p "$root/var"
touch "$root/var/log"
out=$("$ctl" list 2>&1) && fail "wmxctl list without a service succeeded"
grep -q "opening the API" <<<"$out" || fail "unexpected message: $out"
rm "$root/var/log"

start_service --devices 2

echo "== C application: open, list, open device, subscribe, status, info, radio, close"
"$client" flow || fail "C application flow"

echo "== read-write privilege across processes"
"$client" hold-rw "$root/holder" &
holder=$!
pids+=("$holder")
wait_file "$root/holder"
set +e
"$client" try-rw
rc=$?
set -e
[[ $rc == 4 ]] || fail "second read-write opener got $rc, expected 4"
ro_handle=$("$client" try-ro) || fail "read-only opener"
rw_handle=$(cat "$root/holder")
[[ $ro_handle != "$rw_handle" ]] || fail "both processes got handle $rw_handle"
"$ctl" --rw status >/dev/null 2>&1 && fail "wmxctl --rw while another process holds read-write"
kill -9 "$holder"
wait "$holder" 2>/dev/null || true
set +e
"$client" try-rw
rc=$?
set -e
[[ $rc == 1 ]] || fail "read-write after the holder was killed got $rc, expected 1"

echo "== forked child"
# The child inherits buffers that only the parent's threads reference, which a leak checker in
# the child would report; leaks are checked in every other run.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$client" fork ||
  fail "forked child broke the parent's connection"

echo "== wmxctl"
"$ctl" list | grep -q "^1  Wavora WiMAX modem 1" || fail "wmxctl list"
"$ctl" --json list | grep -q '"devices":\[{"index":1,"name":"Wavora WiMAX modem 1"}' ||
  fail "wmxctl --json list"
"$ctl" open | grep -q "device 1 opened" || fail "wmxctl open"
"$ctl" status | grep -q "device 1: radio off (software)" || fail "wmxctl status (off)"
"$ctl" --json status | grep -q '"status":3' || fail "wmxctl --json status"
"$ctl" --json info | grep -q '"hardware":"1.2.3.4"' || fail "wmxctl --json info"
"$ctl" info | grep -q "MAC       00:1e:42:01:02:03" || fail "wmxctl info"
"$ctl" link >/dev/null 2>&1 && fail "wmxctl link while not connected"
"$ctl" stats >/dev/null 2>&1 && fail "wmxctl stats while not connected"

# Waits (at most 20 s) until the file has a line matching the pattern.
wait_line() {
  for _ in $(seq 200); do
    grep -q -- "$2" "$1" && return 0
    sleep 0.1
  done
  fail "no line '$2' in $1: $(cat "$1")"
}

"$ctl" watch --timeout 60 >"$root/watch" &
watcher=$!
pids+=("$watcher")
wait_line "$root/watch" "^watching device 1"
"$ctl" radio on | grep -q "device 1: radio on" || fail "wmxctl radio on"
wait_line "$root/watch" "^device 1: radio on"
wait_line "$root/watch" "^device 1: status ready"
kill "$watcher"
wait "$watcher" || fail "wmxctl watch did not end cleanly on SIGTERM"
"$ctl" status | grep -q "device 1: ready" || fail "wmxctl status (on)"

"$ctl" --json watch --timeout 60 >"$root/watch.json" &
watcher=$!
pids+=("$watcher")
wait_line "$root/watch.json" '{"event":"watching","device":1}'
"$ctl" --json radio off | grep -q '"radio":false' || fail "wmxctl --json radio off"
wait_line "$root/watch.json" '{"event":"radio","device":1,"on":false}'
wait_line "$root/watch.json" '"event":"status","device":1,"status":3'
kill "$watcher"
wait "$watcher" || fail "wmxctl --json watch did not end cleanly on SIGTERM"

echo "== WiMaxAPIClose finishes when a device close fails"
stop_service
start_service --fail-close
"$client" close-fails || fail "close with a failing device close"

ls "$root"/var/log/wmx/*/ZWSLog_*.log >/dev/null || fail "no debug log was written"
echo "PASS"
