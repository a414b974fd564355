#!/usr/bin/env bash
# The main job: a virtual recorder (device ID 0x35, firmware "1.00") on E:,
# updated by `kestrel-fwup -silent`; then what the recorder received and the
# updater's exit code.
#
#   tools/main-job.sh <build folder> [--wizard]
#
# With --wizard the updater runs its wizard instead (keys on the terminal,
# or the Qt window under a display).
#
# KFW_TIME_SCALE passes through to both programs (0.01 for a quick look).
set -uo pipefail
build=build
mode=silent
for arg in "$@"; do
    case $arg in
        --wizard) mode=wizard ;;
        *) build=$arg ;;
    esac
done
fwup=$build/app/kestrel-fwup
sim=$build/sim/kestrel-recorder-sim
for f in "$fwup" "$sim"; do
    [[ -x $f ]] || { echo "main-job: $f is not built" >&2; exit 2; }
done

work=$(mktemp -d /tmp/kfw-main-job.XXXXXX)
chmod 700 "$work"
mkdir -m 700 "$work/sim"
log=$work/recorder.jsonl
export KFW_SIM_DIR=$work/sim

"$sim" --dir "$KFW_SIM_DIR" --log "$log" --drive E --device-id 0x35 \
       --version 1.00 --model DR-100 --new-version 1.00 &
sim_pid=$!
cleanup() {
    kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 200); do
    grep -q '"event":"ready"' "$log" 2>/dev/null && break
    sleep 0.05
done
grep -q '"event":"ready"' "$log" || { echo "main-job: the virtual recorder did not start" >&2; exit 2; }

echo "Virtual recorder on E: (device ID 0x35, model DR-100, firmware 1.00) in $KFW_SIM_DIR"
start=$(date +%s.%N)
if [[ $mode == wizard ]]; then
    echo "Running: kestrel-fwup   (the wizard; KFW_TIME_SCALE=${KFW_TIME_SCALE:-1})"
    "$fwup"
else
    echo "Running: kestrel-fwup -silent   (KFW_TIME_SCALE=${KFW_TIME_SCALE:-1})"
    "$fwup" -silent
fi
code=$?
end=$(date +%s.%N)

python3 - "$log" "$code" "$start" "$end" <<'PY'
import json, sys
log, code, start, end = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
events = [json.loads(line) for line in open(log, encoding="utf-8") if line.strip()]
files = [e for e in events if e.get("event") == "apply-file"]
names = {"12": "INQUIRY", "e0:0b": "ReadDeviceId", "e0:02": "ReadFirmwareVersion",
         "e0:00": "ReadModelName", "e0:01": "ReadStatusRecord", "e4:00": "BeginUpdate",
         "e4:03": "ExecuteUpdate", "e2:02": "RequestRestart"}
commands = []
for e in events:
    cdb = e.get("cdb")
    if not cdb:
        continue
    key = cdb[:2] if cdb[:2] == "12" else cdb[:2] + ":" + cdb[2:4]
    name = names.get(key, "opcode " + cdb[:2])
    if not commands or commands[-1][0] != name:
        commands.append([name, 0])
    commands[-1][1] += 1
print("Commands the recorder received, in order:")
for name, count in commands:
    print(f"  {name}" + (f" x{count}" if count > 1 else ""))
print(f"Files the recorder applied from E:\\System\\Update\\: {len(files)}, "
      f"{sum(f.get('size', 0) for f in files)} bytes")
for f in files[:3]:
    print(f"  {f['path']}  {f['size']} bytes  sha256 {f['sha256'][:16]}...")
if len(files) > 3:
    print(f"  ... and {len(files) - 3} more")
print(f"kestrel-fwup exit code: {code}  ({end - start:.1f} s)")
PY
exit "$code"
