#!/usr/bin/env bash
# Whole job runs of the program (`vardok run`, one process from lock to history line) against the
# tools an administrator would otherwise script, on the same generated data sets in one run:
#
#   archive job  vardok run of a zstd job (level 3)        vs  tar -cf - DIR | zstd -3 -T8
#   dedup job    vardok run of a deduplicating job, first   vs  restic backup, borg create
#                backup and unchanged rerun                   (verify on: restic backup followed
#                                                             by restic check --read-data)
#
# Each vardok job runs twice per step: "verify off" is the backup alone (what the peers do) and
# "verify on" is the job as the settings have it by default (the new backup read back and checked),
# reported beside "verify off" with the ratio of the two (the price of verification).
# The rest of a run (lock, listing, retention, state and history files, log) is in both. Prints,
# per data set, the median wall time of each tool and step, the ratios of ours to each peer's
# (below 1: ours is faster; taken run by run, then their median), the output sizes and the peak
# memory of each process.
#
#   bench/run_peers.sh [--runs N] [--sets "large small"] [--large-mib N] [--small-files N]
#                      [--work DIR] [--build DIR]
#
# Settings, as close to "zstd level 3, no encryption" as each tool allows:
#   vardok   low_priority off, compression zstd level 3, no encryption, metadata change detection,
#            keep 100 (nothing expires), space check on. Archives compress on min(cores, 8) zstd
#            workers; the deduplicating backup and every verification use min(cores, 8) workers.
#   tar      GNU tar piped into zstd -3 -T8 (the same level and worker count as our archives).
#   restic   restic from Debian, repository version 2, --compression auto; encryption cannot be
#            turned off. Its own defaults otherwise (all cores).
#   borg     borg from Debian, --encryption=none, --compression zstd,3.
# Every output, repository, cache and state folder is made afresh for each run, and `sync` runs
# before each timed step so that no tool pays for the writes of the one before. Source data is read
# from the page cache by all of them.
#
# restic, borgbackup and time are installed here when missing (never by CI or scripts/setup).
set -euo pipefail

work=${TMPDIR:-/tmp}/vardok-run-bench
usage_name=$0
# shellcheck source=bench/peers_common.sh
source "$(dirname "$0")/peers_common.sh"

# --- the peers ----------------------------------------------------------------------------------
install_missing restic borgbackup time zstd

# --- our side -----------------------------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARDOK_TESTS=OFF -DVARDOK_BENCH=ON >/dev/null
cmake --build "$build" --target vardok dedup_tool >/dev/null
vardok=$build/vardok
tool=$build/dedup_tool

mkdir -p "$work"
results=$work/results.tsv
: >"$results"
export RESTIC_PASSWORD=vardok-bench
export BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes BORG_RELOCATED_REPO_ACCESS_IS_OK=yes
export VARDOK_HOME=$work/home VARDOK_LANG=en
unset ProgramData

# The settings: four jobs over one data set, each with its own destination.
write_settings() {
  local data=$1
  mkdir -p "$VARDOK_HOME"
  {
    echo "[general]"
    echo "low_priority = false"
    for job in archive archive-verify dedup dedup-verify; do
      echo
      echo "[[job]]"
      echo "name = \"$job\""
      echo "sources = ['$data']"
      echo "destination = '$work/out'"
      echo "keep = 100"
      echo "level = 3"
      echo "compression = \"zstd\""
      [[ $job == dedup* ]] && echo 'mode = "dedup"'
      [[ $job == *-verify ]] && echo "verify = true" || echo "verify = false"
    done
  } >"$VARDOK_HOME/vardok.toml"
}

# Backup names carry whole seconds: each run of a job starts in a later second than its last.
next_second() {
  local start
  start=$(date +%s)
  while [[ $(date +%s) == "$start" ]]; do sleep 0.05; done
}

backup() {
  local set=$1 tool=$2 step=$3 run=$4 n=$5
  local data=$work/data/$set
  case $tool in
    archive|archive-verify|dedup|dedup-verify)
      [[ $tool == archive* && $step == unchanged ]] && return
      next_second
      timed "$set" "vardok-$tool" "$step" "$run" "$work/out/$tool" "$vardok" run "$tool" ;;
    tar)
      [[ $step == unchanged ]] && return
      mkdir -p "$work/out/tar"
      timed "$set" tar "$step" "$run" "$work/out/tar/data.tar.zst" \
        sh -c 'tar -cf - -C "$1" "$2" | zstd -q -3 -T8 -o "$3" -f' sh "$work/data" "$set" "$work/out/tar/data.tar.zst" ;;
    restic) timed "$set" restic "$step" "$run" "$work/out/restic" env RESTIC_CACHE_DIR="$work/cache-restic" \
              restic -q -r "$work/out/restic" --compression auto backup "$data"
            timed "$set" restic-check "$step" "$run" - env RESTIC_CACHE_DIR="$work/cache-restic" \
              restic -q -r "$work/out/restic" check --read-data ;;
    borg) timed "$set" borg "$step" "$run" "$work/out/borg" env BORG_BASE_DIR="$work/cache-borg" \
              borg create --compression zstd,3 "$work/out/borg::s$n" "$data" ;;
  esac
}

