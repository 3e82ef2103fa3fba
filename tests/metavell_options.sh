#!/usr/bin/env bash
# metavell's command line: refused options and combinations, help and version output.
# Every refused run must exit 1, say why on the first line of standard error, print the short
# usage on standard error and leave the given files untouched.
set -u
source "$2/tests/support/script_test.sh" "$1"
metavell=$bin/metavell

printf 'not a stream, but it must survive\n' >a.vell
printf 'second file\n' >b.vell
cp a.vell a.orig
cp b.vell b.orig
touch -d '2001-02-03 04:05:06' a.vell b.vell
stamp_a=$(stat -c %Y a.vell)

# refused 'first line of stderr' args... (a wanted line ending in "..." is a prefix)
refused() {
  local want=$1
  shift
  "$metavell" "$@" >out.txt 2>err.txt
  local rc=$?
  local first
  first=$(head -n 1 err.txt)
  [ "$rc" -eq 1 ] || fail "$* exited $rc, not 1"
  if [ "${want%...}" != "$want" ]; then
    [ "${first#"${want%...}"}" != "$first" ] || fail "$*: first line was '$first', wanted '$want'"
  else
    [ "$first" = "$want" ] || fail "$*: first line was '$first', wanted '$want'"
  fi
  grep -q "^This is the short help; for full help use 'metavell --help'$" err.txt ||
    fail "$*: no short usage on stderr"
  [ -s out.txt ] && fail "$*: wrote to stdout"
  cmp -s a.vell a.orig || fail "$*: a.vell changed"
  cmp -s b.vell b.orig || fail "$*: b.vell changed"
  [ "$(stat -c %Y a.vell)" = "$stamp_a" ] || fail "$*: a.vell touched"
}

# Values out of range or malformed.
refused 'ERROR (--set-channels): value must be > 0 and <= 8' --set-channels=0 a.vell
refused 'ERROR (--set-channels): value must be > 0 and <= 8' --set-channels=9 a.vell
refused 'ERROR (--set-bps): value must be >= 4 and <= 32' --set-bps=3 a.vell
refused 'ERROR (--set-bps): value must be >= 4 and <= 32' --set-bps=33 a.vell
refused 'ERROR (--set-min-blocksize): value must be >= 16 and <= 65535' --set-min-blocksize=15 a.vell
refused 'ERROR (--set-max-blocksize): value must be >= 16 and <= 65535' --set-max-blocksize=65536 a.vell
refused 'ERROR (--set-max-blocksize): value must be >= 16 and <= 65535' --set-max-blocksize=99999999999999999999 a.vell
refused 'ERROR (--set-max-framesize): value must be a 24-bit unsigned integer' --set-max-framesize=16777216 a.vell
refused 'ERROR (--set-min-framesize): value must be a 24-bit unsigned integer' --set-min-framesize=-1 a.vell
refused 'ERROR (--set-sample-rate): invalid sample rate' --set-sample-rate=0 a.vell
refused 'ERROR (--set-sample-rate): invalid sample rate' --set-sample-rate=655351 a.vell
refused 'ERROR (--set-total-samples): value must be a 36-bit unsigned integer' --set-total-samples=68719476736 a.vell
# 2^64 + 5 would wrap to 5 if the digits were accumulated modulo 2^64.
refused 'ERROR (--set-total-samples): value must be a 36-bit unsigned integer' --set-total-samples=18446744073709551621 a.vell
refused 'ERROR (--set-total-samples): value must be a 36-bit unsigned integer' --set-total-samples= a.vell
refused 'ERROR (--set-md5sum): bad MD5 sum' --set-md5sum=0123456789abcdef0123456789abcde a.vell
refused 'ERROR (--set-md5sum): bad MD5 sum' --set-md5sum=0123456789abcdef0123456789abcdef0 a.vell
refused 'ERROR (--set-md5sum): bad MD5 sum' --set-md5sum=0123456789abcdefg123456789abcdef a.vell
refused 'ERROR (--show-tag): malformed vorbis comment field name "A=B",' --show-tag=A=B a.vell
refused 'ERROR (--remove-tag): malformed vorbis comment field name "T~",' --remove-tag=T~ a.vell
refused 'ERROR (--set-tag): malformed vorbis comment field "ARTIST",' --set-tag=ARTIST a.vell
refused 'ERROR (--set-tag-from-file): malformed vorbis comment field "NO-EQUALS",' --set-tag-from-file=NO-EQUALS a.vell
refused 'ERROR (--import-tags-from): missing filename' --import-tags-from= a.vell
refused 'ERROR (--export-tags-to): missing filename' --export-tags-to= a.vell
refused 'ERROR (--export-cuesheet-to): missing filename' --export-cuesheet-to= a.vell
refused 'ERROR (--export-picture-to): missing filename' --export-picture-to= a.vell
refused 'ERROR (--import-picture-from): missing specification' --import-picture-from= a.vell
refused 'ERROR (--import-cuesheet-from): may be specified only once' --import-cuesheet-from=x.cue --import-cuesheet-from=y.cue a.vell
refused 'ERROR (--add-seekpoint): malformed seekpoint specification "XX",' --add-seekpoint=XX a.vell
refused 'ERROR (--add-seekpoint): malformed seekpoint specification "1.5x",' --add-seekpoint=1.5x a.vell
refused 'ERROR (--add-seekpoint): malformed seekpoint specification "",' --add-seekpoint= a.vell
refused 'ERROR (--add-seekpoint): malformed seekpoint specification "5y",' --add-seekpoint=5y a.vell
refused 'ERROR (--add-padding): illegal length "16777216", length must be >= 0 and < 2^24' --add-padding=16777216 a.vell
refused 'ERROR (--add-padding): illegal length "-1", length must be >= 0 and < 2^24' --add-padding=-1 a.vell
refused 'ERROR: malformed block number specification "1,,2"' --list --block-number=1,,2 a.vell
refused 'ERROR: malformed block number specification "-1"' --list --block-number=-1 a.vell
refused 'ERROR: malformed block number specification "1a"' --list --block-number=1a a.vell
refused 'ERROR: malformed block number specification ""' --list --block-number= a.vell
refused 'ERROR: malformed block number specification ",3"' --list --block-number=,3 a.vell
# Block numbers are 32 bits wide; a larger one must not wrap to a small one.
refused 'ERROR: malformed block number specification "4294967296"' --list --block-number=4294967296 a.vell
refused 'ERROR (--block-type): malformed block type specification "APPLICATION:0X61626364"' --list --block-type=APPLICATION:0X61626364 a.vell
refused 'ERROR (--block-type): malformed block type specification "APPLICATION:abc"' --list --block-type=APPLICATION:abc a.vell
refused 'ERROR (--block-type): malformed block type specification "APPLICATION:0x6162636g"' --list --block-type=APPLICATION:0x6162636g a.vell
refused 'ERROR (--block-type): malformed block type specification "PADDING:abcd"' --list --block-type=PADDING:abcd a.vell
refused 'ERROR (--except-block-type): malformed block type specification "streaminfo"' --list --except-block-type=streaminfo a.vell
refused 'ERROR (--data-format): illegal data format "hex"' --list --data-format=hex a.vell
refused 'ERROR (--application-data-format): illegal application data format "binary"' --list --application-data-format=binary a.vell

