#!/usr/bin/env bash
# isolate-test on a machine without internet: run inside a network namespace that has only
# loopback, with the lab console inside it too. Nothing leaves the namespace.
#   isolation_check_netns.sh AGENT LAB_CONSOLE
set -euo pipefail
agent=$1
lab=$2
if [[ -z ${NIMBREL_IN_NETNS:-} ]]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "network namespaces are not available here; skipping"
    exit 77
  fi
  exec unshare -rn env NIMBREL_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
trap 'kill $console 2>/dev/null; rm -rf "$work"' EXIT
"$lab" --port-file "$work/port" 2>/dev/null >/dev/null &
console=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
url=http://127.0.0.1:$(tr -d '\n' <"$work/port")
export ProgramData=$work NIMBREL_CONFIG= NIMBREL_HOSTS=$work/hosts NIMBREL_DRYRUN=1 LAB_CONSOLE_URL=$url
code=$("$lab" admin code "Netns Ltd" | sed -n 's/.*"code": *"\([^"]*\)".*/\1/p')
"$agent" enroll --server "$url" --code "$code" >/dev/null
set +e
out=$("$agent" isolate-test 2>&1)
rc=$?
set -e
expected="NOTE  this machine has no direct internet access, so only the Nimbrel side can be checked
Isolating for a few seconds (automatic release after 45 s at the latest)...
PASS  while isolated: the Nimbrel server is still reachable
PASS  after release: the Nimbrel server is reachable
Isolation works on this machine."
if [[ $rc -ne 0 || $out != "$expected" ]]; then
  echo "unexpected result (exit $rc):"; echo "$out"; exit 1
fi
# A device the console isolated refuses to run the test.
sed -i 's/"isolated": false/"isolated": true/' "$work/Nimbrel/agent.json"
set +e
err=$("$agent" isolate-test 2>&1 >/dev/null)
rc=$?
set -e
[[ $rc -eq 1 && $err == "nimbrel-agent: this device is already isolated from the console; release it there first" ]] ||
  { echo "no refusal (exit $rc): $err"; exit 1; }
echo "isolate-test in a loopback-only namespace: ok"
