#!/bin/busybox sh
# shellcheck shell=sh
# bench/swap's guest, its /init: the program on the first i6300esb and
# Debian's watchdog daemon on the second, 10 s steady, then the hogs for the
# load's seconds, then 20 s more; what the host reads it prints in the QEMU
# test's console protocol (console.sh, in /guest).
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /run /var/log/watchdog
mount -t tmpfs run /run
ln -s /run /var/run
mount -t tracefs tracefs /sys/kernel/tracing
mount -t cgroup2 cgroup2 /sys/fs/cgroup
# shellcheck source=../../tests/qemu/guest/console.sh
. /guest/console.sh
# shellcheck source=../../tests/qemu/guest/within.sh
. /guest/within.sh
# The load, from the kernel's command line, which differs between the
# guests of one image: its hogs, each one's MiB, the cgroup's limit in MiB
# (0: machine-wide), the seconds of the load, and whether the program's
# files are on a disk of their own (1) or in the initramfs (0).
read -r cmdline < /proc/cmdline
for a in $cmdline; do
  case $a in
    wdg_procs=*) procs=${a#wdg_procs=} ;;
    wdg_mib=*) mib=${a#wdg_mib=} ;;
    wdg_cgroup=*) cgroup=${a#wdg_cgroup=} ;;
    wdg_seconds=*) seconds=${a#wdg_seconds=} ;;
    wdg_disk=*) disk=${a#wdg_disk=} ;;
  esac
done
# The modules to load in their order (MODULES) and the functions the tracer
# records (TRACED), which the host writes.
# shellcheck source=/dev/null
. /guest/swap.env
# Where the program's files are: on a disk of their own (/disk), as on a
# machine, whose kernel drops the pages of a library and reads them again
# from the disk; or in the initramfs (the root), whose tmpfs the kernel can
# only swap out.
D=
[ "$disk" = 1 ] && D=/disk
for m in $MODULES; do insmod "/lib/wdgmod/$m.ko"; done
within 30 test -b /dev/vda
mkswap /dev/vda > /dev/null && swapon /dev/vda
if [ "$disk" = 1 ]; then
  within 30 test -b /dev/vdb
  mkdir -p "$D" && mount -t ext4 -o ro /dev/vdb "$D"
fi
# Each keepalive with the task that made it, on CLOCK_MONOTONIC.
for f in $TRACED; do echo "$f" >> "$T/set_ftrace_filter"; done
echo mono > "$T/trace_clock"
echo function > "$T/current_tracer"
echo 1 > "$T/tracing_on"
# opened PID NODE: process PID holds /dev/NODE open.
# shellcheck disable=SC2010 # ls -l shows where each descriptor leads
opened() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q " -> /dev/$2\$"; }
# The i6300esb's lock register (PCI configuration, 0x68): bit 1, enabled,
# which QEMU clears when the card fires (it resets the device). The driver
# numbers the cards in the order of their PCI addresses (QEMU's slots 5, 6).
esb() {
  for d in /sys/bus/pci/devices/*; do
    [ "$(cat "$d/vendor"):$(cat "$d/device")" = 0x8086:0x25ab ] && echo "$d"
  done
}
# card NAME N: the lock register of the Nth card, the one NAME pets.
card() { say CARD "$1" "$(od -An -tx1 -j104 -N1 "$(esb | sed -n "$2p")/config" | tr -d ' ')"; }
# swapused: the swap in use, in KiB.
swapused() {
  while read -r key value _; do
    case $key in
      SwapTotal:) swap_total=$value ;;
      SwapFree:) swap_free=$value ;;
    esac
  done < /proc/meminfo
  echo $((swap_total - swap_free))
}
# uptime_s: the guest's uptime in whole seconds.
uptime_s() {
  read -r up _ < /proc/uptime
  echo "${up%.*}"
}
export HOME=/tmp XDG_RUNTIME_DIR=/tmp/run WDGKEEPER_WATCHDOG=/dev/watchdog0
mkdir -m 700 /tmp/run
mark ready
LD_LIBRARY_PATH=$D/lib/wdg:$D/lib/x86_64-linux-gnu:$D/usr/lib/x86_64-linux-gnu QT_QPA_PLATFORM=offscreen \
  QT_PLUGIN_PATH=$D/usr/lib/x86_64-linux-gnu/qt6/plugins "$D/opt/wdg/wdgkeeper" > /tmp/wdgkeeper.out 2>&1 &
prog=$!
/usr/sbin/watchdog -F -c /etc/watchdog.conf > /tmp/watchdog.out 2>&1 &
daemon=$!
within 120 opened "$prog" watchdog0
within 60 opened "$daemon" watchdog1
# What a program waited for: its major page faults (/proc/PID/stat's 12th
# field) and its time waiting to run (schedstat's second, ns).
waits() {
  when=$1
  for p in $prog $daemon; do
    # The fields after the command's name, which may hold spaces, as words.
    # shellcheck disable=SC2086
    read -r stat < "/proc/$p/stat" && set -- ${stat#*) } &&
      say WAITS "$when" "$(cat "/proc/$p/comm")" "${10}" "$(cut -d' ' -f2 "/proc/$p/schedstat")"
  done 2>/dev/null
}
sleep 10
mark steady
waits before
for p in $prog $daemon; do
  say RSS "$(cat "/proc/$p/comm")" "$(grep -E '^(VmRSS|RssAnon|RssFile|RssShmem|VmLck):' "/proc/$p/status" |
    tr -s ' \t\n' ' ')oom_score=$(cat "/proc/$p/oom_score")"
done
card wdgkeeper 1
card watchdog 2
if [ "$cgroup" != 0 ]; then
  echo +memory > /sys/fs/cgroup/cgroup.subtree_control
  mkdir /sys/fs/cgroup/load
  echo "${cgroup}M" > /sys/fs/cgroup/load/memory.max
fi
mark load
hogs=
i=0
while [ "$i" -lt "$procs" ]; do
  if [ "$cgroup" != 0 ]; then
    sh -c "echo \$\$ > /sys/fs/cgroup/load/cgroup.procs; exec /wdg_memory_hog $mib" &
  else
    /wdg_memory_hog "$mib" &
  fi
  hogs="$hogs $!"
  i=$((i + 1))
done
peak=0
end=$(($(uptime_s) + seconds))
while [ "$(uptime_s)" -lt "$end" ]; do
  used=$(swapused)
  [ "$used" -gt "$peak" ] && peak=$used
  sleep 1
done
# Once more: a guest held up past the load's end never entered the loop.
used=$(swapused)
[ "$used" -gt "$peak" ] && peak=$used
mark unload
say SWAPPEAK "$peak"
waits after
# The hogs' processes, one word each.
# shellcheck disable=SC2086
kill -9 $hogs 2>/dev/null
# shellcheck disable=SC2086
wait $hogs 2>/dev/null
sleep 20
mark end
card wdgkeeper 1
card watchdog 2
for p in $prog $daemon; do kill -0 "$p" 2>/dev/null && say ALIVE "$p"; done
say PIDS "wdgkeeper=$prog" "watchdog=$daemon"
tell
mark told
poweroff -f
