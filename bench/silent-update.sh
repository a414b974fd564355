#!/usr/bin/env bash
# Times the whole silent update of the package this build carries against the
# virtual recorder, side by side with the fair floor of the same work, and
# reports the updater's peak memory and whether any part of the widget
# toolkit was mapped.
#
#   bench/silent-update.sh [--runs N] [--json FILE] [--extra-mounts N]
#                          [--rss-target-mb M] <build folder>
#
# The fair floor (bench/FairFloor.cpp, target fair_floor, built with the same
# package) is the disk work the update needs and nothing else: extract the
# contents items into a work folder, copy them in list order to a folder
# beside the recorder's volume, one syncfs and fsync of it, delete the work
# folder. `cp -r` + `sync` of the same files is timed too, for reference.
#
# Every run gets a fresh recorder (drive E:, device ID 0x35, firmware 1.00)
# with KFW_TIME_SCALE=0, so what is left is the work itself: extracting the
# package, copying it into E:\System\Update\, the flush, the recorder
# applying it, cleaning up. The recorder drops its volume at BeginUpdate
# (--gone-after-begin 0): with every wait scaled to nothing, a volume that
# left later would be missed by the updater's poll and the run would fail.
#
# Two sets of runs: with the machine's mounts, then (as root; skipped
# otherwise) in a private mount namespace with N extra tmpfs mounts (default
# 200; 0 skips the set), as a desktop with containers or snaps has. Targets:
# at most 1.2 times the floor with the machine's mounts, 1.3 times with the
# extra ones; peak RSS at most M MB (default 15).
#
# The updater runs headless (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
# removed) with its own temporary folder, runtime folder and registry below
# the work folder, so runs of other people on the machine do not meet it.
# Work folder: below $KFW_BENCH_DIR, else $TMPDIR, else /tmp; the recorder's
# volume and the floor's destination are both in it, on one file system.
#
# The update, the floor and cp run in turn (one unmeasured round first), and
# the ratio is taken round by round, so a machine whose speed drifts during
# the call still gives a fair ratio. Exit code: 0 when every update succeeded
# and delivered every file, 1 otherwise, 2 on a usage or set-up error.
set -euo pipefail

runs=5
json=
mounts=200
rss_target=15
while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --json) json=$2; shift 2 ;;
        --extra-mounts) mounts=$2; shift 2 ;;
        --rss-target-mb) rss_target=$2; shift 2 ;;
        -h|--help) sed -n '2,38p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "silent-update: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
build=${1:-build}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "silent-update: --runs needs a positive number" >&2; exit 2; }
[[ $mounts =~ ^[0-9]+$ ]] || { echo "silent-update: --extra-mounts needs a number" >&2; exit 2; }
[[ $rss_target =~ ^[0-9]+$ ]] || { echo "silent-update: --rss-target-mb needs a number" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kfw-silent-update.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
harness=$scratch/harness.py
cat >"$harness" <<'PY'
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build, runs, json_out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
label, ratio_target, rss_target_mb = sys.argv[4], float(sys.argv[5]), float(sys.argv[6])
fwup = os.path.join(build, "app", "kestrel-fwup")
sim = os.path.join(build, "sim", "kestrel-recorder-sim")
floor = os.path.join(build, "bench", "fair_floor")
payload = os.path.join(build, "resources", "kfw_package_resources", "contents")
for path in (fwup, sim, floor):
    if not os.access(path, os.X_OK):
        sys.exit(f"silent-update: {path} is not built")
if not os.path.isdir(payload):
    sys.exit(f"silent-update: no contents files in {payload} (build kfw_package_resources)")

payload_files = 0
payload_bytes = 0
for folder, _, names in os.walk(payload):
    for name in names:
        payload_files += 1
        payload_bytes += os.path.getsize(os.path.join(folder, name))

base = next((v for v in (os.environ.get("KFW_BENCH_DIR"), os.environ.get("TMPDIR"))
             if v and v.startswith("/")), "/tmp")
work = tempfile.mkdtemp(prefix="kfw-silent-bench.", dir=base)
os.chmod(work, 0o700)

env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
env["KFW_TIME_SCALE"] = "0"
for name, var in (("tmp", "TMPDIR"), ("run", "XDG_RUNTIME_DIR"), ("registry", "KFW_REGISTRY_DIR")):
    os.mkdir(os.path.join(work, name), 0o700)
    env[var] = os.path.join(work, name)

TOOLKIT_MARKS = ("libQt", "libkfw-qt-views")
# Peak memory: the time tool's figure when it is installed. ru_maxrss of a
# child started from here is no use, since it keeps the high-water mark of
# this interpreter's pages up to the exec (about 10 MB); the time tool starts
# the updater from its own small process. Without it the largest VmHWM seen
# in /proc is the figure (it may miss the last few milliseconds).
TIME_TOOL = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def spawn(argv, output, extra_env):
    with open(output, "wb") as out:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                env={**env, **extra_env})


