#!/bin/sh
# What the package's postinst asks of Debian's addgroup, and nothing else.
if [ $# != 3 ] || [ "$1 $2" != "--system --quiet" ]; then
  echo "addgroup: unexpected: $*" >&2
  exit 2
fi
grep -q "^$3:" /etc/group && exit 0
echo "$3:x:999:" >> /etc/group
