#!/usr/bin/env bash
# Runs a command on a private session bus whose service folder is a fresh temporary folder, so
# that activation tests never touch the user's own D-Bus services.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/xdg/dbus-1/services" "$scratch/home"
export XDG_DATA_HOME="$scratch/xdg"
export VNT_HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch"
export QT_QPA_PLATFORM=offscreen
exec dbus-run-session -- "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
