#!/usr/bin/env bash
# The demo: four drivers serving vnthost on a session bus, each against simulated devices, and
# the MQTT bridge publishing the Modbus site's points into a broker on loopback. Without
# a session bus, a private one is started for the demo. Usage: demo/demo.sh BUILD_DIR
# Ends with 0 when every step answered as expected; a step that did not stops the demo with 1
# and shows that driver's log.
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
bin="$build/bin"

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${VNT_DEMO_ON_PRIVATE_BUS:-}" ]; then
  export VNT_DEMO_ON_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi

home=$(mktemp -d)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$home}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT

step=0
say() { step=$((step + 1)); printf '\n\033[1m%d. %s\033[0m\n' "$step" "$1"; [ -z "${2:-}" ] || printf '   %s\n' "${@:2}"; }
stop() { echo "demo: $*" >&2; exit 1; }

# A pseudo-terminal pair made by socat: NAME-com (the driver's end) and NAME-line (the devices').
pty_pair() {
  socat pty,raw,echo=0,link="$home/$1-com" pty,raw,echo=0,link="$home/$1-line" &
  started+=($!)
  for _ in $(seq 100); do [ -e "$home/$1-com" ] && [ -e "$home/$1-line" ] && return; sleep 0.05; done
  stop "socat made no pseudo-terminal pair"
}
dev() { readlink -f "$home/$1"; }

# The process that owns a bus name, through the bus's own answer (dbus-send, of dbus-bin).
name_owner_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:com.vantrel.$1" 2>/dev/null |
    awk '{print $2}' || true
}

# Starts driver NAME with its program folder DIR (its messages in DIR/driver.log) and goes on
# once it serves its bus name. When the name is another program's, the demo stops rather than
# run its scripts against someone else's driver.
start_driver() {
  local name=$1 dir=$2 pid
  "$bin/$name" --home "$dir" 2>"$dir/driver.log" &
  pid=$!
  started+=("$pid")
  for _ in $(seq 600); do
    [ "$(name_owner_pid "$name")" = "$pid" ] && return
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$dir/driver.log" >&2
  local owner
  owner=$(name_owner_pid "$name")
  [ -z "$owner" ] || echo "demo: com.vantrel.$name is served by process $owner." >&2
  stop "$name did not serve com.vantrel.$name; the demo stops."
}

# vnthost prints each operation ("> ...") and its answer, one element a line. Shown here: each
# operation with its final answer, without the empty elements, the COMMANDSTATUS polls vnthost
# makes while a command runs, and answers cut after 12 lines.
tidy() {
  awk '
    /^> ExecuteCommand COMMAND=COMMANDSTATUS$/ { next }
    /^COMMAND=COMMANDSTATUS$/ || /^[[:space:]]*$/ { next }
    /^> / { if (cut > 0) printf "   ... (%d more lines)\n", cut; n = 0; cut = 0; print "   " $0; next }
    { if (++n <= 12) print "     " $0; else cut++ }
    END { if (cut > 0) printf "   ... (%d more lines)\n", cut }'
}

# host EXPECTED DRIVER-DIR vnthost-arguments...: runs vnthost (its script on standard input),
# shows its answers and checks its exit status: 0 when every operation succeeded, 1 when a
# command failed.
host() {
  local expected=$1 dir=$2 status=0
  shift 2
  "$bin/vnthost" "$@" >"$home/host.out" 2>&1 || status=$?
  tidy <"$home/host.out"
  if [ "$status" != "$expected" ]; then
    echo "--- driver log" >&2
    cat "$dir/driver.log" >&2
    stop "vnthost ended with $status where $expected was expected."
  fi
  if [ "$status" = 0 ]; then echo "   (vnthost: every operation succeeded)"; else echo "   (vnthost exits with $status: the command failed, as it should)"; fi
}

# --- Modbus ---
say "Modbus: simulated RTU slaves 1 and 2 on one end of a pseudo-terminal pair, COM1 on the other" \
  "(vntsimmodbus; 1-HReg1=300, 1-HReg2=215, coil 1-Out5 on, 2-IReg7=4711)"
