#!/usr/bin/env bash
# The SDK from the outside: a plain C application and wmxctl, linked only to libwmxsdk.so, against
# the fake IPC server in a temporary WMX_ROOT. Checks the exported symbols, the Common API
# sequence with its callbacks, the read-write privilege across processes (also after its holder
# is killed), a failing device close, a forked child, a connection from C, and wmxctl's commands
# (connect and disconnect with the holder they leave behind).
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

# Waits (at most 20 s) until the process has ended (it may stay a zombie of whoever reaps it).
wait_gone() {
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || return 0
    [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) == Z ]] && return 0
    sleep 0.1
  done
  fail "process $1 did not end"
}

hold=$root/run/wmx/wmxctl-hold-Wavora_WiMAX_modem_1.pid
[[ -e $hold ]] && fail "radio off left the holder of 'radio on' behind"

echo "== C application: a connection, its callbacks and its records"
"$bin/connect_capi_client" "Emulated Home NSP" 2 >"$root/connect" ||
  fail "C connection: $(cat "$root/connect")"
# The times after the disconnect call vary; the rest is exact.
sed -E 's/^(status [0-9]+ [0-9]+) [0-9]+$/\1/; s/^(disconnect [0-9]+) [0-9]+$/\1/' \
  "$root/connect" >"$root/connect.seen"
cat >"$root/connect.expected" <<'EOF_CONNECT'
profile 1 33619969 user@fake.test:Emulated Home NSP
profile 2 50462722 other@fake.test:Other NSP
status 6 0
status 6 1
status 6 3
status 6 5
status 7 0
connect 0
link 2593000 68 32 24 00:00:01:00:00:01
nsp 000102 Emulated Home NSP|user@fake.test -1 68 32 0
stats 1000 2000 10 20
status 4 0
disconnect 0
EOF_CONNECT
diff -u "$root/connect.expected" "$root/connect.seen" || fail "C connection"

echo "== wmxctl connect, its holder, disconnect"
# Refused connects leave nothing behind. (The first switches the radio on, which the fake keeps.)
"$ctl" radio off >/dev/null || fail "wmxctl radio off"
out=$("$ctl" connect "Nope" 2>&1) && fail "connect to an NSP outside the scan: $out"
grep -q "'Nope' is not in the last scan of device 1" <<<"$out" || fail "unknown NSP: $out"
out=$("$ctl" connect --nsp 000102 --profile 9 2>&1) && fail "connect with no such profile: $out"
grep -q "device 1 has no profile 9" <<<"$out" || fail "unknown profile: $out"
[[ -e $hold ]] && fail "a refused connect left a holder"
"$ctl" --json connect --no-ip --nsp 00:01:02 --profile 1 >"$root/connect.json" ||
  fail "wmxctl --json connect: $(cat "$root/connect.json")"
for line in '"event":"connecting","device":1,"nsp":"Emulated Home NSP","nsp_id":258,"profile":1' \
  '"stage":"ranging","status":6,"progress":0' '"stage":"SBC","status":6,"progress":1' \
  '"stage":"authentication","status":6,"progress":3' \
  '"stage":"registration","status":6,"progress":5' \
  '"event":"connected","device":1,"nsp":"Emulated Home NSP","nsp_id":258,"bs_id":"00:00:01:00:00:01"'; do
  grep -qF "$line" "$root/connect.json" || fail "wmxctl --json connect: no $line"
done
[[ $(wc -l <"$root/connect.json") == 6 ]] || fail "one JSON object per event: $(cat "$root/connect.json")"
[[ -s $hold ]] || fail "connect left no holder"
connect_holder=$(cat "$hold")
"$ctl" status | grep -q "^device 1: connected to Emulated Home NSP (NSP 000102)$" ||
  fail "wmxctl status while connected"
out=$("$ctl" connect "Emulated Home NSP" 2>&1) && fail "a second connect: $out"
grep -q "device 1 is already connected" <<<"$out" || fail "a second connect: $out"
"$ctl" profiles | grep -q "^2  other@fake.test:Other NSP$" || fail "wmxctl profiles"
"$ctl" --json profiles | grep -qF '{"index":1,"id":33619969,"name":"user@fake.test:Emulated Home NSP"}' ||
  fail "wmxctl --json profiles"
"$ctl" link | grep -q "^BS id      00:00:01:00:00:01$" || fail "wmxctl link while connected"
"$ctl" disconnect | grep -q "^device 1: disconnected$" || fail "wmxctl disconnect"
[[ -e $hold ]] && fail "the holder outlived the disconnect"
wait_gone "$connect_holder"
"$ctl" disconnect | grep -q "^device 1: not connected$" || fail "wmxctl disconnect, not connected"

