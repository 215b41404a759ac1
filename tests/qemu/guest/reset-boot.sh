# shellcheck shell=sh
# What the library says of the status byte on i6300esb, before and after a
# reset by its watchdog. QEMU runs this guest without -no-reboot and resets
# it at the expiry, keeping the card's flag, which the driver reads as
# WDIOF_CARDRESET: the first boot's program is killed and the card resets
# the guest, which boots again. Each boot's memo is read; the first boot
# tells its outputs before the reset that ends it. After the reset, a
# device that is not there: the remedy in the memo.
# shellcheck source=steps.sh
. /guest/steps.sh
if [ "$(cat /sys/class/watchdog/watchdog0/bootstatus)" = 32 ]; then
  mark rebooted
  xprogram reset
  memo reset "$xpid" "Device ID"
  term reset "$xpid"
  xprogram nodev WDGKEEPER_WATCHDOG=/dev/watchdog7
  memo nodev "$xpid" "Ending."
  term nodev "$xpid"
else
  xprogram cold
  memo cold "$xpid" "Device ID"
  tell
  mark told
  kill -9 "$xpid"
  sleep 30
  mark no-reset
fi
