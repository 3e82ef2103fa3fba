#!/usr/bin/env bash
# vell's command line: help texts, the version line, and usage errors (exit status, the exact
# message, the usage-summary line, silence under --totally-silent, no file touched).
# Called with the build directory and the source directory.
set -u
build=$1
vell=$(cd "$build" && pwd)/bin/vell
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=$work/inputs
mkdir -p "$inputs"

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs vell with the given arguments in an empty directory; sets out, err, status and made
# (the names of files that appeared).
run() {
  local dir=$work/run
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && "$vell" "$@" >"$work/out" 2>"$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  made=$(ls -A "$dir")
}

summary='Type "vell" for a usage summary or "vell --help" for all options'

# --- version and help texts -------------------------------------------------------------------
run -v
[ "$status" = 0 ] && [ "$out" = "vell 1.2.1" ] && [ -z "$err" ] || fail "-v: status $status, out '$out'"
run --version -h -H
[ "$out" = "vell 1.2.1" ] || fail "version must win over help and explain"
run -H -h
[ "$status" = 0 ] || fail "-H -h: status $status"
grep -q '^  The input file(s) may be a PCM WAVE file, AIFF (or uncompressed AIFF-C)$' <<<"$out" ||
  fail "-H -h did not print the explanation"
grep -q '^general options:$' <<<"$out" || fail "explanation lacks its sections"

run
[ "$status" = 0 ] || fail "no arguments: status $status"
grep -q "^This is the short help; for all options use 'vell --help'; for even more$" <<<"$out" ||
  fail "no arguments: short help missing"
grep -q '^vell - Command-line VELL encoder/decoder version 1.2.1$' <<<"$out" || fail "short help: no header"
[ "$(head -c 79 <<<"$out")" = "$(printf '=%.0s' $(seq 79))" ] || fail "help header does not open with its rule"
run -s
grep -q '^To decode:$' <<<"$out" || fail "-s: short help missing"
run --totally-silent
[ "$status" = 0 ] && [ -z "$out$err" ] || fail "--totally-silent without files printed something"

run --help
[ "$status" = 0 ] && [ -z "$err" ] || fail "--help: status $status, stderr '$err'"
long_help=$out
for expected in \
  '  -T, --tag=FIELD=VALUE        Add a VELL tag; may appear multiple times' \
  '      --replay-gain            Calculate ReplayGain & store in VELL tags' \
  '  -l, --max-lpc-order=#              Max LPC order; 0 => only fixed predictors' \
  '  -r, --rice-partition-order=[#,]#   Set [min,]max residual partition order' \
  '  -0, --compression-level-0, --fast  Synonymous with -l 0 -b 1152 -r 3' \
  '  -8, --compression-level-8, --best  Synonymous with -l 12 -b 4096 -m -e -r 6' \
  'Analyzing: vell -a [<general-options>] [<analysis-options>] [VELLFILE [...]]' \
  '      --no-replay-gain'; do
  grep -qxF -- "$expected" <<<"$long_help" || fail "--help lacks: $expected"
done
for hidden in --ignore-chunk-sizes --channel-map --apply-replaygain-which-is-not-lossless \
  --no-cued-seekpoints --disable-constant-subframes --disable-fixed-subframes \
  --disable-verbatim-subframes --no-md5-sum --no-ignore-chunk-sizes -9 compression-level-9; do
  grep -qF -- "$hidden" <<<"$long_help" && fail "--help shows hidden option $hidden"
done
# Sections in order, each holding its options.
sections=$(grep -n ' options:$' <<<"$long_help" | cut -d: -f2 | tr '\n' '|')
[ "$sections" = "general options|analysis options|decoding options|encoding options|format options|negative options|" ] ||
  fail "--help sections: $sections"

run --explain
explanation=$out
grep -qxF '         [TYPE]|[MIME-TYPE]|[DESCRIPTION]|[WIDTHxHEIGHTxDEPTH[/COLORS]]|FILE' <<<"$explanation" ||
  fail "--explain lacks the picture specification"
grep -qxF "     With no -S options, vell defaults to '-S 10s'.  Use -S- for no SEEKTABLE." <<<"$explanation" ||
  fail "--explain lacks the seek point default"
grep -qxF '                                     -5 is the default setting' <<<"$explanation" ||
  fail "--explain lacks the -5 note"
