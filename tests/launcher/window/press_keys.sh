#!/usr/bin/env bash
# Runs a command and, once READY exists (the command's sign that it waits for
# input), sends keys to the X server through xdotool's test-extension input,
# as a user's keyboard would: press_keys.sh READY XDOTOOL-ARGS... -- COMMAND...
# The command's exit status is kept.
set -uo pipefail
ready=$1
shift
keys=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  keys+=("$1")
  shift
done
shift
"$@" &
pid=$!
for _ in $(seq 1 600); do
  [ -e "$ready" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -e "$ready" ]; then
  sleep 0.3
  xdotool "${keys[@]}"
fi
wait "$pid"
