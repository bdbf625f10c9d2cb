#!/usr/bin/env bash
# The Wireshark dissector (tools/wireshark/cwsso.lua) under tshark, checked
# packet by packet against cw_dissect on the same bytes.
#
#   tshark_test.sh cipher     the Lua cipher against the known-answer vectors
#   tshark_test.sh lua54      the same in plain Lua 5.4 (no bit32, as in Wireshark 4.4+)
#   tshark_test.sh streams    hand-built connections made into pcaps by text2pcap
#   tshark_test.sh loopback   a real session captured with dumpcap on lo
#   tshark_test.sh demo       the demo's own session captured the same way
#   tshark_test.sh mutation   the streams' connections mutated, re-cut and sent
#                             over faulty TCP (ws_mutate), with the preferences
#                             varied: no dissector fault, no Lua error
#
# Environment (set by CMake): CW_LUA, CW_LUA_BUILT, CW_VERSION, CW_DISSECT,
# CW_GATEWAY_SIM, CW_SIM_CAPTURE, CW_WS_STREAMS, CW_WS_MUTATE, CW_CRYPT_DATA,
# CW_DEMO_LAUNCHER. The mutation mode's size: CW_WS_MUTATION_RUNS (default 6
# tshark runs), CW_WS_MUTATION_CONNECTIONS (40 connections a run),
# CW_WS_MUTATION_SEED (1). Exits 77 (skipped) with a "SKIP:" line saying why
# when a tool is missing or capturing is not permitted.
#
# Everything the tools print goes to files in a private directory that is
# removed at the end; a failure shows which packet and field differ, with
# payloads shown only as their lengths, because the captures carry keys and
# tokens.
set -euo pipefail

mode=${1:?usage: tshark_test.sh cipher|lua54|streams|loopback|demo}
skip() {  # the reason goes to the test's output, which ctest -V shows
  echo "SKIP: tools.wireshark.$mode: $*"
  exit 77
}
here=$(cd "$(dirname "$0")" && pwd)
if [ "$mode" = lua54 ]; then
  command -v lua5.4 >/dev/null || skip "lua5.4 is not installed (apt-get install lua5.4)"
  out=$(lua5.4 "$here/plain_lua.lua" "$CW_LUA" "$here/cipher_kat.lua" "$CW_CRYPT_DATA" 2>&1 || true)
  echo "$out"
  echo "$out" | grep -Eq '^cipher_kat: [1-9][0-9]* blocks, [1-9][0-9]* frames, 0 failures$' || exit 1
  exit 0
