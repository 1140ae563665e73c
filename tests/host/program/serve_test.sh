#!/usr/bin/env bash
# The program in browser mode: one address line on standard output, the page
# served on the chosen port, the configuration override, Ctrl+C ends it.
set -euo pipefail
exe=$1
fixtures=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

# A configuration that is not JSON: the message, and nothing is served.
out=$("$exe" --serve --config "$fixtures/bad_config.json" 2>/dev/null) && fail "bad configuration accepted"
[[ $out == "error unmarshaling bytes from config.json in main: "*"parse error"* ]] || fail "bad configuration output: $out"
[[ $(printf '%s\n' "$out" | wc -l) -eq 1 ]] || fail "more than one line: $out"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$exe" --serve --port "$port" >"$work/out" 2>"$work/err" &
pid=$!
# The waits below only bound a hang: a loaded machine may take long to start the program.
for _ in $(seq 1200); do
  [[ -s $work/out ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
line=$(cat "$work/out")
[[ $line =~ ^Ombrel\ Vexlor\ is\ running\ at\ http://127\.0\.0\.1:${port}/#token=[0-9a-f]{64}$ ]] || fail "address line: $line"
code=$(curl -s -o "$work/index.html" -w '%{http_code}' "http://127.0.0.1:$port/")
[[ $code == 200 ]] || fail "page status $code"
grep -qi '<html' "$work/index.html" || fail "page is not HTML"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: attacker.example:$port" "http://127.0.0.1:$port/")
[[ $code == 403 ]] || fail "foreign host status $code"
grep -q "${line##*token=}" "$work/err" && fail "the token reached the log"

kill -INT "$pid"
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "Ctrl+C did not end the program"; }
wait "$pid" || fail "exit status $?"
[[ $(wc -l <"$work/out") -eq 1 ]] || fail "more than one line on standard output"
echo "serve test passed"
