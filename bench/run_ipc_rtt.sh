#!/usr/bin/env bash
# run_ipc_rtt.sh [BIN_DIR] [ipc_rtt options...]
#
# Runs the IPC round-trip benchmark twice from an existing build (it builds nothing): once with
# every process (wmxserviced, a private dbus-daemon, the benchmark and its peers) pinned to CPU 0,
# once unpinned. Each set gets a fresh service in a temporary WMX_ROOT and a fresh bus daemon, so
# that nothing of one pinning carries into the other. BIN_DIR defaults to build/release/bin.
# The SDK's debug log is switched off in the temporary Config.ini: the figure is the IPC's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/release/bin}
(($# > 0)) && shift
bin=$(cd "$bin" && pwd)
for program in wmxserviced ipc_rtt ipc_rtt_peer libwmxsdk.so; do
  [[ -e $bin/$program ]] || { echo "run_ipc_rtt: $bin/$program missing (build first)" >&2; exit 2; }
done
command -v dbus-daemon >/dev/null || { echo "run_ipc_rtt: dbus-daemon missing" >&2; exit 2; }

work=$(mktemp -d /tmp/wmx-ipc-rtt-XXXXXX)
service=
bus=
stop() {
  local pid
  for pid in $service $bus; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  service=
  bus=
}
trap 'stop; rm -rf "$work"' EXIT

# Waits (at most 20 s) until the file has a line matching the pattern.
wait_line() {
  for _ in $(seq 200); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run_ipc_rtt: no '$2' in $1" >&2
  return 1
}

# run_set NAME LABEL [PREFIX...]: one complete measurement with every process started under
# PREFIX (a taskset command or nothing).
run_set() {
  local name=$1 label=$2
  shift 2
  local root=$work/$name
  local config_dir=$root/var/lib/wmx/AppData/ZelkWimaxCM
  mkdir -p "$config_dir"
  printf '[WIMAX_VALUE]\nUseSaveDebugLog=0\n' >"$config_dir/Config.ini"
  cat >"$root/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$root/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  "$@" dbus-daemon --config-file="$root/bus.conf" --nofork --print-address >"$root/bus.address" 2>"$root/bus.log" &
  bus=$!
  wait_line "$root/bus.address" "unix:"
  env -u NOTIFY_SOCKET WMX_ROOT="$root" "$@" "$bin/wmxserviced" >"$root/service.log" 2>&1 &
  service=$!
  wait_line "$config_dir/Config.ini" "^IPCSrvPort="
  local port
  port=$(sed -n 's/^IPCSrvPort=\([0-9]*\).*/\1/p' "$config_dir/Config.ini")
  echo "== $label: wmxserviced pid $service on CPUs $(taskset -cp "$service" | sed 's/.*: //')," \
    "dbus-daemon pid $bus on CPUs $(taskset -cp "$bus" | sed 's/.*: //')"
  local rc=0
  WMX_ROOT=$root "$@" "$bin/ipc_rtt" --port "$port" --dbus "unix:path=$root/bus" \
    --pinning "$label" "${options[@]}" || rc=$?
  stop
  return $rc
}

options=("$@")
status=0
run_set pinned "all processes on CPU 0 (taskset -c 0)" taskset -c 0 || status=1
run_set unpinned "unpinned (every process free on all CPUs)" || status=1
exit $status
