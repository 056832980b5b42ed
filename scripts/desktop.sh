# shellcheck shell=bash
# A private X server and the functions that drive the real program through it, as a person would;
# sourced by scripts/leave-mid-run and scripts/screenshots after scripts/jack-server.sh.
#   start_x LOG                  start Xvfb on a free display, export DISPLAY, wait for it
#   stop_x                       stop it (also at exit, with the JACK server)
#   write_tables DIR             calibration tables in DIR that make every entry audible
#   wait_window REGEX SECONDS    print the id of the visible window whose title matches; 1 if none
#   window_gone WIN SECONDS      wait until WIN is no longer viewable; 1 if it stays
#   click WIN X Y                click at (X, Y) of WIN's client area
#   main_click WIN X Y           click at (X, Y) of the main window's designed client area
#   press WIN KEYS...            give WIN the keyboard focus and press the keys
#   grab WIN FILE                save WIN's picture as a PNG
#   visible_windows              one line per visible window: id and title
# There is no window manager: a window's frame is what a manager would add, so closing "through
# the frame" is the manager's message to the window, which tools/EarphoneWatch.cpp sends.

x_pid=""
stop_x() {
  if [ -n "$x_pid" ]; then
    kill "$x_pid" 2>/dev/null || true
    wait "$x_pid" 2>/dev/null || true
  fi
  x_pid=""
}
trap 'stop_x; stop_jack' EXIT

start_x() {
  local log="$1" number_file
  stop_x
  number_file="$(mktemp)"
  # -displayfd: the server takes the first free display itself, so a second run or another
  # person's server on this machine is never reused, and it writes the number once it accepts.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$number_file" >"$log" 2>&1 &
  x_pid=$!
  local waited=0
  while ! grep -q '^[0-9]' "$number_file"; do
    if [ $waited -ge 100 ] || ! kill -0 "$x_pid" 2>/dev/null; then
      echo "Xvfb did not start (see $log)" >&2
      rm -f "$number_file"
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  DISPLAY=":$(head -n 1 "$number_file")"
  export DISPLAY
  rm -f "$number_file"
}

# Left-ear words drive only the low 16 bits, right-ear words only the high 16: level L of every
# frequency at channel value 0x6000 + L * 0x800 (about -75 dB up to full scale), never 0 (unset).
write_tables() {
  local dir="$1"
  perl -e '
    my ($dir) = @ARGV;
    for my $ear (0, 1) {
      my @words;
      for my $f (0 .. 9) {
        for my $level (0 .. 20) {
          my $value = 0x6000 + $level * 0x800;
          $value = 0xFFFF if $value > 0xFFFF;
          push @words, $ear ? $value << 16 : $value;
        }
      }
      my $name = $ear ? "HlasitostPrave2.dat" : "HlasitostLeve2.dat";
      open(my $file, ">", "$dir/$name") or die "$dir/$name: $!";
      binmode $file;
      print $file pack("V*", @words);
      close $file or die;
    }' "$dir"
  write_output_record "$dir"
}

# The record of the output chain the tables hold for, as a calibration saved on the private JACK
# server writes it: without it the program would start with the notice that the tables are not
# verified.
write_output_record() {
  local dir="$1" digest
  digest=$(cat "$dir/HlasitostLeve2.dat" "$dir/HlasitostPrave2.dat" | sha256sum | cut -d' ' -f1)
  printf '{\n  "format": 1,\n  "calibratedAt": "%s",\n  "tables": "%s",\n  "device": {"name": "system", "hostApi": "JACK Audio Connection Kit", "sampleRate": 48000}\n}\n' \
    "$(date +%Y-%m-%dT%H:%M:%S)" "$digest" >"$dir/HlasitostVystup2.json"
}

wait_window() {
  local regex="$1" seconds="$2" id
  id=$(timeout "$seconds" xdotool search --sync --onlyvisible --name "$regex" 2>/dev/null | head -n 1) || true
  [ -n "$id" ] || return 1
  echo "$id"
}

window_gone() {
  local win="$1" seconds="$2" waited=0
  while xwininfo -id "$win" 2>/dev/null | grep -q 'IsViewable'; do
    [ $waited -ge $((seconds * 20)) ] && return 1
    sleep 0.05
    waited=$((waited + 1))
  done
}

click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# The main window's controls are placed in its designed client area, below the menu bar.
main_click() {
  local win="$1" x="$2" y="$3" height menu
  height=$(xwininfo -id "$win" | sed -n 's/^ *Height: *//p')
  menu=$((height - 781))
  click "$win" "$x" $((y + menu))
}

press() {
  local win="$1"; shift
  xdotool windowfocus --sync "$win" key "$@"
}

grab() {
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng >"$2"
}

visible_windows() {
  local w
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "$w $(xdotool getwindowname "$w" 2>/dev/null)"
  done
}
