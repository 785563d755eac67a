#!/usr/bin/env bash
# Runs a test in a process namespace of its own, where it sees only the
# processes it starts: a browser open on this machine, or another test's
# stand-in for one, does not count as running there. Exit 77 (skipped) where
# the system allows no such namespace.
# Usage: own_processes.sh <test executable> [arguments...]
set -uo pipefail
# As a normal user a user namespace makes the others possible; it maps the user
# to itself, not to root, so the tests keep a normal user's file permissions.
if (( EUID == 0 )); then
    isolate=(unshare --pid --fork --mount-proc --kill-child)
else
    isolate=(unshare --user --map-current-user --pid --fork --mount-proc --kill-child)
fi
if ! reason=$("${isolate[@]}" true 2>&1); then
    echo "SKIP: no process namespace of its own is allowed here (${reason:-unshare failed});" \
        "the test would see the programs running on this machine"
    exit 77
fi
# The test runs below a shell that is the namespace's first process: the kernel
# shields that one from signals it does not handle, the test must not be it.
exec "${isolate[@]}" bash -c '"$@"; exit $?' own_processes "$@"
