#!/usr/bin/env bash
# The management interface of `vardok service-run` under a bounded burst, over plain HTTP and over
# TLS, on loopback only: api_load_client (bench/api_load_client.cpp) first opens HELD connections
# and leaves them idle or half-sent, then sends REQUESTS requests from CONCURRENCY threads, a mix
# of authorised status requests, wrong and missing tokens and header lines over the line limit.
# While it runs, the service's thread count and resident memory are sampled from /proc every 20 ms.
# Printed per transport: requests per second, p50/p99 latency, refusals at the connection limit,
# peak threads and peak resident memory (VmHWM), and the machine's load (uptime) before and after.
#
#   bench/api_load.sh [BUILD_DIR]
#
# BUILD_DIR (default build) must hold vardok and api_load_client (cmake -DVARDOK_BENCH=ON, then
# cmake --build BUILD_DIR --target vardok api_load_client). Environment: REQUESTS (default 2000),
# CONCURRENCY (32), HELD (128), TRANSPORTS ("plain tls").
set -euo pipefail

build_dir=${1:-build}
vardok="$build_dir/vardok"
client="$build_dir/api_load_client"
requests=${REQUESTS:-2000}
concurrency=${CONCURRENCY:-32}
held=${HELD:-128}
transports=${TRANSPORTS:-plain tls}

for program in "$vardok" "$client"; do
  [[ -x $program ]] || { echo "$program not found (build it with -DVARDOK_BENCH=ON)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vardok-api-load.XXXXXX)
service_pid=
sampler_pid=
cleanup() {
  [[ -n $sampler_pid ]] && kill "$sampler_pid" 2>/dev/null || true
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The highest Threads and VmHWM of process $1, written to $2 until the process or the sampler ends.
sample() {
  local pid=$1 out=$2 threads=0 peak=0 t h
  while [[ -r /proc/$pid/status ]]; do
    t=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    h=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    ((${t:-0} > threads)) && threads=$t
    ((${h:-0} > peak)) && peak=$h
    echo "$threads $peak" >"$out"
    sleep 0.02
  done
}

echo "load before: $(uptime)"
for transport in $transports; do
  home="$work/$transport"
  mkdir -p "$home/state"
  case $transport in
    plain) listen="127.0.0.1:0" shown="127.0.0.1" cert="-" ;;
    # An IPv4 loopback address in IPv6 form is no loopback listen address, so the service serves
    # TLS; the client still connects to 127.0.0.1 only.
    tls) listen="[::ffff:127.0.0.1]:0" shown="\[::ffff:127.0.0.1\]" cert="$home/state/api-cert.der" ;;
    *) echo "unknown transport $transport" >&2; exit 1 ;;
  esac
  cat >"$home/vardok.toml" <<EOF
[general]
language = "en"
low_priority = false

[general.api]
listen = "$listen"

[[job]]
name = "web"
sources = ["$home/src"]
destination = "$home/dest"
EOF
  VARDOK_HOME=$home TZ=UTC "$vardok" service-run >"$home/service.out" 2>&1 &
  service_pid=$!
  port=
  for _ in $(seq 1 600); do
    port=$(sed -n "s/.*management API listening: $shown:\([0-9]*\)$/\1/p" "$home/state/vardok.log" 2>/dev/null | tail -n 1 || true)
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "the service did not start:" >&2; cat "$home/service.out" >&2; exit 1; }
  read -r base_threads < <(awk '/^Threads:/ { print $2 }' "/proc/$service_pid/status")
  read -r base_rss < <(awk '/^VmRSS:/ { print $2 }' "/proc/$service_pid/status")

  sample "$service_pid" "$home/peak" &
  sampler_pid=$!
  echo "== $transport (port $port; idle service: $base_threads threads, $((base_rss / 1024)) MiB resident)"
  "$client" "$port" "$home/state/api.token" "$cert" "$requests" "$concurrency" "$held" || echo "(the client saw wrong replies)"
  sleep 0.2
  read -r peak_threads peak_rss <"$home/peak"
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=
  echo "peak threads         $peak_threads"
  echo "peak resident MiB    $((peak_rss / 1024))"
  kill "$service_pid"
  wait "$service_pid" || true
  service_pid=
done
echo "load after: $(uptime)"
