#!/usr/bin/env python3
"""End-to-end runs of `kestrel-fwup -silent` against `kestrel-recorder-sim`.

    e2e.py CASE --fwup EXE --sim EXE --contents-out DIR --package DIR
           [--firmware-same EXE] [--firmware-newer EXE]

Each case gets its own scratch folder holding the recorder's directory, the
updater's temporary folder, its lock files and its registry hives, runs the
real programs with KFW_TIME_SCALE shortening their delays, and judges what
the updater did by its exit code, its console output, the files below its
temporary folder and the recorder's JSON log. Exit 0 passed, 1 failed,
77 skipped (the case needs root).
"""

import argparse
import ctypes
import hashlib
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TIME_SCALE = "0.01"
RUN_TIMEOUT_S = 60
READY_TIMEOUT_S = 15

# Glossary texts (English) of the progress dialog's error boxes.
TEXT_DISCONNECTED = r"The device has been disconnected\."
TEXT_NO_SPACE = r"No disk space\.\s*Please delete some files and try again\."
TEXT_CANNOT_START = r"Cannot start to update\.\s*Once unplug the device, please try to update again\."
TEXT_FAILED = r"Update failed\."
ERROR_TEXTS = [TEXT_DISCONNECTED, TEXT_NO_SPACE, TEXT_CANNOT_START, TEXT_FAILED, r"Apprication Error"]

CDB_INQUIRY_PREFIX = "12"
CDB_READ_DEVICE_ID = "e00b00040000"
CDB_READ_FIRMWARE_VERSION = "e00200120000"
CDB_READ_MODEL_NAME = "e00000080000"
CDB_READ_STATUS_RECORD = "e00108000000"
CDB_REQUEST_RESTART = "e20200000000"
# BeginUpdate and ExecuteUpdate with address 0, length 0 and area 0.
CDB_BEGIN_UPDATE = "e400" + "00" * 10
CDB_EXECUTE_UPDATE = "e403" + "00" * 10
UPDATE_FOLDER = "System/Update"


class Failure(Exception):
    pass


