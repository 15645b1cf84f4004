#!/usr/bin/env bash
# Memory of the Windows agent under Wine next to the least WinHTTP program that checks in
# (tests/bench/winhttp_minimal.c), both in one Wine prefix against one lab console:
#   tests/bench/wine_memory.sh LAB_CONSOLE WINDOWS_BUILD_DIR
# Enrols the agent, starts `nimbrel-agent.exe run --interval 15` and `winhttp_minimal.exe`
# (a GET every 15 s), waits until each has checked in three times, then prints for both Wine
# processes the resident set (VmRSS), the thread count, the anonymous part (smaps) and the
# code mapped from files, and the agent's excess over the minimal program: just after the
# third check-in and again between check-ins, 8 s later.
# Prints figures; never fails on a number. Without Wine or the Windows build it says so and
# ends with 0.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lab=${1:-$repo/build/linux-release/tools/lab-console/lab-console}
win=${2:-$repo/build/windows-x64-release}
agent=$win/nimbrel-agent.exe
minimal=$win/tests/winhttp_minimal.exe
checkins=${NIMBREL_BENCH_WINE_CHECKINS:-3}

if [[ ! -x /usr/lib/wine/wine64 ]] && ! command -v wine64 >/dev/null && ! command -v wine >/dev/null; then
  echo "skipped: no Wine"
  exit 0
fi
for f in "$agent" "$minimal" "$lab"; do
  [[ -e $f ]] || { echo "skipped: $f is not built"; exit 0; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null; done
  sleep 1
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$lab" --port-file "$work/port" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
[[ -s $work/port ]] || { echo "the lab console did not start"; exit 0; }
port=$(tr -d '\n' <"$work/port")
export LAB_CONSOLE_URL=http://127.0.0.1:$port

windows_path() { echo "Z:${1//\//\\}"; }
# The agent's sandbox, as the end-to-end tests give it: its state in $work, no system tools.
export NIMBREL_CONFIG=$(windows_path "$work/agent.json") NIMBREL_HOSTS=$(windows_path "$work/hosts")
export NIMBREL_DRYRUN=1 NIMBREL_SKIP_ELEVATE=1 NIMBREL_NO_AUTOUPDATE=1
: >"$work/hosts"
code=$("$lab" admin code "Bench Ltd" | sed -n 's/.*"code": *"\([^"]*\)".*/\1/p' | head -1)
if ! "$repo/scripts/wine-run" "$agent" enroll --server "$LAB_CONSOLE_URL" --code "$code" >"$work/enroll.txt" 2>&1; then
  echo "enrolment under Wine failed: $(tr -d '\r' <"$work/enroll.txt")"
  exit 0
fi
device=$(sed -n 's/.*"device_id": *"\([^"]*\)".*/\1/p' "$work/agent.json" | head -1)

"$repo/scripts/wine-run" "$agent" run --interval 15 >/dev/null 2>&1 &
agent_pid=$!
pids+=($agent_pid)
"$repo/scripts/wine-run" "$minimal" 127.0.0.1 "$port" /admin/server-key >"$work/minimal.txt" 2>/dev/null &
minimal_pid=$!
pids+=($minimal_pid)

heartbeats() { "$lab" admin device "$device" 2>/dev/null | sed -n 's/.*"heartbeats": *\([0-9]*\).*/\1/p' | head -1; }
started=$SECONDS
while ((SECONDS - started < 120)); do
  a=$(heartbeats)
  m=$(grep -c '^GET' "$work/minimal.txt" 2>/dev/null)
  ((${a:-0} >= checkins && ${m:-0} >= checkins)) && break
  sleep 1
done
echo "after $((SECONDS - started)) s: agent ${a:-0} check-ins, minimal program ${m:-0} GETs (answers: $(tr -d '\r' <"$work/minimal.txt" | sort | uniq -c | tr -s ' \n' ' '))"
sleep 1

# KiB figures of one process: resident, threads, anonymous, file-backed, and the mappings of
# .exe/.dll files (Wine maps a PE image from its file only when its sections are page-aligned).
measure() {
  python3 - "$1" <<'EOF'
import sys
pid = sys.argv[1]
status = {}
for line in open(f"/proc/{pid}/status"):
    k, _, v = line.partition(":")
    status[k] = v.split()[0] if v.split() else ""
anon = file_rss = image_anon = 0
name = ""
for line in open(f"/proc/{pid}/smaps"):
    parts = line.split()
    if len(parts) >= 5 and "-" in parts[0] and not parts[0].endswith(":"):
        name = parts[5] if len(parts) > 5 else ""
    elif parts[0] == "Anonymous:":
        anon += int(parts[1])
    elif parts[0] == "Rss:" and name.startswith("/"):
        file_rss += int(parts[1])
print(status["VmRSS"], status["Threads"], anon, file_rss)
EOF
}
# Thread names, as Wine gives them to Linux (its own threads are named, a program's are not).
thread_names() {
  local t
  for t in /proc/"$1"/task/*; do cat "$t/comm"; done 2>/dev/null | sort | uniq -c | awk '{ printf "%s%s x%d", sep, $2, $1; sep = ", " }'
}
mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
row() { printf '  %-24s resident %7s MiB, %2s threads, anonymous %7s MiB, file-backed %7s MiB\n' "$1" "$(mib "$2")" "$3" "$(mib "$4")" "$(mib "$5")"; }
# Both processes side by side at this moment, and the agent's excess.
compare() {
  local a_rss a_threads a_anon a_file m_rss m_threads m_anon m_file
  read -r a_rss a_threads a_anon a_file <<<"$(measure "$agent_pid")"
  read -r m_rss m_threads m_anon m_file <<<"$(measure "$minimal_pid")"
  echo "$1:"
  row "agent (nimbrel-agent)" "$a_rss" "$a_threads" "$a_anon" "$a_file"
  row "minimal WinHTTP program" "$m_rss" "$m_threads" "$m_anon" "$m_file"
  echo "  threads of the agent: $(thread_names "$agent_pid"); of the minimal program: $(thread_names "$minimal_pid")"
  printf '  difference: resident %+.2f MiB, %+d threads, anonymous %+.2f MiB%s\n' \
    "$(awk -v a="$a_rss" -v b="$m_rss" 'BEGIN { print (a - b) / 1024 }')" "$((a_threads - m_threads))" \
    "$(awk -v a="$a_anon" -v b="$m_anon" 'BEGIN { print (a - b) / 1024 }')" "$2"
}
compare "just after the third check-in (Wine's pool threads of the exchange still alive)" ""
# Wine retires the pool threads of an asynchronous WinHTTP exchange a few seconds after it; what
# the agent costs all day is what it holds between check-ins.
sleep 7
compare "between check-ins, 8 s after the third" "; goal at most +2 MiB resident"
if [[ -n ${NIMBREL_BENCH_WINE_HOLD:-} ]]; then
  echo "holding for ${NIMBREL_BENCH_WINE_HOLD} s: agent pid $agent_pid, minimal program pid $minimal_pid"
  sleep "$NIMBREL_BENCH_WINE_HOLD"
fi
exit 0
