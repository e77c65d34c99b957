#!/bin/bash
# Runs the release gate on /workspace for /plan.json, writes the verdict, and
# hands what the gate wrote back to the caller's user.
set -u
source "/opt/ros/${ROS_DISTRO}/setup.bash"
/opt/vantorel/build/src/vantorel-gate-entry "$@"
status=$?
if [ -n "${GATE_UID:-}" ] && [ -n "${GATE_GID:-}" ]; then
  chown -R "${GATE_UID}:${GATE_GID}" /workspace "$(dirname "$3")" 2>/dev/null || true
fi
exit "$status"
