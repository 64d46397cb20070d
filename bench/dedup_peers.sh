#!/usr/bin/env bash
# The deduplicating backup against restic and borg, on the same generated data sets in one run:
# first backup, unchanged rerun, rerun after 1% of the files changed, restore of the newest
# snapshot, and verification that reads all the data back (ours: verify_snapshot of the newest
# snapshot; restic: check --read-data; borg: check --verify-data). Prints, per data set, the median
# wall times of all runs, the ratios of ours to each peer's (below 1: ours is faster), the stored
# bytes of each repository after each step, and the peak memory of each process; then restore and
# verification of ours on one thread, and the single-core ceilings of the costs every new byte
# goes through (chunker, SHA-256, zstd) and every verified byte (zstd decompression, SHA-256).
#
#   bench/dedup_peers.sh [--runs N] [--sets "large small"] [--large-mib N] [--small-files N]
#                        [--work DIR] [--build DIR]
#
# Ratios are ours over the peer's, per run, and their median.
#
# Settings, as close to "zstd level 3, no encryption" as each tool allows:
#   vardok   backup_to_repo (bench/dedup_tool): zstd level 3, no encryption, metadata change
#            detection; min(cores, 8) workers for backup, restore and verification, as the system
#            runs ("vardok 1 thread": restore and verification with --workers 1).
#            Verification reads the newest snapshot's chunks, a chunk once for each file that
#            uses it (the large set's copies are read again); the peers read each stored blob once.
#   restic   restic 0.14 from Debian, repository version 2, --compression auto (zstd at its default
#            speed, the level-3 equivalent); encryption cannot be turned off (AES-256-CTR with
#            Poly1305). Its own defaults otherwise: all cores (GOMAXPROCS), two file readers.
#            "restic 1 core" is the same with GOMAXPROCS=1, for the comparison per core.
#   borg     borg 1.2 from Debian, --encryption=none, --compression zstd,3, default chunker.
# Every repository, cache and restore target is made afresh for each run, and `sync` runs before
# each timed step so that no tool pays for the writes of the one before. Source data is read from
# the page cache by all of them.
#
# restic, borgbackup and time are installed here when missing (never by CI or scripts/setup).
set -euo pipefail

work=${TMPDIR:-/tmp}/vardok-dedup-bench
usage_name=$0
# shellcheck source=bench/peers_common.sh
source "$(dirname "$0")/peers_common.sh"

# --- the peers ----------------------------------------------------------------------------------
install_missing restic borgbackup time

# --- our side -----------------------------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARDOK_TESTS=OFF -DVARDOK_BENCH=ON >/dev/null
cmake --build "$build" --target dedup_tool >/dev/null
tool=$build/dedup_tool

mkdir -p "$work"
results=$work/results.tsv
: >"$results"
export RESTIC_PASSWORD=vardok-bench
export BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes BORG_RELOCATED_REPO_ACCESS_IS_OK=yes
tools=(vardok restic restic1 borg)
base_time=1710000000

backup() {
  local set=$1 tool=$2 step=$3 run=$4 n=$5
  local repo=$work/repo-$tool data=$work/data/$set
  case $tool in
    vardok) timed "$set" "$tool" "$step" "$run" "$repo" "$tool_bin" backup "$repo" "$data" --job bench \
              --level 3 --created $((base_time + n * 60)) ;;
    restic) timed "$set" "$tool" "$step" "$run" "$repo" env RESTIC_CACHE_DIR="$work/cache-$tool" \
              restic -q -r "$repo" --compression auto backup "$data" ;;
    restic1) timed "$set" "$tool" "$step" "$run" "$repo" env GOMAXPROCS=1 RESTIC_CACHE_DIR="$work/cache-$tool" \
              restic -q -r "$repo" --compression auto backup "$data" ;;
    borg) timed "$set" "$tool" "$step" "$run" "$repo" env BORG_BASE_DIR="$work/cache-$tool" \
              borg create --compression zstd,3 "$repo::s$n" "$data" ;;
  esac
}

