# Shared start of the script tests, sourced with the build directory as its argument: sets
# build and bin, makes a fresh work directory (removed at exit) the current one, and gives
# fail (records a failure) and finish (reports and exits 1 when anything failed).
build=$(cd "$1" && pwd)
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# finish message: the summary line when everything passed
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
  echo "$1"
}

# hex [od options] file: the bytes as one run of lower-case hex digits
hex() { od -An -v -tx1 "$@" | tr -d ' \n'; }
