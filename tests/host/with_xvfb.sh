#!/usr/bin/env bash
# Runs a command against a private X server: with_xvfb.sh [--size WxHxD] CMD...
# Xvfb chooses a free display number itself (-displayfd), so tests running in
# parallel never share one; the server is ended by its process id when the
# command ends, and the command's exit status is kept.
set -uo pipefail
size=1920x1080x24
if [ "${1:-}" = "--size" ]; then
  size=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: with_xvfb.sh [--size WxHxD] command [args...]" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-xvfb-XXXXXX")
mkfifo "$work/displayfd"
# -noreset: by default the server resets whenever its last client leaves,
# and drops connections made during the reset; a test's short-lived clients
# (xdotool, a program started after the last one ended) would meet it.
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
display=""
read -r -t 30 display <"$work/displayfd"
if [ -z "$display" ]; then
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
status=$?
exit $status
