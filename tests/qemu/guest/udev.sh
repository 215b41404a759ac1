# shellcheck shell=sh
# The Debian package's udev rule on Debian's own udev: starts systemd-udevd
# from the udev package (with its own rules) after the driver has made its
# nodes, then puts the package's rule (RULE, naming GROUP, from the guest's
# env file) in place and runs its postinst, as an install on a running
# machine does; then adds every device again, as a boot with the rule does.
# The installed program runs from /usr as a member of the group and as a
# user outside it, with no LD_LIBRARY_PATH; last, the rule goes and the
# postrm runs. adduser and addgroup are shims of a line or two
# (adduser.sh, addgroup.sh): Debian's are Perl.
# shellcheck source=steps.sh
. /guest/steps.sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
nodes() {
  mark "nodes-$1"
  for node in /dev/watchdog*; do say NODE "$1" "$(stat -c '%n %g %a' "$node")"; done
}
coldplug() {
  udevadm trigger --action=add --type=subsystems
  udevadm trigger --action=add --type=devices
  udevadm settle --timeout=30
}
run_as() {
  user=$1
  shift
  mkdir -m 700 "/tmp/run-$user"
  chown "$user" "/tmp/run-$user"
  su "$user" -c "exec env -u LD_LIBRARY_PATH HOME=/tmp XDG_RUNTIME_DIR=/tmp/run-$user $*" > "/tmp/$user.out" 2>&1 &
  pid=$!
  within 30 grep -q libQUBWDG "/proc/$pid/maps"
  say MAPS "$user" "$(grep -m1 libQUBWDG "/proc/$pid/maps" | awk '{print $6}')"
  say IDS "$user" "$(grep -E '^(Uid|Groups):' "/proc/$pid/status" | tr -s '\t\n' '  ')"
}
state() { say STATE "$1" "$(cat /sys/class/watchdog/watchdog0/state)"; }
# xrun_as NAME USER CMD...: CMD as USER on the guest's X server, its output
# in /tmp/NAME.out, its process in $pid.
xrun_as() {
  name=$1 user=$2
  shift 2
  xserver
  [ -d "/tmp/run-$user" ] || mkdir -m 700 "/tmp/run-$user"
  chown "$user" "/tmp/run-$user"
  su "$user" -c "exec env -u LD_LIBRARY_PATH HOME=/tmp XDG_RUNTIME_DIR=/tmp/run-$user DISPLAY=:1 \
    QT_QPA_PLATFORM=xcb $XLEAKS $*" > "/tmp/$name.out" 2>&1 &
  pid=$!
}

mkdir -p /run && mount -t tmpfs run /run
/lib/systemd/systemd-udevd --daemon
coldplug
nodes before
mkdir -p /usr/lib/udev/rules.d
cp "/pkg/$RULE" /usr/lib/udev/rules.d/
sh -e /pkg/postinst configure > /tmp/postinst.out 2>&1
say RC postinst "$?"
say GROUP "$(grep "^$GROUP:" /etc/group)"
# The postinst's udevadm settle gives up after 10 s, and a loaded host's
# guest can take longer to apply the change events it triggered: wait for
# the nodes, with a give-up, before reading them.
gid=$(grep "^$GROUP:" /etc/group | cut -d: -f3)
grouped() { for node in /dev/watchdog*; do [ "$(stat -c %g "$node")" = "$gid" ] || return 1; done; }
within 60 grouped
nodes installed
coldplug
nodes boot
adduser member "$GROUP"
# A node the rule has not reached, as the kernel made it: the member is told
# what gives it to the group, which the guest then runs (without sudo) from
# the memo's own words.
chgrp root /dev/watchdog0
chmod 0600 /dev/watchdog0
xrun_as outside member /usr/bin/wdgkeeper
memo outside "$pid" "Ending."
term outside
remedy=$(sed -n "s/.*: sudo \(udevadm trigger [^(]*\) (or reboot).*/\1/p" /tmp/memo-outside.out)
say REMEDY "$remedy"
eval "$remedy"
# As after the coldplug: the trigger only queues the events.
udevadm settle --timeout=30
within 60 grouped
nodes remedied
mark member
run_as member /usr/bin/wdgkeeper
# The card library's open arms the card and its set-up stops it again, until
# the start-up's start.
active() { [ "$(cat /sys/class/watchdog/watchdog0/state)" = active ]; }
within 60 opened "$pid"
within 10 active
state member-running
sleep 20
term member
state member-stopped
sleep 10
mark stranger
run_as stranger /usr/bin/wdgkeeper
within 60 grep -q 'QUBWDG: cannot open' /tmp/stranger.out
state stranger
term stranger
# The stranger's memo; then a login that began before its user joined the
# group: later.sh waits for the word to go on.
xrun_as told-stranger stranger /usr/bin/wdgkeeper
memo told-stranger "$pid" "Ending."
term told-stranger
mkfifo /tmp/go
xrun_as latecomer latecomer /guest/later.sh
later() { tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q later.sh; }
within 30 later
say IDS latecomer "$(grep -E '^(Uid|Groups):' "/proc/$pid/status" | tr -s '\t\n' '  ')"
adduser latecomer "$GROUP"
echo go > /tmp/go
memo latecomer "$pid" "Ending."
term latecomer
mark removal
rm "/usr/lib/udev/rules.d/$RULE"
sh -e /pkg/postrm remove > /tmp/postrm.out 2>&1
say RC postrm "$?"
nodes removed
