#!/usr/bin/env bash
# The real program in a real window under Xvfb with openbox: it starts, creates
# its database, draws the page and closes through the page's close button with
# status 0; a second start on the same library ends with status 101 after a
# dialog; a database of an unsupported version ends start-up with status 101
# and the setup text, without a window; on a small screen the window fits its
# work area and closes through the page on the window manager's request.
# Every step waits for a state it can see (a window shown, a size reached, the
# page drawn at that size, a process ended); the limits are only safety nets,
# widened by ORVIK_TEST_TIME_SCALE on a slow or busy machine.
# Usage: window_test.sh <path of the orvik program>
set -euo pipefail

program=$(readlink -f "$1")
title="Orvik — Bookmark library"
work=$(mktemp -d /tmp/orvik-window-test.XXXXXX)
pids=()
# The longest any one step may take before the test gives up, in seconds:
# with every core kept busy a step was seen to take 40 s.
limit=$(awk -v s="${ORVIK_TEST_TIME_SCALE:-1}" 'BEGIN { s = s + 0; if (s <= 0) s = 1; printf "%d", 180 * s + 0.5 }')

cleanup() {
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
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

# Runs the command until it succeeds; fails once the step's limit has passed.
until_true() {
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}

export LANG=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/gtk-3.0"
# Two presses of a double press stay one even when the machine is slow to send
# the second.
printf '[Settings]\ngtk-double-click-time=2000\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

# openbox with no mouse bindings: it never holds a press on our window for
# itself, even while the test keeps it stopped; the window manager's close
# stays on Alt+F4.
cat >"$work/openbox.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
  <mouse/>
</openbox_config>
XML

display_answers() { xdotool getdisplaygeometry >/dev/null 2>&1; }
wm_ready_or_gone() { xdotool get_desktop >/dev/null 2>&1 || ! kill -0 "$wm" 2>/dev/null; }

# A display of our own with a window manager: Xvfb picks a free number and
# writes it to fd 3 once it accepts clients.
start_display() {
  local size=$1 name=$2
  exec 3>"$work/$name.display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >"$work/$name-xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  until_true test -s "$work/$name.display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/$name.display")"
  until_true display_answers || fail "Xvfb does not answer on $DISPLAY"
  openbox --config-file "$work/openbox.xml" >"$work/$name-openbox.log" 2>&1 &
  wm=$!
  pids+=($wm)
  # openbox answers for the desktops once it manages the screen.
  until_true wm_ready_or_gone || fail "openbox did not start"
  kill -0 "$wm" 2>/dev/null || fail "openbox ended at its start"
}

# Everything openbox was sent before this has been handled when it returns:
# it handles its events in order, and changing the number of desktops shows.
desktops_are() { [ "$(xdotool get_num_desktops)" = "$1" ]; }
wm_barrier() {
  local want=2
  desktops_are 2 && want=3
  xdotool set_num_desktops "$want"
  until_true desktops_are "$want" || fail "openbox did not answer"
}

start_display 1600x1000 large
data_dir="$XDG_DATA_HOME/com.orvik.bookmarks"

# Only a shown window counts: the window exists hidden until setup shows it.
find_window() {
  xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1 || true
}
find_named() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true
}

# Starts the program in the background as $app, its output in $work/<run>.*.log.
launch() {
  "$program" >"$work/$1.out.log" 2>"$work/$1.err.log" &
  app=$!
  pids+=($app)
}

running() { kill -0 "$app" 2>/dev/null; }

# Sets $window once the program shows it; $1 ends the message when the program
# ends first, $2 is the message when no window comes.
window_shown() {
  window=$(find_window)
  [ -n "$window" ] && return 0
  running || fail "the program ended before its window appeared$1"
  return 1
}
wait_for_window() {
  until_true window_shown "$1" || fail "$2"
}