def read_log(path):
    events = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    events.append(json.loads(line))
    except FileNotFoundError:
        pass
    return events


def watch_maps(pid, result, stop):
    """Samples the process's mappings and resident memory until it ends."""
    if TIME_TOOL:
        # The updater is the child of the time tool.
        while not stop.is_set():
            try:
                with open(f"/proc/{pid}/task/{pid}/children", encoding="utf-8") as f:
                    children = f.read().split()
            except OSError:
                return
            if children:
                pid = int(children[0])
                break
            stop.wait(0.001)
    while not stop.is_set():
        try:
            with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as f:
                maps = f.read()
            with open(f"/proc/{pid}/status", encoding="utf-8") as f:
                status = f.read()
        except OSError:
            break
        if not maps:
            break
        result["samples"] += 1
        for line in maps.splitlines():
            if any(mark in line for mark in TOOLKIT_MARKS):
                result["toolkit"].add(line.split()[-1])
        for line in status.splitlines():
            key, _, value = line.partition(":")
            if key in ("VmHWM", "RssAnon", "RssFile", "RssShmem"):
                result[key] = max(result.get(key, 0), int(value.split()[0]))
        stop.wait(0.005)


def update_run(index):
    """One silent update against a fresh recorder; wall seconds and facts."""
    folder = os.path.join(work, f"run-{index}")
    sim_dir = os.path.join(folder, "sim")
    os.makedirs(sim_dir, 0o700)
    log = os.path.join(folder, "recorder.jsonl")
    sim_env = {"KFW_SIM_DIR": sim_dir}
    recorder = spawn([sim, "--dir", sim_dir, "--log", log, "--drive", "E", "--device-id", "0x35",
                      "--version", "1.00", "--model", "DR-100", "--new-version", "1.00",
                      "--gone-after-begin", "0", "--execute-ms", "0", "--reconnect-ms", "0"],
                     os.path.join(folder, "recorder.out"), sim_env)
    try:
        deadline = time.monotonic() + 20
        while True:
            ready = next((e for e in read_log(log) if e.get("event") == "ready"), None)
            if ready is not None:
                # The recorder's log counts from its own start; this puts its
                # events on our clock to within the polling step.
                sim_origin = time.monotonic() - ready["time_ms"] / 1000
                break
            if recorder.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the virtual recorder did not start")
            time.sleep(0.005)
        same_fs = os.stat(sim_dir).st_dev
        maps = {"samples": 0, "toolkit": set()}
        stop = threading.Event()
        start = time.monotonic()
        peak_file = os.path.join(folder, "peak-kib")
        argv = [fwup, "-silent"]
        if TIME_TOOL:
            argv = [TIME_TOOL, "-f", "%M", "-o", peak_file] + argv
        updater = spawn(argv, os.path.join(folder, "kestrel-fwup.out"), sim_env)
        watcher = threading.Thread(target=watch_maps, args=(updater.pid, maps, stop))
        watcher.start()
        _, status, usage = os.wait4(updater.pid, 0)
        wall = time.monotonic() - start
        updater.returncode = os.waitstatus_to_exitcode(status)
        stop.set()
        watcher.join()
        peak = maps.get("VmHWM", 0)
        if TIME_TOOL:
            with open(peak_file, encoding="utf-8") as f:
                peak = int(f.read().split()[-1])
    finally:
        recorder.send_signal(signal.SIGTERM)
        try:
            recorder.wait(timeout=20)
        except subprocess.TimeoutExpired:
            recorder.kill()
            recorder.wait()

    events = read_log(log)
    applied = [e for e in events if e.get("event") == "apply-file"]

    def first(pred):
        return next((e["time_ms"] for e in events if pred(e)), None)

    first_command = first(lambda e: e.get("event") == "scsi")
    last_query = max((e["time_ms"] for e in events
                      if e.get("event") == "scsi" and e.get("cdb", "").startswith("e001")), default=None)
    begin = first(lambda e: e.get("event") == "scsi" and e.get("cdb", "").startswith("e400"))
    execute = first(lambda e: e.get("event") == "execute")
    done = first(lambda e: e.get("event") == "applied")
    phases = {}
    if first_command is not None:
        phases["start to the first command"] = sim_origin + first_command / 1000 - start
    if None not in (last_query, begin):
        phases["files to E: (extract, copy, flush)"] = (begin - last_query) / 1000
    if None not in (execute, done):
        phases["recorder applies the files"] = (done - execute) / 1000
    if done is not None:
        phases["applied to exit (restart, clean-up)"] = start + wall - (sim_origin + done / 1000)
    ok = (updater.returncode == 0 and len(applied) == payload_files
          and sum(e.get("size", 0) for e in applied) == payload_bytes)
    shutil.rmtree(folder, ignore_errors=True)
    return {"wall": wall, "exit": updater.returncode, "files": len(applied), "ok": ok,
            "peak_rss_kib": peak, "ru_maxrss_kib": usage.ru_maxrss, "phases": phases, "maps_samples": maps["samples"],
            "toolkit_mapped": sorted(maps["toolkit"]), "same_fs": same_fs,
            "rss_parts_kib": {k: maps.get(k, 0) for k in ("VmHWM", "RssAnon", "RssFile", "RssShmem")}}


