#!/usr/bin/env bash
# Resident memory and CPU time of an idle driver: with no site, and with one open site whose
# client stays attached. Usage (on a private bus): dbus-run-session -- bench/framework/idle_driver.sh build/bin
set -euo pipefail
bin=${1:-build/bin}
seconds=${2:-10}
home=$(mktemp -d)
trap 'rm -rf "$home"; kill $pid 2>/dev/null || true' EXIT
QT_QPA_PLATFORM=offscreen "$bin/VntModBus" --home "$home" &
pid=$!
for _ in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner string:com.vantrel.VntModBus >/dev/null 2>&1 && break; sleep 0.05; done

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$pid/status"; }
hz=$(getconf CLK_TCK)

measure() {
  local label=$1 t0 t1
  t0=$(ticks); sleep "$seconds"; t1=$(ticks)
  echo "$label: RSS $(rss), CPU $(( (t1 - t0) * 1000 / hz )) ms in ${seconds} s, wakeups/s: $(awk '/voluntary_ctxt_switches/ && !/non/ {print $2}' /proc/$pid/status) voluntary switches so far"
}

measure "idle, no site"
/usr/bin/python3 - "$seconds" <<'PY' &
import dbus, sys, time
bus = dbus.SessionBus()
f = bus.get_object('com.vantrel.VntModBus', '/VntModBusCom')
p = f.CreateInstance(dbus_interface='com.vantrel.ClassFactory')
o = bus.get_object('com.vantrel.VntModBus', p)
I = 'com.vantrel.IVntDeviceDriver'
o.SetOptions(dbus.Array(['VERSIONCHECK=1.7'], signature='s'), dbus_interface=I, signature='v')
o.OpenSite(dbus.Array(['DESCRIPTION=Idle'], signature='s'), dbus_interface=I, signature='v')
time.sleep(float(sys.argv[1]) + 3)
PY
holder=$!
sleep 1
measure "one open site"
wait $holder
