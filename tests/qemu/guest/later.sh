#!/bin/sh
# The latecomer's login: the program once the word comes, after its user
# has joined the group.
read -r _ < /tmp/go
exec /usr/bin/wdgkeeper
