#!/usr/bin/env bash
# The Debian package on this machine: builds it (tools/build-deb.sh, for the
# small example firmware package so that the full-length waits of a build
# without test hooks stay short), checks where it puts its files and what it
# depends on, installs it with apt-get, updates a virtual recorder with the
# installed `kestrel-fwup -silent`, and removes the package again.
#
#   dist/tests/deb-install.sh [build folder]
#
# Needs root. Exit code 0 when everything held, 1 when something did not,
# 77 (skipped) without root or when kestrel-fwup is already installed (the
# test does not replace or remove a package it did not install).
set -uo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$src/build-deb-test}")
example=$src/resources/examples/firmware-1.05

skip() { echo "deb-install: skipped: $*"; exit 77; }
fail() { echo "deb-install: FAILED: $*" >&2; exit 1; }
[[ $(id -u) == 0 ]] || skip "needs root (apt-get, and the updater's vendor commands)"
if dpkg-query -W -f='${Status}' kestrel-fwup 2>/dev/null | grep -q 'install ok installed'; then
    skip "kestrel-fwup is installed already"
fi

echo "== Building the package for $example"
deb=$("$src/tools/build-deb.sh" "$build" "$example") || fail "the package did not build"
[[ -f $deb ]] || fail "no package in $build"
echo "   $deb"

echo "== Contents and dependencies"
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
expected=(/usr/bin/kestrel-fwup /usr/bin/kestrel-recorder-sim
          /usr/libexec/kestrel-fwup/kestrel-fwup-launch
          /usr/share/man/man1/kestrel-fwup.1.gz /usr/share/man/man1/kestrel-recorder-sim.1.gz
          /usr/share/applications/org.kestrel.fwup.desktop
          /usr/share/polkit-1/actions/org.kestrel.fwup.policy
          /usr/share/metainfo/org.kestrel.fwup.metainfo.xml)
if grep -q '^KFW_QT:BOOL=ON' "$build/CMakeCache.txt"; then
    expected+=("/usr/lib/$multiarch/kestrel-fwup/libkfw-qt-views.so")
fi
for f in "${expected[@]}"; do
    grep -qx "$f" <<<"$files" || fail "$f is not in the package"
done
outside=$(grep -v '/$' <<<"$files" | grep -vE '^/usr/(bin|libexec|lib|share)/' || true)
[[ -z $outside ]] || fail "files outside /usr/{bin,libexec,lib,share}: $outside"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libudev1; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
echo "   Depends: $depends"

work=$(mktemp -d /tmp/kfw-deb-install.XXXXXX)
chmod 700 "$work"
installed=
sim_pid=
fwup_pid=
rule=/run/udev/rules.d/70-kestrel-fwup-autoplay.rules
cleanup() {
    [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    # An updater of this test that crashed (or still runs when the test is
    # stopped) must not leave its rule in the machine's udev rules.
    if [[ -n $fwup_pid ]]; then
        kill -TERM "$fwup_pid" 2>/dev/null && wait "$fwup_pid" 2>/dev/null
        rm -f "$rule"
    fi
    if [[ -n $installed ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 kestrel-fwup >/dev/null 2>&1
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== apt-get install"
cp "$deb" "$work/"
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "./$(basename "$deb")" >"$work/apt.log" 2>&1) || { cat "$work/apt.log" >&2; fail "apt-get install failed"; }
installed=1
[[ $(command -v kestrel-fwup) == /usr/bin/kestrel-fwup ]] || fail "kestrel-fwup is not on PATH from /usr/bin"
version=$(kestrel-fwup --version) || fail "kestrel-fwup --version failed"
echo "   $version"

echo "== Silent update of a virtual recorder with the installed program (full-length waits)"
# No test hooks in the installed build: KFW_TIME_SCALE would be ignored by the
# updater anyway; the recorder runs at its real pace too.
unset KFW_TIME_SCALE DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -m 700 "$work/sim"
export KFW_SIM_DIR=$work/sim KFW_REGISTRY_DIR=$work
log=$work/recorder.jsonl
/usr/bin/kestrel-recorder-sim --dir "$KFW_SIM_DIR" --log "$log" --drive E --device-id 0x35 \
    --model DR-100 --version 1.00 --new-version 1.05 &
sim_pid=$!
for _ in $(seq 200); do
    grep -q '"event":"ready"' "$log" 2>/dev/null && break
    sleep 0.05
done
grep -q '"event":"ready"' "$log" || fail "the virtual recorder did not start"

rm -f "$rule"
start=$(date +%s)
/usr/bin/kestrel-fwup -silent </dev/null >"$work/fwup.out" 2>&1 &
fwup_pid=$!
rule_seen=0
while kill -0 "$fwup_pid" 2>/dev/null; do
    [[ -f $rule ]] && rule_seen=1
    sleep 0.1
done
wait "$fwup_pid"
code=$?
echo "   exit code $code after $(($(date +%s) - start)) s"
[[ $code == 0 ]] || { tail -n 20 "$work/fwup.out" >&2; fail "kestrel-fwup -silent exited with $code"; }
if [[ -d /run/udev ]]; then
    [[ $rule_seen == 1 ]] || fail "no udev rule in $rule while the updater ran"
    [[ ! -e $rule ]] || fail "the udev rule is still there after the run"
    echo "   the udev rule stood while the updater ran and is gone"
else
    echo "   no udev on this machine (/run/udev): the rule was not checked"
fi

python3 - "$log" "$example/contents" <<'PY' || fail "the recorder did not receive the package"
import hashlib, json, os, sys
log, contents = sys.argv[1], sys.argv[2]
events = [json.loads(line) for line in open(log, encoding="utf-8") if line.strip()]
cdbs = [e["cdb"][:4] for e in events if e.get("cdb")]
for name, code in (("BeginUpdate", "e400"), ("ExecuteUpdate", "e403")):
    if code not in cdbs:
        sys.exit(f"no {name} in the recorder's log")
applied = sorted((e["size"], e["sha256"]) for e in events if e.get("event") == "apply-file")
wanted = []
for folder, _, names in os.walk(contents):
    for name in names:
        data = open(os.path.join(folder, name), "rb").read()
        wanted.append((len(data), hashlib.sha256(data).hexdigest()))
if applied != sorted(wanted):
    sys.exit(f"applied {applied}, the package has {sorted(wanted)}")
print(f"   the recorder applied the package's {len(applied)} files")
PY

echo "== apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=600 kestrel-fwup >/dev/null 2>&1 || fail "apt-get purge failed"
installed=
[[ ! -e /usr/bin/kestrel-fwup && ! -e /usr/share/polkit-1/actions/org.kestrel.fwup.policy ]] \
    || fail "files left after the purge"
echo "deb-install: ok"
