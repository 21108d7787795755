#!/usr/bin/env bash
# The real program in a real window under Xvfb with openbox: it starts, creates
# its database, draws the page and closes through the page's close button with
# status 0; a second start on the same library ends with status 101 after a
# dialog; a database of an unsupported version ends start-up with status 101
# and the setup text, without a window; on a small screen the window fits its
# work area and closes through the page on the window manager's request.
# Usage: window_test.sh <path of the orvik program>
set -euo pipefail

program=$(readlink -f "$1")
title="Orvik — Bookmark library"
work=$(mktemp -d /tmp/orvik-window-test.XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
}

export LANG=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"

# A display of our own with a window manager: Xvfb picks a free number and
# writes it to fd 3.
start_display() {
  local size=$1 name=$2
  exec 3>"$work/$name.display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >"$work/$name-xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/$name.display" ] && break; sleep 0.1; done
  [ -s "$work/$name.display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/$name.display")"
  openbox >"$work/$name-openbox.log" 2>&1 &
  pids+=($!)
  sleep 0.5
}

start_display 1600x1000 large
data_dir="$XDG_DATA_HOME/com.orvik.bookmarks"

# Only a shown window counts: the window exists hidden until setup shows it.
find_window() {
  xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1 || true
}

# Starts the program in the background as $app, its output in $work/<run>.*.log.
launch() {
  "$program" >"$work/$1.out.log" 2>"$work/$1.err.log" &
  app=$!
  pids+=($app)
}

# Sets $window once the program shows it; $1 ends the message when the program
# ends first, $2 is the message when no window comes.
wait_for_window() {
  window=""
  for _ in $(seq 200); do
    window=$(find_window)
    [ -n "$window" ] && return
    kill -0 "$app" 2>/dev/null || fail "the program ended before its window appeared$1"
    sleep 0.1
  done
  fail "$2"
}

# Sets $status once the program ends, or leaves it empty after $1 tries; with
# a second argument a shown window fails the test meanwhile.
wait_for_exit() {
  status=""
  for _ in $(seq "$1"); do
    if [ -n "${2:-}" ] && [ -n "$(find_window)" ]; then
      fail "$2"
    fi
    if ! kill -0 "$app" 2>/dev/null; then
      status=0
      wait "$app" || status=$?
      return
    fi
    sleep 0.1
  done
}

# Sets X, Y, WIDTH and HEIGHT from the window's geometry.
read_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

# Reads the window's geometry until it is $1 wide, for three seconds at most.
wait_for_width() {
  for _ in $(seq 30); do
    read_geometry
    [ "$WIDTH" -eq "$1" ] && return
    sleep 0.1
  done
}

# --- A first start: window, database, a drawn page, and the close button.
launch run1
wait_for_window "" "no window titled \"$title\""
[ "$(xdotool getwindowname "$window")" = "$title" ] || fail "window title is \"$(xdotool getwindowname "$window")\""
[ -f "$data_dir/orvik.sqlite3" ] || fail "no database in $data_dir"

# --- A second start while the first runs: the library belongs to the first.
# The second says so in a dialog and on standard error, and ends with 101
# once the dialog is closed.
first=$app
launch run1-second
dialog=""
for _ in $(seq 150); do
  dialog=$(xdotool search --onlyvisible --name "^Orvik — could not start\$" 2>/dev/null | head -n1 || true)
  [ -n "$dialog" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
[ -n "$dialog" ] || fail "a second start on one library showed no dialog"
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key --window "$dialog" Escape
wait_for_exit 100
[ "$status" = 101 ] || fail "a second start on one library ended with status '$status', expected 101"
grep -q "^Failed to setup app: error encountered during setup hook: Orvik is already running with this library" \
  "$work/run1-second.err.log" || fail "a second start did not say why it ended"
app=$first

read_geometry
[ "$WIDTH" -eq 1200 ] && [ "$HEIGHT" -eq 780 ] || fail "window is ${WIDTH}x${HEIGHT}, expected 1200x780"

# The page is drawn once its library answer is in: the window's area has many
# colours (a blank window has a handful) and the sidebar, which the opening
# screen lacks, shows its own background instead of the canvas.
sidebar_colour() {
  convert "$work/screen.png" -format "%[hex:p{$((X + 120)),$((Y + 400))}]" info: 2>/dev/null | cut -c1-6
}
colours=0
pixel=""
for _ in $(seq 60); do
  import -window root "$work/screen.png" 2>/dev/null || true
  colours=$(convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format %k info: 2>/dev/null || echo 0)
  pixel=$(sidebar_colour)
  [ "$colours" -ge 200 ] && [ "${pixel^^}" != "F4F0E9" ] && [ "${pixel^^}" != "000000" ] && break
  sleep 0.25
done
[ "$colours" -ge 200 ] || fail "the page did not render ($colours colours)"
case "${pixel^^}" in
  F9F6F0 | F9F7F1 | FAF7F1) ;;
  *) fail "the library view was not drawn (sidebar colour #$pixel)" ;;
