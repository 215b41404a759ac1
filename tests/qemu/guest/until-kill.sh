# shellcheck shell=sh
# Pets for several timeouts, an orderly stop, QUIET seconds without a reset
# (longer than the timeout), the small driver's run, a run whose memo is
# read once it has petted (what the library says of the status byte and of
# the temperature), a second opener, a second program refused, and the
# first one's SIGKILL.
# shellcheck source=steps.sh
. /guest/steps.sh
program run
sleep 30
term run
sleep "$QUIET"
mark quiet
driver pet 4
sleep 4
mark driver-quiet
xprogram kill
pid=$xpid
memo kill "$pid" "WDGPet OK"
sleep 4
driver open
xprogram held
memo held "$xpid" "Ending."
term held "$xpid"
mark kill
kill -9 "$pid"
