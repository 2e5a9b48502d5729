#!/usr/bin/env bash
# Runs a command (a window or whole-application test) under a private virtual X server.
# Xvfb chooses a free display number itself (-displayfd) and reports it once it accepts
# connections, so tests started in parallel never race for a display the way guessed
# numbers do. The server goes when the command ends; the command's exit code is returned.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run-under-xvfb: Xvfb is not installed (package xvfb)" >&2
  exit 1
fi
state=$(mktemp -d)
server=
trap '[ -n "$server" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }; rm -rf "$state"' EXIT
# The display number arrives through a pipe: the read returns as soon as the server has
# written it, or with nothing once a server that failed has closed its end. The suite starts
# this a few hundred times, so it waits on the pipe rather than polling with sleeps.
mkfifo "$state/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$state/display" 2>"$state/log" &
server=$!
display=
read -r -t 10 display <"$state/display"
if [ -z "$display" ]; then
  if kill -0 "$server" 2>/dev/null; then
    echo "run-under-xvfb: Xvfb gave no display within 10 s" >&2
  else
    echo "run-under-xvfb: Xvfb did not start:" >&2
    cat "$state/log" >&2
  fi
  exit 1
fi
export DISPLAY=":$display"
# Software GL draws with one thread per processor in every program; the suite already runs a
# program per processor, so the driver draws on the program's own thread (unless set): handing
# each frame to helper threads cost the host runs a tenth more processor time than drawing it
# where it was asked for.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
"$@"