esac
# A failed start draws the same shell with an error toast (its border colour)
# in the bottom right corner: the library answer must have come in.
sleep 0.3
import -window root "$work/screen.png" 2>/dev/null || true
if convert "$work/screen.png" -crop "420x160+$((X + WIDTH - 420))+$((Y + HEIGHT - 160))" +repage txt:- 2>/dev/null |
  grep -qi "#BD4937"; then
  fail "the page shows an error toast instead of the library"
fi

# The window refuses to become smaller than 640 x 480.
xdotool windowsize "$window" 300 200
sleep 0.5
read_geometry
[ "$WIDTH" -ge 640 ] && [ "$HEIGHT" -ge 480 ] || fail "window shrank to ${WIDTH}x${HEIGHT}"
xdotool windowsize "$window" 1200 780
sleep 0.5

# The page's maximise button maximises through the shell, and restores.
xdotool mousemove --window "$window" $((1200 - 13 - 17 - 36)) 22 click 1
wait_for_width 1600
[ "$WIDTH" -eq 1600 ] || fail "the maximise button left the window ${WIDTH}x${HEIGHT}"
sleep 0.5
xdotool mousemove --window "$window" $((WIDTH - 13 - 17 - 36)) 22 click 1
wait_for_width 1200
[ "$WIDTH" -eq 1200 ] || fail "the maximise button did not restore the window (${WIDTH}x${HEIGHT})"
sleep 0.5

# The title bar's empty area moves the window; a double press there maximises
# and restores it.
read_geometry
start_x=$X
start_y=$Y
# Screen coordinates: the window moves under the pointer.
xdotool mousemove $((X + 300)) $((Y + 22)) mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((X + 300 + step * 10)) $((Y + 22 + step * 5))
  sleep 0.05
done
xdotool mouseup 1
moved=""
for _ in $(seq 30); do
  read_geometry
  if [ "$X" -ne "$start_x" ] || [ "$Y" -ne "$start_y" ]; then moved=1; break; fi
  sleep 0.1
done
[ -n "$moved" ] || fail "dragging the title bar did not move the window"
sleep 0.3
read_geometry
[ $((X - start_x)) -le 100 ] && [ $((Y - start_y)) -le 50 ] && [ "$X" -gt "$start_x" ] ||
  fail "the window moved from ${start_x},${start_y} to ${X},${Y} for a drag of 100,50"
sleep 0.3
xdotool mousemove --window "$window" 300 22 click --repeat 2 --delay 80 1
wait_for_width 1600
[ "$WIDTH" -eq 1600 ] || fail "a double press on the title bar left the window ${WIDTH}x${HEIGHT}"
# Past the double-click time, so that the next presses count from one again.
sleep 1
xdotool mousemove --window "$window" 300 22 click --repeat 2 --delay 80 1
wait_for_width 1200
[ "$WIDTH" -eq 1200 ] || fail "a second double press did not restore the window (${WIDTH}x${HEIGHT})"
sleep 1

# The right edge and the bottom-right corner resize the undecorated window.
read_geometry
start_w=$WIDTH
start_h=$HEIGHT
drag_from() {
  xdotool mousemove "$1" "$2" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(($1 + step * $3 / 8)) $(($2 + step * $4 / 8))
    sleep 0.04
  done
  xdotool mouseup 1
  sleep 0.4
}
drag_from $((X + WIDTH - 2)) $((Y + 400)) 120 0
read_geometry
[ "$WIDTH" -ge $((start_w + 100)) ] && [ "$WIDTH" -le $((start_w + 130)) ] && [ "$HEIGHT" -eq "$start_h" ] ||
  fail "dragging the right edge made the window ${WIDTH}x${HEIGHT} from ${start_w}x${start_h}"
wide=$WIDTH
drag_from $((X + WIDTH - 2)) $((Y + HEIGHT - 2)) -120 -80
read_geometry
[ "$WIDTH" -ge $((wide - 130)) ] && [ "$WIDTH" -le $((wide - 100)) ] &&
  [ "$HEIGHT" -ge $((start_h - 90)) ] && [ "$HEIGHT" -le $((start_h - 60)) ] ||
  fail "dragging the bottom-right corner made the window ${WIDTH}x${HEIGHT} from ${wide}x${start_h}"
xdotool windowsize "$window" 1200 780
sleep 0.5

# A quick press, move and release on the title bar leaves the window where
# the pointer leaves it: it does not follow the pointer afterwards.
read_geometry
start_x=$X
start_y=$Y
xdotool mousemove $((X + 300)) $((Y + 22)) mousedown 1 mousemove $((X + 330)) $((Y + 30)) mouseup 1
sleep 0.5
read_geometry
after_x=$X
after_y=$Y
xdotool mousemove $((X + 600)) $((Y + 300))
sleep 0.5
xdotool mousemove $((X + 700)) $((Y + 350))
sleep 0.5
read_geometry
[ "$X" -eq "$after_x" ] && [ "$Y" -eq "$after_y" ] ||
  fail "after a quick press and release the window followed the pointer from ${after_x},${after_y} to ${X},${Y}"
