#!/bin/bash
# Runs a command in a network namespace of its own, as the transport tests do theirs: only a
# loopback interface, up, with a route that lets limited broadcast (255.255.255.255) leave
# through it, so a room hosted on the fixed ports meets nothing of the machine. The command
# sees LUMIVOX_NETWORK_NAMESPACE=1. Without root there is no namespace: exit 77 (skipped), but
# under continuous integration (CI=true) that is a failure, since CI runs as root and a silent
# skip there would hide that the room was never tested.
if ! unshare -n true 2>/dev/null; then
    if [ "$CI" = "true" ]; then
        echo "failed: no network namespace of its own under CI=true (needs root)"
        exit 1
    fi
    echo "skipped: no network namespace of its own (needs root)"
    exit 77
fi
exec unshare -n /bin/bash -c 'ip link set lo up && ip route add 255.255.255.255/32 dev lo &&
    LUMIVOX_NETWORK_NAMESPACE=1 exec "$@"' run-in-network-namespace "$@"
