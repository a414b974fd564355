#!/usr/bin/env bash
# Checks an updater built for another package, end to end. Configures a
# build folder of its own with KFW_PACKAGE set to the package folder, builds
# kestrel-fwup and kestrel-recorder-sim, and runs `kestrel-fwup -silent`
# against three virtual recorders, each judged by what the package's own
# descriptor says should happen:
#
#   older   the package's device ID and first model, an older firmware: the
#           update runs, exit code 0, the recorder applies every file of the
#           contents list with its size and SHA-256, nothing else
#   same    the package's own version: a customer firmware package needs no
#           update (no BeginUpdate, the run hands over to the wizard, exit
#           code 1 while the wizard is not built); a factory or contents
#           package updates again
#   model   an older firmware on a model the package does not list: nothing
#           is sent after the recorder's model was read, nothing is copied,
#           exit code 1 (skipped for a package that admits every model)
#
# A product-ID package (PID= in its descriptor) gets one run instead:
#
#   handover  a product-ID recorder (--pid-recorder) with the package's
#           product ID: the silent run hands the package to the wizard; with
#           no input the console wizard ends at once: no vendor command,
#           nothing copied or ejected, exit code 1
#   wizard  the same recorder, the wizard on the console (keys through a
#           pipe): Start, then the final page; the recorder is ejected and
#           applies every file of the contents list byte for byte, no vendor
#           command is sent, exit code 1 as after every wizard run
#   wizard-qt  the same through the Qt wizard on a private X server (Xvfb),
#           driven by real key events (xdotool): Alt+S starts, Enter on the
#           focused Finish ends; skipped when Xvfb or xdotool is missing
#
#   tests/e2e/alt-package.sh [package folder] [build folder]
#
# Defaults: resources/examples/firmware-1.05 and build-altpkg in the source
# tree. KFW_TIME_SCALE (default 0.01) passes through to both programs; JOBS
# sets the build's parallelism (default 2). Runs as root: the updater refuses
# to talk to a recorder without administrator rights. Exit code 0 when every
# run went as expected, 1 when one did not, 2 when the build or the recorder
# could not be set up. Not a CTest test: it is a second full build.
set -uo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
package=$(realpath "${1:-$src/resources/examples/firmware-1.05}")
build=$(realpath -m "${2:-$src/build-altpkg}")
export KFW_TIME_SCALE=${KFW_TIME_SCALE:-0.01}

die() { echo "alt-package: $*" >&2; exit 2; }
[[ -f $package/FwUpDate.ini ]] || die "$package has no FwUpDate.ini"
[[ $(id -u) == 0 ]] || die "run as root: the updater needs administrator rights for vendor commands"

echo "== Configuring $build for the package $package"
cmake -S "$src" -B "$build" -G Ninja -DKFW_PACKAGE="$package" -DKFW_BENCH=OFF >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; die "configuring failed"; }
# What the build leaves out is worth a look before the runs.
grep -A1 "^CMake Warning" "$build.configure.log" | grep "kfw_embed_package" | sed 's/^ */   /'
rm -f "$build.configure.log"

echo "== Building kestrel-fwup and kestrel-recorder-sim"
cmake --build "$build" --target kestrel-fwup kestrel-recorder-sim -j"${JOBS:-2}" | tail -n 1 \
    || die "the build failed"
fwup=$build/app/kestrel-fwup
sim=$build/sim/kestrel-recorder-sim
embedded=$build/resources/kfw_package_resources
for f in "$fwup" "$sim" "$embedded/FwUpDate.ini"; do
    [[ -e $f ]] || die "$f was not built"
done

