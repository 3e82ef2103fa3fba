#!/usr/bin/env bash
# Times vell against the peer lossless tool WavPack on the same music-like sample, in one run:
# vell -5 and -8 against `wavpack -q -y` (its default mode), and vell -d (MD5 checked, WAVE to a
# file) against `wvunpack -q -y`. Prints each time (the median of the repetitions), the speed
# ratios (peer time / vell time: above 1 means vell is faster), the size ratios (vell / peer)
# and the machine's load average. Not part of the tests.
#
# usage: bench/peer_compare.sh [BUILD_DIR [SECONDS [REPETITIONS]]]
#   BUILD_DIR    a built tree (default build)
#   SECONDS      length of the sample (default 300)
#   REPETITIONS  runs of each command (default 5)
set -euo pipefail

build=${1:-build}
seconds=${2:-300}
repetitions=${3:-5}

vell="$build/bin/vell"
demo="$build/bin/vell_demo"
for program in "$vell" "$demo"; do
  if [[ ! -x $program ]]; then
    echo "ERROR: $program not found; build the tree first (or give its folder)" >&2
    exit 2
  fi
done
if ! command -v wavpack >/dev/null || ! command -v wvunpack >/dev/null; then
  echo "ERROR: wavpack and wvunpack are needed for the comparison; install them with" >&2
  echo "  apt-get install wavpack" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$demo" --write-wave "$work/sample.wav" "$seconds" >/dev/null

# The median wall time, in seconds, of running the command REPETITIONS times (after one warm-up).
median_time() {
  "$@" >/dev/null 2>&1
  local times=() start end
  for ((i = 0; i < repetitions; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {
    if (NR % 2) printf "%.3f\n", a[(NR + 1) / 2]; else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

size_of() { stat -c %s "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

t_v5=$(median_time "$vell" -s -f -5 -o "$work/v5.vell" "$work/sample.wav")
t_v8=$(median_time "$vell" -s -f -8 -o "$work/v8.vell" "$work/sample.wav")
t_wp=$(median_time wavpack -q -y "$work/sample.wav" -o "$work/peer.wv")
t_vd=$(median_time "$vell" -s -f -d -o "$work/vd.wav" "$work/v5.vell")
t_wd=$(median_time wvunpack -q -y "$work/peer.wv" -o "$work/wd.wav")

# Both decoders must give the sample back exactly.
cmp -s "$work/vd.wav" "$work/sample.wav" || { echo "ERROR: vell -d did not give the sample back" >&2; exit 1; }
cmp -s "$work/wd.wav" "$work/sample.wav" || { echo "ERROR: wvunpack did not give the sample back" >&2; exit 1; }

s_v5=$(size_of "$work/v5.vell")
s_v8=$(size_of "$work/v8.vell")
s_wp=$(size_of "$work/peer.wv")

echo "sample: $seconds s of 16-bit stereo music-like audio, $(size_of "$work/sample.wav") bytes; median of $repetitions runs"
printf '%-28s %8s s\n' "vell -5" "$t_v5" "vell -8" "$t_v8" "wavpack -q -y" "$t_wp" \
  "vell -d (WAVE to a file)" "$t_vd" "wvunpack -q -y" "$t_wd"
echo
printf '%-16s %-34s %s\n' "" "speed (peer time / vell time)" "size (vell / peer)"
printf '%-16s %-34s %s\n' "vell -5" "$(ratio "$t_wp" "$t_v5")x" "$(ratio "$s_v5" "$s_wp")x"
printf '%-16s %-34s %s\n' "vell -8" "$(ratio "$t_wp" "$t_v8")x" "$(ratio "$s_v8" "$s_wp")x"
printf '%-16s %-34s\n' "vell -d" "$(ratio "$t_wd" "$t_vd")x"
echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