# Combinations.
refused 'ERROR: you must specify at least one VELL file;'
refused 'ERROR: you must specify at least one VELL file;' --list
refused 'ERROR: you may only specify one major operation at a time' --list --remove a.vell
refused 'ERROR: you may not mix shorthand and major operations' --list --show-md5sum a.vell
refused "ERROR: you may only specify one VELL file when using '--import-cuesheet-from'" --import-cuesheet-from=x.cue a.vell b.vell
refused "ERROR: you may only specify one VELL file when using '--export-cuesheet-to'" --export-cuesheet-to=x.cue a.vell b.vell
refused "ERROR: you may only specify one VELL file when using '--export-picture-to'" --export-picture-to=x.png a.vell b.vell
refused "ERROR: you may only specify one VELL file when using '--import-tags-from=-'" --import-tags-from=- a.vell b.vell
# Standard input is read up by the first reader: it can be claimed by one import of one file only.
refused "ERROR: you may only specify one VELL file when using '--import-tags-from=-'" --import-tags-from=x.txt --import-tags-from=- a.vell b.vell
refused "ERROR: you may only specify '-' (stdin) for one import" --import-cuesheet-from=- --import-tags-from=- a.vell
refused "ERROR: you may only specify '-' (stdin) for one import" --import-tags-from=- --import-tags-from=- a.vell
# Each file's tags would overwrite the previous file's in the one named export file.
refused "ERROR: you may only specify one VELL file when using '--export-tags-to' with a file name" --export-tags-to=tags.txt a.vell b.vell
refused "ERROR: you may not specify both '--block-type' and '--except-block-type'" --list --block-type=PADDING --except-block-type=SEEKTABLE a.vell
# The parser's own diagnostics.
refused "$metavell: unrecognized option '--bogus'" --bogus a.vell
refused "$metavell: option '--set-bps' requires an argument" --set-bps
refused "$metavell: option '--remov' is ambiguous; possibilities:..." --remov a.vell
[ -e tags.txt ] && fail "a refused run created the export file"

# Several messages: every refused option is reported, then the combination checks, then one
# short usage.
"$metavell" --set-bps=2 --set-channels=0 --list --remove a.vell b.vell >out.txt 2>err.txt
[ $? -eq 1 ] || fail "several errors: exit status"
head -n 3 err.txt >first3.txt
printf '%s\n' 'ERROR (--set-bps): value must be >= 4 and <= 32' \
  'ERROR (--set-channels): value must be > 0 and <= 8' \
  'ERROR: you may only specify one major operation at a time' >want3.txt