grep -qF 'at least 5 bits' <<<"$explanation" || fail "--explain lacks the minimum precision"
grep -qxF '      --no-replay-gain' <<<"$explanation" && fail "--explain lists --no-replay-gain"
# -b comes before the compression levels in the explanation, after them in the long help.
b_line=$(grep -n '^  -b, --blocksize=#' <<<"$explanation" | cut -d: -f1)
level_line=$(grep -n '^  -0, --compression-level-0' <<<"$explanation" | cut -d: -f1)
[ -n "$b_line" ] && [ "$b_line" -lt "$level_line" ] || fail "--explain: -b not before the levels"

for text in "$long_help" "$explanation" "$(cd "$work" && "$vell")"; do
  wide=$(awk 'length($0) > 80' <<<"$text")
  [ -z "$wide" ] || fail "help line over 80 columns: $wide"
done

# --- usage errors ---------------------------------------------------------------------------
# Each row: the exact line on standard error, then the arguments (split at blanks).
long=$(printf 'x%.0s' $(seq 4998))
fits=$(printf 'x%.0s' $(seq 4997))
pictures=$(for i in $(seq 65); do printf -- '--picture=|-->||1x1x1|http://example.invalid/%s ' "$i"; done)
printf 'bytes\0inside' >"$inputs/nul.txt"
head -c 1048576 /dev/zero | tr '\0' a >"$inputs/big.txt"
head -c 1048575 /dev/zero | tr '\0' a >"$inputs/largest.txt"
printf 'value' >"$inputs/ok.txt"

while IFS='|' read -r expected args; do
  [ -z "$expected" ] && continue
  # shellcheck disable=SC2086
  set -- $args
  run "$@"
  [ "$status" = 1 ] || fail "[$args] status $status"
  [ "$err" = "$expected" ] || fail "[$args] stderr '$err', expected '$expected'"
  [ "$out" = "$summary" ] || fail "[$args] stdout '$out'"
  [ -z "$made" ] || fail "[$args] created: $made"
  run --totally-silent "$@"
  [ "$status" = 1 ] && [ -z "$out$err" ] || fail "[--totally-silent $args] status $status, output '$out$err'"
  [ -z "$made" ] || fail "[--totally-silent $args] created: $made"