echo "== a stale holder file is replaced; release ends the holder"
echo 1 >"$hold"
"$ctl" radio on >/dev/null || fail "wmxctl radio on over a stale holder file"
holder_pid=$(cat "$hold")
[[ $holder_pid != 1 ]] && kill -0 "$holder_pid" || fail "no live holder after radio on"
"$ctl" radio on >/dev/null || fail "wmxctl radio on, held already"
[[ $(cat "$hold") == "$holder_pid" ]] || fail "a second radio on started a second holder"
"$ctl" release | grep -q "^device 1: released$" || fail "wmxctl release"
[[ -e $hold ]] && fail "release left the holder file"
wait_gone "$holder_pid"
"$ctl" --json release | grep -q '"released":false' || fail "wmxctl release, nothing held"

echo "== wmxctl connect --foreground"
"$ctl" --json connect --no-ip "Emulated Home NSP" --foreground >"$root/foreground" 2>&1 &
attached=$!
pids+=("$attached")
wait_line "$root/foreground" '"event":"connected"'
[[ -e $hold ]] && fail "connect --foreground left a holder"
kill -INT "$attached"
wait "$attached" || fail "connect --foreground did not end cleanly: $(cat "$root/foreground")"
grep -q '"event":"disconnected","device":1,"result":0' "$root/foreground" ||
  fail "connect --foreground did not disconnect: $(cat "$root/foreground")"

echo "== a connect that fails says where"
stop_service
start_service --connect-fails
"$ctl" radio on >/dev/null || fail "wmxctl radio on"
radio_holder=$(cat "$hold")
out=$("$ctl" connect "Emulated Home NSP") && fail "a failing connect succeeded: $out"
grep -q "^device 1: connect failed at authentication (result 1)$" <<<"$out" ||
  fail "a failing connect: $out"
out=$("$ctl" --json connect "Emulated Home NSP") && fail "a failing connect succeeded: $out"
grep -q '"event":"failed","device":1,"stage":"authentication","result":1' <<<"$out" ||
  fail "a failing connect in JSON: $out"
[[ $(cat "$hold") == "$radio_holder" ]] || fail "a failing connect ended the holder of radio on"
"$ctl" release >/dev/null || fail "wmxctl release"
# Unheld, a failing connect starts a holder and ends it again.
"$ctl" connect "Emulated Home NSP" >/dev/null && fail "a failing connect succeeded"
[[ -e $hold ]] && fail "a failing connect left its holder"

echo "== a connect that never completes: its time-out, and a second connect meanwhile"
stop_service
start_service --connect-hangs
out=$("$ctl" connect --timeout 1 "Emulated Home NSP") && fail "a hanging connect succeeded: $out"
grep -q "^device 1: connect timed out at ranging$" <<<"$out" || fail "a connect's time-out: $out"
[[ -e $hold ]] && fail "a timed-out connect left its holder"
"$ctl" status | grep -q "^device 1: ready$" || fail "a timed-out attempt is ended at the modem"
"$ctl" --json connect --no-ip "Emulated Home NSP" >"$root/pending" 2>&1 &
pending=$!
pids+=("$pending")
wait_line "$root/pending" '"stage":"ranging"'
# The running attempt holds read-write access; the others say why they cannot have it.
for command in connect disconnect; do
  out=$("$ctl" $command "Emulated Home NSP" 2>&1) && fail "a $command while a connect runs: $out"
  grep -q "a connect is already running on device 1 (another application holds read-write" \
    <<<"$out" || fail "a $command while a connect runs: $out"
done
# An interrupt ends the attempt, at the modem too.
kill -INT "$pending"
wait "$pending" && fail "an interrupted attempt succeeded"
grep -q '"event":"interrupted","device":1,"stage":"ranging","reason":"interrupted"' \
  "$root/pending" || fail "an interrupted attempt: $(cat "$root/pending")"
grep -q '"event":"disconnected","device":1' "$root/pending" ||
  fail "an interrupted attempt is ended at the modem: $(cat "$root/pending")"
[[ -e $hold ]] && fail "an interrupted attempt left its holder"
"$ctl" status | grep -q "^device 1: ready$" || fail "ready after the interrupted attempt"

echo "== WiMaxAPIClose finishes when a device close fails"
stop_service
start_service --fail-close
"$client" close-fails || fail "close with a failing device close"

ls "$root"/var/log/wmx/*/ZWSLog_*.log >/dev/null || fail "no debug log was written"
echo "PASS"