restore() {
  local set=$1 tool=$2 run=$3
  local repo=$work/repo-$tool target=$work/restore-$tool
  rm -rf "$target"
  mkdir -p "$target"
  case $tool in
    vardok) timed "$set" "$tool" restore "$run" - "$tool_bin" restore "$repo" "$target" --job bench ;;
    restic) timed "$set" "$tool" restore "$run" - env RESTIC_CACHE_DIR="$work/cache-$tool" \
              restic -q -r "$repo" restore latest --target "$target" ;;
    restic1) timed "$set" "$tool" restore "$run" - env GOMAXPROCS=1 RESTIC_CACHE_DIR="$work/cache-$tool" \
              restic -q -r "$repo" restore latest --target "$target" ;;
    borg) (cd "$target" && timed "$set" "$tool" restore "$run" - env BORG_BASE_DIR="$work/cache-$tool" \
              borg extract "$repo::s3") ;;
  esac
}

verify() {
  local set=$1 tool=$2 run=$3
  local repo=$work/repo-$tool
  case $tool in
    vardok) timed "$set" "$tool" verify "$run" - "$tool_bin" verify "$repo" --job bench ;;
    restic) timed "$set" "$tool" verify "$run" - env RESTIC_CACHE_DIR="$work/cache-$tool" \
              restic -q -r "$repo" check --read-data ;;
    restic1) timed "$set" "$tool" verify "$run" - env GOMAXPROCS=1 RESTIC_CACHE_DIR="$work/cache-$tool" \
              restic -q -r "$repo" check --read-data ;;
    borg) timed "$set" "$tool" verify "$run" - env BORG_BASE_DIR="$work/cache-$tool" \
              borg check --verify-data "$repo" ;;
  esac
}

# Ours on one thread: restore and verification of the same snapshot.
one_thread() {
  local set=$1 run=$2
  local repo=$work/repo-vardok target=$work/restore-vardok1
  rm -rf "$target"
  mkdir -p "$target"
  timed "$set" vardok1 restore "$run" - "$tool_bin" restore "$repo" "$target" --job bench --workers 1
  timed "$set" vardok1 verify "$run" - "$tool_bin" verify "$repo" --job bench --workers 1
  rm -rf "$target"
}

tool_bin=$tool
for set in $sets; do
  for run in $(seq 1 "$runs"); do
    echo "== $set, run $run of $runs; $(uptime | sed 's/.*load average/load average/')"
    case $set in
      large) "$tool" gen "$work/data/$set" --kind large --mib "$large_mib" --seed "$run" ;;
      small) "$tool" gen "$work/data/$set" --kind small --files "$small_files" --seed "$run" ;;
      *) echo "unknown data set $set" >&2; exit 2 ;;
    esac
    for t in "${tools[@]}"; do
      rm -rf "$work/repo-$t" "$work/cache-$t"
      case $t in
        restic|restic1) RESTIC_CACHE_DIR="$work/cache-$t" restic -q -r "$work/repo-$t" init --repository-version 2 >/dev/null ;;
        borg) BORG_BASE_DIR="$work/cache-$t" borg init --encryption=none "$work/repo-$t" ;;
      esac
    done
    for t in "${tools[@]}"; do backup "$set" "$t" first "$run" 1; done
    for t in "${tools[@]}"; do backup "$set" "$t" unchanged "$run" 2; done
    "$tool" mutate "$work/data/$set" --percent 1 --seed "$run"
    for t in "${tools[@]}"; do backup "$set" "$t" changed "$run" 3; done
    for t in "${tools[@]}"; do restore "$set" "$t" "$run"; done
    for t in "${tools[@]}"; do verify "$set" "$t" "$run"; done
    one_thread "$set" "$run"
    if ! diff -rq "$work/data/$set" "$work/restore-vardok/0-$set" >/dev/null; then
      echo "the restored tree differs from the data" >&2
      exit 1
    fi
  done
