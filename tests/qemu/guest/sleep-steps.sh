# shellcheck shell=sh
# Sleep and wake on i6300esb with S3. The guest writes mem to
# /sys/power/state; the host sees QMP's SUSPEND and wakes it a row's
# wake_after seconds later with system_wakeup. QEMU resets its devices at
# the wake, as desktop firmware does to its watchdog timer, while the
# kernel's driver and watchdog core go on believing the card armed (and its
# i6300esb does not count while the guest is suspended). The tracer runs on
# CLOCK_MONOTONIC, the stand-in's clock, which stops while the guest sleeps.
# Each smark carries both clocks in nanoseconds (/wdg_clocks):
# CLOCK_BOOTTIME's growth over CLOCK_MONOTONIC is the time the kernel
# counted asleep, what the program's clock check reads; and the kernel's
# count of sleeps (suspend_stats/success), which does not depend on the
# clocks. With pm_debug_messages the kernel logs the time it counted
# ("Timekeeping suspended for").
# shellcheck source=steps.sh
. /guest/steps.sh
W=/sys/class/watchdog/watchdog0
echo mono > "$T/trace_clock"
echo 1 > /sys/power/pm_debug_messages
smark() { mark "$1 $(/wdg_clocks) sleeps=$(cat /sys/power/suspend_stats/success)"; }
keepalives() { grep -c esb_timer_keepalive "$T/trace"; }
# The driver's start after the sleep; it may come before the script's mark
# of the wake, as the program runs as soon as the guest thaws.
armed() { sed -n '/pm_suspend/,$p' "$T/trace" | grep -q esb_timer_start; }
nmi() { dmesg | grep -q 'NMI received'; }
echo deep > /sys/power/mem_sleep
say SLEEPS "$(cat /sys/power/state)" / "$(cat /sys/power/mem_sleep)"
# sleep_mem CMD...: sleeps, and runs CMD as soon as the guest has woken.
sleep_mem() {
  say STATE before-mem "$(cat "$W/state")"
  smark mem
  echo mem > /sys/power/state
  # shellcheck disable=SC2320 # the status of the write of mem is the sleep's
  rc=$?
  "$@"
  say RC mem "$rc"
  smark woke
}
# After the wake: the card armed again, pets, then a SIGKILL; the host
# answers the card's expiry with an NMI, which the guest's kernel logs.
after_wake() {
  within 30 armed
  say STATE after-wake "$(cat "$W/state")"
  sleep 10
  smark kill
  kill -9 "$pid"
  within 20 nmi
  smark fired
  dmesg | says KLOG
}
