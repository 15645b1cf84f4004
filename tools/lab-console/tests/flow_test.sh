#!/usr/bin/env bash
# Drives a built lab-console through every agent route and admin call with
# curl, checking answers, signatures and scripted faults. Loopback only.
# usage: flow_test.sh path/to/lab-console
set -u
LAB=${1:?usage: flow_test.sh path/to/lab-console}
WORK=$(mktemp -d)
PID=
fails=0
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected [$2], got [$3]"; fails=$((fails + 1)); fi
}

start() {  # start [extra options]; sets PID, URL
  rm -f "$WORK/port"
  "$LAB" --port-file "$WORK/port" --state-file "$WORK/state.json" "$@" >"$WORK/out" 2>>"$WORK/err" &
  PID=$!
  for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
  URL="http://127.0.0.1:$(cat "$WORK/port")"
}

stop() {
  local t0=$SECONDS
  kill -TERM "$PID"; wait "$PID"; local rc=$?
  PID=
  check "stops on SIGTERM with status 0" 0 "$rc"
  check "stops within 2 s" 1 $(( SECONDS - t0 <= 2 ))
}

# call METHOD PATH [BODY] [extra curl args]: prints "STATUS BODY"
call() {
  local method=$1 path=$2 body=${3:-}
  shift; shift; [ $# -gt 0 ] && shift
  curl -s -o "$WORK/body" -w '%{http_code}' -X "$method" -H 'Content-Type: application/json' \
    ${body:+--data-binary "$body"} "$@" "$URL$path" >"$WORK/status"
  echo "$(cat "$WORK/status") $(cat "$WORK/body")"
}
admin() { "$LAB" admin --url "$URL" "$@"; }

# signed METHOD PATH BODY [TS [DEVICE]]: a device call with bearer token and request signature
signed() {
  local ts=${4:-$(date +%s)} dev=${5:-$DEV}
  local sig
  sig=$("$LAB" sign-request --seed "$SEED" --device "$dev" --ts "$ts")
  call "$1" "$2" "$3" -H "Authorization: Bearer $TOKEN" -H "X-NB-TS: $ts" -H "X-NB-Sig: $sig"
}
bearer() { call "$1" "$2" "${3:-}" -H "Authorization: Bearer $TOKEN"; }
valid() {  # valid MESSAGE SIG -> valid/invalid
  "$LAB" verify --public-key "$SERVER_PUB" --message "$1" --sig "$2" || true
}

KEY_SEED=$("$LAB" keygen | jq -r .seed)
start --key-seed "$KEY_SEED"
check "stdout line names the port-file port" "lab-console listening on $URL" "$(cat "$WORK/out")"
check "healthz" '200 {"ok":true,"version":"lab-console 1"}' "$(call GET /healthz)"
SERVER_PUB=$(admin server-key | jq -r .public_key)
check "server key comes from --key-seed" "$("$LAB" keygen --seed "$KEY_SEED" | jq -r .public_key)" "$SERVER_PUB"

# --- enrolment
CODE=$(admin code "Acme Ltd" | jq -r .code)
check "generated code shape" 1 "$([[ $CODE =~ ^[A-Z2-9]{4}(-[A-Z2-9]{4}){3}$ ]] && echo 1)"
read -r SEED PUB < <("$LAB" keygen | jq -r '"\(.seed) \(.public_key)"')
enrol_body() { jq -cn --arg c "$1" --arg p "$PUB" \
  '{agent_version:"1.0.1 (build 77)",code:$c,hostname:"pc-1",kind:"agent",os:"windows/amd64",os_version:"10.0.19045",pubkey:$p,user:"PC-1\\alice"}'; }
check "empty code" '400 {"error":"enrolment code missing"}' "$(call POST /api/v1/agent/enroll "$(enrol_body "")")"
check "unknown code" '403 {"error":"invalid or used enrolment code"}' "$(call POST /api/v1/agent/enroll "$(enrol_body NOPE-NOPE)")"
R=$(call POST /api/v1/agent/enroll "$(enrol_body "$CODE")")
check "enrol status" 200 "${R%% *}"
ANS=${R#* }
DEV=$(jq -r .device_id <<<"$ANS"); TOKEN=$(jq -r .device_token <<<"$ANS")
check "enrol answer" "Acme Ltd|$SERVER_PUB|true|43" \
  "$(jq -r '"\(.tenant)|\(.server_public_key)|\(.device_id|test("^dev-[0-9a-f]+$"))|\(.device_token|length)"' <<<"$ANS")"
check "code is one-time" '403 {"error":"invalid or used enrolment code"}' "$(call POST /api/v1/agent/enroll "$(enrol_body "$CODE")")"

# --- heartbeat and its request signature
HB='{"agent_version":"1.0.1 (build 77)","blocklist_version":0,"hosts_enforced":false,"isolated":false,"os_version":"10.0.19045","user":"PC-1\\alice"}'
check "heartbeat without token" '401 {"error":"not enrolled or revoked"}' "$(call POST /api/v1/agent/heartbeat "$HB")"
check "heartbeat without signature" '401 {"error":"bad request signature"}' "$(bearer POST /api/v1/agent/heartbeat "$HB")"
check "heartbeat signed for another id" '401 {"error":"bad request signature"}' "$(signed POST /api/v1/agent/heartbeat "$HB" "$(date +%s)" dev-other)"
check "heartbeat with ts 400 s old" '401 {"error":"bad request signature"}' "$(signed POST /api/v1/agent/heartbeat "$HB" $(( $(date +%s) - 400 )))"
check "heartbeat" '200 {"agent_build":0,"blocklist_version":0,"commands":[],"protect":{"daily":"","days":[],"full_day":0,"hashes":"","on":0,"start_scan":false},"tenant":"Acme Ltd"}' \
  "$(signed POST /api/v1/agent/heartbeat "$HB")"
check "heartbeat body and count recorded" "1|PC-1\\alice" "$(admin device "$DEV" | jq -r '"\(.heartbeats)|\(.last_heartbeat.user)"')"
check "verify route" '200 {"ok":true}' "$(signed GET /api/v1/agent/verify "")"
check "verify route, bad signature" '401 {"error":"bad request signature"}' "$(signed GET /api/v1/agent/verify "" "$(date +%s)" dev-x)"

# --- commands
admin command "$DEV" PING >/dev/null
admin notify "$DEV" "Hello" "Save your work" >/dev/null
call POST "/admin/devices/$DEV/commands" '{"type":"ping","age":601}' >/dev/null
call POST "/admin/devices/$DEV/commands" '{"type":"PING","forge":true}' >/dev/null
call POST "/admin/devices/$DEV/commands" '{"type":"PING","target":"dev-else"}' >/dev/null
check "queued commands listed" 5 "$(admin device "$DEV" | jq '.queued|length')"
BEFORE=$(date +%s)
R=$(signed POST /api/v1/agent/heartbeat "$HB"); CMDS=${R#* }
NOW=$(date +%s)
check "five commands delivered" 5 "$(jq '.commands|length' <<<"$CMDS")"
for i in 0 1 2 3 4; do
  C=$(jq -c ".commands[$i]" <<<"$CMDS")
  MSG=$(jq -r --arg d "$DEV" '"\(.id)|\($d)|\(.type)|\(.payload)|\(.ts)"' <<<"$C")
  RESULT[$i]=$(valid "$MSG" "$(jq -r .sig <<<"$C")")
done
check "command signatures: plain, notify, aged, forged, other device" "valid valid valid invalid invalid" "${RESULT[*]}"
check "command ids and types" "cmd-1 PING|cmd-2 SHOW_NOTIFICATION|cmd-3 ping" \
  "$(jq -r '[.commands[:3][]|"\(.id) \(.type)"]|join("|")' <<<"$CMDS")"
check "notify payload" '{"Message":"Save your work","Title":"Hello"}' "$(jq -r '.commands[1].payload' <<<"$CMDS")"
# The console stamps a command when it hands it out, somewhere between BEFORE and NOW.
AGED=$(jq '.commands[2].ts' <<<"$CMDS")
check "age moves ts back by 601 s" 1 $(( AGED >= BEFORE - 601 && AGED <= NOW - 601 ))
check "queue emptied" '[]' "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f2- | jq -c .commands)"
check "command result" '200 {"ok":true}' "$(bearer POST /api/v1/agent/command-result '{"id":"cmd-1","ok":true,"result":"pong"}')"
bearer POST /api/v1/agent/command-result '{"id":"cmd-3","ok":false,"result":"unknown command type; refused"}' >/dev/null
check "results in order" "cmd-1 pong|cmd-3 unknown command type; refused" \
  "$(admin device "$DEV" | jq -r '[.results[]|"\(.id) \(.result)"]|join("|")')"
check "tamper" '200 {"ok":true}' "$(bearer POST /api/v1/agent/tamper '{"what":"task deleted\n"}')"
check "tamper recorded" "task deleted" "$(admin device "$DEV" | jq -r '.tamper[0].what|rtrimstr("\n")')"

# --- block list
bl_text() {  # VERSION JSON-LIST -> the signed text
  local digest; digest=$(jq -j 'join("\n")' <<<"$2" | sha256sum | cut -d' ' -f1)
  echo "$1|$DEV|$digest"
}
R=$(bearer GET /api/v1/agent/blocklist); B=${R#* }
check "default block list" '0 []' "$(jq -c '"\(.version) \(.domains)"' -r <<<"$B")"
check "empty list signature" valid "$(valid "$(bl_text 0 '[]')" "$(jq -r .sig <<<"$B")")"
admin blocklist "$DEV" 3 ads.example.com Tracker.example.NET >/dev/null
B=$(bearer GET /api/v1/agent/blocklist | cut -d' ' -f2-)
check "block list v3 signature" valid "$(valid "$(bl_text 3 "$(jq -c .domains <<<"$B")")" "$(jq -r .sig <<<"$B")")"
check "heartbeat announces v3" 3 "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f2- | jq .blocklist_version)"
call POST "/admin/devices/$DEV/blocklist" '{"version":4,"domains":["a.example.com"],"bad_sig":true}' >/dev/null
B=$(bearer GET /api/v1/agent/blocklist | cut -d' ' -f2-)
check "bad_sig does not verify" invalid "$(valid "$(bl_text 4 '["a.example.com"]')" "$(jq -r .sig <<<"$B")")"
call POST "/admin/devices/$DEV/blocklist" '{"version":5,"domains":["a.example.com"],"digest_over":["evil.example.com"]}' >/dev/null
B=$(bearer GET /api/v1/agent/blocklist | cut -d' ' -f2-)
check "digest_over: sent list fails, other list verifies" "invalid valid" \
  "$(valid "$(bl_text 5 '["a.example.com"]')" "$(jq -r .sig <<<"$B")") $(valid "$(bl_text 5 '["evil.example.com"]')" "$(jq -r .sig <<<"$B")")"

# --- heartbeat answer and company
admin answer "$DEV" '{"agent_build":80,"protect":{"on":1,"daily":"12:30"},"blocklist_version":9}' >/dev/null
check "heartbeat answer overrides" '80 9 1 Acme Ltd' \
  "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f2- | jq -r '"\(.agent_build) \(.blocklist_version) \(.protect.on) \(.tenant)"')"
admin company "$DEV" "New Co" >/dev/null
check "company change reaches tenant" "New Co" "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f2- | jq -r .tenant)"
admin answer "$DEV" '{"tenant":"","blocklist_version":null}' >/dev/null
check "tenant override and version reset" '["",5]' "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f2- | jq -c '[.tenant,.blocklist_version]')"

# --- scripted faults
admin fault '{"path":"/agent/heartbeat","mode":"revoked","count":2}' >/dev/null
check "fault revoked 1/2" '401 {"error":"not enrolled or revoked"}' "$(signed POST /api/v1/agent/heartbeat "$HB")"
check "fault revoked 2/2" '401 {"error":"not enrolled or revoked"}' "$(signed POST /api/v1/agent/heartbeat "$HB")"
check "fault used up" 200 "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f1)"
admin fault '{"path":"/agent/heartbeat","mode":"bad-gateway","count":1}' >/dev/null
CT=$(curl -s -o "$WORK/b" -w '%{http_code} %{content_type}' -X POST "$URL/api/v1/agent/heartbeat")
check "fault 502 HTML" '502 text/html <html><body>Bad Gateway</body></html>' "$CT $(cat "$WORK/b")"
admin fault '{"path":"/agent/heartbeat","mode":"empty","count":1}' >/dev/null
check "fault empty 200" '200 0' "$(curl -s -o "$WORK/b" -w '%{http_code} %{size_download}' -X POST "$URL/api/v1/agent/heartbeat")"
admin fault '{"path":"/agent/heartbeat","mode":"slow","seconds":2,"count":1}' >/dev/null
T0=$(date +%s.%N); R=$(signed POST /api/v1/agent/heartbeat "$HB"); T1=$(date +%s.%N)
check "fault slow: normal answer after >= 2 s" "200 1" "${R%% *} $(echo "$T1 - $T0 >= 2" | bc)"
admin fault '{"path":"/agent/heartbeat","mode":"oversize","count":1}' >/dev/null
check "fault oversize 17 MiB" "200 $((17 << 20))" "$(curl -s -o "$WORK/b" -w '%{http_code} %{size_download}' -X POST "$URL/api/v1/agent/heartbeat")"
check "oversize is one JSON object" pad "$(jq -r 'keys[0]' "$WORK/b")"
admin fault '{"mode":"oversize","size":100,"pad":"after","body":{"ok":true},"count":1}' >/dev/null
check "oversize pad after" '200 {"ok":true}' "$(bearer GET /api/v1/agent/verify | sed 's/ *$//')"
admin fault '{"path":"*","mode":"status","status":418,"body":{"error":"teapot"},"count":2}' >/dev/null
check "global fault, blocklist" '418 {"error":"teapot"}' "$(bearer GET /api/v1/agent/blocklist)"
check "global fault, unknown path" '418 {"error":"teapot"}' "$(call GET /api/v1/agent/no-such-route)"
check "global fault used up" '404 {"error":"not found"}' "$(call GET /api/v1/agent/no-such-route)"
check "healthz untouched by faults" 200 "$(admin fault '{"mode":"revoked"}' >/dev/null; call GET /healthz | cut -d' ' -f1)"
check "fault listed" "revoked -1 0" "$(admin faults | jq -r '.[0]|"\(.mode) \(.remaining) \(.hits)"')"
check "clear faults" '{"cleared":1}' "$(admin clear-faults | jq -c .)"
admin fault "{\"device\":\"dev-someone-else\",\"mode\":\"revoked\"}" >/dev/null
check "other device's fault does not apply" 200 "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f1)"
admin fault "{\"device\":\"$DEV\",\"mode\":\"revoked\"}" >/dev/null
check "own device's fault applies" 401 "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f1)"
admin clear-faults >/dev/null
check "bad fault refused" 400 "$(call POST /admin/faults '{"mode":"explode"}' | cut -d' ' -f1)"
check "share 0 refused" 400 "$(call POST /admin/faults '{"mode":"revoked","share":0}' | cut -d' ' -f1)"
check "share above 1 refused" 400 "$(call POST /admin/faults '{"mode":"revoked","share":1.5}' | cut -d' ' -f1)"
FAULTED=$(admin device "$DEV" | jq .faulted)
admin fault "{\"path\":\"/agent/blocklist\",\"mode\":\"bad-gateway\",\"share\":0.5}" >/dev/null
for _ in $(seq 40); do bearer GET /api/v1/agent/blocklist | cut -d' ' -f1; done >"$WORK/shares"
failed_share=$(grep -c 502 "$WORK/shares")
# Chance of all 40 alike with a fair draw: 2 in 2^40.
check "share 0.5: some requests fail, some pass" 1 $(( failed_share > 0 && failed_share < 40 ))
check "share: the others reach the route" $((40 - failed_share)) "$(grep -c 200 "$WORK/shares")"
check "share: hits count the failed ones" "$failed_share" "$(admin faults | jq '.[0].hits')"
check "device counts its faulted requests" $((FAULTED + failed_share)) "$(admin device "$DEV" | jq .faulted)"
admin clear-faults >/dev/null

# --- revoke, downloads, unknown things
admin revoke "$DEV" >/dev/null
check "revoked heartbeat" '401 {"error":"not enrolled or revoked"}' "$(signed POST /api/v1/agent/heartbeat "$HB")"
check "revoked block list" 401 "$(bearer GET /api/v1/agent/blocklist | cut -d' ' -f1)"
check "revoked command result" 401 "$(bearer POST /api/v1/agent/command-result '{}' | cut -d' ' -f1)"
admin unrevoke "$DEV" >/dev/null
check "unrevoked heartbeat" 200 "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f1)"
check "downloads are 404" 404 "$(call GET /downloads/nimbrel-agent-78.exe | cut -d' ' -f1)"
check "unknown device" '404 {"error":"no such device"}' "$(call GET /admin/devices/dev-none)"
check "admin body not JSON" 400 "$(call POST /admin/codes 'nope' | cut -d' ' -f1)"
check "devices list" "$DEV New Co pc-1" "$(admin devices | jq -r '.[0]|"\(.id) \(.company) \(.hostname)"')"
check "CLI usage error" 2 "$(admin bogus >/dev/null 2>&1; echo $?)"

# --- restart keeps enrolments and the server key (state file)
HEARTBEATS=$(admin device "$DEV" | jq .heartbeats)
stop
start
check "server key kept across restart" "$SERVER_PUB" "$(admin server-key | jq -r .public_key)"
check "device kept across restart" "$HEARTBEATS" "$(admin device "$DEV" | jq .heartbeats)"
check "heartbeat after restart" 200 "$(signed POST /api/v1/agent/heartbeat "$HB" | cut -d' ' -f1)"
stop

check "log never holds the token" 0 "$(grep -cF -- "$TOKEN" "$WORK/err")"
check "log line shape" 2 "$(grep -c '^lab-console: POST /api/v1/agent/enroll 403$' "$WORK/err")"

echo "$fails failure(s)"
[ "$fails" -eq 0 ]