[ $((X - start_x)) -le 40 ] && [ $((Y - start_y)) -le 20 ] || fail "a quick press moved the window to ${X},${Y}"
xdotool click 1
sleep 0.3

# The page's process ends: the window loads its page again; when it ends
# again at once, the person is told and chooses.
web_process() {
  ps -o pid=,comm= --ppid "$app" | awk '$2 ~ /^WebKitWebProces/ { print $1 }' | head -n1
}
page_drawn() {
  import -window root "$work/screen.png" 2>/dev/null || return 1
  case "$(sidebar_colour)" in F9F6F0 | F9F7F1 | FAF7F1 | f9f6f0 | f9f7f1 | faf7f1) return 0 ;; esac
  return 1
}
# Typed text in the search box tells the old frame from the page drawn anew.
typed_text_shown() {
  import -window root "$work/screen.png" 2>/dev/null || return 1
  local darkest
  darkest=$(convert "$work/screen.png" -crop "220x30+$((X + 340))+$((Y + 64))" +repage -colorspace Gray \
    -format "%[fx:int(minima*100)]" info: 2>/dev/null || echo 100)
  [ "$darkest" -lt 35 ]
}
xdotool mousemove $((X + 500)) $((Y + 79)) click 1
xdotool type --delay 20 "MMMMMMMMMM"
for _ in $(seq 30); do typed_text_shown && break; sleep 0.1; done
typed_text_shown || fail "the text typed into the search box was not shown"
first=$(web_process)
[ -n "$first" ] || fail "no page process under the program"
kill -KILL "$first"
second=""
for _ in $(seq 100); do
  second=$(web_process)
  [ -n "$second" ] && [ "$second" != "$first" ] && ! typed_text_shown && page_drawn && break
  sleep 0.1
done
[ -n "$second" ] && [ "$second" != "$first" ] || fail "the page was not loaded again after its process ended"
! typed_text_shown && page_drawn || fail "the page loaded again was not drawn"
kill -KILL "$second"
failure=""
for _ in $(seq 50); do
  failure=$(xdotool search --onlyvisible --name "^Orvik — the window stopped\$" 2>/dev/null | head -n1 || true)
  [ -n "$failure" ] && break
  sleep 0.1
done
[ -n "$failure" ] || fail "a second end of the page at once showed no message"
kill -0 "$app" 2>/dev/null || fail "the program ended with its page"
# Its default answer loads the page again.
xdotool windowactivate --sync "$failure" >/dev/null 2>&1 || xdotool windowfocus --sync "$failure"
xdotool key Return
for _ in $(seq 100); do page_drawn && [ -n "$(web_process)" ] && break; sleep 0.1; done
page_drawn || fail "the page was not drawn again after the message"
sleep 0.5

# The page's close button: last of the window buttons, 34 px wide, right
# padding 13 px, in the middle of the 45 px title bar.
xdotool mousemove --window "$window" $((WIDTH - 13 - 17)) 22 click 1
wait_for_exit 100
[ -n "$status" ] || fail "the program did not end after its close button"
[ "$status" -eq 0 ] || fail "the program ended with status $status after its close button"

# --- A database of an unsupported schema version ends start-up.
rm -rf "$data_dir"
mkdir -p "$data_dir"
python3 - "$data_dir/orvik.sqlite3" <<'PY'
import sqlite3, sys
connection = sqlite3.connect(sys.argv[1])
connection.execute("PRAGMA user_version=2")
connection.commit()
connection.close()
PY
launch run2
wait_for_exit 200 "a window was shown although setup failed"
[ -n "$status" ] || fail "the program did not end on an unsupported database"
[ "$status" -eq 101 ] || fail "status $status on an unsupported database, expected 101"
grep -q "^Failed to setup app: error encountered during setup hook: ." "$work/run2.err.log" ||
  fail "no setup failure on standard error"

# --- Without a display the shell cannot start.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$program" >"$work/run4.out.log" 2>"$work/run4.err.log"
status=$?
set -e
[ "$status" -eq 101 ] || fail "status $status without a display, expected 101"
grep -q "^error while running Orvik application: " "$work/run4.err.log" || fail "no start-up error without a display"

# --- A screen smaller than the window: the first shown frame already fits its
# work area, centred; the window manager's close goes through the page.
rm -rf "$data_dir"
start_display 1024x600 small
launch run3
wait_for_window " on the small screen" "no window on the small screen"
read_geometry
[ "$WIDTH" -eq 1024 ] && [ "$HEIGHT" -eq 600 ] && [ "$X" -eq 0 ] && [ "$Y" -eq 0 ] ||
  fail "on a 1024x600 screen the window is ${WIDTH}x${HEIGHT} at ${X},${Y}"
sleep 1
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
xdotool key alt+F4
wait_for_exit 100
[ -n "$status" ] || fail "the program did not end on the window manager's close"
[ "$status" -eq 0 ] || fail "the program ended with status $status on the window manager's close"

echo "window test: 1 passed, 0 failed"
