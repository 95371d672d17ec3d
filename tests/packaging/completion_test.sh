#!/usr/bin/env bash
# The bash completion files of the packages: each, sourced into a plain bash, registers its
# function for its program, and the function offers what the program takes at each place of
# its command line.
# Usage: completion_test.sh COMPLETION_DIR
set -u
dir=$1
failures=0

# check PROGRAM EXPECTED WORD... : completes the last WORD of the command line PROGRAM WORD...
check() {
  local program=$1 expected=$2
  shift 2
  local got
  got=$(bash --norc --noprofile -c '
    source "$1/$2" || exit 1
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    "_$1"
    echo "${COMPREPLY[*]}"' completion "$dir" "$program" "$program" "$@")
  if [ "$got" = "$expected" ]; then
    echo "ok   $program $* -> [$got]"
  else
    echo "FAIL $program $* -> [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

for program in vnthost vntbacnet vntmodbus vntmqtt; do
  registered=$(bash --norc --noprofile -c 'source "$1" && complete -p "$2"' completion \
    "$dir/$program" "$program" 2>&1)
  if [ "$registered" = "complete -F _$program $program" ]; then
    echo "ok   $program registers _$program"
  else
    echo "FAIL $program: complete -p says [$registered]"
    failures=$((failures + 1))
  fi
done

# program, expected completions, the words of the command line (the last one being completed)
check vnthost "--driver" --dr
check vnthost "--json" --js
check vnthost "--keep-going" --keep
check vnthost "VntLonWorks" -d VntL
check vnthost "VntModBus" --driver VntM
check vnthost "" --timeout ""
check vnthost "SetOptions Send" --json Se
check vnthost "OpenSite" --driver VntModBus 'SetOptions VERSIONCHECK=1.7' Op
check vnthost "" "Execute COMMAND=SITE"
check vnthost "status" stat
check vnthost "--points" --json --poi
check vnthost "" status No
check vnthost "" trace ""
check vnthost "$dir/vnthost" trace North "$dir/vnth"
check vnthost "" trace North --seconds ""
check vntbacnet "read readm readrange" re
check vntbacnet "whois" --local 127.0.0.2:47900 --json wh
check vntbacnet "--json" --js
check vntbacnet "--retries --repeat" --re
check vntbacnet "" --timeout ""
check vntbacnet "" read re
check vntbacnet "" write 127.0.0.3-AOUT#1 ""
check vntmodbus "scan" sc
check vntmodbus "rtu ascii" -m ""
check vntmodbus "4 4:hex 4:int 4:float" -t 4
check vntmodbus "--rs485" --rs
check vntmodbus "" -a ""
check vntmodbus "" -1 /dev/null ""
check vntmqtt "--config --check" --c
check vntmqtt "--system" --sys
check vntmqtt "--help" --he
# The configuration: INI files and folders, nothing else.
ini="$(dirname "$dir")/mqtt/vntmqtt.ini"
check vntmqtt "$ini" --config "${ini%.ini}"
check vntmqtt "$ini" --system -c "${ini%.ini}"
check vntmqtt "" --config "$dir/vntm"
check vntmqtt "$(dirname "$dir")/mqtt" --config "$(dirname "$dir")/mq"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all completions as expected"
