# shellcheck shell=sh
# The BMC's watchdog: its expiry is a real reset, which ends the guest (QEMU
# runs with -no-reboot), so the guest tells its outputs before the SIGKILL's
# reset. until-kill.sh's steps with 15 s of quiet, then the outputs and the
# reset that ends the guest.
QUIET=15
# shellcheck source=until-kill.sh
. /guest/until-kill.sh
wait "$pid"
tell
mark told
sleep 20
mark no-reset
