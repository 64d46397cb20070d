#!/usr/bin/env bash
# create_archive against the GNU tar pipelines on the same data, in one run:
#
#   zstd level 3, 8 workers:  archive_bench create zstd   vs  tar -cf - DIR | zstd -3 -T8
#   uncompressed:             archive_bench create none   vs  tar -cf - DIR
#   gzip level 6:             archive_bench create gzip   vs  tar -czf - DIR
#
# on two generated data sets: "large" (about 2 GiB in 16 files of 128 MiB, half text-like, half
# random) and "small" (200,000 files of 1 to 16 KiB in 400 folders, half text-like, half random).
# Each pair runs RUNS times in turns (after one unmeasured warm-up of each, so that both read from
# the page cache); the script prints the median wall times, their ratio (ours / pipeline; below 1
# means we are faster), our median peak resident memory and the median processor seconds of our
# calling thread (main_s: the serial part, which bounds our wall time on an idle machine).
#
#   bench/archive_bench.sh [BUILD_DIR]
#
# Environment: DATA_DIR (default /tmp/vardok-bench-data; generated when missing), OUT_DIR (default
# /dev/shm/vardok-bench-out, so that the disk does not decide the result), RUNS (default 5),
# SETS (default "large small"), CODECS (default "zstd none gzip"), OURS_OPTIONS (options of
# `archive_bench create` for our side, for example "--one-thread"; default none).
# The machine needs 15 GiB or so free in OUT_DIR's and DATA_DIR's file systems with the defaults:
# about 4 GiB of data and the outputs of one pair at a time.
set -euo pipefail

build_dir=${1:-build}
bench="$build_dir/archive_bench"
data_dir=${DATA_DIR:-/tmp/vardok-bench-data}
out_dir=${OUT_DIR:-/dev/shm/vardok-bench-out}
runs=${RUNS:-5}
sets=${SETS:-large small}
codecs=${CODECS:-zstd none gzip}
read -r -a ours_options <<<"${OURS_OPTIONS:-}"

if [[ ! -x $bench ]]; then
  echo "archive_bench not found in $build_dir (build it: cmake --build $build_dir --target archive_bench)" >&2
  exit 1
fi
for program in tar zstd gzip; do
  command -v "$program" >/dev/null || { echo "$program is missing" >&2; exit 1; }
done

mkdir -p "$data_dir" "$out_dir"
for set in $sets; do
  if [[ ! -d $data_dir/$set ]]; then
    echo "generating the $set data set in $data_dir/$set"
    "$bench" generate "$set" "$data_dir/$set.tmp"
    mv "$data_dir/$set.tmp" "$data_dir/$set"
  fi
done

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Our run: prints "seconds peak_kib main_seconds".
ours() {
  local codec=$1 set=$2 out="$out_dir/ours"
  rm -f "$out"
  local start end report
  start=$(now)
  report=$("$bench" create "$codec" "$data_dir/$set" "$out" "${ours_options[@]}")
  end=$(now)
  local peak=${report#*peak_rss_kib=} main=${report#*main_cpu_s=}
  echo "$(elapsed "$start" "$end") ${peak%% *} ${main%% *}"
}

# The pipeline's run: prints seconds.
theirs() {
  local codec=$1 set=$2 out="$out_dir/theirs"
  rm -f "$out"
  local start end
  start=$(now)
  case $codec in
    zstd) tar -cf - -C "$data_dir" "$set" | zstd -q -3 -T8 >"$out" ;;
    none) tar -cf - -C "$data_dir" "$set" >"$out" ;;
    gzip) tar -czf - -C "$data_dir" "$set" >"$out" ;;
  esac
  end=$(now)
  elapsed "$start" "$end"
  echo
}

pipeline_text() {
  case $1 in
    zstd) echo "tar -cf - | zstd -3 -T8" ;;
    none) echo "tar -cf -" ;;
    gzip) echo "tar -czf -" ;;
  esac
}

printf "%-6s %-5s %10s %10s %7s %10s %8s  %s\n" "set" "codec" "ours_s" "pipe_s" "ratio" "peak_MiB" "main_s" "pipeline"
for set in $sets; do
  for codec in $codecs; do
    ours "$codec" "$set" >/dev/null
    theirs "$codec" "$set" >/dev/null
    our_times=() their_times=() peaks=() mains=()
    for ((i = 0; i < runs; i++)); do
      read -r t p m < <(ours "$codec" "$set")
      our_times+=("$t")
      peaks+=("$p")
      mains+=("$m")
      their_times+=("$(theirs "$codec" "$set")")
    done
    our_median=$(printf "%s\n" "${our_times[@]}" | median)
    their_median=$(printf "%s\n" "${their_times[@]}" | median)
    peak_median=$(printf "%s\n" "${peaks[@]}" | median)
    main_median=$(printf "%s\n" "${mains[@]}" | median)
    ratio=$(awk -v a="$our_median" -v b="$their_median" 'BEGIN { printf "%.2f", a / b }')
    printf "%-6s %-5s %10s %10s %7s %10.0f %8s  %s\n" "$set" "$codec" "$our_median" "$their_median" "$ratio" \
      "$(awk -v k="$peak_median" 'BEGIN { print k / 1024 }')" "$main_median" "$(pipeline_text "$codec")"
    rm -f "$out_dir/ours" "$out_dir/theirs"
  done
done
