#!/usr/bin/env bash
# Restore of archives against GNU tar on the same archive, in one run:
#
#   restore_bench restore ARCHIVE OUT   vs   zstd -d -c ARCHIVE | tar -xf - -C OUT
#
# and the throughput of verify_snapshot on the same archive (with zstd -d -c ARCHIVE > /dev/null,
# the decompression alone, for reference).
#
# The data sets are those of bench/archive_bench.sh: "large" (about 2 GiB in 16 files of 128 MiB,
# half text-like, half random) and "small" (200,000 files of 1 to 16 KiB in 400 folders). Each is
# archived once with create_archive (zstd level 3). Each pair then runs RUNS times in turns, after
# one unmeasured warm-up of each; the target folder is emptied before every run, outside the timing.
# The script prints the median wall times and their ratio (ours / pipeline; below 1 means we are
# faster), and the median verify time with its throughput in MiB/s of file data.
#
#   bench/restore_bench.sh [BUILD_DIR]
#
# Environment: DATA_DIR (default /tmp/vardok-bench-data, shared with archive_bench.sh; generated
# when missing), WORK_DIR (default /dev/shm/vardok-restore-bench: archives and restore targets, in
# memory so that the disk does not decide the result), RUNS (default 5), SETS (default "large small").
# WORK_DIR needs about 7 GiB with the defaults.
set -euo pipefail

build_dir=${1:-build}
bench="$build_dir/restore_bench"
data_dir=${DATA_DIR:-/tmp/vardok-bench-data}
work_dir=${WORK_DIR:-/dev/shm/vardok-restore-bench}
runs=${RUNS:-5}
sets=${SETS:-large small}

if [[ ! -x $bench ]]; then
  echo "restore_bench not found in $build_dir (build it: cmake --build $build_dir --target restore_bench)" >&2
  exit 1
fi
for program in tar zstd; do
  command -v "$program" >/dev/null || { echo "$program is missing" >&2; exit 1; }
done

mkdir -p "$data_dir" "$work_dir"
for set in $sets; do
  if [[ ! -d $data_dir/$set ]]; then
    echo "generating the $set data set in $data_dir/$set"
    "$bench" generate "$set" "$data_dir/$set.tmp"
    mv "$data_dir/$set.tmp" "$data_dir/$set"
  fi
  if [[ ! -f $work_dir/$set.tar.zst ]]; then
    echo "archiving $set"
    "$bench" archive "$data_dir/$set" "$work_dir/$set.tar.zst.partial" >/dev/null
    mv "$work_dir/$set.tar.zst.partial" "$work_dir/$set.tar.zst"
  fi
done

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

fresh_target() {
  rm -rf "$work_dir/out"
  mkdir "$work_dir/out"
}

ours() {
  fresh_target
  local start end
  start=$(now)
  "$bench" restore "$work_dir/$1.tar.zst" "$work_dir/out" >/dev/null
  end=$(now)
  elapsed "$start" "$end"
  echo
}

theirs() {
  fresh_target
  local start end
  start=$(now)
  zstd -q -d -c "$work_dir/$1.tar.zst" | tar -xf - -C "$work_dir/out"
  end=$(now)
  elapsed "$start" "$end"
  echo
}

verify() {
  local start end
  start=$(now)
  "$bench" verify "$work_dir/$1.tar.zst" >/dev/null
  end=$(now)
  elapsed "$start" "$end"
  echo
}

decompress() {
  local start end
  start=$(now)
  zstd -q -d -c "$work_dir/$1.tar.zst" >/dev/null
  end=$(now)
  elapsed "$start" "$end"
  echo
}

printf "%-6s %10s %10s %7s   %10s %10s %10s\n" "set" "restore_s" "pipe_s" "ratio" "verify_s" "verify_MiB/s" "zstd_-d_s"
for set in $sets; do
  ours "$set" >/dev/null
  theirs "$set" >/dev/null
  our_times=() their_times=() verify_times=() zstd_times=()
  for ((i = 0; i < runs; i++)); do
    our_times+=("$(ours "$set")")
    their_times+=("$(theirs "$set")")
  done
  rm -rf "$work_dir/out"
  for ((i = 0; i < runs; i++)); do
    verify_times+=("$(verify "$set")")
    zstd_times+=("$(decompress "$set")")
  done
  our_median=$(printf "%s\n" "${our_times[@]}" | median)
  their_median=$(printf "%s\n" "${their_times[@]}" | median)
  verify_median=$(printf "%s\n" "${verify_times[@]}" | median)
  zstd_median=$(printf "%s\n" "${zstd_times[@]}" | median)
  report=$("$bench" verify "$work_dir/$set.tar.zst")
  data_bytes=${report#*bytes=}
  data_bytes=${data_bytes%% *}
  ratio=$(awk -v a="$our_median" -v b="$their_median" 'BEGIN { printf "%.2f", a / b }')
  rate=$(awk -v b="$data_bytes" -v s="$verify_median" 'BEGIN { printf "%.0f", b / 1048576 / s }')
  printf "%-6s %10s %10s %7s   %10s %12s %10s\n" "$set" "$our_median" "$their_median" "$ratio" "$verify_median" \
    "$rate" "$zstd_median"
done
