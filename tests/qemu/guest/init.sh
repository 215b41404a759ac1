#!/bin/busybox sh
# shellcheck shell=sh
# The guests' init: the mounts, the guest's modules and tracer, then its
# steps (its SCRIPT) between the marks ready and end.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mount -t tracefs tracefs /sys/kernel/tracing
# shellcheck source=console.sh
. /guest/console.sh
read -r cmdline < /proc/cmdline
for a in $cmdline; do case $a in wdg=*) guest=${a#wdg=} ;; esac; done
# The guest's SCRIPT, MODULES (one a line, with its parameters) and TRACED
# (the functions the tracer records), which the host writes.
# shellcheck source=/dev/null
. "/guest/$guest.env"
echo "$MODULES" | while read -r module parameters; do
  # shellcheck disable=SC2086 # the parameters are words of their own
  insmod "/lib/wdgmod/$module.ko" $parameters
done
for f in $TRACED; do echo "$f" >> "$T/set_ftrace_filter"; done
echo function > "$T/current_tracer"
echo 1 > "$T/tracing_on"
export LD_LIBRARY_PATH=/lib/wdg QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=/usr/lib/x86_64-linux-gnu/qt6/plugins
mkdir -m 700 /tmp/run
export HOME=/tmp XDG_RUNTIME_DIR=/tmp/run
finish() {
  tell
  mark end
  poweroff -f
}
mark ready
# shellcheck source=/dev/null
. "/guest/$SCRIPT"
finish
