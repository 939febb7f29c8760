#!/bin/sh
# Runs a command inside a fresh network namespace, never on the machine's
# real network: lo up, one veth pair whose first end carries 10.231.0.1/24
# with multicast on, and a route for 239.0.0.0/8 through it. Needs root.
# The command finds the interface in VELTRANE_TEST_INTERFACE and its address
# in VELTRANE_TEST_ADDRESS; VELTRANE_INTERFACES narrows UPnP to it.
set -eu
if [ "${1:-}" != "--inside" ]; then
  # Tests compare their namespace with this one to know they left it.
  VELTRANE_OUTER_NETNS=$(readlink /proc/self/ns/net)
  export VELTRANE_OUTER_NETNS
  exec unshare --net -- "$0" --inside "$@"
fi
shift
ip link set lo up
ip link add vtest0 type veth peer name vtest1
ip link set vtest0 multicast on
ip link set vtest1 multicast on
ip addr add 10.231.0.1/24 dev vtest0
ip link set vtest0 up
ip link set vtest1 up
ip route add 239.0.0.0/8 dev vtest0
export VELTRANE_TEST_INTERFACE=vtest0 VELTRANE_TEST_ADDRESS=10.231.0.1 VELTRANE_INTERFACES=vtest0
exec "$@"