# Sets $status once the program has ended, or leaves it empty when it runs on
# past the limit; with a second argument a shown window fails the test
# meanwhile.
ended() {
  if [ -n "${1:-}" ] && [ -n "$(find_window)" ]; then fail "$1"; fi
  ! running
}
wait_for_exit() {
  status=""
  until_true ended "${1:-}" || return 0
  status=0
  wait "$app" || status=$?
}

# Sets X, Y, WIDTH and HEIGHT from the window's geometry.
read_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
size_is() {
  read_geometry
  [ "$WIDTH" -eq "$1" ] && [ "$HEIGHT" -eq "$2" ]
}
size_is_not() { ! size_is "$1" "$2"; }
width_is() {
  read_geometry
  [ "$WIDTH" -eq "$1" ]
}
position_is_not() {
  read_geometry
  [ "$X" -ne "$1" ] || [ "$Y" -ne "$2" ]
}

screenshot() { import -window root "$work/screen.png" 2>/dev/null; }

# The darkest grey (0-100) of a square of the last screenshot around x, y.
darkest_at() {
  convert "$work/screen.png" -crop "$3x$3+$(($1 - $3 / 2))+$(($2 - $3 / 2))" +repage -colorspace Gray \
    -format "%[fx:int(minima*100)]" info: 2>/dev/null || echo 100
}

# The page is drawn once its library answer is in: the window's area has many
# colours (a blank window has a handful) and the sidebar, which the opening
# screen lacks, shows its own background instead of the canvas.
sidebar_colour() {
  convert "$work/screen.png" -format "%[hex:p{$((X + 120)),$((Y + 400))}]" info: 2>/dev/null | cut -c1-6
}
library_view_drawn() {
  read_geometry
  screenshot || return 1
  local colours
  colours=$(convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format %k info: 2>/dev/null || echo 0)
  [ "$colours" -ge 200 ] || return 1
  case "$(sidebar_colour)" in F9F6F0 | F9F7F1 | FAF7F1 | f9f6f0 | f9f7f1 | faf7f1) return 0 ;; esac
  return 1
}

# The page has laid out its title bar for the window's present width: the
# close button's cross is drawn 30 px in from the right edge.
title_bar_drawn() {
  read_geometry
  screenshot || return 1
  [ "$(darkest_at $((X + WIDTH - 30)) $((Y + 22)) 16)" -lt 60 ]
}

# An error toast (its border colour) in the bottom right corner.
error_toast_shown() {
  screenshot || return 1
  convert "$work/screen.png" -crop "420x160+$((X + WIDTH - 420))+$((Y + HEIGHT - 160))" +repage txt:- 2>/dev/null |
    grep -qi "#BD4937"
}

# Typed text in the search box tells the old frame from the page drawn anew.
typed_text_shown() {
  read_geometry
  screenshot || return 1
  local darkest
  darkest=$(convert "$work/screen.png" -crop "220x30+$((X + 340))+$((Y + 64))" +repage -colorspace Gray \
    -format "%[fx:int(minima*100)]" info: 2>/dev/null || echo 100)
  [ "$darkest" -lt 35 ]
}

# Presses the left button at a point of the screen and moves the pointer by
# dx, dy in eight steps; then moves it by one pixel and back until the window
# (openbox) has taken the drag over and the geometry is no longer $1, and
# lets go.
drag() {
  local from_x=$1 from_y=$2 dx=$3 dy=$4 before=$5
  xdotool mousemove "$from_x" "$from_y" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((from_x + step * dx / 8)) $((from_y + step * dy / 8))
  done
  local end=$((SECONDS + limit)) changed=""
  while [ "$SECONDS" -lt "$end" ]; do
    read_geometry
    [ "$X $Y $WIDTH $HEIGHT" != "$before" ] && { changed=1; break; }
    xdotool mousemove $((from_x + dx + 1)) $((from_y + dy)) mousemove $((from_x + dx)) $((from_y + dy))
    sleep 0.05
  done
  xdotool mouseup 1
  [ -n "$changed" ]
}
geometry_now() {
  read_geometry
  echo "$X $Y $WIDTH $HEIGHT"
}

