#!/usr/bin/env bash
# demo.sh <bin-dir>: the stack in a temporary WMX_ROOT. For now: the service daemon starts in
# the foreground, shows that it is ready, and stops cleanly on SIGTERM.
set -euo pipefail
bin=${1:?usage: demo.sh <bin-dir>}
root=$(mktemp -d /tmp/wmx-demo.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

config_dir=$root/var/lib/wmx/AppData/ZelkWimaxCM
mkdir -p "$config_dir"  # the service publishes its port here but never creates the folder
echo "demo: WMX_ROOT=$root"
echo "demo: starting wmxserviced in the foreground (trace to $root/trace.log)"
WMX_ROOT=$root WMX_TRACE=stderr "$bin/wmxserviced" 2>"$root/trace.log" &
pid=$!

for _ in $(seq 1 300); do
  grep -q "IPCSrvPort=" "$config_dir/Config.ini" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "demo: wmxserviced ended early"; cat "$root/trace.log"; exit 1; }
  sleep 0.1
done
grep -q "ZelkWiMAXService is ready!! " "$root/trace.log" || { echo "demo: not ready"; exit 1; }
grep -q "IPCSrvPort=" "$config_dir/Config.ini" || { echo "demo: no port published"; exit 1; }
echo "demo: ready: $(grep -m1 'is ready' "$root/trace.log")"
echo "demo: Config.ini: $(grep IPCSrvPort "$config_dir/Config.ini")"
echo "demo: registry: $(grep -h -e SliderDelay -e DeviceCount "$root/var/lib/wmx/registry/software/wimax.reg" | tr '\n' ' ')"

echo "demo: sending SIGTERM to $pid"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
echo "demo: wmxserviced exited with status $status; shutdown trace:"
sed -n '/#1 Try to termination process/,$p' "$root/trace.log" | sed 's/^/  /'
[[ $status -eq 0 ]] || exit 1
grep -q "Exit complete!!" "$root/trace.log" || { echo "demo: no clean exit"; exit 1; }
[[ -f $root/etc/xdg/autostart/wmxpanel.desktop ]] || { echo "demo: no autostart entry"; exit 1; }
echo "demo: autostart entry: $(grep Exec= "$root/etc/xdg/autostart/wmxpanel.desktop")"
echo "demo: done"