pty_pair mb
printf '[Ports]\r\nCOM1=%s\r\n' "$(dev mb-com)" >"$home/Options.Ini"
"$bin/vntsimmodbus" --device "$(dev mb-line)" --rtu --slave 1 --slave 2 \
  --value 1-HReg1=300 --value 1-HReg2=215 --value 1-Out5=1 --value 2-IReg7=4711 >/dev/null 2>"$home/slaves.log" &
started+=($!)
start_driver VntModBus "$home"
echo "   VntModBus serves com.vantrel.VntModBus (program folder $home)"

say "The driver's class object as any D-Bus client sees it: its methods (introspection)"
dbus-send --session --print-reply=literal --dest=com.vantrel.VntModBus /VntModBusCom \
  org.freedesktop.DBus.Introspectable.Introspect | grep -o '<method name="[A-Za-z]*"' |
  sed 's/<method name="\(.*\)"/     \1/'

say "A host session: open the site, verify an address, send a points list, let the scan read" \
  "it, modify and read back, a raw Modbus request, the site status, close"
host 0 "$home" --driver VntModBus <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=North COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT BP2=TRUE
Execute COMMAND=POINTVERIFY "POINTNAME=Supply Temp" POINTADDRESS=1-hreg1
Points "POINT0={Supply Temp}{1-HReg1}" "POINT1={Return Temp}{1-HReg2}" "POINT2={Pump}{1-Out5}" "POINT3={Meter}{2-IReg7}"
# The background scan reads one point per exchange, three ticks each.
Wait 3
Execute COMMAND=GETPOINTSLIST
Execute COMMAND=POINTMODIFY "POINT={Supply Temp}{1-HReg1}{VALUE=350}{}"
Execute COMMAND=POINTGETVALUE "POINT={Supply Temp}{1-HReg1}"
Execute COMMAND=POINTMODIFY "POINT={Pump}{1-Out5}{VALUE=OFF}{}"
Execute COMMAND=POINTGETVALUE "POINT={Pump}{1-Out5}"
Execute COMMAND=GETDATA DRIVERCOMMAND=SENDCOMMAND COMMANDSTRING=020400060001 RETURNASBYTES=FALSE
Execute COMMAND=SITESTATUS
CloseSite
SCRIPT

say "A wrong address is refused with the driver's reason (slave 0 does not exist)"
host 1 "$home" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' \
  'OpenSite DESCRIPTION=North COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT BP2=TRUE' \
  'Execute COMMAND=POINTVERIFY "POINTNAME=Nonsense" POINTADDRESS=0-In1'

say "Two hosts on one site: host A locks it for 2 s; host B, opening it meanwhile, is told" \
  "who holds it (COMMANDSTATUS=LOCKED and the lock comment)"
"$bin/vnthost" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' 'OpenSite DESCRIPTION=South OFFLINE=TRUE' \
  'Execute COMMAND=GETDATA DRIVERCOMMAND=LOCKCLIENT "LOCKCOMMENT=held by host A"' 'Wait 2' \
  >"$home/holder.out" 2>&1 &
holder=$!
sleep 1
host 1 "$home" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' 'OpenSite DESCRIPTION=South OFFLINE=TRUE'
wait "$holder" || stop "host A failed: $(cat "$home/holder.out")"
echo "   (host A: locked, waited and released its object)"

# --- MQTT bridge ---
say "MQTT: a mosquitto broker on a free loopback port, and vntmqtt publishing the Modbus site's" \
  "points into it (Supply, Return and Meter every 500 ms; Return writable)"
mqtt_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" >"$home/mosquitto.conf"
mosquitto -c "$home/mosquitto.conf" >"$home/mosquitto.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$mqtt_port") 2>/dev/null && break; sleep 0.05; done
cat >"$home/bridge.ini" <<INI
[Broker]
Host=127.0.0.1
Port=$mqtt_port
ClientId=demo-bridge
TopicPrefix=vnt/demo

[Site North]
Driver=VntModBus
OpenSite=DESCRIPTION=North COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT BP2=TRUE
Interval=500
AlarmInterval=0
Point1={Supply}{1-HReg1}
Point2={Return}{1-HReg2}
Point3={Meter}{2-IReg7}
Writable=Return
INI
"$bin/vntmqtt" --config "$home/bridge.ini" --check | sed 's/^/   /'
"$bin/vntmqtt" --config "$home/bridge.ini" 2>"$home/bridge.log" &
started+=($!)
mqtt_sub() { mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -q 1 "$@"; }
points=vnt/demo/modbus/North/points
good=0
for _ in $(seq 40); do
  good=$(mqtt_sub -t "$points/+" --retained-only -W 1 2>/dev/null | grep -c '"quality":"good"' || true)
  [ "$good" = 3 ] && break
