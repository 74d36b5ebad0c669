#!/bin/sh
# Runs a command in a network namespace of its own, with one fake GigE Vision
# camera on its loopback interface. Camera discovery broadcasts on every
# interface, so no test reaches the machine's own network.
#
#   in_camera_namespace.sh FAKE_CAMERA_PROGRAM COMMAND [ARG...]
#
# The command finds the camera's process id, program and serial in
# KU_FAKE_CAMERA_PID, KU_FAKE_CAMERA_PROGRAM and KU_FAKE_CAMERA_SERIAL (serial
# KU_FAKE_CAMERA_SERIAL when set, else KUFAKE01). Listing GoogleTest's tests
# runs the command directly. Where no namespace can be made the command is
# skipped (exit 77).
fake=$1
shift
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;
esac
if [ -z "$KU_CAMERA_NAMESPACE" ]; then
    if ! unshare -rn true 2>/dev/null; then
        echo "SKIPPED: cannot make a network namespace (unshare -rn failed)"
        exit 77
    fi
    KU_CAMERA_NAMESPACE=1 exec unshare -rn "$0" "$fake" "$@"
fi
ip link set lo up || exit 1
KU_FAKE_CAMERA_SERIAL=${KU_FAKE_CAMERA_SERIAL:-KUFAKE01}
ready=$(mktemp -u "${TMPDIR:-/tmp}/ku-fake-camera.XXXXXX")
"$fake" lo "$KU_FAKE_CAMERA_SERIAL" "$ready" &
pid=$!
waited=0
while [ ! -e "$ready" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 600 ]; then
        echo "the fake camera did not start"
        kill "$pid" 2>/dev/null
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done
rm -f "$ready"
export KU_FAKE_CAMERA_PID=$pid KU_FAKE_CAMERA_PROGRAM=$fake KU_FAKE_CAMERA_SERIAL
"$@"
rc=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $rc
