#!/bin/sh
# The toast click test as the test machine runs it, with dunst as the desktop's notification server:
# the first start shows the test toast and writes its ready line, a click on the toast (dunstctl)
# opens the updates page and writes the click line, and a second start with the exit switch ends
# the first. The machine name comes from a UTS namespace of its own (root only); without one, or
# without dunst, the case is skipped (77). Run it under xvfb-run and dbus-run-session.
set -eu
program="$1"
command -v dunst >/dev/null 2>&1 && command -v dunstctl >/dev/null 2>&1 || exit 77
unshare --uts true 2>/dev/null || exit 77

root=$(mktemp -d)
first=
dunst_pid=
cleanup() {
    [ -n "$first" ] && kill "$first" 2>/dev/null || true
    [ -n "$dunst_pid" ] && kill "$dunst_pid" 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT
chmod 700 "$root"
mkdir -p "$root/reports" "$root/home" "$root/tmp" "$root/run"
chmod 700 "$root/run"
# The X server's cookie stays where xvfb-run put it, and holds for any host name: X finds a cookie
# by the client's host name, which the namespace changes.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
xauth -f "$XAUTHORITY" nlist "$DISPLAY" | sed -e 's/^..../ffff/' >"$root/cookie"
xauth -f "$XAUTHORITY" nmerge "$root/cookie"
export HOME="$root/home" XDG_DATA_HOME="$root/home/data" XDG_CONFIG_HOME="$root/home/config"
export TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/run"
export VKZ_TEST_ROOT="$root" VKZ_DISPOSABLE_VM_ID=7c1f0b3e-8d42-4a6b-b5e9-0f3a1c7d2e58 QT_QPA_PLATFORM=xcb

on_test_machine() {
    unshare --uts sh -c 'hostname VKZUPDATEMANAGE && exec "$0" "$@"' "$program" "$@"
}
# Waits up to $2 seconds for file $1.
wait_for() {
    i=0
    while [ ! -s "$1" ]; do
        i=$((i + 1))
        [ "$i" -le $(($2 * 10)) ] || { echo "no $1" >&2; return 1; }
        sleep 0.1
    done
}
expect_line() {
    actual=$(cat "$1")
    [ "$actual" = "$2" ] || { echo "$1: '$actual', expected '$2'" >&2; return 1; }
    # One line without a line break at its end.
    [ "$(wc -l <"$1")" -eq 0 ] || { echo "$1 ends in a line break" >&2; return 1; }
}

dunst >/dev/null 2>&1 &
dunst_pid=$!
on_test_machine --vm-notification-test &
first=$!

wait_for "$root/reports/notification-ready.txt" 90
expect_line "$root/reports/notification-ready.txt" "Shown=True; Portable=False; Protocol=False; IdentityReady=True"

dunstctl action 0
wait_for "$root/reports/notification-click.txt" 30
expect_line "$root/reports/notification-click.txt" "Page=Updates; Visible=True; WindowState=Normal"

# The second start forwards its arguments and ends with 0; the first then quits with 0.
on_test_machine --vm-notification-exit
wait "$first"
status=$?
first=
[ "$status" -eq 0 ] || { echo "the first instance ended with $status" >&2; exit 1; }
