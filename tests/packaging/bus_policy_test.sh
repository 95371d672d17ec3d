#!/usr/bin/env bash
# The drivers' bus policy on a private system-like bus: its own dbus-daemon with the default
# policy of Debian's system bus, the policy file the package installs and the package's
# activation file of VntModBus. A call from the operators group starts the driver by bus
# activation, as an unprivileged service user, and is served; the driver ends after its last
# object is released. A caller outside the group is refused by the bus itself (AccessDenied)
# without starting anything, and nobody else may own a driver's name.
#
# The bus starts the activation file's Exec line itself (there is no systemd here, and no
# setuid launch helper: the test's bus names none), with the program path and the program
# folder pointed at the build and a temporary folder, through a wrapper that drops to the
# service user as systemd's User= would.
#
# Users and groups are real uids and gids, so the test needs root to run its processes as other
# users (setpriv), and it changes nothing on the machine: instead of the package's vnt and
# vnt-operators, which the package creates, the policy under test names users and groups every
# Debian system has (service user "daemon", operators group "users"), substituted in a copy of
# the generated file. dbus-daemon takes a caller's groups from the connection (SO_PEERGROUPS), so
# `setpriv --groups` makes a member and `--clear-groups` an outsider. Not root: skipped (77).
#
# usage: bus_policy_test.sh BINDIR POLICY_FILE ACTIVATION_FILE PACKAGE_BINDIR SERVICE_USER
#                           OPERATORS_GROUP PYTHON [PROGRAM_FOLDER]
# PROGRAM_FOLDER is the --home of the activation file (default: the package's).
set -euo pipefail
bindir=$1 policy=$2 activation=$3 package_bindir=$4 service_user=$5 operators=$6 python=$7
program_folder=${8:-/var/lib/vantrel/VntModBus}

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root to run the callers as other users"
  exit 77
fi
for tool in dbus-daemon dbus-send setpriv; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done

test_user=daemon
test_group=""
for g in users staff adm; do
  if getent group "$g" >/dev/null; then test_group=$g; break; fi
done
if ! getent passwd "$test_user" >/dev/null || [ -z "$test_group" ] || ! getent passwd nobody >/dev/null; then
  echo "skipped: no user daemon/nobody or no group users/staff/adm"
  exit 77
fi
nogroup=$(id -gn nobody)
test_gid=$(getent group "$test_group" | cut -d: -f3)
if id -nG nobody | tr ' ' '\n' | grep -qx "$test_group"; then
  echo "skipped: nobody is a member of $test_group"
  exit 77
fi