work=$(mktemp -d /tmp/kfw-alt-package.XXXXXX)
chmod 700 "$work"
sim_pid=
cleanup() {
    [[ -n $sim_pid ]] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

judge() { python3 "$work/judge.py" "$@"; }
cat >"$work/judge.py" <<'PY'
"""Plans the runs from the embedded descriptor and contents list, and judges
a run by the recorder's JSON log and the updater's exit code."""
import configparser, hashlib, json, os, re, sys

NAMES = {"12": "INQUIRY", "e0:0b": "ReadDeviceId", "e0:02": "ReadFirmwareVersion",
         "e0:00": "ReadModelName", "e0:01": "ReadStatusRecord", "e4:00": "BeginUpdate",
         "e4:03": "ExecuteUpdate", "e2:02": "RequestRestart"}


def parse_version(text):
    """The updater's reading of a version text: major, minor, letter."""
    if text.count(".") != 1:
        return (1, 0, 0)
    left, right = (part.strip() for part in text.split("."))
    letters = [i for i, c in enumerate(left) if c.isalpha()]
    if letters:
        left = left[letters[-1] + 1:]
    number = lambda s: int(m.group()) if (m := re.match(r"\s*[+-]?\d+", s)) else 0
    letter = next((ord(c) - 64 for c in right.upper() if c.isalpha()), 0)
    return (number(left) & 0xFFFF, number(right) & 0xFFFF, letter)


def descriptor(embedded):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.read(os.path.join(embedded, "FwUpDate.ini"), encoding="latin-1")
    section = next((s for s in parser.sections() if s.upper() == "FIRMWARE"), None)
    entry = parser[section] if section else {}
    return {
        "pid": entry.get("pid", "").strip(),
        "device_id": int(re.match(r"(?:0[xX])?([0-9a-fA-F]*)", entry.get("deviceid", "").strip()).group(1) or "0", 16) & 0xFFFF,
        "customer": entry.get("type", "FACTORY") != "FACTORY",
        "contents": entry.get("target", "FIRM") != "FIRM",
        "models": [m.strip() for m in entry.get("targetmodel", "").split(",") if m],
        "version": entry.get("version", ""),
    }


def contents(embedded, package):
    """Path below the update folder -> (size, sha256) of every listed file."""
    listing = os.path.join(embedded, "ContentsList.bin")
    # A list left from an earlier package in this build folder is not embedded.
    table = open(os.path.join(embedded, os.path.basename(embedded) + ".cpp"), encoding="utf-8").read()
    if '{"BIN", 250,' not in table:
        return {}
    expected = {}
    for line in open(listing, "rb").read().decode("utf-16").splitlines():
        if line.count(" ") < 2:
            continue
        _, size, path = line.split(" ", 2)
        relative = path.replace("\\", "/")
        for base in (os.path.join(embedded, "contents"), os.path.join(package, "contents")):
            local = os.path.join(base, relative)
            if os.path.isfile(local):
                data = open(local, "rb").read()
                expected[relative] = (len(data), hashlib.sha256(data).hexdigest())
                break
        else:
            expected[relative] = (int(size), None)
    return expected


def plan(embedded, package):
    """One line per run: name, recorder version, recorder model, expectation."""
    d = descriptor(embedded)
    if d["pid"]:
        pid = int(re.match(r"(?:0[xX])?([0-9a-fA-F]*)", d["pid"]).group(1) or "0", 16) & 0xFFFF
        print("handover", "1.00", "ZR-40", "handover", "0x%04X" % pid)
        print("wizard", "1.00", "ZR-40", "wizard", "0x%04X" % pid)
        print("wizard-qt", "1.00", "ZR-40", "wizard", "0x%04X" % pid)
        return
    version = parse_version(d["version"])
    model = next((m for m in d["models"] if m), "DR-100")
    older = "1.00" if version > (1, 0, 0) else "0.00"
    same = "%d.%02d%s" % (version[0], version[1], chr(version[2] + 96) if version[2] else "")
    updates = lambda v: not d["customer"] or d["contents"] or parse_version(v) < version
    print("older", older, model, "update" if updates(older) else "no-update", "0x%04X" % d["device_id"])
    print("same", same, model, "update" if updates(same) else "no-update", "0x%04X" % d["device_id"])
    if d["models"]:
        other = next(m for m in ("DR-200", "XX-999") if m not in d["models"])
        # An older firmware, so that only the model check keeps the update away.
        print("model", older, other, "rejected", "0x%04X" % d["device_id"])


def commands(events):
    out = []
    for e in events:
        cdb = e.get("cdb")
        if cdb:
            out.append(NAMES.get(cdb[:2] if cdb[:2] == "12" else cdb[:2] + ":" + cdb[2:4], "opcode " + cdb[:2]))
    return out


def judge(log, code, expectation, embedded, package, updater_tmp):
    events = [json.loads(line) for line in open(log, encoding="utf-8") if line.strip()]
    sent = commands(events)
    applied = {e["path"].split("System/Update/", 1)[-1]: (e["size"], e["sha256"])
               for e in events if e.get("event") == "apply-file"}
    failures = []
    expect = lambda ok, message: ok or failures.append(message)

    runs = []
    for name in sent:
        if runs and runs[-1][0] == name:
            runs[-1][1] += 1
        else:
            runs.append([name, 1])
    print("   commands: " + ", ".join(n + (" x%d" % c if c > 1 else "") for n, c in runs))
    print("   files applied: %d, %d bytes; exit code %d" % (len(applied), sum(s for s, _ in applied.values()), code))

    if expectation == "wizard":
        wanted = contents(embedded, package)
        expect(code == 1, "exit code %d, expected 1" % code)
        expect(not sent, "vendor commands reached a product-ID recorder: " + ", ".join(sent))
        ejects = [e for e in events if e.get("event") == "eject"]
        expect(len(ejects) == 1 and ejects[0].get("value") == 1, "not ejected once: %s" % ejects)
        expect(bool(wanted), "the package has no contents list")
        for path, (size, digest) in sorted(wanted.items()):
            got = applied.get(path)
            if got is None or got[0] != size or (digest and got[1] != digest):
                failures.append("%s applied as %s, expected %d bytes" % (path, got, size))
            else:
                print("     %-40s %7d bytes  sha256 %s..." % (path, size, got[1][:16]))
        for path in sorted(set(applied) - set(wanted)):
            failures.append("%s was applied but is not in the package" % path)
    elif expectation == "update":
        wanted = contents(embedded, package)
        expect(code == 0, "exit code %d, expected 0" % code)
        expect("BeginUpdate" in sent and "ExecuteUpdate" in sent, "no BeginUpdate and ExecuteUpdate")
        expect(bool(wanted), "the package has no contents list")
        for path, (size, digest) in sorted(wanted.items()):
            got = applied.get(path)
            if got is None:
                failures.append("%s was not applied" % path)
            elif got[0] != size or (digest and got[1] != digest):
                failures.append("%s applied with %d bytes (sha256 %s...), expected %d (%s...)"
                                % (path, got[0], got[1][:12], size, (digest or "?")[:12]))
            else:
                print("     %-40s %7d bytes  sha256 %s..." % (path, size, got[1][:16]))
        for path in sorted(set(applied) - set(wanted)):
            failures.append("%s was applied but is not in the package" % path)
    else:
        expect(code == 1, "exit code %d, expected 1" % code)
        expect("BeginUpdate" not in sent and "ExecuteUpdate" not in sent, "the recorder was told to update")
        expect(not applied, "files reached the update folder")
        if expectation == "handover":
            expect(not sent, "vendor commands reached a product-ID recorder: " + ", ".join(sent))
            expect(not [e for e in events if e.get("event") == "eject"], "the recorder was ejected")
        if expectation == "rejected":
            expect("ReadModelName" in sent, "the model was never read")
            last_read = max((i for i, n in enumerate(sent) if n == "ReadModelName"), default=len(sent))
            expect(not sent[last_read + 1:], "sent after the model read: " + ", ".join(sent[last_read + 1:]))
    left = [os.path.join(r, f) for r, _, fs in os.walk(updater_tmp) for f in fs]
    expect(not left, "the updater left files behind: " + ", ".join(left[:3]))
    for failure in failures:
        print("   FAILED: " + failure)
    print("   " + ("ok" if not failures else "NOT OK"))
    return 0 if not failures else 1


def drive_wizard(fwup, output, start_text, done_text):
    """The wizard on the console, keys through a pipe: Start once the
    recorder is offered, end of input once the final page is shown."""
    import subprocess, time
    proc = subprocess.Popen([fwup], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    os.set_blocking(proc.stdout.fileno(), False)
    shown, step, deadline = b"", 0, time.monotonic() + 60
    while proc.poll() is None and time.monotonic() < deadline:
        chunk = proc.stdout.read() or b""
        shown += chunk
        text = shown.decode(errors="replace")
        if step == 0 and start_text in text:
            proc.stdin.write(b"s\n"); proc.stdin.flush(); step = 1
        elif step == 1 and done_text in text:
            proc.stdin.close(); step = 2
        time.sleep(0.05)
    if proc.poll() is None:
        proc.kill()
    code = proc.wait()
    shown += proc.stdout.read() or b""
    open(output, "wb").write(shown)
    return code


def drive_qt(fwup, output, log):
    """The Qt wizard on a private X server, driven by real key events: Alt+S
    until the recorder has been ejected (Start is the only button with that
    mnemonic, and it only exists on the page that offers the update), then
    Enter on the focused button until the wizard has ended (Finish on the
    final page). Exit code 77 when Xvfb or xdotool is missing."""
    import shutil, subprocess, time
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        open(output, "w").write("no Xvfb or xdotool\n")
        return 77
    # The black-box tests' own start: a display number the server finds free.
    sys.path.insert(0, os.environ["KFW_E2E_DIR"])
    import e2e
    xvfb, display = e2e.start_xvfb()
    if xvfb is None:
        open(output, "w").write("Xvfb did not start\n")
        return 1
    env = {**os.environ, "DISPLAY": display}
    xdotool = lambda *a: subprocess.run(["xdotool", *a], env=env, capture_output=True, text=True).stdout.split()
    ejected = lambda: any('"event":"eject"' in line for line in open(log, encoding="utf-8"))
    with open(output, "wb") as out:
        proc = subprocess.Popen([fwup], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            windows, deadline = [], time.monotonic() + 60
            while not windows and proc.poll() is None and time.monotonic() < deadline:
                windows = xdotool("search", "--onlyvisible", "--name", "Firmware Update Program")
                time.sleep(0.1)
            deadline = time.monotonic() + 120
            while windows and not ejected() and proc.poll() is None and time.monotonic() < deadline:
                xdotool("key", "--window", windows[0], "alt+s")
                time.sleep(0.5)
            while windows and proc.poll() is None and time.monotonic() < deadline:
                xdotool("key", "--window", windows[0], "Return")
                time.sleep(0.5)
        finally:
            if proc.poll() is None:
                proc.kill()
            code = proc.wait()
            xvfb.terminate()
            xvfb.wait()
    return code


if __name__ == "__main__":
    if sys.argv[1] == "driveqt":
        sys.exit(drive_qt(*sys.argv[2:5]))
    if sys.argv[1] == "drive":
        sys.exit(drive_wizard(*sys.argv[2:6]))
    if sys.argv[1] == "plan":
        plan(*sys.argv[2:4])
    else:
        sys.exit(judge(sys.argv[2], int(sys.argv[3]), sys.argv[4], *sys.argv[5:8]))
PY

# One run: a virtual recorder on E: in a scratch folder of its own, then
# `kestrel-fwup -silent` with its temporary folder, lock files and registry
# in that folder too, so that other runs on the machine cannot meet it.
run_case() {
    local name=$1 version=$2 model=$3 expectation=$4 device_id=$5
    local dir=$work/$name
    mkdir -m 700 "$dir" "$dir/sim" "$dir/tmp" "$dir/run" "$dir/reg"
    local log=$dir/recorder.jsonl
    local identity=(--device-id "$device_id")
    [[ $expectation == handover || $expectation == wizard ]] && identity=(--pid-recorder --pid "$device_id")
    local after=()
    [[ -n $package_version ]] && after=(--new-version "$package_version")
    "$sim" --dir "$dir/sim" --log "$log" --drive E "${identity[@]}" \
           --version "$version" --model "$model" "${after[@]}" &
    sim_pid=$!
    for _ in $(seq 200); do
        grep -q '"event":"ready"' "$log" 2>/dev/null && break
        sleep 0.05
    done
    grep -q '"event":"ready"' "$log" || die "the virtual recorder did not start"

    echo "== $name: recorder ID $device_id, model $model, firmware $version; expected: $expectation"
    local environment=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LC_ALL=C HOME="$dir" TMPDIR="$dir/tmp"
                       XDG_RUNTIME_DIR="$dir/run" KFW_REGISTRY_DIR="$dir/reg" KFW_SIM_DIR="$dir/sim")
    if [[ $name == wizard-qt ]]; then
        "${environment[@]}" DISPLAY= KFW_E2E_DIR="$src/tests/e2e" python3 "$work/judge.py" driveqt "$fwup" "$dir/updater.out" "$log"
    elif [[ $expectation == wizard ]]; then
        "${environment[@]}" python3 "$work/judge.py" drive "$fwup" "$dir/updater.out" \
            "Please push the [Start] button" "Complete ZR-40 firmware transferring"
    else
        "${environment[@]}" "$fwup" -silent </dev/null >"$dir/updater.out" 2>&1
    fi
    local code=$?
    kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    sim_pid=
    if ((code == 77)); then
        echo "   skipped: $(cat "$dir/updater.out")"
        return 0
    fi
    judge judge "$log" "$code" "$expectation" "$embedded" "$package" "$dir/tmp" && return 0
    echo "   the updater's output ended with:"
    tail -n 5 "$dir/updater.out" | sed 's/^/     /'
    return 1
}

mapfile -t cases < <(judge plan "$embedded" "$package")
[[ ${#cases[@]} -gt 0 && ${cases[0]} != unsupported* ]] || die "${cases[0]:-cannot read the descriptor}"
# After an update the recorder reports the package's version.
package_version=$(printf '%s\n' "${cases[@]}" | awk '$1 == "same" {print $2; exit}')

failed=0
for line in "${cases[@]}"; do
    read -r name version model expectation device_id <<<"$line"
    run_case "$name" "$version" "$model" "$expectation" "$device_id" || failed=$((failed + 1))
done
if ((failed)); then
    echo "== $failed of ${#cases[@]} runs went wrong"
    exit 1
fi
echo "== All ${#cases[@]} runs went as the package's descriptor says"