tools=(archive archive-verify tar dedup dedup-verify restic borg)
for set in $sets; do
  for run in $(seq 1 "$runs"); do
    echo "== $set, run $run of $runs; $(uptime | sed 's/.*load average/load average/')"
    rm -rf "$work/data/$set" "$work/out" "$work/home" "$work/cache-restic" "$work/cache-borg"
    case $set in
      large) "$tool" gen "$work/data/$set" --kind large --mib "$large_mib" --seed "$run" ;;
      small) "$tool" gen "$work/data/$set" --kind small --files "$small_files" --seed "$run" ;;
      *) echo "unknown data set $set" >&2; exit 2 ;;
    esac
    write_settings "$work/data/$set"
    mkdir -p "$work/out"
    RESTIC_CACHE_DIR="$work/cache-restic" restic -q -r "$work/out/restic" init --repository-version 2 >/dev/null
    BORG_BASE_DIR="$work/cache-borg" borg init --encryption=none "$work/out/borg"
    # One unmeasured pass over the data, so that every tool reads it from the page cache.
    tar -cf - -C "$work/data" "$set" >/dev/null
    for t in "${tools[@]}"; do backup "$set" "$t" first "$run" 1; done
    for t in "${tools[@]}"; do backup "$set" "$t" unchanged "$run" 2; done
    if grep -q '"status":"failed"' "$VARDOK_HOME/state/history.jsonl"; then
      echo "a vardok run failed:" >&2
      grep '"status":"failed"' "$VARDOK_HOME/state/history.jsonl" >&2
      exit 1
    fi
  done
done

# --- the table ----------------------------------------------------------------------------------
machine_header
echo "restic $(restic version | cut -d' ' -f2), $(borg --version), $(zstd --version | head -1)"
for set in $sets; do
  case $set in
    large) echo; echo "Data set large: about $large_mib MiB in files of 8-64 MiB (2/5 text, 2/5 random, 1/5 copies)" ;;
    small) echo; echo "Data set small: $small_files text files of 1-16 KiB, 100 per folder" ;;
  esac
  awk -F'\t' -v set="$set" '
    function median(key,   n, i, j, t, v) {
      n = split(values[key], v, " ")
      if (n == 0) return -1
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function add(key, value) { values[key] = values[key] " " value }
    $1 == set {
      add($2 SUBSEP $3 SUBSEP "s", $5); add($2 SUBSEP $3 SUBSEP "m", $6)
      if ($7 != "-") add($2 SUBSEP $3 SUBSEP "b", $7)
      seconds[$2 SUBSEP $3 SUBSEP $4] = $5; runs[$4] = 1
    }
    # restic backup followed by its check of all the data: the peer of a run with verification.
    function add_restic_checked(   k, part, key) {
      for (k in seconds) {
        split(k, part, SUBSEP)
        if (part[1] == "restic-check") {
          key = "restic" SUBSEP part[2] SUBSEP part[3]
          if (key in seconds) {
            seconds["restic+check" SUBSEP part[2] SUBSEP part[3]] = seconds[key] + seconds[k]
            add("restic+check" SUBSEP part[2] SUBSEP "s", seconds[key] + seconds[k])
          }
        }
      }
      for (k in values) {
        split(k, part, SUBSEP)
        if (part[1] == "restic" && part[3] != "s") values["restic+check" SUBSEP part[2] SUBSEP part[3]] = values[k]
      }
    }
    function row(label, ours, peer, step,   r, key) {
      key = "ratio" SUBSEP ours SUBSEP peer SUBSEP step
      for (r in runs)
        if ((ours SUBSEP step SUBSEP r) in seconds && (peer SUBSEP step SUBSEP r) in seconds)
          add(key, seconds[ours SUBSEP step SUBSEP r] / seconds[peer SUBSEP step SUBSEP r])
      printf "  %-34s %-10s %8.2f s %8.2f s %7.2f %10.1f MiB %10.1f MiB %8.0f MiB %8.0f MiB\n", label, step,
             median(ours SUBSEP step SUBSEP "s"), median(peer SUBSEP step SUBSEP "s"), median(key),
             median(ours SUBSEP step SUBSEP "b") / 1048576, median(peer SUBSEP step SUBSEP "b") / 1048576,
             median(ours SUBSEP step SUBSEP "m") / 1024, median(peer SUBSEP step SUBSEP "m") / 1024
    }
    END {
      add_restic_checked()
      printf "  %-34s %-10s %10s %10s %7s %14s %14s %12s %12s\n", "ours vs peer", "step", "ours", "peer",
             "ratio", "ours size", "peer size", "ours peak", "peer peak"
      row("archive, verify off / tar|zstd", "vardok-archive", "tar", "first")
      row("archive, verify on / tar|zstd", "vardok-archive-verify", "tar", "first")
      row("archive, verify on / verify off", "vardok-archive-verify", "vardok-archive", "first")
      for (s = 1; s <= 2; s++) {
        step = s == 1 ? "first" : "unchanged"
        row("dedup, verify off / restic", "vardok-dedup", "restic", step)
        row("dedup, verify on / restic+check", "vardok-dedup-verify", "restic+check", step)
        row("dedup, verify off / borg", "vardok-dedup", "borg", step)
        row("dedup, verify on / borg", "vardok-dedup-verify", "borg", step)
        row("dedup, verify on / verify off", "vardok-dedup-verify", "vardok-dedup", step)
      }
    }' "$results"
done
echo
echo "Raw results: $results"
