# Sourced by the shell scripts that run the viewer on a virtual X server of
# their own: ./run without a display, the package's install check and the
# benchmarks.
#
#   start_xvfb WORK [SCREEN]   starts tools/xvfb (SCREEN as WIDTHxHEIGHTxDEPTH)
#                              and exports DISPLAY once it accepts connections,
#                              within 20 s, else says why and returns 1;
#                              xvfb_pid is the server, its messages go to
#                              WORK/xvfb.log
#   start_viewer PROGRAM LOG   starts PROGRAM on it (viewer_pid), its output to
#                              LOG, and finds its window (viewer_window) within
#                              20 s, else says why and returns 1
#   quit_viewer                waits until the window has the keyboard focus,
#                              types Esc and waits up to 10 s for the end;
#                              returns 1, saying why, unless it ended with 0
#   stop_session               ends whatever of the two is still running
#
# A failure's reason goes to standard error as "WHO: REASON", WHO being
# $session_name (the calling script's name unless set).

session_name=${session_name:-$(basename "$0")}
# The viewer's window class, from the header the program is built with, read
# by the build's own reader of it.
viewer_class=$(cmake -D KAV_CONSTANT=WindowClass -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/kav_constants.cmake")
xvfb_pid=
viewer_pid=
viewer_window=
viewer_log=

start_xvfb() {
    local work=$1 screen=${2:-1280x1024x24} server_out number
    exec {server_out}< <(exec "$(dirname "${BASH_SOURCE[0]}")/xvfb" "$work/frame-buffer" "$screen" 2>"$work/xvfb.log")
    xvfb_pid=$!
    if ! read -r -t 20 -u "$server_out" number || [[ ! $number =~ ^[0-9]+$ ]]; then
        session_failed "the virtual X server (Xvfb) did not start within 20 s" "$work/xvfb.log"
        return 1
    fi
    exec {server_out}<&-
    export DISPLAY=:$number
}

# True once COMMAND... succeeds, tried every tenth of a second, TENTHS times.
within() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}

viewer_focused() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$viewer_window" ]]; }
viewer_ended() { ! kill -0 "$viewer_pid" 2>/dev/null; }

session_failed() {
    echo "$session_name: $1" >&2
    if [[ -s ${2:-} ]]; then
        echo "--- $(basename "$2"):" >&2
        tail -n 20 "$2" >&2
    fi
    return 1
}

start_viewer() {
    local program=$1 status
    viewer_log=$2
    # On the virtual X server, whatever platform the environment names.
    QT_QPA_PLATFORM=xcb "$program" >"$viewer_log" 2>&1 &
    viewer_pid=$!
    viewer_window=$(timeout 20 xdotool search --sync --onlyvisible --classname "$viewer_class" 2>/dev/null | head -n 1) || true
    [[ -n $viewer_window ]] && return 0
    if viewer_ended; then
        status=0
        wait "$viewer_pid" || status=$?
        viewer_pid=
        session_failed "the viewer ended with status $status before its window appeared" "$viewer_log"
        return 1
    fi
    session_failed "the viewer's window did not appear on the virtual X server within 20 s" "$viewer_log"
}

quit_viewer() {
    local status=0
    # Esc goes to the focused window.
    within 50 viewer_focused || { session_failed "the viewer's window never took the keyboard focus"; return 1; }
    xdotool key Escape || { session_failed "typing Esc (xdotool) failed"; return 1; }
    within 100 viewer_ended || { session_failed "the viewer was still running 10 s after Esc" "$viewer_log"; return 1; }
    wait "$viewer_pid" || status=$?
    viewer_pid=
    ((status == 0)) || { session_failed "the viewer ended with status $status after Esc, not 0" "$viewer_log"; return 1; }
}

stop_session() {
    local pid
    for pid in "$viewer_pid" "$xvfb_pid"; do
        [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    return 0
}
