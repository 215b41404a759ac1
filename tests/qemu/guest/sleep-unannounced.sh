# shellcheck shell=sh
# A sleep nobody announces, shorter than the timeout, begun right after a
# keepalive: the card cannot expire during it even if it went on counting.
# shellcheck source=sleep-steps.sh
. /guest/sleep-steps.sh
program run
within 30 grep -q 'does not announce sleep' /tmp/run.out
sleep 10
before=$(keepalives)
petted() { [ "$(keepalives)" -gt "$before" ]; }
within 10 petted
sleep_mem true
after_wake