def floor_run(index, device):
    """The fair floor: extract, copy in list order, one flush, delete the work folder."""
    folder = os.path.join(work, f"floor-{index}")
    os.mkdir(folder, 0o700)
    if os.stat(folder).st_dev != device:
        raise RuntimeError("the floor's destination is not on the recorder volume's file system")
    start = time.monotonic()
    subprocess.run([floor, os.path.join(folder, "work"), os.path.join(folder, "Update")], check=True,
                   stdin=subprocess.DEVNULL)
    wall = time.monotonic() - start
    shutil.rmtree(folder, ignore_errors=True)
    return wall


def copy_run(index, device):
    """cp -r of the contents files and sync, into a fresh folder beside the recorder's volume."""
    folder = os.path.join(work, f"cp-{index}")
    os.mkdir(folder, 0o700)
    if os.stat(folder).st_dev != device:
        raise RuntimeError("the cp target is not on the recorder volume's file system")
    target = os.path.join(folder, "Update")
    start = time.monotonic()
    subprocess.run(["sh", "-c", 'cp -r "$1" "$2" && sync', "sh", payload, target], check=True,
                   stdin=subprocess.DEVNULL)
    wall = time.monotonic() - start
    shutil.rmtree(folder, ignore_errors=True)
    return wall


def spread(values):
    return min(values), statistics.median(values), max(values)


def fmt(values, unit="s", scale=1.0, digits=3):
    lo, mid, hi = (v * scale for v in spread(values))
    return f"{lo:.{digits}f} / {mid:.{digits}f} / {hi:.{digits}f} {unit}"


load_before = os.getloadavg()
with open("/proc/self/mountinfo", encoding="utf-8") as f:
    mount_count = sum(1 for _ in f)
updates, floors, copies = [], [], []
try:
    for index in range(runs + 1):
        update = update_run(index)
        floored = floor_run(index, update["same_fs"])
        copied = copy_run(index, update["same_fs"])
        if index == 0:
            continue  # warm-up round: caches, first start of every program
        updates.append(update)
        floors.append(floored)
        copies.append(copied)
        print(f"run {index}: kestrel-fwup {update['wall']:.3f} s (exit {update['exit']}, "
              f"{update['files']} files, peak {update['peak_rss_kib']} KiB)   fair floor {floored:.3f} s   "
              f"cp -r + sync {copied:.3f} s", flush=True)
finally:
    shutil.rmtree(work, ignore_errors=True)
load_after = os.getloadavg()

walls = [u["wall"] for u in updates]
ratios = [u["wall"] / f for u, f in zip(updates, floors)]
cp_ratios = [u["wall"] / c for u, c in zip(updates, copies)]
rss = [u["peak_rss_kib"] for u in updates]
toolkit = sorted({lib for u in updates for lib in u["toolkit_mapped"]})
samples = sum(u["maps_samples"] for u in updates)
failed = [i + 1 for i, u in enumerate(updates) if not u["ok"]]

