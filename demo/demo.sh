#!/usr/bin/env bash
# The demo: a driver serving vnthost on a session bus. Without a session bus, a private one is
# started for the demo. Usage: demo/demo.sh BUILD_DIR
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
cleanup() {
  for pid in ${driver:-} ${tailer:-} ${slave:-} ${socat:-} ${ilc_driver:-} ${ilc_tailer:-} \
             ${panels:-} ${ilc_socat:-} ${lon_driver:-} ${lon_tailer:-} ${lon_net:-} \
             ${and_driver:-} ${and_tailer:-} ${and_panel:-} ${and_socat:-} ${ac_panel:-} ${ac_socat:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

say "A pseudo-terminal pair: simulated Modbus slaves 1 and 2 (RTU) on one end, COM1 on the other"
socat pty,raw,echo=0,link="$home/com1" pty,raw,echo=0,link="$home/line" &
socat=$!
for _ in $(seq 100); do [ -e "$home/com1" ] && [ -e "$home/line" ] && break; sleep 0.05; done
printf '[Ports]\r\nCOM1=%s\r\n' "$(readlink -f "$home/com1")" >"$home/Options.Ini"
"$bin/vntsimmodbus" --device "$(readlink -f "$home/line")" --rtu --slave 1 --slave 2 \
  --value 1-HReg1=300 --value 1-HReg2=215 --value 1-Out5=1 --value 2-IReg7=4711 &
slave=$!
sleep 0.3

# The bus's own answers through dbus-send (dbus-bin), the stock client the demo needs.
bus_call() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    "org.freedesktop.DBus.$1" "${@:2}"
}
name_owner_pid() {
  bus_call GetConnectionUnixProcessID "string:${1:-com.vantrel.VntModBus}" 2>/dev/null |
    awk '{print $2}' || true
}

say "Starting VntModBus (program folder $home)"
"$bin/VntModBus" --home "$home" 2>"$home/driver.err" &
driver=$!
# The demo goes on only once the driver it started answers on the bus name. When the name is
# another program's, the driver ends with its reason, and the demo stops there rather than run
# its script against someone else's driver.
for _ in $(seq 600); do
  [ "$(name_owner_pid)" = "$driver" ] && break
  kill -0 "$driver" 2>/dev/null || break
  sleep 0.05
done
if [ "$(name_owner_pid)" != "$driver" ]; then
  if kill -0 "$driver" 2>/dev/null; then
    echo "demo: VntModBus did not take com.vantrel.VntModBus within 30 s; the demo stops." >&2
  else
    status=0
    wait "$driver" || status=$?
    driver=
    cat "$home/driver.err" >&2
    echo "demo: VntModBus ended (status $status) before serving the demo; the demo stops." >&2
  fi
  owner=$(name_owner_pid)
  [ -z "$owner" ] || echo "demo: com.vantrel.VntModBus is served by process $owner." >&2
  exit 1
fi
# From here on the driver's messages show as they come.
tail -n +1 -f --pid="$driver" "$home/driver.err" >&2 &
tailer=$!
bus_call ListNames | tr -s ' ' '\n' | grep -E '^com\.vantrel\.' || true

say "The class object and its type library (introspection)"
xml=$(dbus-send --session --print-reply=literal --dest=com.vantrel.VntModBus /VntModBusCom \
  org.freedesktop.DBus.Introspectable.Introspect)
sed -n '1s/^ *//;1,20p' <<<"$xml"

say "A host session against the slaves: open, verify, points list, scan, modify, read, close"
set +e
"$bin/vnthost" --driver VntModBus --keep-going <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=North COMPORT=1 BAUDRATE=38400 CONNECTIONTYPE=DIRECT BP2=TRUE
Execute COMMAND=POINTVERIFY "POINTNAME=Supply Temp" POINTADDRESS=1-hreg1
Execute COMMAND=POINTVERIFY "POINTNAME=Nonsense" POINTADDRESS=0-In1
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
echo "(vnthost exit code $?)"

say "A second host is kept out while the first holds the lock"
"$bin/vnthost" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' 'OpenSite DESCRIPTION=South OFFLINE=TRUE' \
  'Execute COMMAND=GETDATA DRIVERCOMMAND=LOCKCLIENT "LOCKCOMMENT=held by host A"' 'Wait 2' &
holder=$!
sleep 1
"$bin/vnthost" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' 'OpenSite DESCRIPTION=South OFFLINE=TRUE' \
  'Send COMMAND=SITETIME' || true
wait $holder || true

say "Lighting panels 1 (Lobby) and 3 (Garage) on a simulated RS-485 line, COM1 of the lighting driver"
ilc_home="$home/lighting"
mkdir -p "$ilc_home"
socat pty,raw,echo=0,link="$home/ilc-com1" pty,raw,echo=0,link="$home/ilc-line" &
ilc_socat=$!
for _ in $(seq 100); do [ -e "$home/ilc-com1" ] && [ -e "$home/ilc-line" ] && break; sleep 0.05; done
printf '[Ports]\r\nCOM1=%s\r\n' "$(readlink -f "$home/ilc-com1")" >"$ilc_home/Options.Ini"
"$bin/vntsimlighting" --device "$(readlink -f "$home/ilc-line")" --panel 1=Lobby --panel 3=Garage \
  --output 1-1=1 --input 3-2=1 &
panels=$!
"$bin/VntIntelligentLighting" --home "$ilc_home" 2>"$ilc_home/driver.err" &
ilc_driver=$!
for _ in $(seq 600); do
  [ "$(name_owner_pid com.vantrel.VntIntelligentLighting)" = "$ilc_driver" ] && break
  kill -0 "$ilc_driver" 2>/dev/null || break
  sleep 0.05
done
tail -n +1 -f --pid="$ilc_driver" "$ilc_home/driver.err" >&2 &
ilc_tailer=$!

say "A host session on the lighting site: detection (panel 2 is absent: about 9 s), values, a switch, the poll"
"$bin/vnthost" --driver VntIntelligentLighting --keep-going <<'SCRIPT'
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
echo "(vnthost exit code $?)"

say "A simulated LonWorks network (nodes 1/5 and 1/6) behind the network interface LON1, on a local socket"
lon_home="$home/lonworks"
mkdir -p "$lon_home/sockets"
printf '[LonWorks]\r\nBackend=socket\r\nSocketFolder=%s\r\n' "$lon_home/sockets" >"$lon_home/Options.Ini"
"$bin/vntsimlon" --name LON1 --folder "$lon_home/sockets" --node 1/5,device-objects \
  --node 1/6,domains=both &
lon_net=$!
"$bin/VntLonWorks" --home "$lon_home" 2>"$lon_home/driver.err" &
lon_driver=$!
for _ in $(seq 600); do
  [ "$(name_owner_pid com.vantrel.VntLonWorks)" = "$lon_driver" ] && break
  kill -0 "$lon_driver" 2>/dev/null || break
  sleep 0.05
done
tail -n +1 -f --pid="$lon_driver" "$lon_home/driver.err" >&2 &
lon_tailer=$!

say "A host session on the LonWorks site: status, a temperature, a write, the poll, discovery"
"$bin/vnthost" --driver VntLonWorks --keep-going <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=Plant SP1=LON1
Execute COMMAND=SITESTATUS
Execute COMMAND=POINTVERIFY "POINTNAME=Space Temp" POINTADDRESS=0:1:5:0:105:0:3:105
Execute COMMAND=POINTGETVALUE "POINT={Space Temp}{0:1:5:0:105:0:3:105}"
Execute COMMAND=POINTMODIFY "POINT={Run Hours}{0:1:5:3:8:0:2:8}{VALUE=42}{}{}"
Execute COMMAND=POINTGETVALUE "POINT={Run Hours}{0:1:5:3:8:0:2:8}"
Points "POINT0={Space Temp}{0:1:5:0:105:0:3:105}" "POINT1={Run Hours}{0:1:5:3:8:0:2:8}"
Wait 3
Execute COMMAND=GETPOINTSLIST
Execute COMMAND=GETDATA DRIVERCOMMAND=GETPOINTSLIST
CloseSite
SCRIPT
echo "(vnthost exit code $?)"

say "Simulated Andover panels on pseudo-terminals: an Infinity panel on COM1, an AC256 panel on COM2"
and_home="$home/andover"
mkdir -p "$and_home"
socat pty,raw,echo=0,link="$home/and-com1" pty,raw,echo=0,link="$home/and-line" &
and_socat=$!
for _ in $(seq 100); do [ -e "$home/and-com1" ] && [ -e "$home/and-line" ] && break; sleep 0.05; done
socat pty,raw,echo=0,link="$home/ac-com2" pty,raw,echo=0,link="$home/ac-line" &
ac_socat=$!
for _ in $(seq 100); do [ -e "$home/ac-com2" ] && [ -e "$home/ac-line" ] && break; sleep 0.05; done
printf '[Ports]\r\nCOM1=%s\r\nCOM2=%s\r\n' "$(readlink -f "$home/and-com1")" \
  "$(readlink -f "$home/ac-com2")" >"$and_home/Options.Ini"
"$bin/vntsimandover" --device "$(readlink -f "$home/and-line")" --baud 38400 >/dev/null &
and_panel=$!
"$bin/vntsimandover" --ac256 --device "$(readlink -f "$home/ac-line")" --baud 38400 >/dev/null &
ac_panel=$!
"$bin/VntAndoverCom" --home "$and_home" 2>"$and_home/driver.err" &
and_driver=$!
for _ in $(seq 600); do
  [ "$(name_owner_pid com.vantrel.VntAndoverCom)" = "$and_driver" ] && break
  kill -0 "$and_driver" 2>/dev/null || break
  sleep 0.05
done
tail -n +1 -f --pid="$and_driver" "$and_home/driver.err" >&2 &
and_tailer=$!

say "A host session on the Andover site: logon, values, a modify, a schedule, the scan, alarms, the screen"
"$bin/vnthost" --driver VntAndoverCom --keep-going <<'SCRIPT'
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
echo "(vnthost exit code $?)"

say "An AC256 panel on COM2 of the same driver: logon, a value, the status screen, a history page"
"$bin/vnthost" --driver VntAndoverCom --keep-going <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=Works COMPORT=2 BAUDRATE=38400 CONNECTIONTYPE=DIRECT PANELTYPE=2 LOGON=vnt PASSWORD=vnt
Execute COMMAND=POINTGETVALUE "POINT={Outside}{OAT}"
Execute COMMAND=SITESTATUS
Execute COMMAND=GETTRENDDATA "POINT0={Supply}{DAT}{}{1}{1}"
Execute COMMAND=GETDATA DRIVERCOMMAND=TERMSCREENDUMP
CloseSite
SCRIPT
echo "(vnthost exit code $?)"

say "Done"
