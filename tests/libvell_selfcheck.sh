#!/usr/bin/env bash
# Runs the library self-check in a fresh working directory: it must print "PASSED!", exit 0 and
# leave no test stream behind. A read-only file stays writable for root, so under root the
# program runs as an unprivileged user in a directory that user owns.
# Usage: libvell_selfcheck.sh BUILD_DIR SOURCE_DIR
set -u

build_dir=$1
program="$build_dir/bin/libvell_selfcheck"
if [ ! -x "$program" ]; then
  echo "libvell_selfcheck not built: $program" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"
run_dir="$work/run"
mkdir "$run_dir"

if [ "$(id -u)" -eq 0 ]; then
  unprivileged=65534
  chown "$unprivileged:$unprivileged" "$run_dir"
  # The build tree may not be readable by that user; a copy in its own directory always is.
  cp "$program" "$run_dir/libvell_selfcheck"
  chown "$unprivileged:$unprivileged" "$run_dir/libvell_selfcheck"
  (cd "$run_dir" && setpriv --reuid="$unprivileged" --regid="$unprivileged" --clear-groups \
    ./libvell_selfcheck) >"$out" 2>&1
  status=$?
  rm -f "$run_dir/libvell_selfcheck"
else
  (cd "$run_dir" && "$program") >"$out" 2>&1
  status=$?
fi

fail() {
  echo "FAIL: $1" >&2
  tail -n 40 "$out" >&2
  exit 1
}

[ "$status" -eq 0 ] || fail "exit status $status"
grep -q '^PASSED!$' "$out" || fail "no PASSED! line"
if grep -q '^FAILED\|^ERROR' "$out"; then fail "a case reported a failure"; fi
[ ! -e "$run_dir/metadata.vell" ] || fail "metadata.vell left behind"
leftover=$(ls -A "$run_dir")
[ -z "$leftover" ] || fail "files left behind: $leftover"
echo "libvell_selfcheck: $(grep -c '^PASSED!$' "$out") groups passed"
