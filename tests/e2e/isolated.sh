#!/bin/sh
# Runs a command in a network namespace of its own with its loopback up, so
# that end-to-end modules, whose test servers listen on fixed loopback ports,
# can run side by side; and with a /tmp of its own, so that their X servers,
# which take the first display number free in /tmp and put their sockets in
# /tmp/.X11-unix, never take one another's number. (A sandboxed web process
# has a network namespace of its own too, and reaches its X server only
# through that socket file.)
exec unshare --net --mount --propagation private -- \
    sh -c 'ip link set lo up && mount -t tmpfs -o mode=1777 tmpfs /tmp && exec "$@"' isolated "$@"