done <<EOF
ERROR: compression level '9' is reserved|-9
ERROR: compression level '9' is reserved|--compression-level-9 x.wav
ERROR: invalid blocksize (-b) '15', must be >= 16 and <= 65535|-b 15
ERROR: invalid blocksize (-b) '65536', must be >= 16 and <= 65535|--blocksize=65536 x.wav
ERROR: invalid blocksize (-b) '2147483647', must be >= 16 and <= 65535|-b 4294968448
ERROR: invalid blocksize (-b) '-2147483648', must be >= 16 and <= 65535|-b -4294966144
ERROR: invalid LPC order (-l) '33', must be >= 0 and <= 32|-l 33
ERROR: invalid LPC order (-l) '-1', must be >= 0 and <= 32|--max-lpc-order=-1
ERROR: invalid LPC order (-l) '2147483647', must be >= 0 and <= 32|-l 4294967304
ERROR: invalid value '4' for qlp coeff precision (-q), must be 0 or between 5 and 15, inclusive|-q 4
ERROR: invalid value '16' for qlp coeff precision (-q), must be 0 or between 5 and 15, inclusive|-q 16
ERROR: invalid value '2147483647' for qlp coeff precision (-q), must be 0 or between 5 and 15, inclusive|-q 4294967301
ERROR: invalid value '16' for residual partition order (-r), must be between 0 and 15, inclusive|-r 16
ERROR: invalid value '2147483647' for residual partition order (-r), must be between 0 and 15, inclusive|-r 4294967299
ERROR: invalid value '16' for max residual partition order (-r), must be between 0 and 15, inclusive|-r 2,16
ERROR: invalid value '2147483647' for max residual partition order (-r), must be between 0 and 15, inclusive|-r 2,4294967299
ERROR: invalid value '16' for min residual partition order (-r), must be between 0 and 15, inclusive|-r 16,2
ERROR: argument to -P must be >= 0; for no padding use -P-|-P -1
ERROR: argument to -P must be >= 0; for no padding use -P-|--padding=-4294967295
ERROR: argument to -P is too large|-P 4294967296
ERROR: --input-size must be a number|--input-size=12x
ERROR: --input-size must be a number|--input-size=
ERROR: --input-size must be a number|--input-size=+5
ERROR: --input-size too large; this build of vell does not support filesizes over 2GB|--input-size=2147483648
ERROR: --input-size too large; this build of vell does not support filesizes over 2GB|--input-size=99999999999999999999999
ERROR: --input-size must be > 0|--input-size=-5
ERROR: --input-size must be > 0|--input-size=0
ERROR: only --channel-map=none currently supported|--channel-map=all
ERROR: argument to --endian must be "big" or "little"|--endian=bigger
ERROR: argument to --sign must be "signed" or "unsigned"|--sign=x
ERROR: bad specification string "1x" for --apply-replaygain-which-is-not-lossless|--apply-replaygain-which-is-not-lossless=1x
ERROR: bad specification string "n4" for --apply-replaygain-which-is-not-lossless|--apply-replaygain-which-is-not-lossless=n4
ERROR: bad specification string "3tn" for --apply-replaygain-which-is-not-lossless|--apply-replaygain-which-is-not-lossless=3tn
ERROR: bad specification string "inf" for --apply-replaygain-which-is-not-lossless|--apply-replaygain-which-is-not-lossless=inf
ERROR: bad specification string "nan" for --apply-replaygain-which-is-not-lossless|--apply-replaygain-which-is-not-lossless=nan
ERROR: (-T/--tag) field contains no '=' character|-T noequals
ERROR: (-T/--tag) field name contains invalid character|--tag=A~B=x
ERROR: (--tag-from-file) can't open file for tag value|--tag-from-file=A=$inputs/missing.txt
ERROR: (--tag-from-file) file for tag value is too large|--tag-from-file=A=$inputs/big.txt
ERROR: (--tag-from-file) file for tag value has embedded NULs|--tag-from-file=A=$inputs/nul.txt
ERROR: too many seekpoints requested|-S $long
ERROR: (--picture) error opening picture file|--picture=$inputs/missing.png
ERROR: too many --picture arguments, only 64 allowed|$pictures
ERROR: --cue only allowed for decoding|--cue=1.1 x.wav
ERROR: --skip is not allowed in test mode|-t --skip=10 x.vell
ERROR: --until is not allowed in test mode|-t --until=10 x.vell
ERROR: --cue is not allowed in test mode|-t --cue=1.1 x.vell
ERROR: analysis mode (-a/--analyze) and test mode (-t/--test) cannot be used together|-a -t x.vell
ERROR: --cue may not be combined with --skip or --until|-d --cue=1.1 --until=5 x.vell
ERROR: invalid number of channels '9', must be > 0 and <= 8|--channels=9 x.raw
ERROR: invalid number of channels '0', must be > 0 and <= 8|--channels=0 x.raw
ERROR: invalid number of channels '2147483647', must be > 0 and <= 8|--channels=4294967298 x.raw
ERROR: invalid bits per sample '12' (must be 8/16/24)|--bps=12 x.raw
ERROR: invalid bits per sample '2147483647' (must be 8/16/24)|--bps=4294967312 x.raw
ERROR: invalid sample rate '655351', must be > 0 and <= 655350|--sample-rate=655351 x.raw
ERROR: invalid sample rate '2147483647', must be > 0 and <= 655350|--sample-rate=4295011396 x.raw
ERROR: only one of --force-raw-format and --force-aiff-format allowed|--force-raw-format --force-aiff-format x.vell
ERROR: --endian only allowed with --force-raw-format|-d --endian=big x.vell
ERROR: --sign only allowed with --force-raw-format|-d --sign=signed x.vell
ERROR: --channels not allowed with --decode|-d --force-raw-format --channels=2 x.vell
ERROR: --bps not allowed with --decode|-t --bps=16 x.vell
ERROR: --sample-rate not allowed with --decode|-a --sample-rate=44100 x.vell
ERROR: --ignore-chunk-sizes only allowed for encoding|-d --ignore-chunk-sizes x.vell
ERROR: --ignore-chunk-sizes not allowed with --sector-align|--ignore-chunk-sizes --sector-align x.wav
ERROR: --ignore-chunk-sizes not allowed with --until|--ignore-chunk-sizes --until=5 x.wav
ERROR: --ignore-chunk-sizes not allowed with --cuesheet|--ignore-chunk-sizes --cuesheet=x.cue x.wav
ERROR: --sector-align only allowed for encoding|-d --sector-align x.vell
ERROR: --sector-align not allowed with --skip|--sector-align --skip=5 x.wav
ERROR: --sector-align not allowed with --until|--sector-align --until=5 x.wav
ERROR: --sector-align can only be done with stereo input|--sector-align --channels=1 x.raw
ERROR: --sector-align can only be done with 16-bit samples|--sector-align --bps=24 x.raw
ERROR: --sector-align can only be done with a sample rate of 44100|--sector-align --sample-rate=48000 x.raw
ERROR: --replay-gain not allowed with -c/--stdout|--replay-gain -c x.wav
ERROR: --replay-gain only allowed for encoding|--replay-gain -d x.vell
ERROR: --replay-gain can only be done with mono/stereo input|--replay-gain --channels=3 x.raw
ERROR: -o/--output-name cannot be used with multiple files|-o out.vell a.wav b.wav
ERROR: --output-prefix conflicts with -o/--output-name|-o out.vell --output-prefix=p/ a.wav
ERROR: --cuesheet cannot be used when encoding multiple files|--cuesheet=c.cue a.wav b.wav
ERROR: using --keep-foreign-metadata cannot be used with --ignore-chunk-sizes|--keep-foreign-metadata --ignore-chunk-sizes x.wav
ERROR: --keep-foreign-metadata is not allowed in test mode|-t --keep-foreign-metadata x.vell
ERROR: --keep-foreign-metadata is not allowed in analyis mode|-a --keep-foreign-metadata x.vell
ERROR: using --delete-input-file with --keep-foreign-metadata has been disabled until more testing has been done.|--keep-foreign-metadata --delete-input-file x.wav
EOF

