# shellcheck shell=sh
# The helpers of the guests' steps, which each guest's script sources: its
# programs, their orderly ends and their memos. program and xprogram leave
# the process they started in $pid and $xpid.
# shellcheck source=within.sh
. /guest/within.sh
# opened PID: the program holds the watchdog device open; its start-up's
# set-up and start follow the open within milliseconds.
# shellcheck disable=SC2010 # ls -l shows where each descriptor leads
opened() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q ' -> /dev/watchdog'; }
# program NAME: starts it and waits until its start-up has opened the card;
# a loaded host takes seconds to get there.
program() {
  /opt/wdg/wdgkeeper > "/tmp/$1.out" 2>&1 &
  pid=$!
  within 60 opened "$pid"
}
# An orderly end: SIGTERM, then up to 10 s for the program to go (the one
# started last, or process PID).
term() {
  mark "term-$1"
  p=${2:-$pid}
  kill -TERM "$p"
  for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  wait "$p"
  mark "stopped-$1" "rc=$?"
}
driver() { /wdg_carddriver "$@" > "/tmp/driver-$1.out" 2>&1; }
# The leaks the tests' suppressions set aside, which Qt's X11 platform has.
XLEAKS=LSAN_OPTIONS=suppressions=/guest/lsan.supp
# The guest's X server, started at the first call: on it the program's memo
# can be read (wdg_memo), which the offscreen platform keeps to itself.
xserver() {
  [ -S /tmp/.X11-unix/X1 ] && return
  mkdir -p /var/lib/xkb
  Xvfb :1 -ac -nolisten tcp -extension GLX > /tmp/xvfb.log 2>&1 &
  within 60 test -S /tmp/.X11-unix/X1
}
# xprogram NAME [VAR=value...]: the program on it, its process in $xpid.
xprogram() {
  xserver
  out=/tmp/$1.out
  shift
  env DISPLAY=:1 QT_QPA_PLATFORM=xcb "$XLEAKS" "$@" /opt/wdg/wdgkeeper > "$out" 2>&1 &
  # shellcheck disable=SC2034 # xpid: for the guests' steps, which source this file
  xpid=$!
}
# memo NAME PID TEXT: the memo of process PID's window once a line of it
# holds TEXT (a give-up of 60 s), in /tmp/memo-NAME.out.
memo() {
  DISPLAY=:1 /wdg_memo "$2" "$3" > "/tmp/memo-$1.out" 2>&1
  say MEMO "$1" "rc=$?"
}
