# shellcheck shell=bash
# A virtual X display for the scripts that start a window. Source this file, then
#
#   start_xvfb DIR     starts Xvfb on a free display of its own choosing, waits until it serves,
#                      exports DISPLAY and sets xvfb_pid (for the caller to end); DIR holds the
#                      file Xvfb names its display in. Fails if Xvfb does not start within 20 s.
xvfb_pid=""

# shellcheck disable=SC2034 # xvfb_pid is for the script that sources this file
start_xvfb() {
    local display_file=$1/xvfb-display
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$display_file" </dev/null \
        >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 400); do
        [[ -s $display_file ]] && break
        sleep 0.05
    done
    [[ -s $display_file ]] || return 1
    DISPLAY=":$(cat "$display_file")"
    export DISPLAY
}