class Checks:
    """Collects every failed expectation of a case instead of stopping at the first."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition


# ---------------------------------------------------------------------------
# The package as the build made it


def expected_contents(contents_out, package_dir):
    """Map of path below the update folder ("KE_GUIDE/EN/KEG_0001.ds2") to
    (size, sha256) of every file of the contents list the build embedded."""
    listing = os.path.join(contents_out, "ContentsList.bin")
    with open(listing, "rb") as f:
        text = f.read().decode("utf-16")
    expected = {}
    for line in text.splitlines():
        line = line.strip("\ufeff").strip()
        if not line:
            continue
        number, size, path = line.split(" ", 2)
        relative = path.replace("\\", "/")
        local = None
        for base in (os.path.join(contents_out, "contents"), os.path.join(package_dir, "contents")):
            candidate = os.path.join(base, *relative.split("/"))
            if os.path.isfile(candidate):
                local = candidate
                break
        if local is None:
            raise Failure(f"contents item {number} ({path}) is not in the build tree")
        with open(local, "rb") as f:
            data = f.read()
        if len(data) != int(size):
            raise Failure(f"contents item {number}: list says {size} bytes, the built file has {len(data)}")
        expected[relative] = (len(data), hashlib.sha256(data).hexdigest())
    if not expected:
        raise Failure(f"{listing} lists no files")
    return expected


# ---------------------------------------------------------------------------
# Scratch folder and environment


class Scratch:
    def __init__(self, name):
        self.path = tempfile.mkdtemp(prefix=f"kfw-e2e-{name}-")
        os.chmod(self.path, 0o700)
        self.sim_dir = self._private("sim")
        self.tmp = self._private("tmp")
        self.run = self._private("run")
        self.reg = self._private("reg")

    def _private(self, name):
        path = os.path.join(self.path, name)
        os.mkdir(path, 0o700)
        return path

    def env(self, time_scale=TIME_SCALE):
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LC_ALL": "C",
            "HOME": self.path,
            "TMPDIR": self.tmp,
            "XDG_RUNTIME_DIR": self.run,
            "KFW_REGISTRY_DIR": self.reg,
            "KFW_SIM_DIR": self.sim_dir,
            "KFW_TIME_SCALE": time_scale,
        }

    def updater_temp_folder(self):
        return os.path.join(self.tmp, f"kestrel-fwup-{os.geteuid()}")

    def volume_root(self, letter="E"):
        return os.path.join(self.sim_dir, "volumes", letter, "root")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ---------------------------------------------------------------------------
# inotify, for what happened to the update folder's files and when

IN_MODIFY = 0x00000002
IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080
IN_CREATE = 0x00000100
IN_Q_OVERFLOW = 0x00004000
IN_ISDIR = 0x40000000
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = 0o2000000


class UpdateFolderWatch:
    """Watches the update folder tree. The recorder's log reader drains it
    before it takes in the BeginUpdate line: a writer's close queues its
    event before close() returns, so every close the updater made before it
    sent BeginUpdate is seen by then."""

    def __init__(self, root):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self._libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise Failure(f"inotify_init1: {os.strerror(ctypes.get_errno())}")
        self.root = root
        self._dirs = {}
        self.closed = set()         # files below the volume root closed after writing, before the mark
        self.touched_after = set()  # files written after the mark
        self.late_dirs = []         # folders made while unwatched: their first files may go unseen
        self.overflow = False
        self.marked = False
        for folder, _, _ in os.walk(os.path.join(root, UPDATE_FOLDER)):
            self._watch(folder)

    def _watch(self, folder):
        wd = self._libc.inotify_add_watch(self.fd, folder.encode(),
                                          IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)
        if wd < 0:
            raise Failure(f"inotify_add_watch {folder}: {os.strerror(ctypes.get_errno())}")
        self._dirs[wd] = os.path.relpath(folder, self.root)

    def drain(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            offset = 0
            while offset < len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                if mask & IN_Q_OVERFLOW:
                    self.overflow = True
                    continue
                folder = self._dirs.get(wd)
                if folder is None:
                    continue
                path = os.path.join(folder, name)
                if mask & IN_ISDIR:
                    if mask & IN_CREATE:
                        # Files written before this watch exists go unseen.
                        self.late_dirs.append(path)
                        self._watch(os.path.join(self.root, path))
                    continue
                if self.marked and mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO):
                    self.touched_after.add(path)
                if not self.marked and mask & (IN_CLOSE_WRITE | IN_MOVED_TO):
                    self.closed.add(path)

    def mark(self):
        """Drains, then counts every later write as one after the mark."""
        self.drain()
        self.marked = True

    def close(self):
        os.close(self.fd)


# ---------------------------------------------------------------------------
# The virtual recorder


class Recorder:
    def __init__(self, exe, scratch, args, env, watch_update_folder=False, make_update_folders=()):
        self.scratch = scratch
        self.events = []
        self.watch = None
        self._pending_watch = watch_update_folder
        self._make_folders = make_update_folders
        self.begin_seen_files = None
        self._cond = threading.Condition()
        self._stderr = open(os.path.join(scratch.path, "recorder.stderr"), "wb")
        self.proc = subprocess.Popen([exe, "--dir", scratch.sim_dir, *args], stdout=subprocess.PIPE,
                                     stderr=self._stderr, env=env)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self.wait_for(lambda e: e.get("event") == "ready", READY_TIMEOUT_S):
            self.stop()
            raise Failure("the virtual recorder did not report ready: " + self.stderr_text())

    def prepare_update_folder(self):
        """Runs once the volume exists, before the updater starts."""
        root = self.scratch.volume_root()
        for folder in self._make_folders:
            os.makedirs(os.path.join(root, UPDATE_FOLDER, folder), exist_ok=True)
        if self._pending_watch:
            os.makedirs(os.path.join(root, UPDATE_FOLDER), exist_ok=True)
            with self._cond:
                self.watch = UpdateFolderWatch(root)

    def _read(self):
        stream = self.proc.stdout
        fd = stream.fileno()
        buffer = b""
        while True:
            fds = [fd]
            watch = self.watch
            if watch:
                fds.append(watch.fd)
            ready, _, _ = select.select(fds, [], [], 0.5)
            if watch and watch.fd in ready:
                with self._cond:
                    watch.drain()
            if fd not in ready:
                if self.proc.poll() is not None and not select.select([fd], [], [], 0)[0]:
                    break
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                self._line(line)
        with self._cond:
            self._cond.notify_all()

    def _line(self, line):
        line = line.strip()
        if not line:
            return
        try:
            event = json.loads(line)
        except ValueError:
            event = {"event": "unparsed", "text": line.decode(errors="replace")}
        event["_seen"] = time.monotonic()
        with self._cond:
            if self.watch and event.get("event") == "scsi" and event.get("cdb", "").startswith("e400") \
                    and not self.watch.marked:
                # The updater sent BeginUpdate only after its copies closed
                # their files, so their events are queued by now.
                self.watch.mark()
                self.begin_seen_files = set(self.watch.closed)
            self.events.append(event)
            self._cond.notify_all()

    def wait_for(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                if any(predicate(e) for e in self.events):
                    return True
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.proc.poll() is not None and not self._reader.is_alive():
                    return False
                self._cond.wait(remaining)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self._reader.join(timeout=5)
        self._stderr.close()
        if self.watch:
            self.watch.close()
        return code

    def stderr_text(self):
        self._stderr.flush()
        with open(os.path.join(self.scratch.path, "recorder.stderr"), "rb") as f:
            return f.read().decode(errors="replace")


# ---------------------------------------------------------------------------
# Reading the recorder's log


def start_xvfb(timeout=30):
    """Starts Xvfb on a display number it finds free itself (-displayfd: X
    servers also listen on abstract sockets, shared across mount namespaces)
    and returns (process, ":N") once it takes connections; (None, None) when
    it did not come up in time."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    named = b""
    deadline = time.monotonic() + timeout
    while not named.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(read_end, 64)
        if not chunk:
            break
        named += chunk
    os.close(read_end)
    if not named.strip().isdigit():
        xvfb.kill()
        xvfb.wait()
        return None, None
    return xvfb, ":" + named.strip().decode()


