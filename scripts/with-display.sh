#!/usr/bin/env bash
# Runs a command with a virtual X display (Xvfb) for tests that open real
# windows: scripts/with-display.sh COMMAND [ARGS...]
#
# The framework's windows look up a window manager's atoms and fail on a bare
# X server, so the atoms a window manager would create are created first.
# SUMIRA_REQUIRE_DISPLAY tells those tests that a missing display is a failure.
set -euo pipefail

display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT

for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
done
if [[ ! -s "$display_file" ]]; then
    echo "with-display: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$display_file")"

atoms=(
    WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE
    _NET_WM_PING _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_COMBO
    _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_FRAME_EXTENTS _NET_WORKAREA
    _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_RESIZE _NET_WM_ACTION_FULLSCREEN _NET_WM_ACTION_MINIMIZE
    _NET_WM_ACTION_CLOSE _MOTIF_WM_HINTS _WIN_HINTS KWM_WIN_DECORATION _KDE_NET_WM_WINDOW_TYPE_OVERRIDE
)
# Setting a root-window property of type ATOM creates both its name and its value.
for atom in "${atoms[@]}"; do
    xprop -root -f "$atom" 32a -set "$atom" "$atom"
done

SUMIRA_REQUIRE_DISPLAY=1 "$@"
