# The set-up the peer benchmarks share (sourced by bench/dedup_peers.sh and bench/run_peers.sh):
# their command line, the peers installed when missing, and the timed runs.
# The sourcing script sets `work` (its default work folder) and `usage_name` first.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
sets="large small"
large_mib=1024
small_files=50000
build=$root/build/bench-release

while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --large-mib) large_mib=$2; shift 2 ;;
    --small-files) small_files=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $usage_name [--runs N] [--sets \"large small\"] [--large-mib N] [--small-files N] [--work DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done

work=$(realpath -m "$work")

# Installs the Debian packages named that are missing (with sudo when not root).
install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "installing ${missing[*]}"
    local sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Runs a command after `sync`, timed; appends "set tool step run seconds kib bytes" to $results.
timed() {
  local set=$1 tool=$2 step=$3 run=$4 measure=$5; shift 5
  sync
  if ! /usr/bin/time -f "%e %M" -o "$work/time.out" "$@" >"$work/cmd.out" 2>&1; then
    echo "failed: $*" >&2
    cat "$work/cmd.out" >&2
    exit 1
  fi
  local bytes=-
  if [[ $measure != - ]]; then
    bytes=$(du -s --block-size=1 --apparent-size "$measure" | cut -f1)
  fi
  echo -e "$set\t$tool\t$step\t$run\t$(tr ' ' '\t' <"$work/time.out")\t$bytes" >>"$results"
}

# The first lines of a table: runs, machine and load.
machine_header() {
  echo
  echo "Median of $runs runs; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "Load when the table was made: $(uptime | sed 's/.*load average/load average/')"
}
