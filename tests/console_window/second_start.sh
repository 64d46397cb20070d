#!/bin/sh
# Runs inside one virtual display and one session bus: starts the scenario build of the console,
# waits for its page to report, starts the console a second time, and records what happened.
#   second_start.sh FIRST SECOND OUT
# FIRST stays running after its report; SECOND is started while it runs. Results go to OUT:
# first.log (the first console's output), second.status, first.alive, first.status.
set -u
first_program=$1
second_program=$2
out=$3

wait_for() { # file pattern: up to 60 s for a line starting with the pattern
  n=0
  while ! grep -q "^$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    if [ "$n" -gt 600 ]; then return 1; fi
    sleep 0.1
  done
  return 0
}

"$first_program" >"$out/first.log" 2>"$out/first.err" &
first=$!
wait_for "$out/first.log" "SCENARIO " || echo "no report" >>"$out/first.err"

timeout 60 "$second_program" >"$out/second.log" 2>"$out/second.err"
echo "$?" >"$out/second.status"

wait_for "$out/first.log" "SECOND START" || echo "no second start" >>"$out/first.err"
if kill -0 "$first" 2>/dev/null; then echo yes >"$out/first.alive"; else echo no >"$out/first.alive"; fi
kill -TERM "$first" 2>/dev/null
wait "$first"
echo "$?" >"$out/first.status"
