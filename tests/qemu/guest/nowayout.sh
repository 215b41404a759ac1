# shellcheck shell=sh
# nowayout: the program's orderly stop, then the small driver's, each
# followed by the expiry the stop could not prevent.
# shellcheck source=steps.sh
. /guest/steps.sh
program run
sleep 26
term run
sleep 11
mark driver
driver pet 4
mark driver-stopped
sleep 5