def scsi(events, cdb=None, prefix=None):
    found = []
    for e in events:
        if e.get("event") != "scsi":
            continue
        value = e.get("cdb", "").lower()
        if cdb is not None and value != cdb:
            continue
        if prefix is not None and not value.startswith(prefix):
            continue
        found.append(e)
    return found


def in_order(events, steps):
    """Index of each step's first match after the previous step's, or a
    message naming the first step that has no such match."""
    position = 0
    for name, predicate in steps:
        while position < len(events) and not predicate(events[position]):
            position += 1
        if position == len(events):
            return f"{name} missing, or out of order"
        position += 1
    return None


def is_scsi(cdb=None, prefix=None):
    def predicate(e):
        value = e.get("cdb", "").lower()
        return e.get("event") == "scsi" and (cdb is None or value == cdb) and \
            (prefix is None or value.startswith(prefix))
    return predicate


def applied_files(events):
    files = {}
    for e in events:
        if e.get("event") == "apply-file":
            path = e.get("path", "").replace("\\", "/")
            prefix = UPDATE_FOLDER + "/"
            if path.startswith(prefix):
                path = path[len(prefix):]
            files[path] = (e.get("size"), e.get("sha256", "").lower())
    return files


def describe(events):
    lines = []
    for e in events:
        fields = {k: v for k, v in e.items() if k not in ("time_ms", "data", "_seen")}
        lines.append("    " + json.dumps(fields))
    return "\n".join(lines[-80:])


# ---------------------------------------------------------------------------
# A run of the updater