cmp -s first3.txt want3.txt || fail "several errors: wrong messages: $(cat first3.txt)"
[ "$(grep -c '^This is the short help' err.txt)" = 1 ] || fail "several errors: short usage not once"

# An accepted STREAMINFO setter warns on stderr; a refused one does not.
"$metavell" --set-channels=2 >/dev/null 2>err.txt
grep -q '^WARNING: undocmented option --set-channels should be used with caution,$' err.txt ||
  fail "no setter warning"
"$metavell" --set-channels=9 >/dev/null 2>err.txt
grep -q WARNING err.txt && fail "warning for a refused value"

# Accepted values that stand at the limits, checked with a run that stops after parsing
# (--version), so that no file is read.
for args in --set-channels=8 --set-bps=4 --set-bps=32 --set-min-blocksize=16 \
  --set-max-framesize=16777215 --set-total-samples=68719476735 --set-sample-rate=655350 \
  --set-md5sum=0123456789ABCDEFabcdef0123456789 --add-padding=16777215 --add-padding=abc \
  --add-seekpoint=10s --add-seekpoint=X --add-seekpoint=100x --add-seekpoint=1.5s \
  --add-seekpoint=4410 --show-tag= --block-number=0,2 --block-number=4294967295 \
  --block-type=APPLICATION:abcd,APPLICATION:0x61626364,PADDING,PADDING \
  --data-format=binary --from-file=anything --set-tag==value --import-tags-from=-; do
  "$metavell" --version "$args" a.vell >out.txt 2>err.txt || fail "$args refused: $(head -n 1 err.txt)"
  grep -q '^ERROR' err.txt && fail "$args: $(head -n 1 err.txt)"
done

# --version: only the version line, even with operations; exit 0.
out=$("$metavell" --version --list a.vell 2>err.txt)
[ $? -eq 0 ] || fail "--version --list exit status"
[ "$out" = "metavell 1.2.1" ] || fail "--version printed '$out'"
[ -s err.txt ] && fail "--version wrote to stderr"
"$metavell" --version >/dev/null 2>&1 || fail "--version without a file"

# --help: the long usage on stdout, nothing on stderr, exit 0 without a file.
"$metavell" --help >help.txt 2>err.txt
[ $? -eq 0 ] || fail "--help exit status"
[ -s err.txt ] && fail "--help wrote to stderr"
rule='=============================================================================='
[ "$(sed -n 1p help.txt)" = "$rule" ] || fail "--help does not start with the rule"
[ "$(sed -n 2p help.txt)" = "metavell - Command-line VELL metadata editor version 1.2.1" ] ||
  fail "--help banner"
for line in 'Usage:' '  metavell [options] [operations] VELLfile [VELLfile ...]' \
  'Shorthand operations:' 'Major operations:' \
  '--show-md5sum         Show the MD5 signature from the STREAMINFO block.' \
  "--show-tag=NAME       Show all tags where the the field name matches 'NAME'." \
  '--import-tags-from=FILE Import tags from a file.  Use '"'-'"' for stdin.  Each line' \
  '--import-picture-from=FILENAME|SPECIFICATION  Import a picture and store it in a' \
  '         [TYPE]|[MIME-TYPE]|[DESCRIPTION]|[WIDTHxHEIGHTxDEPTH[/COLORS]]|FILE' \
  '              0: Other' '             20: Publisher/Studio logotype' \
  '--add-seekpoint={#|X|#x|#s}  Add seek points to a SEEKTABLE block' \
  '       X  : a placeholder point (always goes at the end of the SEEKTABLE)' \
  '--add-padding=length  Add a padding block of the given length (in bytes).' \
  '--version' '    Show the metavell version number.' \
  '                                hexadecimal equivalalent is 0x61626364' \
  '--sort-padding' '    single block.'; do
  grep -qxF -- "$line" help.txt || fail "--help lacks: $line"
done
[ "$(tail -n 1 help.txt)" = '    single block.' ] || fail "--help does not end with --sort-padding"
# Shorthand continuation lines are indented by 22 blanks, no line is wider than 80 columns.
awk 'length > 80 { exit 1 }' help.txt || fail "--help has a line wider than 80 columns"
for hidden in --append --data-format --from-file --set-md5sum --set-bps '--help'; do
  grep -q -- "^$hidden" help.txt && fail "--help describes $hidden"
done
# The short usage is the banner and the option summary, all on stderr.
"$metavell" >out.txt 2>err.txt
[ -s out.txt ] && fail "short usage on stdout"
sed -n '/^==*$/,$p' err.txt >short.txt
grep -qxF 'This is the short help; for full help use '"'metavell --help'" short.txt || fail "short usage"
grep -qxF -- '--dont-use-padding    By default metavell tries to use padding where possible' short.txt ||
  fail "short usage lacks the options"
grep -q 'Shorthand operations' short.txt && fail "short usage holds the long help"

cmp -s a.vell a.orig || fail "a.vell changed"
finish "all passed"