done
if [ "$good" != 3 ]; then cat "$home/bridge.log" >&2; stop "the bridge did not publish the three points with good quality."; fi

say "mosquitto_sub, a subscriber of the broker, receives the bridge's retained messages: its" \
  "status, the site's status and each point's value, quality and time (5 messages, at most 10 s)"
mqtt_sub -v -t 'vnt/demo/#' -C 5 -W 10 | sort | sed 's/^/   /'

say "A write: mosquitto_pub sends 230 to Return's set topic; the bridge makes it a POINTMODIFY," \
  "publishes the result, and the register holds it (vnthost, a second client of the site, reads it" \
  "from the device)"
mqtt_sub -t "$points/Return/result" -C 1 -W 15 >"$home/result.out" &
result_sub=$!
sleep 0.5
mosquitto_pub -h 127.0.0.1 -p "$mqtt_port" -q 1 -t "$points/Return/set" -m 230
wait "$result_sub" || { cat "$home/bridge.log" >&2; stop "no write result arrived."; }
sed 's/^/   result: /' "$home/result.out"
grep -q '"result":"done"' "$home/result.out" || stop "the write was not done."
readback=
for _ in $(seq 50); do
  readback=$(mqtt_sub -v -t "$points/Return" --retained-only -C 1 -W 2 || true)
  case $readback in *'"value":230'*) break ;; esac
  sleep 0.1
done
echo "   $readback"
case $readback in *'"value":230'*) ;; *) stop "the written value was not published." ;; esac
host 0 "$home" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' \
  'OpenSite DESCRIPTION=North COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT BP2=TRUE' \
  'Execute COMMAND=POINTGETVALUE "POINT={Return}{1-HReg2}"' CloseSite

say "A write to Supply, which the configuration does not mark writable, is refused and never sent"
mqtt_sub -t "$points/Supply/result" -C 1 -W 15 >"$home/refused.out" &
result_sub=$!
sleep 0.5
mosquitto_pub -h 127.0.0.1 -p "$mqtt_port" -q 1 -t "$points/Supply/set" -m 999
wait "$result_sub" || stop "no refusal arrived."
sed 's/^/   result: /' "$home/refused.out"
grep -q 'not writable' "$home/refused.out" || stop "the write was not refused."

# --- Lighting ---
say "Lighting: panels 1 (Lobby) and 3 (Garage) on a simulated RS-485 line, COM1 of the" \
  "lighting driver (vntsimlighting)"
ilc="$home/lighting"
mkdir -p "$ilc"
pty_pair ilc
printf '[Ports]\r\nCOM1=%s\r\n' "$(dev ilc-com)" >"$ilc/Options.Ini"
"$bin/vntsimlighting" --device "$(dev ilc-line)" --panel 1=Lobby --panel 3=Garage \
  --output 1-1=1 --input 3-2=1 >/dev/null 2>"$ilc/panels.log" &
started+=($!)
start_driver VntIntelligentLighting "$ilc"

say "A host session on the lighting site: panel detection (panel 2 is absent: about 9 s)," \
  "values, a switch, the poll, a raw panel command"
host 0 "$ilc" --driver VntIntelligentLighting <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=Hall COMPORT=1 CONNECTIONTYPE=DIRECT IP1=3
Execute COMMAND=SITESTATUS
Execute COMMAND=POINTVERIFY "POINTNAME=Lobby lights" POINTADDRESS=1-out1
Execute COMMAND=POINTGETVALUE "POINT={Lobby lights}{1-Out1}"
Execute COMMAND=POINTMODIFY "POINT={Garage lights}{3-Out5}{=ON}{}"
Points "POINT0={Lobby lights}{1-Out1}" "POINT1={Garage lights}{3-Out5}" "POINT2={Garage door}{3-InOn2}"
Wait 4
Execute COMMAND=GETPOINTSLIST
Execute COMMAND=GETDATA DRIVERCOMMAND=SENDCOMMAND COMMANDSTRING=0391
CloseSite
SCRIPT

