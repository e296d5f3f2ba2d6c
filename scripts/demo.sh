#!/usr/bin/env bash
# demo.sh <bin-dir>: the whole stack over the emulated modem in a temporary WMX_ROOT and two
# network namespaces of its own (needs root). A modem that starts as a CD-ROM is switched by
# wmxinit, takes its firmware in the boot loader, comes back as a network adapter that
# wmxusbnicd binds (its TAP in the demo's namespace), wmxserviced finds it, and wmxctl shows the
# modem's information, switches its radio on, connects (each stage, then the address udhcpc got
# from the emulated network's dnsmasq), pings the network side across the emulated air,
# disconnects and switches the radio off. Then everything stops cleanly.
set -euo pipefail
bin=$(cd "${1:?usage: demo.sh <bin-dir>}" && pwd)
[[ $(id -u) == 0 ]] || { echo "demo: needs root (network namespaces, TAP interfaces)"; exit 1; }

root=$(mktemp -d /tmp/wmx-demo.XXXXXX)
tag="$$-$RANDOM"
host_ns=wmxdemo-h-$tag
net_ns=wmxdemo-n-$tag
declare -A pids=()
order=()
namespaces=()
ok=0

say() { echo "demo: $*"; }

cleanup() {
  local name
  for ((i = ${#order[@]} - 1; i >= 0; i--)); do
    name=${order[i]}
    [[ -n ${pids[$name]:-} ]] && kill -KILL "${pids[$name]}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if [[ $ok == 1 ]]; then
    rm -rf "$root"
  else
    say "FAILED; logs kept in $root"
    for log in "$root"/*.log; do
      [[ -f $log ]] && { echo "---- $log"; tail -25 "$log"; }
    done
  fi
}
trap cleanup EXIT

export WMX_ROOT=$root WMX_USB=emu
unset NOTIFY_SOCKET

# Waits (at most $2 seconds) until the command in $3... succeeds; $1 says what for.
wait_for() {
  local what=$1 bound=$2
  shift 2
  for ((n = 0; n < bound * 10; n++)); do
    "$@" && return 0
    sleep 0.1
  done
  say "timed out waiting for $what"
  exit 1
}

# Starts program $1 with its output in <root>/$1.log.
start() {
  local name=$1
  shift
  "$bin/$name" "$@" >"$root/$name.log" 2>&1 &
  pids[$name]=$!
  order+=("$name")
}

# Starts program $1, which writes a line on --ready-fd when it serves, and waits for that line.
start_ready() {
  local name=$1 fifo=$root/.ready-$1 line=
  shift
  mkfifo "$fifo"
  ("$bin/$name" "$@" --ready-fd 9 9>"$fifo" >"$root/$name.log" 2>&1) &
  pids[$name]=$!
  order+=("$name")
  read -r -t 60 line <"$fifo" || true
  rm -f "$fifo"
  [[ $line == ready ]] || { say "$name did not start"; exit 1; }
}

# Stops program $1 with SIGTERM (SIGKILL after 60 s); fails unless it exits with status 0.
stop() {
  local name=$1 pid=${pids[$1]} status=0
  kill -TERM "$pid"
  for ((n = 0; n < 600; n++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  pids[$name]=
  say "  $name exited with status $status"
  [[ $status == 0 ]]
}

in_log() { grep -q -- "$2" "$root/$1.log" 2>/dev/null; }
device_count() {
  grep -qi '"DeviceCount"=dword:0*'"$1"'$' "$root/var/lib/wmx/registry/software/wimax.reg" \
    2>/dev/null
}
service_ready() {
  grep -q "IPCSrvPort=" "$config_dir/Config.ini" 2>/dev/null && in_log wmxserviced "is ready"
}

say "WMX_ROOT=$root, namespaces $host_ns (adapter) and $net_ns (modem's network)"
for ns in "$host_ns" "$net_ns"; do
  ip netns add "$ns"
  namespaces+=("$ns")
done

say "1. firmware image into the driver folder, named by FWName in wmxinit's key"
"$bin/wmxfwimage" --install --device-key 0x0100 | sed 's/^/  /'
image=$root/lib/firmware/wmx/wmx.img

say "2. wmxemud: one modem that powers up as a CD-ROM (the emulator checks every firmware byte)"
cat >"$root/demo.scenario" <<EOF
[modem]
personality = cdrom
after_switch = boot
bcd_device = 0x0100
[network home]
nsp_id = 00:00:01
name = WMX Home
bsid = 00:00:01:00:00:01
[subscription home]
home_nsp = 00:00:01
name = WMX Home
text = emu@wmx.test
flags = 0x0001
[timing]
scan = 100
[data]
netns = $net_ns
tap = wmxemu0
address = 198.18.9.1/24
dhcp_range = 198.18.9.50,198.18.9.99,600
dns = 198.18.9.1
domain = wmx.test
EOF
start_ready wmxemud --scenario "$root/demo.scenario" --firmware "$image"
wait_for "the CD-ROM" 30 in_log wmxemud "arrives as cdrom"
say "  $(grep -m1 'arrives as cdrom' "$root/wmxemud.log")"

say "3. wmxinit --watch: mode switch, then the download into the boot loader"
start wmxinit --watch
wait_for "the network personality" 120 in_log wmxemud "arrives as net"
grep -h -e "mode-switch, status" -e "download, status" "$root/wmxinit.log" | sed 's/^/  /'
grep -h "arrives as" "$root/wmxemud.log" | sed 's/^/  /'

say "4. wmxusbnicd: binds the network personality; its TAP lives in $host_ns"
start_ready wmxusbnicd --tap-netns "$host_ns" --tap-name "wmx%d"
wait_for "the TAP interface" 60 bash -c "ip -n $host_ns -o link show dev wmx0 >/dev/null 2>&1"
say "  $(ip -n "$host_ns" -o link show dev wmx0 | sed 's/\\.*//' | tr -s ' ')"

say "5. wmxserviced: finds the modem through the control device"
config_dir=$root/var/lib/wmx/AppData/ZelkWimaxCM
WMX_TRACE=stderr start wmxserviced
wait_for "the service" 60 service_ready
wait_for "the modem's record" 60 device_count 1
say "  $(grep -m1 'is ready' "$root/wmxserviced.log")"
say "  Config.ini: $(grep IPCSrvPort "$config_dir/Config.ini")"
say "  registry: $(grep -i DeviceCount "$root/var/lib/wmx/registry/software/wimax.reg")"

ctl() {
  say "  \$ wmxctl $*"
  "$bin/wmxctl" "$@" | sed 's/^/    /'
  [[ ${PIPESTATUS[0]} == 0 ]] || { say "wmxctl $* failed"; exit 1; }
}
say "6. wmxctl, as any application of the Common API"
ctl list
ctl status
ctl info
# A watcher holds the device open (the last close turns the radio off) and prints the callbacks.
"$bin/wmxctl" watch --timeout 120 >"$root/watch.log" 2>&1 &
pids[watch]=$!
order+=(watch)
wait_for "the watcher" 30 grep -qs "^watching device 1" "$root/watch.log"
ctl radio on
wait_for "the radio on" 30 grep -q "status ready" "$root/watch.log"
ctl status
say "7. connect: each stage, then the address the service's udhcpc got from dnsmasq"
wait_for "the network in the list" 60 bash -c "'$bin/wmxctl' networks 2>/dev/null | grep -q 'WMX Home'"
ctl networks
ctl connect "WMX Home"
ctl ip
say "  wmx0 in $host_ns:"
ip -n "$host_ns" -4 addr show dev wmx0 | sed 's/^/    /'
say "  ping of the network side, across the emulated air:"
ip netns exec "$host_ns" ping -c 3 -W 5 198.18.9.1 | sed 's/^/    /'
[[ ${PIPESTATUS[0]} == 0 ]] || { say "ping failed"; exit 1; }
ctl disconnect
wait_for "the address gone" 30 bash -c "! ip -n $host_ns -4 addr show dev wmx0 | grep -q 198.18.9."
ctl ip
seen=$(wc -l <"$root/watch.log")
ctl radio off
wait_for "the radio off" 30 bash -c "tail -n +$((seen + 1)) '$root/watch.log' | grep -q 'status radio off'"
ctl status
say "  callbacks seen by 'wmxctl watch':"
sed 's/^/    /' "$root/watch.log"

say "8. clean stop"
stop watch
stop wmxserviced
grep -q "Exit complete!!" "$root/wmxserviced.log" || { say "no clean service exit"; exit 1; }
stop wmxusbnicd
stop wmxinit
stop wmxemud
ok=1
say "done"
