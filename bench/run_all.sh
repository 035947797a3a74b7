#!/usr/bin/env bash
# Builds CelloBlip with its benchmarks, runs every one of them and writes the
# figures, with the machine and the aim of each, to docs/performance.md.
# Takes about ten minutes; run it on a machine doing nothing else.
#   bench/run_all.sh [output file]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${1:-docs/performance.md}
BUILD_DIR=${BUILD_DIR:-build-test}
CMAKE_ARGS=()
source tools/setup.sh
install_missing_packages "${CELLOBLIP_PACKAGES[@]}"
configure_and_build
BIN=$ROOT/$BUILD_DIR/bench
RAW=$(mktemp -d)
trap 'rm -rf "$RAW"' EXIT
export QT_QPA_PLATFORM=offscreen

step() { echo "== $1" >&2; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
step "codec"
"$BIN/bench_codec" --benchmark_min_time=0.5 >"$RAW/codec.txt"
step "web bridge"
"$BIN/bench_web" --benchmark_min_time=0.5 >"$RAW/web.txt"
step "engine (ring, send, idle: about 2 minutes)"
"$BIN/bench_engine" >"$RAW/engine.txt"
step "whole gateway latencies"
"$BIN/bench_window" >"$RAW/window.txt"
step "outbox in its state store (about a minute)"
"$BIN/bench_outbox" >"$RAW/outbox.txt"
step "program start, memory and idle CPU (about 3 minutes)"
"$BIN/bench_program" >"$RAW/program.txt"
step "program memory over 100,000 forwarded SMS (about 4 minutes)"
"$BIN/bench_program" forwards 100000 >"$RAW/forwards.txt"
step "local endpoint: metrics, API, memory (about 2 minutes)"
"$BIN/bench_status" >"$RAW/status.txt"
step "what comes from outside: a huge list, hostile clients (about a minute)"
"$BIN/bench_outside" 2>/dev/null | grep -E '^(list|hostile):' >"$RAW/outside.txt"
step "operator's views: settings check, log filter and CSV"
"$BIN/bench_views" --benchmark_min_time=0.5 >"$RAW/views.txt"
step "device-0 SMS over three devices (about 80 s)"
"$BIN/bench_spread" >"$RAW/spread.txt"

# The CPU time column of a Google Benchmark line, with its unit.
cpu_time() { awk -v name="$1" '$1 == name { print $4 " " $5; exit }' "$2"; }
# How many times faster the first benchmark ran than the second (same unit).
speedup() {
    awk -v ours="$1" -v theirs="$2" '$1 == ours { a = $4 } $1 == theirs { b = $4 }
        END { if (a > 0 && b > 0) printf "%.1f×", b / a; else print "—" }' "$3"
}
# The bytes_per_second counter of a Google Benchmark line.
throughput() { awk -v name="$1" '$1 == name { for (i = 6; i <= NF; ++i) if ($i ~ /^bytes_per_second=/) { sub(/^bytes_per_second=/, "", $i); print $i " " $(i + 1); exit } }' "$2"; }
# One row of the received-PDU table: the former path, the one decode, the other
# library (when bench_codec was built with it) and the speed-up against it.
received_row() {
    local gammu="not built"
    if grep -q "^BM_GammuDecodePduFrame/$1 " "$RAW/codec.txt"; then
        gammu=$(cpu_time "BM_GammuDecodePduFrame/$1" "$RAW/codec.txt")
    fi
    echo "| $2 | $(cpu_time "BM_ReceptionOldPath/$1" "$RAW/codec.txt") | $(cpu_time "BM_ReceptionDecode/$1" "$RAW/codec.txt") | $gammu | $(speedup "BM_ReceptionDecode/$1" "BM_GammuDecodePduFrame/$1" "$RAW/codec.txt") |"
}
# The harness line that starts with the label, from its first figure on.
figure() { grep -m1 -F "$1" "$2" | sed -e "s/^$1:\? *//" -e 's/  */ /g' || echo "no figure"; }

cpu_model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
memory=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
os=$(. /etc/os-release && echo "$PRETTY_NAME")
compiler=$(c++ --version | head -1)
qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo "?")
build_type=$(grep -m1 CMAKE_BUILD_TYPE "$BUILD_DIR/CMakeCache.txt" | cut -d= -f2)

