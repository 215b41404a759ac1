# shellcheck shell=sh
# logind's sleep, told on a system bus of the guest's own: PrepareForSleep
# (true), the wait for the delay locks, mem, PrepareForSleep(false). The
# script writes mem itself, between the stand-in's sleep and wake, to read
# the card's state in sysfs after the locks went and before the sleep.
# shellcheck source=sleep-steps.sh
. /guest/sleep-steps.sh
dbus-daemon --nofork --config-file=/guest/bus.conf > /tmp/bus.out 2>&1 &
within 30 test -S /tmp/system_bus_socket
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/system_bus_socket
mkfifo /tmp/logind.in
/wdg_logind_standin < /tmp/logind.in > /tmp/logind.out 2>&1 &
exec 3> /tmp/logind.in
within 30 grep -q ' ready' /tmp/logind.out
locks() { [ "$(grep -c ' inhibit .*who=wdgkeeper' /tmp/logind.out)" -ge "$1" ]; }
program run
within 30 locks 1
sleep 10
smark sleep
echo sleep >&3
within 10 grep -q -e locks-released -e delay-timeout /tmp/logind.out
sleep_mem eval 'echo wake >&3'
within 30 locks 2
after_wake