scratch=$(mktemp -d)
chmod 0755 "$scratch"
pids=()
cleanup() {
  # The drivers the bus started (each wrapper's process id, kept by exec), then the test's own.
  if [ -f "$scratch/starts" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$scratch/starts"
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

grep -q "user=\"$service_user\"" "$policy"
grep -q "group=\"$operators\"" "$policy"
sed -e "s/user=\"$service_user\"/user=\"$test_user\"/" \
    -e "s/group=\"$operators\"/group=\"$test_group\"/" "$policy" > "$scratch/policy.conf"
socket=$scratch/system_bus_socket
address=unix:path=$socket

# The activation file as packaged, its program and folder moved to the build and the scratch.
mkdir "$scratch/services" "$scratch/home"
chown "$test_user" "$scratch/home"
cat > "$scratch/VntModBus-as-service" <<WRAPPER
#!/bin/sh
echo \$\$ >> "$scratch/starts"
exec setpriv --reuid="$test_user" --regid="$(id -gn "$test_user")" --clear-groups \\
  env HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/home" QT_QPA_PLATFORM=offscreen \\
  DBUS_SYSTEM_BUS_ADDRESS="$address" "$bindir/VntModBus" "\$@" 2>>"$scratch/driver.log"
WRAPPER
chmod 0755 "$scratch/VntModBus-as-service"
# The program's path may be quoted (a registration from a build tree quotes every path).
grep -q "^Exec=\"\?$package_bindir/VntModBus\"\? .*--automation" "$activation"
sed -e "s#^Exec=\"\?$package_bindir/VntModBus\"\? #Exec=$scratch/VntModBus-as-service #" \
    -e "s#$program_folder#$scratch/home#" "$activation" \
    > "$scratch/services/com.vantrel.VntModBus.service"
: > "$scratch/starts"
cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/services</servicedir>
  <!-- The default policy of Debian's system bus -->
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <include>$scratch/policy.conf</include>
</busconfig>
CONF

dbus-daemon --config-file="$scratch/bus.conf" --nofork --nosyslog 2>"$scratch/bus.log" &
pids+=($!)

# Bounded wait for a condition (a real process's start-up), polled.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 300); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: $what did not happen within 30 s" >&2
  cat "$scratch"/*.log >&2 || true
  exit 1
}
wait_for "the bus socket" test -S "$socket"

has_owner() {
  dbus-send --bus="$address" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:com.vantrel.VntModBus | grep -q "boolean true"
}
no_owner() { ! has_owner; }
starts() { wc -l < "$scratch/starts"; }

failed=0
outcome() { # NAME EXPECTED OUTPUT
  if grep -q -- "$2" <<<"$3"; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected \"$2\", got:"
    echo "$3"
    failed=1
  fi
}

# run_cases PHASE: runs each case of the table on standard input,
#   name | expected text in the output | caller (operator, outsider, root) | command
run_cases() {
  local phase=$1 name expected who what out
  while IFS='|' read -r name expected who what; do
    [ -n "$name" ] || continue
    declare -n who_ref=$who what_ref=$what
    if [ "$who" = root ]; then
      out=$("${what_ref[@]}" 2>&1 || true)
    else
      out=$("${who_ref[@]}" "${what_ref[@]}" 2>&1 || true)
    fi
    unset -n who_ref what_ref
    outcome "($phase) $name" "$expected" "$out"
  done
}

operator=(setpriv --reuid=nobody --regid="$nogroup" --groups="$test_gid")
outsider=(setpriv --reuid=nobody --regid="$nogroup" --clear-groups)
create=(dbus-send --bus="$address" --print-reply --dest=com.vantrel.VntModBus /VntModBusCom
        com.vantrel.ClassFactory.CreateInstance)
introspect=(dbus-send --bus="$address" --print-reply --dest=com.vantrel.VntModBus /VntModBusCom
            org.freedesktop.DBus.Introspectable.Introspect)
sites=(dbus-send --bus="$address" --print-reply --dest=com.vantrel.VntModBus /VntModBusCom
       com.vantrel.IVntDiagnostics.GetSites)
own=("$python" -c 'import dbus, sys
bus = dbus.bus.BusConnection(sys.argv[1])
try:
    bus.request_name("com.vantrel.VntModBus", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    print("owned")
except dbus.exceptions.DBusException as e:
    print(e.get_dbus_name())' "$address")

# The first operator call starts the driver; it ends after the call's object is released (the
# caller's connection closing releases it).
out=$("${operator[@]}" "${create[@]}" 2>&1 || true)
outcome "an operator's call starts the driver and is served" 'object path "/VntModBusCom/1"' "$out"
[ "$(starts)" -eq 1 ] || { echo "FAIL: started $(starts) times"; failed=1; }
wait_for "the activated driver ending after its last release" no_owner

# Outsiders first, while no driver runs: refused without starting one.
run_cases "no driver running" <<'TABLE'
a user outside the group is refused|org.freedesktop.DBus.Error.AccessDenied|outsider|create
a user outside the group cannot introspect|org.freedesktop.DBus.Error.AccessDenied|outsider|introspect
a user outside the group cannot read the diagnostics|org.freedesktop.DBus.Error.AccessDenied|outsider|sites
root outside the group is refused|org.freedesktop.DBus.Error.AccessDenied|root|create
an outsider cannot take the driver's name|org.freedesktop.DBus.Error.AccessDenied|outsider|own
an operator cannot take the driver's name|org.freedesktop.DBus.Error.AccessDenied|operator|own
TABLE
[ "$(starts)" -eq 1 ] || { echo "FAIL: a refused call started the driver"; failed=1; }

# With the driver running as the service user (kept alive by an operator's open connection,
# which holds an object until the test closes the pipe it waits on): its name cannot be taken,
# outsiders stay refused, another operator is served.
mkfifo "$scratch/hold"
"${operator[@]}" "$python" -c 'import dbus, sys
bus = dbus.bus.BusConnection(sys.argv[1])
print(bus.call_blocking("com.vantrel.VntModBus", "/VntModBusCom", "com.vantrel.ClassFactory",
                        "CreateInstance", "", []), flush=True)
sys.stdin.read()' "$address" > "$scratch/holder.out" 2>&1 < "$scratch/hold" &
pids+=($!)
exec 3> "$scratch/hold"
wait_for "an operator's object" grep -q /VntModBusCom/ "$scratch/holder.out"
owner_uid=$(dbus-send --bus="$address" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixUser string:com.vantrel.VntModBus | awk '/uint32/ {print $2}')
if [ "$owner_uid" = "$(id -u "$test_user")" ]; then
  echo "ok: the driver runs as the service user"
else
  echo "FAIL: the driver runs as uid $owner_uid"; failed=1
fi
run_cases "driver running" <<'TABLE'
a second operator is served|object path "/VntModBusCom/|operator|create
an operator reads the type library|interface name="com.vantrel.ClassFactory"|operator|introspect
an operator reads the diagnostics|array \[|operator|sites
a user outside the group cannot read the diagnostics|org.freedesktop.DBus.Error.AccessDenied|outsider|sites
a user outside the group is refused|org.freedesktop.DBus.Error.AccessDenied|outsider|create
root outside the group is refused|org.freedesktop.DBus.Error.AccessDenied|root|create
an outsider cannot take the driver's name|org.freedesktop.DBus.Error.AccessDenied|outsider|own
an operator cannot take the driver's name|org.freedesktop.DBus.Error.AccessDenied|operator|own
TABLE
# Started twice in all: by the first call and by the holder's; never while it ran.
[ "$(starts)" -eq 2 ] || { echo "FAIL: the driver was started $(starts) times"; failed=1; }

# The holder leaves; its object goes and the driver ends.
exec 3>&-
wait_for "the driver ending after the holder's release" no_owner
exit $failed