{
cat <<EOF
# Performance

Written by \`bench/run_all.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); run it again to refresh
every figure. Speed is measured here only, never in the timed tests.

**Machine**: $cpu_model, $(nproc) cores, $memory, $os, kernel $(uname -r);
$compiler, Qt $qt, build type $build_type. Load average when the run began:
$load_before (1, 5, 15 minutes). Figures of the harnesses that run real
pseudo-terminals and processes move with the machine's load.

## SMS codecs

Google Benchmark, CPU time of one operation (\`bench_codec\`).

| benchmark | what it measures | CPU time | aim |
|---|---|---|---|
| BM_DecodeDeliver7Bit160 | a 160-character 7-bit SMS-DELIVER read: sender, text, time stamp | $(cpu_time BM_DecodeDeliver7Bit160 "$RAW/codec.txt") | 1 µs (1 M/s) |
| BM_DeliverReceptionPath7Bit160 | all the reception code runs on one listed message: kind, reader, concatenation | $(cpu_time BM_DeliverReceptionPath7Bit160 "$RAW/codec.txt") | — |
| BM_DecodeDeliverUcs2_70 | a 70-character UCS-2 SMS-DELIVER read | $(cpu_time BM_DecodeDeliverUcs2_70 "$RAW/codec.txt") | 1 µs |
| BM_ConcatInfo7Bit | the concatenation header of a part | $(cpu_time BM_ConcatInfo7Bit "$RAW/codec.txt") | — |
| BM_DecodeSmsPduStatusReport | a status report told from a message | $(cpu_time BM_DecodeSmsPduStatusReport "$RAW/codec.txt") | — |
| BM_BuildSubmit7Bit160 | a 160-character 7-bit SMS-SUBMIT built | $(cpu_time BM_BuildSubmit7Bit160 "$RAW/codec.txt") | — |
| BM_SplitGsm1000 | 1,000 GSM characters split into parts and PDUs | $(cpu_time BM_SplitGsm1000 "$RAW/codec.txt") | 1 ms |
| BM_SplitUcs2Polish1000 | 1,000 characters with Polish letters split (UCS-2) | $(cpu_time BM_SplitUcs2Polish1000 "$RAW/codec.txt") | 1 ms |

The AT reply reader (\`at_reader\`), bytes of device text into events, in
the pieces a serial port hands over:

| benchmark | what it reads | throughput | aim |
|---|---|---|---|
| BM_AtReaderListing/64 | a 40-entry listing with notices and rings (7 KB), in 64-byte pieces | $(throughput BM_AtReaderListing/64 "$RAW/codec.txt") | 50 MB/s |
| BM_AtReaderListing/4096 | the same in 4 KB pieces | $(throughput BM_AtReaderListing/4096 "$RAW/codec.txt") | 50 MB/s |
| BM_AtReaderUnsolicited/64 | rings and notices with no command in flight, in 64-byte pieces | $(throughput BM_AtReaderUnsolicited/64 "$RAW/codec.txt") | 50 MB/s |

### Received PDU: one decode against another library

The full reception decode of a DELIVER (hex → sender, text, parts, time
stamp): the path the engine ran before (\`DecodeSmsPdu\` for the kind, \`TSMS\`
for sender, text and time, \`GetConcatInfo\` for the parts), the one decode
\`DecodeReceivedPdu\` that the engine runs now, and libgammu's \`GSM_DecodePDUFrame\` (hex to octets
included) on the same PDUs in the same run, when \`bench_codec\` was built
with Debian's \`libgammu-dev\` (optional). CPU time of one PDU; aim: the one
decode at least 3× as fast as libgammu on each.

| PDU | former path | DecodeReceivedPdu | libgammu | speed-up against libgammu |
|---|---|---|---|---|
$(received_row SevenBit160 "7-bit, 160 characters")
$(received_row Ucs2_70 "UCS-2, 70 Polish characters")
$(received_row Concat7Bit153 "7-bit part with a concatenation header, 153 characters")

## Web script bridge

Google Benchmark, CPU time of one operation (\`bench_web\`).

| benchmark | what it measures | CPU time | aim |
|---|---|---|---|
| BM_EncodeUrlValue | a 160-character Polish text value-encoded for a script URL | $(cpu_time BM_EncodeUrlValue "$RAW/web.txt") | — |
| BM_HandleSmsList100Lines | a 100-line list answer parsed and dispatched | $(cpu_time BM_HandleSmsList100Lines "$RAW/web.txt") | — |
| BM_ListAnswerTake100kLines | a 100,000-line list answer taken in 5 ms slices, every id new | $(cpu_time BM_ListAnswerTake100kLines "$RAW/web.txt") | 10 s (10,000 lines/s) |

## GSM engine against the simulated modem

Harness \`bench_engine\`: the engine on real pseudo-terminals with the project's
modem simulator, wall-clock times from the simulator writing to the engine
acting.

| figure | what it measures | measured | aim |
|---|---|---|---|
| ring → OnRing | +CLIP written by the device → the component's ring event | $(figure "ring: +CLIP -> OnRing (aim 150 ms)" "$RAW/engine.txt") | 150 ms |
| ring → hang-up | +CLIP written → "ATH" read by the device | $(figure "ring: +CLIP -> ATH on the wire (aim 20 ms)" "$RAW/engine.txt") | 20 ms |
| send throughput | 20 single and 5 three-part SMS through one device whose network takes 1.0 s a part | $(figure "send:" "$RAW/engine.txt") | 1.3 s a part |
| idle devices | CPU of three connected devices polled every 5 s | $(figure "idle:" "$RAW/engine.txt") | < 0.5 % |

## The whole gateway

Harness \`bench_window\`: window, engine and web bridge together with a simulated
device and the scripts on a loopback HTTP server (offscreen).

| figure | what it measures | measured | aim |
|---|---|---|---|
| ring → blip | +CLIP written by the device → the blip request at the script | $(figure "ring: +CLIP -> blip request (aim 30 ms)" "$RAW/window.txt") | 30 ms |
| SMS → forward | SMS stored and announced by the device ("+CMTI") → the forwarding request at the script | $(figure "forward: SMS stored and announced -> forward request (aim 60 ms)" "$RAW/window.txt") | 60 ms |
| 100 SMS burst | 100 SMS delivered to one device at once → all forwarded, each once, in order | $(figure "burst: 100 SMS to one device -> all forwarded (aim 3000 ms)" "$RAW/window.txt") | 3 s |
| list → send | list answer sent by the script → the first AT+CMGS at the device | $(figure "list: answer -> first AT+CMGS (aim 300 ms)" "$RAW/window.txt") | 300 ms |
| 16 parts | a list of 10 single SMS and two of three parts for a device whose network answers a part after 1.0 s: list answer → the last part's answer (its PDU's arrival + 1.0 s) | $(figure "parts: 16 parts with a 1.0 s network: list answer -> last part's answer (aim 16.6 s)" "$RAW/window.txt") | 16.6 s |

## The outbox in its state store

Harness \`bench_outbox\`: 20,000 forwards waiting in the store (a script that was
down for long), a loopback script that answers at once, the store on the disk
of the build folder. Bytes written are the process's \`write_bytes\` of
\`/proc/self/io\` during the drain (what reached the page cache to be
written out: the WAL frames, the checkpoints), divided by the forwards.

| figure | what it measures | measured | aim |
|---|---|---|---|
| start | store opened, 20,000 waiting forwards read into the outbox | $(figure "start with" "$RAW/outbox.txt") | 300 ms |
| refusals | each of the 20,000 refused once, CPU of the phase | $(figure "refusals:" "$RAW/outbox.txt") | — |
| drain after refusals | the script back: 20,001 delivered, rate and CPU per forward | $(figure "drain after refusals:" "$RAW/outbox.txt") | 1 ms CPU |
| written | bytes written per delivered forward in the drain | $(figure "written:" "$RAW/outbox.txt") | 4 KB |
| size | the store's files once the backlog is gone | $(figure "size after the backlog drained:" "$RAW/outbox.txt") | — |
| memory | 100,000 forwards one after another: RSS at 10,000 and at 100,000 | $(figure "memory: 10000 forwards," "$RAW/outbox.txt"); $(figure "memory: 100000 forwards," "$RAW/outbox.txt") | flat |
| written one at a time | bytes written per forward when each is kept and removed on its own | $(figure "written one at a time:" "$RAW/outbox.txt") | — |

## The program

Harness \`bench_program\`: the real \`celloblip\` program on the offscreen platform
with its own profile, three simulated devices and the loopback scripts.

| figure | what it measures | measured | aim |
|---|---|---|---|
| start-up | process start → the window shown ("CelloBlip: running"), ten starts | $(figure "start: process start -> window shown (aim 500 ms)" "$RAW/program.txt") | 500 ms |
| memory | peak resident memory with three devices up after a minute of calls, SMS and listed SMS | $(figure "memory:" "$RAW/program.txt") | 60 MB |
| idle program | CPU of the whole program while its three devices sit connected | $(figure "idle:" "$RAW/program.txt") | < 1 % |
| unplugged | CPU of the headless program over 10 s with 1, 2 and 3 devices set to missing ports | $(figure "unplugged: 1 of 3" "$RAW/program.txt"); $(figure "unplugged: 2 of 3" "$RAW/program.txt"); $(figure "unplugged: 3 of 3" "$RAW/program.txt") | ≤ 0.1 % |
| forwarded SMS | the headless program's RSS over 100,000 SMS received and forwarded | $(figure "forwards: 2000 forwarded," "$RAW/forwards.txt"); $(figure "forwards: 100000 forwarded," "$RAW/forwards.txt") | flat |

## The local endpoint

Harness \`bench_status\`: the real program headless with three simulated
devices and the loopback scripts, its endpoint on 127.0.0.1; wall-clock
times in the harness, which spins its own loop to time them.

| figure | what it measures | measured | aim |
|---|---|---|---|
| metrics | GET /metrics on a kept connection: request → whole answer | $(figure "metrics: GET /metrics, three devices (aim 1 ms)" "$RAW/status.txt") | 1 ms |
| API → wire | POST /sms sent → "AT+CMGS" read by the device | $(figure "api: POST /sms -> AT+CMGS on the wire (aim 50 ms)" "$RAW/status.txt") | 50 ms median |
| memory, off and on | idle resident memory with the endpoint off, listening, and after a request | $(figure "memory: idle RSS" "$RAW/status.txt") | — |
| memory, off | what the libraries only the endpoint and the service notifications need (libsystemd) hold resident while it is off | $(figure "memory: endpoint off, its libraries resident" "$RAW/status.txt") | within 1 MB |

## What comes from outside

Harness \`bench_outside\`: the real program headless with three simulated
devices and the loopback scripts. A list of 100,000 lines for no device (each
new id kept in the store and logged, nothing sent) with \`list_max_lines\`
10,000, and rings meanwhile; then its endpoint against hostile clients, the
program's resident size and descriptors before and at most during each.

| figure | what it measures | measured | aim |
|---|---|---|---|
| list | lines taken from a 100,000-line answer | $(figure "list: 10,000" "$RAW/outside.txt") | 10,000 lines/s |
| ring while listing | ring → blip request while the answers are taken | $(figure "list: ring -> blip request while 100,000-line answers are taken" "$RAW/outside.txt") | as without a list |
| 400 MiB body | POST /sms without the token, a 400 MiB body sent | $(figure "hostile: a 400 MiB body without the token" "$RAW/outside.txt") | a few MB |
| idle | 2,000 idle connections | $(figure "hostile: 2,000 idle connections" "$RAW/outside.txt") | 64 connections |
| slow | 200 connections sending a byte every 300 ms | $(figure "hostile: 200 slow connections" "$RAW/outside.txt") | a few MB |
| flood | 16 connections of requests with a wrong token for 3 s | $(figure "hostile: an unauthenticated flood" "$RAW/outside.txt") | a few MB |
| big head | a 1 MiB head | $(figure "hostile: a 1 MiB head" "$RAW/outside.txt") | a few MB |

## Three devices as one gateway

Harness \`bench_spread\`: the gateway core with three simulated devices whose
network takes 1.0 s a part; 60 one-part SMS for any device (0) in one list
answer, timed from the answer to the last part on the air.

| figure | what it measures | measured | aim |
|---|---|---|---|
| spread | \`device0_policy\` spread | $(figure "spread: 60 device-0 SMS over three devices, 1.0 s a part (aim 22 s)" "$RAW/spread.txt") | 1.1 × 20 s = 22 s |
| first | \`device0_policy\` first, for comparison | $(figure "first: 60 device-0 SMS, device0_policy first, 1.0 s a part" "$RAW/spread.txt") | — |

## The operator's views

Google Benchmark, CPU time of one operation (\`bench_views\`).

| benchmark | what it measures | CPU time | aim |
|---|---|---|---|
| BM_LogFilterFullLog | a full call log (400 lines) filtered by device and topic, as a filter change redraws it | $(cpu_time BM_LogFilterFullLog "$RAW/views.txt") | 10 ms (no pause seen) |
| BM_LogCsvFullLog | a full call log written as CSV | $(cpu_time BM_LogCsvFullLog "$RAW/views.txt") | 10 ms |
| BM_CheckSettingsFile | \`--check-settings\` on a file with every setting | $(cpu_time BM_CheckSettingsFile "$RAW/views.txt") | 10 ms |

## Raw output

\`\`\`
$(cat "$RAW/codec.txt" "$RAW/web.txt" | grep -E '^(BM_|-|Benchmark|Run on|CPU|Load)' )
$(cat "$RAW/engine.txt" "$RAW/window.txt" "$RAW/outbox.txt" "$RAW/program.txt" "$RAW/forwards.txt" "$RAW/status.txt" "$RAW/outside.txt" "$RAW/spread.txt")
\`\`\`
EOF
} >"$OUT"
echo "written: $OUT" >&2
