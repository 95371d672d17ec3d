#!/usr/bin/env bash
# The Modbus driver's scan round and POINTGETVALUE on a line paced at real line speed, against a
# plain libmodbus loop and the wire-time floor (see docs/performance.md, Modbus section).
#
#   bench/modbus/scan_vs_libmodbus.sh BUILD_DIR [--bauds 38400,9600] [--rounds 3]
#       [--lib-rounds 10] [--pgv 15] [--polls 2,100] [--keep DIR] [--json FILE] [--trace]
#
# Needs in BUILD_DIR/bin: VntModBus, vntsimmodbus, line_relay, libmodbus_loop (built when
# libmodbus-dev is installed), e.g.
#   cmake --build BUILD_DIR --target VntModBus vntsimmodbus line_relay libmodbus_loop
# and Debian's python3 with python3-dbus. Runs on a private session bus and on pseudo-terminals
# only. Prints the tables on stdout, progress on stderr; exit status 1 when a read failed.
set -euo pipefail
build=${1:?usage: scan_vs_libmodbus.sh BUILD_DIR [options]}
shift
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$build/bin" && pwd)
for exe in VntModBus vntsimmodbus line_relay libmodbus_loop; do
  if [ ! -x "$bin/$exe" ]; then
    echo "scan_vs_libmodbus: $bin/$exe is missing (build it; libmodbus_loop needs libmodbus-dev)" >&2
    exit 2
  fi
done

# A private session bus in a fresh folder, so the user's own bus and services are never touched.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/xdg/dbus-1/services" "$scratch/home"
export XDG_DATA_HOME="$scratch/xdg" VNT_HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch"
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- /usr/bin/python3 "$here/scan_vs_libmodbus.py" --bin "$bin" "$@" \
  2> >(grep --line-buffered -v 'Failed to set fd limit' >&2)