done

# --- the table ----------------------------------------------------------------------------------
machine_header
echo "restic $(restic version | cut -d' ' -f2), $(borg --version)"
for set in $sets; do
  case $set in
    large) echo; echo "Data set large: about $large_mib MiB in files of 8-64 MiB (2/5 text, 2/5 random, 1/5 copies)" ;;
    small) echo; echo "Data set small: $small_files text files of 1-16 KiB, 100 per folder" ;;
  esac
  awk -F'\t' -v set="$set" '
    function median(key,   n, i, j, t, v) {
      n = split(values[key], v, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function add(key, value) { values[key] = values[key] " " value }
    $1 == set {
      add($2 SUBSEP $3 SUBSEP "s", $5); add($2 SUBSEP $3 SUBSEP "m", $6)
      if ($7 != "-") add($2 SUBSEP $3 SUBSEP "b", $7)
      seconds[$2 SUBSEP $3 SUBSEP $4] = $5; runs[$4] = 1
    }
    END {
      # Ratios are taken run by run (both sides on the same data, minutes apart), then their median.
      for (r in runs) for (k in seconds) {
        split(k, part, SUBSEP)
        if (part[1] == "vardok" && part[3] == r)
          for (p = 1; p <= 3; p++) {
            peer = p == 1 ? "restic" : p == 2 ? "restic1" : "borg"
            add("ratio" SUBSEP peer SUBSEP part[2], seconds[k] / seconds[peer SUBSEP part[2] SUBSEP r])
          }
      }
      split("first unchanged changed restore verify", steps, " ")
      split("first backup|unchanged rerun|1% changed rerun|restore|verify", labels, "|")
      printf "%-18s %9s %9s %9s %9s %9s %9s %9s %25s %25s\n", "", "vardok s", "restic s", "restic 1c", "borg s",
             "v/restic", "v/res 1c", "v/borg", "stored MiB v/restic/borg", "peak MiB v/restic/borg"
      for (k = 1; k <= 5; k++) {
        s = steps[k]
        stored = "-"
        if (s != "restore" && s != "verify")
          stored = sprintf("%.0f / %.0f / %.0f", median("vardok" SUBSEP s SUBSEP "b") / 1048576,
                           median("restic" SUBSEP s SUBSEP "b") / 1048576, median("borg" SUBSEP s SUBSEP "b") / 1048576)
        peak = sprintf("%.0f / %.0f / %.0f", median("vardok" SUBSEP s SUBSEP "m") / 1024,
                       median("restic" SUBSEP s SUBSEP "m") / 1024, median("borg" SUBSEP s SUBSEP "m") / 1024)
        printf "%-18s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %25s %25s\n", labels[k],
               median("vardok" SUBSEP s SUBSEP "s"), median("restic" SUBSEP s SUBSEP "s"),
               median("restic1" SUBSEP s SUBSEP "s"), median("borg" SUBSEP s SUBSEP "s"),
               median("ratio" SUBSEP "restic" SUBSEP s), median("ratio" SUBSEP "restic1" SUBSEP s),
               median("ratio" SUBSEP "borg" SUBSEP s), stored, peak
      }
      for (k = 4; k <= 5; k++) {
        s = steps[k]
        printf "%-18s %9.2f s one thread (%.2f of the workers\x27 time), peak %.0f MiB\n", labels[k] ", vardok",
               median("vardok1" SUBSEP s SUBSEP "s"), median("vardok1" SUBSEP s SUBSEP "s") / median("vardok" SUBSEP s SUBSEP "s"),
               median("vardok1" SUBSEP s SUBSEP "m") / 1024
      }
    }' "$results"
done

echo
echo "Single-core ceilings (bench/dedup_tool ceilings):"
"$tool" ceilings
echo
echo "Raw results: $results"