# --- A first start: window, database, a drawn page, and the close button.
launch run1
wait_for_window "" "no window titled \"$title\""
[ "$(xdotool getwindowname "$window")" = "$title" ] || fail "window title is \"$(xdotool getwindowname "$window")\""
[ -f "$data_dir/orvik.sqlite3" ] || fail "no database in $data_dir"

# --- A second start while the first runs: the library belongs to the first.
# The second says so in a dialog and on standard error, and ends with 101
# once the dialog is closed.
first_app=$app
launch run1-second
dialog_shown() {
  dialog=$(find_named "Orvik — could not start")
  [ -n "$dialog" ] || ! running
}
until_true dialog_shown || true
[ -n "$dialog" ] || fail "a second start on one library showed no dialog"
xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || xdotool windowfocus --sync "$dialog"
xdotool key Return
wait_for_exit
[ "$status" = 101 ] || fail "a second start on one library ended with status '$status', expected 101"
grep -q "^Failed to setup app: error encountered during setup hook: Orvik is already running with this library" \
  "$work/run1-second.err.log" || fail "a second start did not say why it ended"
app=$first_app

read_geometry
[ "$WIDTH" -eq 1200 ] && [ "$HEIGHT" -eq 780 ] || fail "window is ${WIDTH}x${HEIGHT}, expected 1200x780"

until_true library_view_drawn || fail "the library view was not drawn (sidebar colour #$(sidebar_colour))"
# A failed start draws the same view and puts an error toast in the bottom
# right corner at once; it slides in and stays for seconds. The library
# answer must have come in: no such toast shows while the page settles.
settle_end=$((SECONDS + 2))
while [ "$SECONDS" -lt "$settle_end" ]; do
  ! error_toast_shown || fail "the page shows an error toast instead of the library"
done

# The window refuses to become smaller than 640 x 480: the window manager
# answers the request with the smallest size the window allows.
xdotool windowsize "$window" 300 200
until_true size_is_not 1200 780 || fail "the window did not answer a request to shrink"
read_geometry
[ "$WIDTH" -ge 640 ] && [ "$HEIGHT" -ge 480 ] || fail "window shrank to ${WIDTH}x${HEIGHT}"
xdotool windowsize "$window" 1200 780
until_true size_is 1200 780 || fail "the window did not grow back to 1200x780"
until_true title_bar_drawn || fail "the page was not drawn again at 1200x780"

# The page's maximise button maximises through the shell, and restores.
xdotool mousemove --window "$window" $((1200 - 13 - 17 - 36)) 22 click 1
until_true width_is 1600 || fail "the maximise button left the window ${WIDTH}x${HEIGHT}"
until_true title_bar_drawn || fail "the maximised page did not draw its title bar"
xdotool mousemove --window "$window" $((WIDTH - 13 - 17 - 36)) 22 click 1
until_true width_is 1200 || fail "the maximise button did not restore the window (${WIDTH}x${HEIGHT})"
until_true title_bar_drawn || fail "the restored page did not draw its title bar"

# The title bar's empty area moves the window; a double press there maximises
# and restores it.
read_geometry
start_x=$X
start_y=$Y
# Screen coordinates: the window moves under the pointer.
drag $((X + 300)) $((Y + 22)) 100 50 "$(geometry_now)" || fail "dragging the title bar did not move the window"
# The window manager follows the pointer from the press: the window ends
# where the pointer's way from the press takes it.
until_true position_is_not "$start_x" "$start_y" || true
wm_barrier
read_geometry
[ $((X - start_x)) -eq 100 ] && [ $((Y - start_y)) -eq 50 ] ||
  fail "the window moved from ${start_x},${start_y} to ${X},${Y} for a drag of 100,50"
