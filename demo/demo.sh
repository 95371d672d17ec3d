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
cleanup() { [ -n "${driver:-}" ] && kill "$driver" 2>/dev/null; rm -rf "$home"; }
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

say "Starting VntModBus (program folder $home)"
"$bin/VntModBus" --home "$home" &
driver=$!
for _ in $(seq 100); do busctl --user status com.vantrel.VntModBus >/dev/null 2>&1 && break; sleep 0.05; done
busctl --user list | grep -E 'NAME|com\.vantrel' || true

say "The class object and its type library (introspection)"
busctl --user introspect com.vantrel.VntModBus /VntModBusCom | head -20

say "A host session: version check, open a site, send a points list, lock, unlock, close"
set +e
"$bin/vnthost" --driver VntModBus --keep-going <<'SCRIPT'
SetOptions VERSIONCHECK=1.7
OpenSite DESCRIPTION=North COMPORT=1 BAUDRATE=9600 LOCALCLIENT=TRUE
Points "POINT0={Supply Temp}{40001}" "POINT1={Return Temp}{40002}" "POINT2={Pump}{00001}"
Execute COMMAND=GETDATA DRIVERCOMMAND=LOCKCLIENT "LOCKCOMMENT=Demo in progress"
Execute COMMAND=GETDATA DRIVERCOMMAND=UNLOCKCLIENT
# Until the driver's own site window is built, other commands end "Command not supported".
Execute COMMAND=SITETIME
CloseSite
SCRIPT
echo "(vnthost exit code $? - non-zero because SITETIME failed)"

say "A second host is kept out while the first holds the lock"
"$bin/vnthost" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' 'OpenSite DESCRIPTION=South' \
  'Execute COMMAND=GETDATA DRIVERCOMMAND=LOCKCLIENT "LOCKCOMMENT=held by host A"' 'Wait 2' &
holder=$!
sleep 1
"$bin/vnthost" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' 'OpenSite DESCRIPTION=South' \
  'Send COMMAND=SITETIME' || true
wait $holder || true

say "Done"