fi
for tool in tshark jq; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (apt-get install tshark jq)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/cw-tshark.XXXXXX")
chmod 700 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # CW_TSHARK_KEEP=1 keeps the files (captures, keys, outputs) for a look.
  if [ -n "${CW_TSHARK_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

ts() {  # tshark with the dissector; never the user's own preferences
  HOME="$work" XDG_CONFIG_HOME="$work/config" tshark -X "lua_script:$CW_LUA" "$@" 2>"$work/tshark.err"
  if grep -q 'Lua: Error' "$work/tshark.err"; then
    fail "the dissector did not load: $(grep -m1 -A2 'Lua: Error' "$work/tshark.err")"
  fi
}

# tshark's packets as lines:
#   PKT|connection|direction|seq|command|uin|retCode result|payload
# and END|connection|direction|kind|declared total[|bytes present]. The
# connection is the dissector's number (cwsso.connection, from 1). A packet
# without a payload has an empty payload column.
records_from_json() {
  jq -r '
    def list: if type == "array" then . else [.] end;
    .[] | ._source.layers as $l
    | ($l.cwsso // empty) | list[]
    | [.. | objects | to_entries[] | select(.key | startswith("cwsso.")) | select(.value | type == "string")]
    | from_entries
    | .["cwsso.connection"] as $s
    | if has("cwsso.stream_end") then
        ["END", $s, .["cwsso.direction"], .["cwsso.stream_end"], .["cwsso.declared_total"]]
        + (if .["cwsso.stream_end"] == "partial" then [.["cwsso.available"]] else [] end)
      elif has("cwsso.direction") then
        if has("cwsso.error") then
          ["PKT", $s, .["cwsso.direction"], "", "", (.["cwsso.uin"] // ""), "undecodable: " + .["cwsso.error"], ""]
        else
          ["PKT", $s, .["cwsso.direction"], .["cwsso.seq"], .["cwsso.serviceCmd"], .["cwsso.uin"],
           (if .["cwsso.direction"] == "response" then .["cwsso.retCode"] + " " + .["cwsso.result"] else "-" end),
           ((.["cwsso.payload"] // "") | gsub(":"; ""))]
        end
      else empty end
    | join("|")' "$1"
}

# cw_dissect --json output of one direction as the same lines. The client's
# result code is the JSON's "result" where it has one, else the library's
# mapping of retCode (src/codec/include/codec/result_code.h); a request
# payload of an empty LV (00000004) is no payload, whether cw_dissect reports
# it as those four bytes or as none.
records_from_dissect() {  # FILE CONNECTION DIRECTION
  jq -r --arg s "$2" --arg d "$3" '
    def mapped: {"0": 1000, "6": 1002, "9": 2001, "12": 2002, "13": 2003}[tostring] // .;
    if has("index") then
      if .decoded then
        ["PKT", $s, .direction, (.seq | tostring), .serviceCmd, .uin,
         (if .direction == "response" then "\(.retCode) \(.result // (.retCode | mapped))" else "-" end),
         (if .direction == "request" and .payload == "00000004" then "" else (.payload // "") end)]
      else
        ["PKT", $s, .direction, "", "", (.uin // ""), "undecodable: " + .error, ""]
      end
    elif .end != "clean" then
      ["END", $s, $d, .end, (.declaredTotal | tostring)] + (if .end == "partial" then [(.available | tostring)] else [] end)
    else empty end
    | join("|")' "$1"
}

# Lines with the payload column (the 8th of a PKT line) replaced by its length.
masked() {
  awk -F'|' -v OFS='|' '$1 == "PKT" { $8 = "<" length($8) / 2 " bytes>" } { print }'
}

# compare NAME TSHARK_RECORDS DISSECT_RECORDS: same lines in the same order,
# per stream and direction (tshark interleaves the two directions).
compared_packets=0
compare() {
  local name=$1
  sort -s -t'|' -k2,2n -k3,3 "$2" >"$work/$name.ts"
  sort -s -t'|' -k2,2n -k3,3 "$3" >"$work/$name.cw"
  if ! cmp -s "$work/$name.ts" "$work/$name.cw"; then
    fail "$name: tshark and cw_dissect differ (< tshark, > cw_dissect; payloads as lengths):"
    diff <(masked <"$work/$name.ts") <(masked <"$work/$name.cw") | head -40 || true
    return
  fi
  local n
  n=$(grep -c '^PKT' "$work/$name.ts" || true)
  compared_packets=$((compared_packets + n))
  echo "ok: $name: $n packets and $(grep -c '^END' "$work/$name.ts" || true) stream ends agree field by field"
}

# no_lua_errors JSON NAME
no_lua_errors() {
  if grep -q '_ws.lua.error\|cwsso.internal' "$1"; then
    fail "$2: Lua error or dissector fault in the tree: $(grep -m1 -o '"_ws.lua.error[^,]*\|Dissector fault[^"]*' "$1")"
  fi
}

# count_key JSON KEY: how many objects hold KEY (expert infos, fields).
count_key() {
  jq --arg k "$2" '[.. | objects | select(has($k))] | length' "$1"
}

expect_count() {  # JSON KEY N WHAT
  local n
  n=$(count_key "$1" "$2")
  if [ "$n" != "$3" ]; then fail "$4: $n x $2, expected $3"; fi
}

dissect_json() {  # OUT DIRECTION FILE ARGS...
  local out=$1 dir=$2 file=$3
  shift 3
  "$CW_DISSECT" "--$dir" --json "$@" "$file" >"$out" 2>"$out.err" || true
}

# start_sim CONNECTIONS: a simulator that captures into $cap; sets $port.
start_sim() {
  command -v dumpcap >/dev/null || skip "dumpcap is not installed"
  cap="$work/cap"
  "$CW_GATEWAY_SIM" --max-connections "$1" --timeout 120 --capture "$cap" >"$work/sim.out" 2>"$work/sim.err" &
  pids+=($!)
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^listening' "$work/sim.out" && break; sleep 0.05; done
  port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$work/sim.out")
  [ -n "$port" ] || { fail "the simulator did not start: $(cat "$work/sim.err")"; exit 1; }
}

# "Capturing on" comes before the capture really runs, so the session waits
# until a UDP probe has come through. Written to standard output, dumpcap
# flushes every packet, so the file shows when that is.
probe_through() {  # TEXT: sends it until the capture holds it (5 s at most)
  for _ in $(seq 100); do
    echo "$1" >"/dev/udp/127.0.0.1/$probe" 2>/dev/null || true
    grep -q "$1" "$work/lo.pcapng" && return 0
    sleep 0.05
  done
  return 1
}

start_capture() {
  probe=$((port == 65535 ? port - 1 : port + 1))
  dumpcap -q -i lo -f "tcp port $port or udp port $probe" -w - >"$work/lo.pcapng" 2>"$work/dumpcap.err" &
  pids+=($!)
  dc_pid=$!
  for _ in $(seq 100); do
    grep -q '^Capturing on' "$work/dumpcap.err" && break
    kill -0 "$dc_pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q '^Capturing on' "$work/dumpcap.err"; then
    skip "dumpcap cannot capture on lo here: $(head -c 300 "$work/dumpcap.err")"
  fi
  probe_through cw-capture-probe || skip "dumpcap on lo saw no loopback traffic within 5 s"
}

# Waits for the simulator to stop by itself, then for the session's last
# segments to reach the capture (a probe sent now comes after them), and stops
# dumpcap, all bounded in time.
stop_capture() {
  wait "$sim_pid" || fail "the simulator exited with $?"
  probe_through cw-capture-done || fail "the capture did not see the end of the session within 5 s"
  kill -INT "$dc_pid"
  for _ in $(seq 100); do kill -0 "$dc_pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$dc_pid" 2>/dev/null; then
    fail "dumpcap did not stop within 5 s of SIGINT"
    kill -KILL "$dc_pid" 2>/dev/null || true
  fi
  wait "$dc_pid" 2>/dev/null || true
}

# compare_capture NAME KEYS CONNECTIONS STEM: tshark on the capture against
# cw_dissect on STEM<N>-requests.bin / -responses.bin for connection N.
compare_capture() {
  local name=$1 keys=$2 conns=$3 stem=$4 n
  ts -r "$work/lo.pcapng" -o "cwsso.tcp_port:$port" -o "cwsso.key_file:$keys" -o cwsso.show_secrets:TRUE \
    -T json --no-duplicate-keys -J "tcp cwsso" >"$work/$name.json"
  no_lua_errors "$work/$name.json" "$name"
  records_from_json "$work/$name.json" >"$work/$name.tsrec"
  : >"$work/$name.cwrec"
  for n in $(seq "$conns"); do
    dissect_json "$work/$name-c$n-q.json" requests "$stem$n-requests.bin" --show-secrets --key-file "$keys"
    dissect_json "$work/$name-c$n-r.json" responses "$stem$n-responses.bin" --show-secrets --key-file "$keys"
    records_from_dissect "$work/$name-c$n-q.json" "$n" request >>"$work/$name.cwrec"
    records_from_dissect "$work/$name-c$n-r.json" "$n" response >>"$work/$name.cwrec"
  done
  compare "$name" "$work/$name.tsrec" "$work/$name.cwrec"
}

# check_no_secrets KEYS CONNECTIONS STEM SECRET...: with the default
# preferences and options, neither tool shows a key or token of the run, in
# the Info column, the tree, JSON or text.
check_no_secrets() {
  local keys=$1 conns=$2 stem=$3 n dir secret
  shift 3
  ts -r "$work/lo.pcapng" -o "cwsso.tcp_port:$port" -o "cwsso.key_file:$keys" >"$work/default-ts.txt"
  ts -r "$work/lo.pcapng" -o "cwsso.tcp_port:$port" -o "cwsso.key_file:$keys" -V >>"$work/default-ts.txt"
  ts -r "$work/lo.pcapng" -o "cwsso.tcp_port:$port" -o "cwsso.key_file:$keys" -T json -J cwsso >>"$work/default-ts.txt"
  : >"$work/default-cw.txt"
  for n in $(seq "$conns"); do
    for dir in requests responses; do
      "$CW_DISSECT" "--$dir" --key-file "$keys" "$stem$n-$dir.bin" >>"$work/default-cw.txt" 2>&1 || true
      "$CW_DISSECT" "--$dir" --json --key-file "$keys" "$stem$n-$dir.bin" >>"$work/default-cw.txt" 2>&1 || true
    done
  done
  cat "$work/default-ts.txt" "$work/default-cw.txt" | tr -d ': \n' >"$work/default.hex"
  n=0
  for secret in "$@"; do
    n=$((n + 1))
    if [ -n "$secret" ] && grep -qi "$secret" "$work/default.hex"; then
      fail "secret $n of the run shows without asking for secrets"
    fi
  done
}

# check_login_requests NAME CONNECTIONS: after check_no_secrets, the payloads
# of the run's login.auth requests (the credentials; from compare_capture's
# cw_dissect output with secrets shown) do not show in tshark's default
# output, which says they are hidden. cw_dissect is held to the same once its
# default JSON hides them too (no "payload" on a login.auth request).
check_login_requests() {
  local name=$1 conns=$2 n payload hides=0 found=0
  tr -d ': \n' <"$work/default-ts.txt" >"$work/default-ts.hex"
  tr -d ': \n' <"$work/default-cw.txt" >"$work/default-cw.hex"
  grep -q '"payload"' <(grep -i '"serviceCmd":"login.auth"' "$work/default-cw.txt") || hides=1
  for n in $(seq "$conns"); do
    while read -r payload; do
      [ -n "$payload" ] || continue
      found=$((found + 1))
      grep -qi "$payload" "$work/default-ts.hex" && fail "$name: a login.auth request's payload shows in tshark by default"
      if [ "$hides" = 1 ] && grep -qi "$payload" "$work/default-cw.hex"; then
        fail "$name: a login.auth request's payload shows in cw_dissect by default"
      fi
    done < <(jq -r 'select(.direction == "request" and (.serviceCmd | ascii_downcase) == "login.auth") | .payload // ""' \
      "$work/$name-c$n-q.json")
  done
  [ "$found" -gt 0 ] || fail "$name: no login.auth request with a payload"
  grep -q 'payload <the credentials, not shown>' "$work/default-ts.txt" || fail "$name: the Info column does not say the credentials are hidden"
  echo "ok: $name: $found login.auth request payloads hidden by default (cw_dissect $([ "$hides" = 1 ] && echo too || echo "not checked: it shows them"))"
}

case "$mode" in
cipher)
  out=$(HOME="$work" tshark -G protocols -X "lua_script:$CW_LUA" -X "lua_script:$here/cipher_kat.lua" \
    -X "lua_script2:$CW_CRYPT_DATA" 2>&1 | grep 'cipher_kat:' || true)
  echo "$out"
  echo "$out" | grep -Eq '^cipher_kat: [1-9][0-9]* blocks, [1-9][0-9]* frames, 0 failures$' || fail "cipher known answers"
  # The build tree's copy says the project's version; the source file, that it
  # is the source.
  for lua in "$CW_LUA_BUILT" "$CW_LUA"; do
    version=$(HOME="$work" tshark -G plugins -X "lua_script:$lua" 2>/dev/null | awk -F'\t' -v f="$lua" '$1 == f { print $2 }')
    want=$([ "$lua" = "$CW_LUA" ] && echo "source tree" || echo "$CW_VERSION")
    [ "$version" = "$want" ] || fail "tshark -G plugins gives $lua the version '$version', expected '$want'"
  done
  echo "ok: version $CW_VERSION in the build tree's copy"
  ;;

streams)
  command -v text2pcap >/dev/null || skip "text2pcap is not installed"
  command -v mergecap >/dev/null || skip "mergecap is not installed"
  client_port=50000
  gw_port=43121
  "$CW_WS_STREAMS" "$work/s" "$client_port" "$gw_port"
  keys="$work/s/keys.txt"
  for name in split several undecodable badtotal truncated fin_reordered fin_gap fin_past_end oddtotals short fallback garbage many; do
    [ -f "$work/s/$name.t2p" ] || { fail "$name: no stream was made"; continue; }
    text2pcap -q -r '^(?<dir>[<>]) (?<data>[0-9a-f]+)$' -D -T "$client_port,$gw_port" -4 127.0.0.1,127.0.0.1 \
      "$work/s/$name.t2p" "$work/$name.pcapng" >"$work/text2pcap.out"
    if [ -f "$work/s/$name-fin.t2p" ]; then
      text2pcap -q -r '^(?<dir>[<>]) (?<data>[0-9a-f]+)$' -D "$work/s/$name-fin.t2p" "$work/$name-fin.pcapng" \
        >"$work/text2pcap.out"
      mergecap -a -w "$work/$name-all.pcapng" "$work/$name.pcapng" "$work/$name-fin.pcapng"
      mv "$work/$name-all.pcapng" "$work/$name.pcapng"
    fi
    fallback=()
    dissect_fallback=()
    if [ "$name" = fallback ]; then
      fallback=(-o cwsso.fallback_key:00112233445566778899aabbccddeeff)
      dissect_fallback=(--fallback-key 00112233445566778899aabbccddeeff)
    fi
    ts -r "$work/$name.pcapng" -o "cwsso.tcp_port:$gw_port" -o "cwsso.key_file:$keys" -o cwsso.show_secrets:TRUE \
      "${fallback[@]}" -T json --no-duplicate-keys -J "tcp cwsso" >"$work/$name.json"
    no_lua_errors "$work/$name.json" "$name"
    records_from_json "$work/$name.json" >"$work/$name.tsrec"
    dissect_json "$work/$name-q.json" requests "$work/s/$name-requests.bin" --show-secrets --key-file "$keys" "${dissect_fallback[@]}"
    dissect_json "$work/$name-r.json" responses "$work/s/$name-responses.bin" --show-secrets --key-file "$keys" "${dissect_fallback[@]}"
    { records_from_dissect "$work/$name-q.json" 1 request; records_from_dissect "$work/$name-r.json" 1 response; } \
      >"$work/$name.cwrec"
    compare "$name" "$work/$name.tsrec" "$work/$name.cwrec"
  done
  # What each case is about, beyond agreeing with cw_dissect.
  j=$work
  expect_count "$j/split.json" cwsso.undecodable.expert 0 "split"
  [ "$(grep -c '^PKT.*|-|\|^PKT.*|0 1000|' "$j/split.ts")" = 4 ] || fail "split: not all four packets decoded"
  expect_count "$j/several.json" cwsso.undecodable.expert 0 "several"
  [ "$(grep -c '^PKT' "$j/several.ts")" = 11 ] || fail "several: expected 3 requests and 8 responses"
  # No payload: a request's empty LV and a response that ends after its head
  # show as none (length 0, no payload field), not as the bytes 00000004; the
  # Info column says so, and gives the wire's retCode and the client's result.
  jq -e '[.[] | ._source.layers.cwsso | if type == "array" then .[] else . end | [.. | objects] | add
    | select(.["cwsso.serviceCmd"] == "heartbeat.alive")
    | select(.["cwsso.payload_length"] == "0" and (has("cwsso.payload") | not))] | length == 2' \
    "$j/several.json" >/dev/null || fail "several: the heartbeat's request and answer do not show as without a payload"
  ts -r "$work/several.pcapng" -o "cwsso.tcp_port:$gw_port" -o "cwsso.key_file:$keys" >"$work/several.txt"
  grep -q -- '-> c1 .* heartbeat.alive .* body [0-9a-f.]*  no payload' "$work/several.txt" || fail "several: Info: request without payload"
  grep -q '<- c1 .* heartbeat.alive .* retCode=0 result=1000 no payload' "$work/several.txt" || fail "several: Info: answer without payload"
  grep -q '<- c1 .* sim.retcode .* retCode=9 result=2001 no payload' "$work/several.txt" || fail "several: Info: retCode and result"
  expect_count "$j/undecodable.json" cwsso.undecodable.expert 3 "undecodable"
  grep -q '|undecodable: decryption failed|' "$j/undecodable.ts" || fail "undecodable: no wrong-key packet"
  grep -q '|20002|undecodable: no account key|' "$j/undecodable.ts" || fail "undecodable: no missing-key packet"
  grep -q '|undecodable: unknown encrypt type|' "$j/undecodable.ts" || fail "undecodable: no unknown type"
  expect_count "$j/badtotal.json" cwsso.bad_total 2 "badtotal"
  expect_count "$j/badtotal.json" cwsso.stuck 1 "badtotal (data after the bad total)"
  expect_count "$j/truncated.json" cwsso.truncated 2 "truncated"
  grep -q '^END|1|response|partial|[0-9]*|30$' "$j/truncated.ts" || fail "truncated: the cut response is not reported"
  grep -q '^END|1|request|partial|0|3$' "$j/truncated.ts" || fail "truncated: the cut total word is not reported"
  # The verdict at the end counts the bytes that came, wherever the FIN's
  # sequence number says the stream ends.
  for name in fin_reordered fin_past_end; do
    grep -q '^END|1|response|partial|[1-9][0-9]*|10$' "$j/$name.ts" || fail "$name: the cut answer is not reported with its 10 bytes"
  done
  grep -q '^END|1|response|partial|0|2$' "$j/fin_gap.ts" || fail "fin_gap: the cut total word is not reported with its 2 bytes"
  grep -q '^PKT|1|response|||.*|undecodable: total 2 is shorter than its own length word|' "$j/oddtotals.ts" ||
    fail "oddtotals: the total of 2 is not an undecodable packet"
  grep -q '^PKT|1|request|||.*|undecodable: negative total -16; the client drops everything buffered|' \
    "$j/oddtotals.ts" || fail "oddtotals: the negative total is not reported"
  [ "$(grep -c '^PKT|1|[a-z]*|||.*|undecodable: truncated|$' "$j/short.ts")" = 13 ] ||
    fail "short: not every cut head is an undecodable packet of its own"
  [ "$(grep -c '^PKT|1|[a-z]*|1|\(Friend.List\|LOGIN.Auth\)|' "$j/short.ts")" = 2 ] || fail "short: the whole packets after them"
  expect_count "$j/short.json" cwsso.undecodable.expert 13 "short"
  # The encrypt type shows only where the packet holds one (not taken from
  # the bytes of an earlier field), in the tree and in the Info column.
  typed=$(jq '[.. | objects | select(has("cwsso.error")) | has("cwsso.encryptType")] | group_by(.) | map(length)' \
    "$j/short.json" | tr -d ' \n')
  [ "$typed" = "[6,7]" ] || fail "short: undecodable packets without and with an encrypt type: $typed, expected [6,7]"
  ts -r "$work/short.pcapng" -o "cwsso.tcp_port:$gw_port" >"$work/short.txt"
  grep -q 'type=?  UNDECODABLE (truncated)' "$work/short.txt" || fail "short: no Info column without a type"
  if grep -q 'type=1[0-9][0-9]' "$work/short.txt"; then fail "short: a type in the Info column read from another field"; fi
  # A login.auth request's payload (the credentials) is hidden by default,
  # whatever the case of the command, and shown with "Show secrets".
  grep -q 'LOGIN.Auth .*payload <the credentials, not shown>' "$work/short.txt" || fail "short: LOGIN.Auth's payload not hidden"
  ts -r "$work/short.pcapng" -o "cwsso.tcp_port:$gw_port" -V -T json >"$work/short-default.json"
  if grep -q "$(printf 'pw:short' | od -An -tx1 | tr -s ' \n' ':' | sed 's/^://; s/:$//')" "$work/short-default.json"; then
    fail "short: LOGIN.Auth's payload shows without the Show secrets preference"
  fi
  grep -q '"cwsso.payload": "70:77:3a:73:68:6f:72:74"' "$j/short.json" || fail "short: Show secrets does not show LOGIN.Auth's payload"
  expect_count "$j/fallback.json" cwsso.undecodable.expert 0 "fallback (with the key preference)"
  [ "$(grep -c '^PKT' "$j/many.ts")" -ge 10000 ] || fail "many: fewer than 10000 packets"
  # Without the fallback key preference the same answers do not decrypt.
  ts -r "$work/fallback.pcapng" -o "cwsso.tcp_port:$gw_port" -T json --no-duplicate-keys -J cwsso >"$work/fb0.json"
  expect_count "$work/fb0.json" cwsso.undecodable.expert 2 "fallback (without the key preference)"
  # Wire text in the Info column is escaped as every tool escapes it.
  text2pcap -q -r '^(?<dir>[<>]) (?<data>[0-9a-f]+)$' -D -T "$client_port,$gw_port" -4 127.0.0.1,127.0.0.1 \
    "$work/s/hostile_text.t2p" "$work/hostile_text.pcapng" >"$work/text2pcap.out"
  ts -r "$work/hostile_text.pcapng" -o "cwsso.tcp_port:$gw_port" >"$work/hostile_text.txt"
  grep -qF 'seq=1   a\x1b[2J\x0ab\\c\xc2\x9bd ' "$work/hostile_text.txt" || fail "hostile_text: the command is not escaped in the Info column"
  if LC_ALL=C grep -q "$(printf '\033')" "$work/hostile_text.txt"; then fail "hostile_text: a raw ESC reaches the output"; fi
  # Key preferences that cannot be used: tshark neither stops on a Lua error
  # nor waits (a FIFO) nor reads without end (/dev/zero), and the packets
  # they leave undecodable say why in the Info column.
  mkfifo "$work/keys.fifo"
  while IFS='|' read -r pcap pref want; do
    rc=0
    timeout 120 env HOME="$work" XDG_CONFIG_HOME="$work/config" tshark -X "lua_script:$CW_LUA" -r "$work/$pcap.pcapng" \
      -o "cwsso.tcp_port:$gw_port" -o "cwsso.key_file:$keys" -o "$pref" >"$work/badpref.txt" 2>"$work/badpref.err" || rc=$?
    if [ "$rc" = 124 ]; then fail "$pref: tshark did not finish"; continue; fi
    timeout 120 env HOME="$work" XDG_CONFIG_HOME="$work/config" tshark -X "lua_script:$CW_LUA" -r "$work/$pcap.pcapng" \
      -o "cwsso.tcp_port:$gw_port" -o "cwsso.key_file:$keys" -o "$pref" -V >>"$work/badpref.txt" 2>>"$work/badpref.err" || true
    if grep -q 'Lua' "$work/badpref.err" || grep -q 'Lua Error\|Dissector fault' "$work/badpref.txt"; then
      fail "$pref: $(grep -m1 'Lua' "$work/badpref.err" "$work/badpref.txt")"
    fi
    grep -q "UNDECODABLE ([a-z ]*)  \[$want" "$work/badpref.txt" || fail "$pref: the Info column does not say '$want'"
  done <<EOF_CASES
undecodable|cwsso.key_file:$work|cannot read the key file: it is a directory\]
undecodable|cwsso.key_file:$work/keys.fifo|cannot read the key file: it is not a regular file (it cannot seek
undecodable|cwsso.key_file:/dev/zero|cannot read the key file: it is not a regular file (it gives bytes beyond its size)\]
undecodable|cwsso.key_file:$work/no-such-file|cannot read the key file: .*no-such-file: No such file or directory\]
fallback|cwsso.fallback_key:xyz|the fallback key preference is not 32 hex digits; the zero key is used\]
EOF_CASES
  # Decode As reaches the dissector without the port preference.
  ts -r "$work/split.pcapng" -d "tcp.port==$gw_port,cwsso" -o "cwsso.key_file:$keys" \
    -T fields -e cwsso.seq >"$work/decode-as.txt"
  [ "$(tr -s ',\n' '\n\n' <"$work/decode-as.txt" | grep -c .)" = 4 ] || fail "Decode As: not every packet decoded"
  ;;

loopback)
  # The scripted session of tests/tools/gateway_sim against the simulator.
  start_sim 1
  start_capture
  "$CW_SIM_CAPTURE" --port "$port" "$work/client" >/dev/null
  stop_capture
  # The simulator's capture holds exactly what the client sent and received.
  cmp -s "$cap/c1-requests.bin" "$work/client/requests.bin" || fail "gateway_sim --capture: requests differ"
  cmp -s "$cap/c1-responses.bin" "$work/client/responses.bin" || fail "gateway_sim --capture: responses differ"
  compare_capture loopback "$cap/keys.txt" 1 "$cap/c"
  grep -q '^END|1|response|too_large|1048577$' "$work/loopback.ts" || fail "loopback: the oversized total is not reported"
  # The secrets of the run: the login answer's LVs (key, a2, d2, reqToken).
  login=$(jq -r 'select(.serviceCmd == "login.auth") | .payload' "$work/loopback-c1-r.json" | head -1)
  secrets=()
  at=0
  while [ $((at + 8)) -le ${#login} ]; do
    len=$((16#${login:at:8} - 4))
    secrets+=("${login:at+8:len*2}")
    at=$((at + 8 + len * 2))
  done
  [ ${#secrets[@]} = 4 ] || fail "loopback: the login answer does not hold four fields"
  check_no_secrets "$cap/keys.txt" 1 "$cap/c" "${secrets[@]}"
  check_login_requests loopback 1
  ;;

demo)
  # The demo's own session (two connections) against a simulator started
  # here, decoded with the demo's key file.
  start_sim 2
  start_capture
  "$CW_DEMO_LAUNCHER" --connect "127.0.0.1:$port" --capture "$work/demo" >"$work/demo.out" 2>"$work/demo.err" ||
    fail "the demo failed: $(grep -m3 'FAIL' "$work/demo.out")"
  stop_capture
  for c in c1-requests c1-responses c2-requests c2-responses; do
    cmp -s "$cap/$c.bin" "$work/demo/demo-$c.bin" || fail "gateway_sim --capture and the demo differ: $c"
  done
  compare_capture demo "$work/demo/demo-keys.txt" 2 "$work/demo/demo-c"
  grep -q '^END|1|response|too_large|1048577$' "$work/demo.ts" || fail "demo: the oversized total is not reported"
  secrets=()
  while IFS='=' read -r _ value; do secrets+=("$value"); done < <(grep -v '^#' "$work/demo/demo-secrets.txt" | grep '=')
  [ ${#secrets[@]} -ge 4 ] || fail "demo: demo-secrets.txt holds fewer than four secrets"
  check_no_secrets "$work/demo/demo-keys.txt" 2 "$work/demo/demo-c" "${secrets[@]}"
  check_login_requests demo 2
  ;;

mutation)
  "$CW_WS_STREAMS" "$work/s" 50000 43121
  keys="$work/s/keys.txt"
  printf 'not a key file\n\0\377=\n10001=zz\n' >"$work/bad-keys.txt"
  runs=${CW_WS_MUTATION_RUNS:-6}
  conns=${CW_WS_MUTATION_CONNECTIONS:-40}
  seed=${CW_WS_MUTATION_SEED:-1}
  # The preferences of each run, in turn: the port or Decode As (or both, or
  # a client's port, so that the directions swap), secrets shown or not, the
  # key file good, missing or garbage, the fallback key good or not 32 hex
  # digits, a small largest total; one or two passes; JSON or text.
  prefsets=(
    "-o cwsso.tcp_port:43121 -o cwsso.key_file:$keys -T json"
    "-d tcp.port==43121,cwsso -o cwsso.key_file:$keys -o cwsso.show_secrets:TRUE -2 -P -V"
    "-o cwsso.tcp_port:43121 -o cwsso.key_file:$work/missing.txt -o cwsso.fallback_key:xyz -T json"
    "-o cwsso.tcp_port:43121 -o cwsso.key_file:$work/bad-keys.txt -o cwsso.fallback_key:00112233445566778899aabbccddeeff -o cwsso.show_secrets:TRUE -P -V"
    "-o cwsso.tcp_port:43121 -d tcp.port==43121,cwsso -o cwsso.max_total:64 -o cwsso.key_file:$keys -2 -T json"
    "-o cwsso.tcp_port:20001 -o cwsso.key_file:$keys -o cwsso.fallback_key: -T json"
  )
  frames=0
  faults=0
  dissected=0
  for run in $(seq 0 $((runs - 1))); do
    s=$((seed + run))
    made=$("$CW_WS_MUTATE" "$work/s" "$work/m.pcap" "$s" "$conns" "$work/m.log") || { fail "ws_mutate seed $s"; break; }
    frames=$((frames + $(echo "$made" | sed -n 's/.*, \([0-9]*\) frames$/\1/p')))
    read -r -a prefs <<<"${prefsets[run % ${#prefsets[@]}]}"
    ts -r "$work/m.pcap" "${prefs[@]}" >"$work/m.out"
    n=$(grep -c '"_ws.lua.error"\|Dissector fault\|Lua Error\|Dissector bug' "$work/m.out" || true)
    if grep -q 'Lua: Error\|Dissector bug\|CRITICAL' "$work/tshark.err"; then
      n=$((n + 1))
      echo "seed $s: tshark says: $(grep -m3 'Lua: Error\|Dissector bug\|CRITICAL' "$work/tshark.err")"
    fi
    dissected=$((dissected + $(grep -c '"cwsso.direction"\|Direction: re' "$work/m.out" || true)))
    if [ "$n" -gt 0 ]; then
      faults=$((faults + n))
      # Which connections: the ports of the frames, and their log lines (no
      # payloads there, only offsets and what was done).
      jprefs=()
      for a in "${prefs[@]}"; do case $a in -P | -V | -T | json) ;; *) jprefs+=("$a") ;; esac; done
      ts -r "$work/m.pcap" "${jprefs[@]}" -T json >"$work/m.json" || true
      jq -r '.[] | ._source.layers | select(has("_ws.lua.error") or (tostring | test("cwsso.internal"))) |
        "frame \(.frame."frame.number") ports \(.tcp."tcp.srcport") \(.tcp."tcp.dstport")"' "$work/m.json" 2>/dev/null |
        head -5 | while read -r line; do
          echo "  $line"
          for p in $(echo "$line" | awk '{print $4, $5}'); do grep "^port $p " "$work/m.log" | sed 's/^/    /' || true; done
        done
      fail "seed $s (${prefsets[run % ${#prefsets[@]}]//$work/\$work}): $n faults; again alone: ws_mutate DIR out.pcap $s $conns out.log"
      cp "$work/m.pcap" "$work/failed-$s.pcap"
      cp "$work/m.log" "$work/failed-$s.log"
    fi
  done
  [ "$dissected" -gt 0 ] || fail "mutation: the dissector saw no packet"
  echo "mutation: $runs runs (seeds $seed to $((seed + runs - 1))), $((runs * conns)) connections, $frames frames, $dissected packets dissected, faults: $faults"
  ;;

*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
[ "$compared_packets" -gt 0 ] && echo "ok: $compared_packets packets compared field by field (seq, command, uin, result, payload)"
echo "passed"
