#!/usr/bin/env bash
# A manual stress run, not part of CI: SIGTERM and SIGINT reach the options app at varied moments
# of an alert (before it maps, while it runs, just after it maps), shown either by the launch's
# own request or by a request handed over to a running instance. Each round must end the app
# within its limit and take the lock file with it; an app still alive then has every thread's
# stack written by gdb and is killed.
#
#   signal-stress.sh <OlvaneOption> [rounds] [olvaneoption-script]
#
# Runs in a private /tmp (a mount namespace of its own) on an Xvfb of its own, without an agent, so
# that every request ends in the "not running" alert. Needs Xvfb, xdotool and gdb. Prints one line
# per round and the counts at the end; exits 1 when a round hung or failed. The stacks go to
# STRESS_OUT (default ./signal-stress-out), which must not lie under /tmp.
set -uo pipefail

app=$(readlink -f "${1:?usage: signal-stress.sh <OlvaneOption> [rounds] [olvaneoption-script]}")
rounds=${2:-200}
client=${3:-$(dirname "$app")/olvaneoption-script}
limit=${STRESS_LIMIT_SECONDS:-20}
out=${STRESS_OUT:-$PWD/signal-stress-out}

if [ -z "${SIGNAL_STRESS_PRIVATE:-}" ]; then
  mkdir -p "$out"
  out=$(readlink -f "$out")
  case $out/ in /tmp/*) echo "STRESS_OUT must not lie under /tmp, which is private here" >&2; exit 2 ;; esac
  self=$(readlink -f "$0")
  userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  exec env SIGNAL_STRESS_PRIVATE=1 STRESS_OUT="$out" unshare --mount --propagation private "${userns[@]}" \
    bash -c 'mount -t tmpfs tmpfs /tmp && exec bash "$0" "$@"' "$self" "$app" "$rounds" "$client"
fi

work=$(mktemp -d)
home=$work/home
mount=$work/team
mkdir -p "$home/Library/Application Support/Pemberfold/Drive/configdata" "$mount" "$work/logs"
printf 'logpath=%s\n' "$work/logs" >"$home/Library/Application Support/Pemberfold/Drive/configdata/kvconfig"
lock=/tmp/.opt$(id -u).odrivelock
request="file://localhost$mount"

exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
display=:$(head -n1 "$work/display")
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

# A background job of a script starts with SIGINT ignored; the app gets the default action, as
# from a terminal. The round's moments count from the app's exec: a signal to the shell's child
# before it is lost to the app, which says nothing of the app.
run_app() {
  env -i --default-signal=INT PATH="$PATH" HOME="$home" DISPLAY="$display" NO_AT_BRIDGE=1 "$app" "$@" \
    >>"$work/app.log" 2>&1 &
  pid=$!
  for _ in $(seq 1000); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$app" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.001
  done
}

# Waits (bounded) until the process has a window mapped.
wait_mapped() {
  for _ in $(seq 200); do
    DISPLAY=$display xdotool search --onlyvisible --pid "$1" >/dev/null 2>&1 && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Waits (bounded) until the app answers on its request channel.
wait_serving() {
  for _ in $(seq 200); do
    env -i PATH="$PATH" HOME="$home" "$client" property isMountDriveAvailable >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

delays=(0 0.001 0.005 0.02 0.05 0.1 0.2 0.4 0.8)
ended=0 hung=0 failed=0 signalled=0
declare -A seen
for ((round = 1; round <= rounds; round++)); do
  signal=$([ $((round % 2)) -eq 1 ] && echo TERM || echo INT)
  mode=$([ $(((round / 2) % 2)) -eq 0 ] && echo launch || echo handed)
  delay=${delays[RANDOM % ${#delays[@]}]}
  # Half the rounds count the delay from the alert's map, half from the start.
  from=$([ $((RANDOM % 2)) -eq 0 ] && echo start || echo map)
  rm -f "$lock"
  if [ "$mode" = launch ]; then
    run_app "$request"
  else
    run_app
    if ! wait_serving; then
      echo "round $round: the app did not serve"; failed=$((failed + 1)); kill -9 "$pid"; wait "$pid" 2>/dev/null; continue
    fi
    env -i PATH="$PATH" HOME="$home" DISPLAY="$display" NO_AT_BRIDGE=1 "$app" "$request" >>"$work/app.log" 2>&1
  fi
  [ "$from" = map ] && { wait_mapped "$pid" || from=unmapped; }
  sleep "$delay"
  kill -s "$signal" "$pid" 2>/dev/null
  state=ended
  for ((tick = 0; tick < limit * 10; tick++)); do
    kill -0 "$pid" 2>/dev/null || break
    # A zombie has ended; wait reaps it below.
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && break
    sleep 0.1
  done
  if [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && kill -0 "$pid" 2>/dev/null; then
    state=hung
    gdb -batch -p "$pid" -ex "info threads" -ex "thread apply all bt" >"$out/hang-$round.txt" 2>&1
    kill -9 "$pid"
  fi
  wait "$pid" 2>/dev/null
  status=$?
  lockLeft=$([ -e "$lock" ] && echo "lock left" || echo "")
  case $state in
    hung) hung=$((hung + 1)) ;;
    *)
      if [ "$status" -eq 0 ] && [ -z "$lockLeft" ]; then ended=$((ended + 1))
      elif [ "$status" -gt 128 ]; then signalled=$((signalled + 1))
      else failed=$((failed + 1)); fi
      ;;
  esac
  seen["$signal $mode $from"]=$((${seen["$signal $mode $from"]:-0} + 1))
  echo "round $round: SIG$signal $mode +${delay}s from $from: $state, status $status $lockLeft"
done
echo "== $rounds rounds: $ended ended with 0, $signalled ended by the signal itself, $failed failed, $hung hung"
for key in "${!seen[@]}"; do echo "   $key: ${seen[$key]}"; done | sort
[ "$hung" -eq 0 ] && [ "$failed" -eq 0 ]