class Run:
    def __init__(self, exe, env):
        started = time.monotonic()
        try:
            done = subprocess.run([exe, "-silent"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired as e:
            raise Failure(f"kestrel-fwup did not end within {RUN_TIMEOUT_S} s; stdout {e.stdout!r} stderr {e.stderr!r}")
        self.seconds = time.monotonic() - started
        self.code = done.returncode
        self.stdout = done.stdout.decode(errors="replace")
        self.stderr = done.stderr.decode(errors="replace")
        print(f"kestrel-fwup {os.path.basename(exe)} -silent: exit {self.code} after {self.seconds:.1f} s")


def leftovers(scratch, allowed=()):
    """Files and folders the updater left in its temporary folder (the
    private folder itself may stay)."""
    left = []
    base = scratch.updater_temp_folder()
    for folder, dirs, files in os.walk(scratch.tmp):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if path == base or os.path.relpath(path, base) in allowed:
                continue
            left.append(os.path.relpath(path, scratch.tmp))
    return left


def appid_keys(scratch):
    """Keys below AppID in the registry hives (AppID itself is the shared
    parent every application's identity lives under, and stays)."""
    keys = []
    for folder, _, files in os.walk(scratch.reg):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                for line in f.read().decode(errors="replace").splitlines():
                    cells = line.split("\t")
                    if cells[0] == "K" and len(cells) > 1 and cells[1].lower().startswith("appid\\"):
                        keys.append(f"{name}: {cells[1]}")
    return keys


def update_folder_files(scratch):
    """Files below the update folder of volume E, published or parked off
    the bus (a restarting recorder keeps its files in the staging area)."""
    found = []
    for entry in (os.path.join(scratch.sim_dir, "volumes", "E"), os.path.join(scratch.sim_dir, ".staging", "E")):
        base = os.path.join(entry, "root", UPDATE_FOLDER)
        for folder, _, files in os.walk(base):
            found += [os.path.relpath(os.path.join(folder, f), base) for f in files]
    return found


# ---------------------------------------------------------------------------
# Cases


def check_error_box(checks, run, expected):
    """The run failed with exactly the expected message on stderr."""
    checks.expect(run.code == 1, f"exit code {run.code}, expected 1")
    checks.expect(re.search(expected, run.stderr) is not None,
                  f"message /{expected}/ missing on stderr: {run.stderr!r}")
    for other in ERROR_TEXTS:
        if other != expected and not expected.startswith(other):
            checks.expect(re.search(other, run.stderr) is None, f"unexpected message /{other}/: {run.stderr!r}")


def check_completed(checks, run, package_version):
    """The run succeeded and the progress display ended with the package's version."""
    checks.expect(run.code == 0, f"exit code {run.code}, expected 0")
    done = f"The firmware has been successfully updated to version {package_version}."
    checks.expect(done in run.stderr, f"completion text {done!r} missing: {run.stderr!r}")
    for text in ERROR_TEXTS:
        checks.expect(re.search(text, run.stderr) is None, f"error message /{text}/ shown: {run.stderr!r}")


# In the case's private /run (enter_private_run).
UDEV_RULE = "/run/udev/rules.d/70-kestrel-fwup-autoplay.rules"


def check_clean_exit(checks, scratch, allowed=()):
    left = leftovers(scratch, allowed)
    checks.expect(not left, f"left in the temporary folder: {left[:10]}")
    keys = appid_keys(scratch)
    checks.expect(not keys, f"AppID keys left in the registry: {keys}")
    checks.expect(not os.path.exists(UDEV_RULE), f"the AutoPlay library's udev rule was left in {UDEV_RULE}")


def check_applied(checks, events, expected):
    applied = applied_files(events)
    missing = sorted(set(expected) - set(applied))
    extra = sorted(set(applied) - set(expected))
    wrong = sorted(p for p in set(expected) & set(applied) if applied[p] != expected[p])
    checks.expect(not missing, f"{len(missing)} files never reached the recorder, e.g. {missing[:3]}")
    checks.expect(not extra, f"files the package does not carry reached the recorder: {extra[:3]}")
    checks.expect(not wrong, f"{len(wrong)} files differ from the package, e.g. "
                  + ", ".join(f"{p}: {applied[p]} vs {expected[p]}" for p in wrong[:3]))
    summary = [e for e in events if e.get("event") == "applied"]
    checks.expect(len(summary) == 1 and summary[0].get("files") == len(expected),
                  f"the recorder applied {summary} instead of one update of {len(expected)} files")


def case_success(ctx, checks):
    expected = ctx.expected()
    # The copies' folders exist before the run, so that every file the
    # updater writes is seen from its creation on.
    folders = sorted({os.path.dirname(p) for p in expected if os.path.dirname(p)})
    with ctx.recorder(["--drive", "E", "--device-id", "0x35", "--version", "1.00", "--new-version", "1.00"],
                      watch=True, folders=folders) as rec:
        run = ctx.run(ctx.args.fwup)
    events = rec.events
    check_completed(checks, run, "0.00")
    check_applied(checks, events, expected)

    order = in_order(events, [
        ("INQUIRY", is_scsi(prefix=CDB_INQUIRY_PREFIX)),
        ("ReadDeviceId (e0 0b)", is_scsi(prefix="e00b")),
        ("ReadFirmwareVersion (e0 02 00 12)", is_scsi(cdb=CDB_READ_FIRMWARE_VERSION)),
        ("ReadModelName (e0 00 00 08)", is_scsi(cdb=CDB_READ_MODEL_NAME)),
        ("ReadStatusRecord (e0 01 08 00)", is_scsi(cdb=CDB_READ_STATUS_RECORD)),
        ("BeginUpdate (e4 00, 12 bytes, zeros)", is_scsi(cdb=CDB_BEGIN_UPDATE)),
        ("volume E down", lambda e: e.get("event") == "volume" and e.get("drive") in ("E", "E:")
         and e.get("state") == "down"),
        ("ExecuteUpdate (e4 03)", is_scsi(cdb=CDB_EXECUTE_UPDATE)),
    ])
    checks.expect(order is None, f"{order}; the recorder's log:\n{describe(events)}")
    begins = scsi(events, prefix="e400")
    checks.expect(len(begins) == 1 and begins[0].get("cdb", "").lower() == CDB_BEGIN_UPDATE,
                  f"BeginUpdate sent as {[b.get('cdb') for b in begins]}, expected once as {CDB_BEGIN_UPDATE}")
    executes = scsi(events, prefix="e403")
    checks.expect(len(executes) == 1, f"ExecuteUpdate sent {len(executes)} times")
    for e in executes:
        checks.expect(int(e.get("timeout", 0)) == 300, f"ExecuteUpdate time-out {e.get('timeout')}, expected 300")
        checks.expect(e.get("direction") == "none", f"ExecuteUpdate direction {e.get('direction')}")
        checks.expect(e.get("call") == "completed" and e.get("status") in (0, "0", "good", "GOOD"),
                      f"ExecuteUpdate did not complete: {e}")

    # Every file was closed by its writer before BeginUpdate and nothing
    # below the update folder was written after it; with the sizes and
    # digests the recorder applied, that makes every file whole by then.
    watch = rec.watch
    checks.expect(not watch.overflow, "inotify queue overflowed: no evidence of when the files were complete")
    checks.expect(not watch.late_dirs, f"folders made by the updater were not watched from the start: "
                  f"{watch.late_dirs}")
    closed = rec.begin_seen_files
    checks.expect(closed is not None, "BeginUpdate never reached the recorder")
    if closed is not None:
        prefix = UPDATE_FOLDER + "/"
        closed_rel = {p[len(prefix):] for p in closed if p.startswith(prefix)}
        open_at_begin = sorted(set(expected) - closed_rel)
        print(f"{len(closed_rel & set(expected))} of {len(expected)} files closed by the updater before BeginUpdate, "
              f"{len(watch.touched_after)} written after it")
        checks.expect(not open_at_begin, f"{len(open_at_begin)} files not complete when BeginUpdate arrived, "
                      f"e.g. {open_at_begin[:3]}")
    checks.expect(not watch.touched_after, f"files written after BeginUpdate: {sorted(watch.touched_after)[:3]}")
    check_clean_exit(checks, ctx.scratch)


def case_firmware_newer(ctx, checks):
    """A customer firmware package of a newer version than the recorder's."""
    expected = ctx.expected()
    with ctx.recorder(["--version", "1.00", "--new-version", "1.05"]) as rec:
        run = ctx.run(ctx.args.firmware_newer)
    check_completed(checks, run, "1.05")
    check_applied(checks, rec.events, expected)
    summary = [e for e in rec.events if e.get("event") == "applied"]
    checks.expect(summary and summary[0].get("version", "").strip() == "1.05", f"applied: {summary}")
    check_clean_exit(checks, ctx.scratch)


def case_no_recorder(ctx, checks):
    # The recorder's directory exists but nothing is published in it.
    run = ctx.run(ctx.args.fwup)
    checks.expect(run.code == 1, f"exit code {run.code}, expected 1")
    checks.expect(run.stdout == "", f"stdout: {run.stdout!r}")
    checks.expect(run.stderr == "", f"stderr: {run.stderr!r}")
    check_clean_exit(checks, ctx.scratch)


def case_other_device(ctx, checks):
    """A recorder whose device ID is not the package's is left alone."""
    with ctx.recorder(["--device-id", "0x36"]) as rec:
        run = ctx.run(ctx.args.fwup)
    checks.expect(run.code == 1, f"exit code {run.code}, expected 1")
    checks.expect(run.stdout == "" and run.stderr == "", f"output: {run.stdout!r} {run.stderr!r}")
    checks.expect(scsi(rec.events, prefix="e00b"), "the device ID was never asked for")
    beyond = [e.get("cdb") for e in scsi(rec.events) if not e.get("cdb", "").lower().startswith(("12", "e00b"))]
    checks.expect(not beyond, f"commands sent to a recorder of another device ID: {beyond}")
    check_clean_exit(checks, ctx.scratch)


def case_restart_first(ctx, checks):
    with ctx.recorder(["--status", "0000000000000300"]) as rec:
        run = ctx.run(ctx.args.fwup)
        copied = update_folder_files(ctx.scratch)
    events = rec.events
    checks.expect(run.code == 1, f"exit code {run.code}, expected 1")
    # The silent run hands over to the wizard, which finds the recorder again
    # (restarting or back already); no input cancels it before any update.
    checks.expect("== Firmware Update Program ==" in run.stderr, f"the wizard did not open: {run.stderr!r}")
    order = in_order(events, [
        ("ReadStatusRecord", is_scsi(cdb=CDB_READ_STATUS_RECORD)),
        ("RequestRestart (e2 02)", is_scsi(cdb=CDB_REQUEST_RESTART)),
    ])
    checks.expect(order is None, f"{order}; the recorder's log:\n{describe(events)}")
    # Once by the silent run, once more by the wizard's own detection when
    # the recorder still reports it must restart.
    restarts = scsi(events, cdb=CDB_REQUEST_RESTART)
    checks.expect(1 <= len(restarts) <= 2, f"RequestRestart sent {len(restarts)} times")
    for e in restarts:
        checks.expect(int(e.get("length", -1)) == 0 and e.get("data") in (0, None),
                      f"RequestRestart carries data: {e}")
    checks.expect(not scsi(events, prefix="e4"), f"update commands sent: {[e['cdb'] for e in scsi(events, prefix='e4')]}")
    checks.expect(not copied, f"files copied: {copied[:3]}")
    check_clean_exit(checks, ctx.scratch)


def case_no_update_needed(ctx, checks):
    """A customer firmware package of the recorder's own version."""
    with ctx.recorder(["--version", "1.00"]) as rec:
        run = ctx.run(ctx.args.firmware_same)
        copied = update_folder_files(ctx.scratch)
    events = rec.events
    checks.expect(run.code == 1, f"exit code {run.code}, expected 1")
    # The wizard takes over and says so; no input finishes it.
    checks.expect("Firmware update is not required." in run.stderr, f"the not-required page missing: {run.stderr!r}")
    # The recorder was found and judged, not missed.
    checks.expect(scsi(events, cdb=CDB_READ_FIRMWARE_VERSION) and scsi(events, cdb=CDB_READ_STATUS_RECORD),
                  f"the recorder was never evaluated; its log:\n{describe(events)}")
    checks.expect(not scsi(events, prefix="e4"), f"update commands sent: {[e['cdb'] for e in scsi(events, prefix='e4')]}")
    checks.expect(not scsi(events, cdb=CDB_REQUEST_RESTART), "RequestRestart sent")
    checks.expect(not copied, f"files copied: {copied[:3]}")
    check_clean_exit(checks, ctx.scratch)


def case_disconnected(ctx, checks):
    with ctx.recorder(["--unplug-at-file", "5"]) as rec:
        run = ctx.run(ctx.args.fwup)
    events = rec.events
    check_error_box(checks, run, TEXT_DISCONNECTED)
    checks.expect(any(e.get("event") == "volume" and e.get("reason") == "unplugged" for e in events),
                  "the recorder was never unplugged")
    checks.expect(not scsi(events, prefix="e4"), "update commands sent to an unplugged recorder")
    check_clean_exit(checks, ctx.scratch)


def no_space(ctx, checks, folder_exists):
    # The volume of limited size is a tmpfs, which only root may mount.
    # 1 MiB cannot hold the package's 6 MB of voice-guide files.
    with ctx.recorder(["--tmpfs", "--capacity", "1048576"], folders=[""] if folder_exists else ()) as rec:
        run = ctx.run(ctx.args.fwup)
        copied = update_folder_files(ctx.scratch)
    check_error_box(checks, run, TEXT_NO_SPACE)
    checks.expect(not scsi(rec.events, prefix="e4"), "update commands sent after the copy failed")
    if folder_exists:
        # The free-space check sees the shortage before anything is copied.
        checks.expect(not copied, f"files copied despite the free-space check: {copied[:3]}")
    else:
        checks.expect(copied, "the copy never started")
    check_clean_exit(checks, ctx.scratch)
    return 0


def case_no_space_copy(ctx, checks):
    return no_space(ctx, checks, folder_exists=False)


def case_no_space_checked(ctx, checks):
    return no_space(ctx, checks, folder_exists=True)


def case_volume_stays(ctx, checks):
    with ctx.recorder(["--gone-after-begin", "never"]) as rec:
        run = ctx.run(ctx.args.fwup)
    check_error_box(checks, run, TEXT_CANNOT_START)
    checks.expect(len(scsi(rec.events, cdb=CDB_BEGIN_UPDATE)) == 1, "BeginUpdate not sent once")
    checks.expect(not scsi(rec.events, prefix="e403"), "ExecuteUpdate sent to a recorder that kept its volume")
    check_clean_exit(checks, ctx.scratch)


def case_begin_rejected(ctx, checks):
    with ctx.recorder(["--check-condition", "E4:00"]) as rec:
        run = ctx.run(ctx.args.fwup)
    check_error_box(checks, run, TEXT_CANNOT_START)
    begins = scsi(rec.events, prefix="e400")
    checks.expect(len(begins) == 1, f"BeginUpdate sent {len(begins)} times, expected once (no retry)")
    checks.expect(not scsi(rec.events, prefix="e403"), "ExecuteUpdate sent after BeginUpdate was refused")
    check_clean_exit(checks, ctx.scratch)


def case_update_failed(ctx, checks):
    with ctx.recorder(["--execute-result", "check-condition"]) as rec:
        run = ctx.run(ctx.args.fwup)
    check_error_box(checks, run, TEXT_FAILED)
    checks.expect(len(scsi(rec.events, cdb=CDB_EXECUTE_UPDATE)) == 1, "ExecuteUpdate not sent once")
    checks.expect(not applied_files(rec.events), "the recorder applied files of a failed update")
    check_clean_exit(checks, ctx.scratch)


def case_extraction_failed(ctx, checks):
    # A regular file where the work folder has to be made.
    temp = ctx.scratch.updater_temp_folder()
    os.mkdir(temp, 0o700)
    with open(os.path.join(temp, "KFW"), "wb") as f:
        f.write(b"in the way\n")
    with ctx.recorder([]) as rec:
        run = ctx.run(ctx.args.fwup)
        copied = update_folder_files(ctx.scratch)
    check_error_box(checks, run, r"Apprication Error\(0x00040002\)")
    checks.expect(scsi(rec.events, cdb=CDB_READ_STATUS_RECORD), "the recorder was never evaluated")
    checks.expect(not scsi(rec.events, prefix="e4"), "update commands sent without a payload")
    checks.expect(not copied, f"files copied without a payload: {copied[:3]}")
    check_clean_exit(checks, ctx.scratch, allowed=("KFW",))


CASES = {
    "Success": case_success,
    "FirmwareNewer": case_firmware_newer,
    "NoRecorder": case_no_recorder,
    "OtherDevice": case_other_device,
    "RestartFirst": case_restart_first,
    "NoUpdateNeeded": case_no_update_needed,
    "Disconnected": case_disconnected,
    "NoSpaceCopy": case_no_space_copy,
    "NoSpaceChecked": case_no_space_checked,
    "CannotStartVolumeStays": case_volume_stays,
    "CannotStartBeginRejected": case_begin_rejected,
    "UpdateFailed": case_update_failed,
    "ExtractionFailed": case_extraction_failed,
}


class Context:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.recorders = []

    def expected(self):
        return expected_contents(self.args.contents_out, self.args.package)

    def run(self, exe):
        if not exe:
            raise Failure("this case needs a program that was not given")
        for r in self.recorders:
            r.prepare_update_folder()
        return Run(exe, self.scratch.env())

    def recorder(self, args, watch=False, folders=()):
        context = self

        class Running:
            def __enter__(self):
                self.rec = Recorder(context.args.sim, context.scratch, args, context.scratch.env(),
                                    watch_update_folder=watch, make_update_folders=folders)
                context.recorders.append(self.rec)
                return self.rec

            def __exit__(self, *exc):
                code = self.rec.stop()
                context.recorders.remove(self.rec)
                if exc[0] is None and code != 0:
                    raise Failure(f"the virtual recorder ended with {code}: {self.rec.stderr_text()}")
                return False

        return Running()


def enter_private_run():
    """Re-runs this script in a mount namespace of its own with a private
    /run and /tmp; SKIP when that cannot be had, None once inside."""
    if not os.environ.get("KFW_PRIVATE_RUN"):
        # Root's lock files are one set per machine, in /run/kestrel-fwup:
        # every case runs with a /run of its own, so that cases running side
        # by side (and a real updater) never see each other's names.
        if not shutil.which("unshare"):
            print("no unshare; skipped")
            return SKIP
        os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                               os.path.abspath(sys.argv[0]), *sys.argv[1:]],
                   {**os.environ, "KFW_PRIVATE_RUN": "1"})
    # /tmp too: cases that play another user squatting names there must not
    # touch the machine's. A source or build folder below /tmp (a fresh clone
    # made with mktemp -d) must stay reachable: its top folder is bound again
    # into the private /tmp, reached through a handle on the machine's.
    wanted = [os.getcwd(), os.path.abspath(sys.argv[0])] + [a for a in sys.argv[1:] if os.path.isabs(a)]
    keep = sorted({os.path.realpath(p).split(os.sep)[2] for p in wanted
                   if os.path.realpath(p).startswith("/tmp/")})
    machine_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
    for target, mode in (("/run", "0755"), ("/tmp", "1777")):
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"mode={mode}", "tmpfs", target]).returncode != 0:
            print(f"cannot mount a private {target}; skipped")
            return SKIP
    for name in keep:
        os.makedirs(os.path.join("/tmp", name))
        source = f"/proc/{os.getpid()}/fd/{machine_tmp}/{name}"
        # --no-canonicalize: mount would otherwise resolve the handle back to
        # "/tmp/NAME", the empty folder just made.
        if subprocess.run(["mount", "--no-canonicalize", "--bind", source, os.path.join("/tmp", name)]).returncode != 0:
            print(f"cannot keep /tmp/{name} in the private /tmp; skipped")
            return SKIP
    os.close(machine_tmp)
    # As on a machine where udevd runs: the AutoPlay library writes its udev
    # rule (into this private /run) and mounts recorder volumes while it
    # stands, as it does for users.
    os.makedirs("/run/udev", mode=0o755)
    return None


def run_case(cases, args):
    """Runs one case as root in a private /run and /tmp, in a scratch folder
    of its own; the process exit code (0, 1, or SKIP)."""
    if os.geteuid() != 0:
        # Without administrator rights the updater stops at its start-up
        # checks, before it ever looks for a recorder.
        print("the updater needs root to get past its administrator check; skipped")
        return SKIP
    if enter_private_run() == SKIP:
        return SKIP
    scratch = Scratch(args.case)
    checks = Checks()
    result = 0
    try:
        result = cases[args.case](Context(args, scratch), checks) or 0
    except Failure as e:
        checks.failures.append(str(e))
    finally:
        if getattr(args, "keep", False):
            print(f"scratch folder kept: {scratch.path}")
        else:
            scratch.remove()
    if result == SKIP:
        return SKIP
    if checks.failures:
        for failure in checks.failures:
            print("FAIL:", failure)
        return 1
    print(f"{args.case}: passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--fwup", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--contents-out", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--firmware-same")
    parser.add_argument("--firmware-newer")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()

    return run_case(CASES, args)

if __name__ == "__main__":
    sys.exit(main())