# Every bad option is reported, not only the first; no file list is taken.
run -9 -b 1 -q 4 x.wav
[ "$status" = 1 ] || fail "several errors: status $status"
[ "$(wc -l <<<"$err")" = 3 ] || fail "several errors: expected three lines, got '$err'"
[ "$(grep -c '^Type "vell"' <<<"$out")" = 3 ] || fail "several errors: one summary line per error"

# The scanner's own diagnostics count as errors and obey --totally-silent. An abbreviation
# that fits several long-only options is ambiguous, not the first of them.
for args in "--bogus" "-b" "--blocksize" "-x" "--no-s" "--dis" "--no-de" "--b" "--help=x"; do
  run $args
  [ "$status" = 1 ] && [ -n "$err" ] || fail "[$args] status $status, stderr '$err'"
  run --totally-silent $args
  [ "$status" = 1 ] && [ -z "$out$err" ] || fail "[--totally-silent $args] status $status, output '$out$err'"
done

# Accepted values at the edges: with no file the short help follows, exit 0.
for args in "-q 0" "-q 5" "-q 15" "-b 16" "-b 65535" "-l 0" "-l 32" "-r 0" "-r 15" "-r 15,15" "-P 0" "-P-" \
  "-P 2147483647" "--input-size=2147483647" "--endian=" "--endian=lit" "--sign=u" "--channel-map=none" \
  "-S $fits" "-S - -S 10x" "--tag-from-file=A=$inputs/largest.txt" "--tag-from-file=A=$inputs/ok.txt" \
  "--apply-replaygain-which-is-not-lossless" "--apply-replaygain-which-is-not-lossless=3tLn2" \
  "--apply-replaygain-which-is-not-lossless=-1.5aln0" "-T =x" "--no-utf8-convert -T A=$(printf '\xc3\xa9')" \
  "--fa" "--no-sil" "--disable-f" "$(printf -- '-e %.0s' $(seq 63))"; do
  run $args
  [ "$status" = 0 ] && [ -z "$err" ] || fail "[${args:0:60}] status $status, stderr '$err'"
done

# 64 settings fill the list (the default level is the first); one more ends the program.
run $(printf -- '-e %.0s' $(seq 64))
[ "$status" = 1 ] && [ "$err" = "ERROR: too many compression settings" ] && [ -z "$out" ] ||
  fail "65th setting: status $status, stderr '$err', stdout '$out'"

# Verbosity follows the order of the options: the banner is printed at the default level only.
run -s --no-silent x.wav
grep -q 'Copyright' <<<"$err" || fail "-s --no-silent: no banner"
run --no-silent -s x.wav
grep -q 'Copyright' <<<"$err" && fail "--no-silent -s: banner printed"
[ -z "$made" ] || fail "x.wav run created: $made"

# A closed standard output is a failed run, not a silent success.
(cd "$work" && "$vell" --help >/dev/full 2>/dev/null)
[ $? = 1 ] || fail "--help into a full device did not fail"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all vell command-line checks passed"
