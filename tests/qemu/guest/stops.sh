# shellcheck shell=sh
# until-kill.sh's steps with 12 s of quiet, then the SIGKILL's expiry.
QUIET=12
# shellcheck source=until-kill.sh
. /guest/until-kill.sh
sleep 12
