#!/bin/sh
# Runs a test program in a network namespace of its own, loopback up, when it may make one
# (root): its ICMP echo probes then see neither the echo replies nor the port-unreachable
# reports that the tests beside it cause on the shared loopback. Otherwise runs it as it is.
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
