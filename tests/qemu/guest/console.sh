# shellcheck shell=sh
# The console's protocol: each line the host reads is TAG WORDS..., written
# by say, says, mark or tell below. The host (console.py) takes its tags
# from TAGS, so a tag is named here once; say and says refuse any other.
#   MARK NAME [KEY=VALUE...]  a step reached, in the tracer's record too
#   OUT NAME LINE             a line a program wrote (its /tmp/NAME.out)
#   TRACE LINE                a line of the function tracer's record
#   KLOG LINE                 a line of the kernel log
#   MEMO NAME rc=N            wdg_memo's status for the memo of run NAME
#   STATE NAME STATE          the card's state in sysfs at step NAME
#   SLEEPS STATES / MODES     the sleep states the kernel offers
#   RC NAME N                 a step's exit status
#   NODE STAGE PATH GID MODE  a watchdog node at a stage of the package's life
#   GROUP ENTRY               the package's group's line in /etc/group
#   MAPS USER PATH            the card library a user's program mapped
#   IDS USER IDS              a user's program's Uid: and Groups: lines
#   REMEDY COMMAND            the udev command the memo told
# and bench/swap's guest's (bench/guest/swap.sh), which shares the protocol:
#   CARD NAME LOCK            the lock register of the card NAME pets, in hex
#   WAITS WHEN COMM MAJFLT NS a program's major faults and ns waiting to run
#   RSS COMM FIELDS...        a program's memory from /proc/PID/status
#   SWAPPEAK KIB              the most swap in use during the load
#   ALIVE PID                 a program still running at the end
#   PIDS NAME=PID...          the programs' processes
TAGS='MARK OUT TRACE KLOG MEMO STATE SLEEPS RC NODE GROUP MAPS IDS REMEDY CARD WAITS RSS SWAPPEAK ALIVE PIDS'
# The function tracer's folder: its record is what TRACE lines carry.
T=/sys/kernel/tracing

# tagged TAG: whether TAG is one of TAGS, told on standard error where not.
tagged() {
  case " $TAGS " in
    *" $1 "*) ;;
    *) echo "console.sh: $1 is not a tag of the console's" >&2; return 1 ;;
  esac
}
# say TAG WORDS...: one line.
say() { tagged "$1" && echo "$*"; }
# says TAG [WORDS...]: each line of standard input, after TAG WORDS....
says() { tagged "$1" && sed "s|^|$* |"; }
# mark NAME [KEY=VALUE...]: on the console, and in the tracer's record by
# the tracer's clock.
mark() { say MARK "$@" && echo "MARK $*" > "$T/trace_marker"; }
# tell: the programs' outputs and the tracer's record.
tell() {
  for f in /tmp/*.out; do
    name=${f#/tmp/}
    says OUT "${name%.out}" < "$f"
  done
  grep -v '^#' "$T/trace" | says TRACE
}
