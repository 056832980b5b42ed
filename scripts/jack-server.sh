# shellcheck shell=bash
# A private JACK server with its dummy back end, for the tests and the benchmarks; sourced by
# scripts/test and scripts/bench.
#   start_jack NAME PERIOD LOG [realtime]   start (replacing one started before) and wait for it
#   stop_jack                              stop it (also at exit)
# The server has a name of its own, exported as JACK_DEFAULT_SERVER: a second run on the same
# machine must neither fail to start its server nor play into (and lose, when it stops) the
# first run's one.

jack_pid=""
stop_jack() {
  if [ -n "$jack_pid" ]; then
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
  fi
  jack_pid=""
}
trap stop_jack EXIT

start_jack() {
  local name="$1" period="$2" log="$3" mode="${4:-}"
  stop_jack
  export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER="$name"
  # Line-buffered, so that the log shows the server's own xrun reports while it runs.
  if [ "$mode" = realtime ]; then
    stdbuf -oL -eL jackd -R -P 70 -n "$name" -d dummy -r 48000 -p "$period" >"$log" 2>&1 &
    jack_pid=$!
    jack_wait -s "$name" -w -t 5 >/dev/null 2>&1 && return 0
    stop_jack # no real-time scheduling allowed here: run without it
  fi
  stdbuf -oL -eL jackd --no-realtime -n "$name" -d dummy -r 48000 -p "$period" >"$log" 2>&1 &
  jack_pid=$!
  jack_wait -s "$name" -w -t 10 >/dev/null
}
