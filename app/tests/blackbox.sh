#!/bin/bash
# Runs the built updater as a program: silent run without a recorder, a
# second copy while the first holds the single-instance name, and a run by
# a user without administrator rights. Needs root (it switches to nobody).
# Usage: blackbox.sh <kestrel-fwup> [<build whose descriptor is one byte short>]
set -u
exe="$1"
wrongsize="${2:-}"
skip=77

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root to switch users; skipped"
  exit $skip
fi
command -v setpriv >/dev/null || { echo "no setpriv; skipped"; exit $skip; }
command -v flock >/dev/null || { echo "no flock; skipped"; exit $skip; }
command -v unshare >/dev/null || { echo "no unshare; skipped"; exit $skip; }

# Root's lock files live in /run/kestrel-fwup, one set per machine: the runs
# get a /run of their own, so that they meet neither other tests nor a real
# updater.
if [ -z "${KFW_PRIVATE_RUN:-}" ]; then
  exec unshare -m --propagation private env KFW_PRIVATE_RUN=1 "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /run || { echo "cannot mount a private /run; skipped"; exit $skip; }

base=$(mktemp -d)
trap 'exec 9>&- 2>/dev/null; rm -rf "$base"' EXIT
chmod 0711 "$base"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Everything the program touches is kept inside $base: temporary folder,
# lock files and registry hives. No recorder: no virtual one, and the mount
# table of a test machine carries no recorder.
run_env() {
  env -i PATH="$PATH" LC_ALL=C TMPDIR="$1/tmp" XDG_RUNTIME_DIR="$1/run" KFW_REGISTRY_DIR="$1/reg" \
    KFW_TIME_SCALE=0 "${@:2}"
}

# 1. Silent run as root without a recorder.
root="$base/root"
mkdir -m 0700 "$root" "$root/tmp" "$root/run" "$root/reg"
run_env "$root" "$exe" -silent >"$base/out" 2>"$base/err"
rc=$?
[ $rc -eq 1 ] || fail "silent run without recorder: exit $rc, expected 1"
[ -s "$base/out" ] && fail "silent run printed on stdout: $(cat "$base/out")"
[ -s "$base/err" ] && fail "silent run printed on stderr: $(cat "$base/err")"
left=$(find "$root/tmp" -mindepth 1 ! -type d)
[ -z "$left" ] || fail "silent run left files in its temporary folder: $left"
left=$(find "$root/tmp" -mindepth 2 -type d)
[ -z "$left" ] || fail "silent run left folders in its temporary folder: $left"

# 2. A second copy while the single-instance name is held.
# Root's names are the machine's, whatever XDG_RUNTIME_DIR says.
lock=$(find /run/kestrel-fwup -name 'KESTREL-AUDIO-FWUPTOOL*' | head -n 1)
[ -n "$lock" ] || fail "the first run made no lock file below /run/kestrel-fwup"
[ -z "$(find "$root/run" -mindepth 1)" ] || fail "root's run used XDG_RUNTIME_DIR: $(find "$root/run")"
exec 9>>"$lock"
flock -n 9 || fail "cannot hold $lock"
before=$(find "$root/tmp" | sort)
run_env "$root" "$exe" -silent >"$base/out" 2>"$base/err"
rc=$?
[ $rc -eq 0 ] || fail "second copy: exit $rc, expected 0"
[ -s "$base/out" ] || [ -s "$base/err" ] && fail "second copy printed something: $(cat "$base/out" "$base/err")"
[ "$before" = "$(find "$root/tmp" | sort)" ] || fail "second copy touched the temporary folder"
run_env "$root" "$exe" >"$base/out" 2>"$base/err"
rc=$?
[ $rc -eq 0 ] || fail "second copy (wizard): exit $rc, expected 0"
exec 9>&-

# 3. A user without administrator rights: text 13001 in the language of the
# user's locale.
user="$base/nobody"
mkdir -m 0700 "$user" "$user/tmp" "$user/run" "$user/reg"
chown -R 65534:65534 "$user"
for case in "C.UTF-8|opened by a user without administrator authority" \
            "de_DE.UTF-8|von einem Benutzer ohne Administratorrechte"; do
  lang="${case%%|*}"
  expected="${case#*|}"
  env -i PATH="$PATH" LANG="$lang" TMPDIR="$user/tmp" XDG_RUNTIME_DIR="$user/run" \
    KFW_REGISTRY_DIR="$user/reg" KFW_TIME_SCALE=0 \
    setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    "$exe" -silent >"$base/out" 2>"$base/err"
  rc=$?
  [ $rc -eq 1 ] || fail "non-administrator ($lang): exit $rc, expected 1"
  grep -q "$expected" "$base/err" ||
    fail "non-administrator ($lang): text 13001 missing on stderr: $(cat "$base/err")"
  [ -s "$base/out" ] && fail "non-administrator ($lang) printed on stdout: $(cat "$base/out")"
  left=$(find "$user/tmp" -mindepth 1 ! -type d)
  [ -z "$left" ] || fail "non-administrator ($lang) run left files: $left"
done

# 4. A build whose descriptor announces IdBinWizard2Jpeg one byte short.
if [ -n "$wrongsize" ]; then
  bad="$base/wrongsize"
  mkdir -m 0700 "$bad" "$bad/tmp" "$bad/run" "$bad/reg"
  run_env "$bad" "$wrongsize" -silent >"$base/out" 2>"$base/err"
  rc=$?
  [ $rc -eq 1 ] || fail "wrong size: exit $rc, expected 1"
  grep -q "Apprication Error(0x00010010)" "$base/err" ||
    fail "wrong size: extraction error missing on stderr: $(cat "$base/err")"
  [ "$(grep -c . "$base/err")" -eq 1 ] || fail "wrong size: more than one message: $(cat "$base/err")"
  left=$(find "$bad/tmp" -mindepth 1 ! -type d)
  [ -z "$left" ] || fail "wrong-size run left files: $left"
fi

[ $failures -eq 0 ] || exit 1
echo "all black-box checks passed"