# --- LonWorks ---
say "LonWorks: nodes 1/5 and 1/6 behind the simulated network interface LON1, on a local" \
  "socket (vntsimlon)"
lon="$home/lonworks"
mkdir -p "$lon/sockets"
printf '[LonWorks]\r\nBackend=socket\r\nSocketFolder=%s\r\n' "$lon/sockets" >"$lon/Options.Ini"
"$bin/vntsimlon" --name LON1 --folder "$lon/sockets" --node 1/5,device-objects \
  --node 1/6,domains=both >/dev/null 2>"$lon/network.log" &
started+=($!)
start_driver VntLonWorks "$lon"

say "A host session on the LonWorks site: status, a temperature, a write read back, the poll," \
  "discovery of the nodes' network variables"
host 0 "$lon" --driver VntLonWorks <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=Plant SP1=LON1
Execute COMMAND=SITESTATUS
Execute COMMAND=POINTGETVALUE "POINT={Space Temp}{0:1:5:0:105:0:3:105}"
Execute COMMAND=POINTMODIFY "POINT={Run Hours}{0:1:5:3:8:0:2:8}{VALUE=42}{}{}"
Execute COMMAND=POINTGETVALUE "POINT={Run Hours}{0:1:5:3:8:0:2:8}"
Points "POINT0={Space Temp}{0:1:5:0:105:0:3:105}" "POINT1={Run Hours}{0:1:5:3:8:0:2:8}"
Wait 3
Execute COMMAND=GETPOINTSLIST
Execute COMMAND=GETDATA DRIVERCOMMAND=GETPOINTSLIST
CloseSite
SCRIPT

# --- Andover ---
say "Andover: a simulated Infinity panel on COM1 and an AC256 panel on COM2, each through its" \
  "terminal line (vntsimandover)"
and="$home/andover"
mkdir -p "$and"
pty_pair and
pty_pair ac
printf '[Ports]\r\nCOM1=%s\r\nCOM2=%s\r\n' "$(dev and-com)" "$(dev ac-com)" >"$and/Options.Ini"
"$bin/vntsimandover" --device "$(dev and-line)" --baud 38400 >/dev/null 2>"$and/infinity.log" &
started+=($!)
"$bin/vntsimandover" --ac256 --device "$(dev ac-line)" --baud 38400 >/dev/null 2>"$and/ac256.log" &
started+=($!)
start_driver VntAndoverCom "$and"

say "A host session on the Infinity panel: logon, status, a value, a modify, a schedule, the" \
  "scan, an alarm, the terminal's screen"
host 0 "$and" --driver VntAndoverCom <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=Plant COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT PANELTYPE=0 LOGON=vnt PASSWORD=vnt
Execute COMMAND=SITESTATUS
Execute COMMAND=POINTGETVALUE "POINT={Supply}{DAT}"
Execute COMMAND=POINTMODIFY "POINT={Fan}{AHU2}{VALUE=On}{FALSE}"
Execute COMMAND=GETSCHEDULE PANELNAME=PANEL1 SCHEDULENAME=SCHED1
Points "POINT0={Fan}{AHU1}{AHU}{1}" "POINT1={Outside}{OAT}"
Wait 6
Execute COMMAND=GETPOINTSLIST
Execute COMMAND=GETDATA DRIVERCOMMAND=SENDCOMMAND "COMMANDSTRING=VntAlarmPrint"
Execute COMMAND=GETALARMS
Execute COMMAND=GETDATA DRIVERCOMMAND=TERMWINDOWDUMP
CloseSite
SCRIPT

say "A host session on the AC256 panel: logon, a value, the status screen, a history page"
host 0 "$and" --driver VntAndoverCom <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=Works COMPORT=2 BAUDRATE=38400 CONNECTIONTYPE=DIRECT PANELTYPE=2 LOGON=vnt PASSWORD=vnt
Execute COMMAND=POINTGETVALUE "POINT={Outside}{OAT}"
Execute COMMAND=SITESTATUS
Execute COMMAND=GETTRENDDATA "POINT0={Supply}{DAT}{}{1}{1}"
CloseSite
SCRIPT

printf '\n\033[1mDone: every step answered as expected.\033[0m\n'
