#!/bin/sh
# adduser USER GROUP, the administrator's step: USER added to GROUP's members.
[ $# = 2 ] || { echo "adduser: unexpected: $*" >&2; exit 2; }
sed -i -e "/^$2:.*:$/ s/\$/$1/" -e t -e "/^$2:/ s/\$/,$1/" /etc/group