xdotool mousemove --window "$window" 300 22 click --repeat 2 --delay 80 1
until_true width_is 1600 || fail "a double press on the title bar left the window ${WIDTH}x${HEIGHT}"
until_true title_bar_drawn || fail "the maximised page did not draw its title bar"
# Elsewhere on the title bar, so that these presses count from one again.
xdotool mousemove --window "$window" 420 22 click --repeat 2 --delay 80 1
until_true width_is 1200 || fail "a second double press did not restore the window (${WIDTH}x${HEIGHT})"
until_true title_bar_drawn || fail "the restored page did not draw its title bar"

# The right edge and the bottom-right corner resize the undecorated window.
read_geometry
start_w=$WIDTH
start_h=$HEIGHT
drag $((X + WIDTH - 2)) $((Y + 400)) 120 0 "$(geometry_now)" || fail "dragging the right edge did nothing"
wm_barrier
read_geometry
[ "$WIDTH" -ge $((start_w + 100)) ] && [ "$WIDTH" -le $((start_w + 130)) ] && [ "$HEIGHT" -eq "$start_h" ] ||
  fail "dragging the right edge made the window ${WIDTH}x${HEIGHT} from ${start_w}x${start_h}"
wide=$WIDTH
drag $((X + WIDTH - 2)) $((Y + HEIGHT - 2)) -120 -80 "$(geometry_now)" || fail "dragging the bottom-right corner did nothing"
wm_barrier
read_geometry
[ "$WIDTH" -ge $((wide - 130)) ] && [ "$WIDTH" -le $((wide - 100)) ] &&
  [ "$HEIGHT" -ge $((start_h - 90)) ] && [ "$HEIGHT" -le $((start_h - 60)) ] ||
  fail "dragging the bottom-right corner made the window ${WIDTH}x${HEIGHT} from ${wide}x${start_h}"
xdotool windowsize "$window" 1200 780
until_true size_is 1200 780 || fail "the window did not return to 1200x780"
until_true title_bar_drawn || fail "the page was not drawn again at 1200x780"

# A quick press, move and release on the title bar leaves the window where
# the pointer leaves it: it does not follow the pointer afterwards. The text
# typed next is drawn only after the page has handled the press, so its call
# to drag the window has been answered by then.
read_geometry
start_x=$X
start_y=$Y
xdotool mousemove $((X + 300)) $((Y + 22)) mousedown 1 mousemove $((X + 330)) $((Y + 30)) mouseup 1
xdotool mousemove $((X + 500)) $((Y + 79)) click 1
xdotool type --delay 20 "MMMMMMMMMM"
until_true typed_text_shown || fail "the text typed into the search box was not shown"
read_geometry
after_x=$X
after_y=$Y
xdotool mousemove $((X + 600)) $((Y + 300))
xdotool mousemove $((X + 700)) $((Y + 350))
wm_barrier
read_geometry
[ "$X" -eq "$after_x" ] && [ "$Y" -eq "$after_y" ] ||
  fail "after a quick press and release the window followed the pointer from ${after_x},${after_y} to ${X},${Y}"
[ $((X - start_x)) -le 40 ] && [ $((Y - start_y)) -le 20 ] || fail "a quick press moved the window to ${X},${Y}"

# The button comes up after the program has handed the move to the window
# manager but before the window manager has taken the pointer (openbox is
# kept stopped meanwhile; a watcher on the root window sees the request to
# move and the request calling it off): the window does not follow the
# pointer once openbox runs again.
stdbuf -oL xev -root -event substructure >"$work/requests.log" 2>&1 &
watcher=$!
pids+=($watcher)
watcher_ready() {
  wm_barrier
  grep -q "_NET_NUMBER_OF_DESKTOPS" "$work/requests.log"
}
until_true watcher_ready || fail "the watcher on the root window saw nothing"
move_requests() { [ "$(grep -c "(_NET_WM_MOVERESIZE)" "$work/requests.log")" -ge "$1" ]; }
read_geometry
start_x=$X
start_y=$Y
kill -STOP "$wm"
xdotool mousemove $((X + 300)) $((Y + 22)) mousedown 1 mousemove $((X + 330)) $((Y + 30))
until_true move_requests 1 || { kill -CONT "$wm"; fail "dragging the title bar asked the window manager for no move"; }
xdotool mouseup 1
until_true move_requests 2 || { kill -CONT "$wm"; fail "the move was not called off when the button came up first"; }
kill -CONT "$wm"
wm_barrier
xdotool mousemove $((X + 600)) $((Y + 300))
xdotool mousemove $((X + 700)) $((Y + 350))
wm_barrier
read_geometry
[ "$X" -eq "$start_x" ] && [ "$Y" -eq "$start_y" ] ||
  fail "a move whose button came up first followed the pointer from ${start_x},${start_y} to ${X},${Y}"