print()
print(f"[{label}] Silent update of the package ({payload_files} files, {payload_bytes} bytes), "
      f"virtual recorder, KFW_TIME_SCALE=0, {runs} runs after one warm-up round, "
      f"{mount_count} lines in the mount table")
print(f"machine: {os.cpu_count()} cores, load average {load_before[0]:.2f} before, "
      f"{load_after[0]:.2f} after; work folder below {base}")
print(f"{'':40}min / median / max")
print(f"{'kestrel-fwup -silent':40}{fmt(walls)}")
print(f"{'fair floor':40}{fmt(floors)}")
print(f"{'cp -r + sync':40}{fmt(copies)}")
print(f"{'ratio to the fair floor, round by round':40}{fmt(ratios, unit='x', digits=2)}   (target: at most "
      f"{ratio_target}x: {'met' if statistics.median(ratios) <= ratio_target else 'NOT met'})")
print(f"{'ratio to cp -r + sync':40}{fmt(cp_ratios, unit='x', digits=2)}")
# The recorder's own work (hashing and deleting what it applies) is part of
# the run but not of the floor; this ratio leaves it out, for comparison only.
own = [(u["wall"] - u["phases"]["recorder applies the files"]) / f for u, f in zip(updates, floors)
       if "recorder applies the files" in u["phases"]]
if own:
    print(f"{'  without the recorder applying':40}{fmt(own, unit='x', digits=2)}   (for comparison, no target)")
for name in updates[0]["phases"]:
    values = [u["phases"][name] for u in updates if name in u["phases"]]
    print(f"  {name:38}{fmt(values)}")
print("  (phases from the recorder's log, placed on this clock to within 5 ms)")
print(f"{'peak RSS of kestrel-fwup':40}{fmt(rss, unit='MiB', scale=1 / 1024, digits=2)}   (target: at most "
      f"{rss_target_mb:g} MB: {'met' if max(rss) * 1024 <= rss_target_mb * 1e6 else 'NOT met'})")
print(f"  {'measured by':38}{TIME_TOOL + ' (%M)' if TIME_TOOL else 'largest VmHWM seen in /proc'}")
for part in ("VmHWM", "RssAnon", "RssFile"):
    values = [u["rss_parts_kib"][part] for u in updates]
    print(f"  {'largest ' + part + ' seen':38}{fmt(values, unit='MiB', scale=1 / 1024, digits=2)}   (sampled)")
print(f"{'toolkit mapped (headless)':40}{', '.join(toolkit) if toolkit else 'none'}   "
      f"({samples} samples of /proc/<pid>/maps)")
if failed:
    print(f"FAILED runs (exit code or files delivered): {failed}")

if json_out:
    with open(json_out, "w", encoding="utf-8") as f:
        json.dump({"label": label, "mount_table_lines": mount_count, "fair_floor_s": floors,
                   "ratio_to_cp": cp_ratios, "ratio_without_recorder_apply": own, "files": payload_files, "bytes": payload_bytes, "runs": runs,
                   "load_before": load_before, "load_after": load_after,
                   "update_s": walls, "cp_sync_s": copies, "ratio": ratios, "peak_rss_kib": rss,
                   "toolkit_mapped": toolkit, "maps_samples": samples,
                   "phases": [u["phases"] for u in updates],
                   "rss_parts_kib": [u["rss_parts_kib"] for u in updates], "failed_runs": failed}, f, indent=1)
sys.exit(1 if failed else 0)
PY

json_for() { [[ -n $json ]] && echo "${json%.json}-$1.json" || true; }
status=0
python3 "$harness" "$build" "$runs" "$(json_for machine)" "machine's mounts" 1.2 "$rss_target" || status=1
if (( mounts > 0 )); then
    echo
    if [[ $(id -u) != 0 ]]; then
        echo "[$mounts extra mounts] skipped: a private mount namespace needs root"
    else
        # The mounts live only in the namespace and vanish with it.
        mkdir "$scratch/mounts"
        unshare -m --propagation private bash -c '
            for i in $(seq "$1"); do
                mkdir "$2/m$i" && mount -t tmpfs -o size=1m "m$i" "$2/m$i" || exit 2
            done
            shift 2
            exec python3 "$@"' mounts "$mounts" "$scratch/mounts" \
            "$harness" "$build" "$runs" "$(json_for mounts$mounts)" "$mounts extra mounts" 1.3 "$rss_target" \
            || status=1
    fi
fi
exit $status
