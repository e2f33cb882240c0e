#!/bin/sh
# Runs a command in a network namespace of its own with its loopback up, so
# that end-to-end modules, whose test servers listen on fixed loopback ports,
# can run side by side.
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' isolated "$@"