kill "$watcher"

# The page's process ends: the window loads its page again; when it ends
# again at once, the person is told and chooses.
web_process() {
  ps -o pid=,comm= --ppid "$app" | awk '$2 ~ /^WebKitWebProces/ { print $1 }' | head -n1
}
page_drawn() {
  read_geometry
  screenshot || return 1
  case "$(sidebar_colour)" in F9F6F0 | F9F7F1 | FAF7F1 | f9f6f0 | f9f7f1 | faf7f1) return 0 ;; esac
  return 1
}
first=$(web_process)
[ -n "$first" ] || fail "no page process under the program"
kill -KILL "$first"
reloaded() {
  second=$(web_process)
  [ -n "$second" ] && [ "$second" != "$first" ] && ! typed_text_shown && page_drawn
}
until_true reloaded || fail "the page was not loaded again and drawn after its process ended"
# Ending again before anyone has used the page since it came back is ending
# again at once: the person is told instead of the page looping.
kill -KILL "$second"
told() {
  failure=$(find_named "Orvik — the window stopped")
  [ -n "$failure" ]
}
until_true told || fail "a second end of the page at once showed no message"
running || fail "the program ended with its page"
# Its default answer loads the page again.
xdotool windowactivate --sync "$failure" >/dev/null 2>&1 || xdotool windowfocus --sync "$failure"
xdotool key Return
drawn_with_process() { page_drawn && [ -n "$(web_process)" ]; }
until_true drawn_with_process || fail "the page was not drawn again after the message"
# A page that has been used since it came back loads again when it ends.
xdotool mousemove $((X + 500)) $((Y + 79)) click 1
xdotool type --delay 20 "MMMMMMMMMM"
until_true typed_text_shown || fail "the text typed into the search box was not shown after the reload"
first=$(web_process)
kill -KILL "$first"
until_true reloaded || fail "the page used since it came back was not loaded again when it ended"
[ -z "$(find_named "Orvik — the window stopped")" ] || fail "a page used since it came back ended with a message"
until_true title_bar_drawn || fail "the page drawn again has no title bar"

# The page's close button: last of the window buttons, 34 px wide, right
# padding 13 px, in the middle of the 45 px title bar.
xdotool mousemove --window "$window" $((WIDTH - 13 - 17)) 22 click 1
wait_for_exit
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
wait_for_exit "a window was shown although setup failed"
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
# work area, centred; the window manager's close goes through the page once
# the page is there to answer it.
rm -rf "$data_dir"
start_display 1024x600 small
launch run3
wait_for_window " on the small screen" "no window on the small screen"
read_geometry
[ "$WIDTH" -eq 1024 ] && [ "$HEIGHT" -eq 600 ] && [ "$X" -eq 0 ] && [ "$Y" -eq 0 ] ||
  fail "on a 1024x600 screen the window is ${WIDTH}x${HEIGHT} at ${X},${Y}"
until_true library_view_drawn || fail "the library view was not drawn on the small screen"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
xdotool key alt+F4
wait_for_exit
[ -n "$status" ] || fail "the program did not end on the window manager's close"
[ "$status" -eq 0 ] || fail "the program ended with status $status on the window manager's close"

echo "window test: 1 passed, 0 failed"
