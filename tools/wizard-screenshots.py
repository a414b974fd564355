#!/usr/bin/env python3
"""Pictures of the real program for the documentation.

Runs kestrel-fwup (and its test builds with firmware packages) against the
virtual recorder on a private X server, presses its buttons with xdotool as a
user would, and saves each window as the user sees it, with the program's own
texts from its glossary (English). Needs Xvfb, xdotool and ImageMagick's
import; run as root (the updater's administrator check).

    tools/wizard-screenshots.py BUILD_DIR OUT_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SCALE = "0.05"


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                                      "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display}, capture_output=True,
                          text=True).stdout.split()


def window(display, title, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = xdotool(display, "search", "--onlyvisible", "--name", title)
        if found:
            return found[-1]
        time.sleep(0.1)
    raise RuntimeError(f"no window {title!r}")


def shoot(display, out, name, windows):
    """Saves the smallest part of the screen that holds the given windows."""
    boxes = []
    for w in windows:
        geometry = dict(line.split("=") for line in
                        subprocess.run(["xdotool", "getwindowgeometry", "--shell", w],
                                       env={**os.environ, "DISPLAY": display}, capture_output=True,
                                       text=True).stdout.split())
        x, y, width, height = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        boxes.append((x, y, x + width, y + height))
    left, top = min(b[0] for b in boxes), min(b[1] for b in boxes)
    right, bottom = max(b[2] for b in boxes), max(b[3] for b in boxes)
    path = os.path.join(out, name)
    subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                    f"{right - left}x{bottom - top}+{left}+{top}", "+repage", path], check=True)
    print("saved", path)


class Recorder:
    def __init__(self, sim, folder, args, env):
        self.log = os.path.join(folder, "recorder.jsonl")
        self.proc = subprocess.Popen([sim, "--dir", os.path.join(folder, "sim"), "--log", self.log, *args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        self.wait(lambda e: e.get("event") == "ready")

    def events(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait(self, predicate, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(predicate(e) for e in self.events()):
                return
            time.sleep(0.02)
        raise RuntimeError("the virtual recorder never got there")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def cdb(prefix):
    return lambda e: e.get("cdb", "").lower().startswith(prefix)


def run(build, out, program, sim_args, steps, args=(), scale=SCALE):
    folder = tempfile.mkdtemp(prefix="kfw-shots-")
    os.makedirs(os.path.join(folder, "sim"), mode=0o700)
    display = Display()
    env = {"PATH": os.environ["PATH"], "LC_ALL": "C", "HOME": folder, "TMPDIR": folder, "DISPLAY": display.name,
           "KFW_SIM_DIR": os.path.join(folder, "sim"), "KFW_TIME_SCALE": scale,
           "KFW_REGISTRY_DIR": folder, "XDG_RUNTIME_DIR": folder}
    recorder = Recorder(os.path.join(build, "sim", "kestrel-recorder-sim"), folder, sim_args, env) if sim_args else None
    updater = subprocess.Popen([program, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        steps(display.name, out, recorder)
    finally:
        updater.terminate()
        updater.wait()
        if recorder:
            recorder.stop()
        display.close()
        subprocess.run(["rm", "-rf", folder])


TITLE = "Firmware Update Program"


def contents_road(display, out, recorder):
    wizard = window(display, TITLE)
    recorder.wait(cdb("e001"))
    time.sleep(0.5)
    shoot(display, out, "wizard-version-contents.png", [wizard])
    xdotool(display, "key", "--window", wizard, "alt+s")
    recorder.wait(lambda e: e.get("event") == "scsi" and e.get("cdb", "").startswith("e400"))
    time.sleep(0.3)
    windows = xdotool(display, "search", "--onlyvisible", "--name", TITLE)
    shoot(display, out, "progress-updating.png", windows)
    recorder.wait(lambda e: e.get("event") == "applied")
    deadline = time.monotonic() + 30
    while len(xdotool(display, "search", "--onlyvisible", "--name", TITLE)) > 1 and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)
    shoot(display, out, "wizard-update-end.png", [window(display, TITLE)])


def copying(display, out, recorder):
    wizard = window(display, TITLE)
    recorder.wait(cdb("e001"))
    time.sleep(0.3)
    xdotool(display, "key", "--window", wizard, "alt+s")
    # Half way through the copy: extraction and copy wait 200 ms per file.
    time.sleep(392 * 0.2 * float(SCALE) * 1.5)
    shoot(display, out, "progress-copying.png", xdotool(display, "search", "--onlyvisible", "--name", TITLE))


def opening(display, out, recorder):
    time.sleep(1.5)
    shoot(display, out, "wizard-opening.png", [window(display, TITLE)])


def single_page(name):
    def steps(display, out, recorder):
        wizard = window(display, TITLE)
        recorder.wait(cdb("e001"))
        time.sleep(0.5)
        shoot(display, out, name, [wizard])
    return steps


def silent_done(display, out, recorder):
    # After ExecuteUpdate the engine lets the recorder settle for 5 s, then
    # shows the completion text for 2 s (at this run's scale of 0.2).
    recorder.wait(cdb("e403"), timeout=300)
    time.sleep((5.0 + 1.0) * 0.2)
    shoot(display, out, "progress-done.png", [window(display, TITLE)])


def beside_views(build, program, scratch):
    """A copy of a test program with the windowed views' module beside it,
    where the program looks for it."""
    copy = os.path.join(scratch, os.path.basename(program))
    shutil.copy(program, copy)
    shutil.copy(os.path.join(build, "app", "libkfw-qt-views.so"), scratch)
    return copy


def main():
    build, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="kfw-shots-programs-")
    fwup = os.path.join(build, "app", "kestrel-fwup")
    newer = beside_views(build, os.path.join(build, "tests", "e2e", "kestrel-fwup-e2e-firmware-newer"), scratch)
    same = beside_views(build, os.path.join(build, "tests", "e2e", "kestrel-fwup-e2e-firmware-same"), scratch)
    recorder = ["--drive", "E", "--device-id", "0x35", "--version", "1.00", "--model", "DR-100"]
    only = sys.argv[3:]
    if not only or "opening" in only:
        run(build, out, fwup, None, opening)
    if not only or "contents" in only:
        run(build, out, fwup, recorder, contents_road)
        run(build, out, fwup, recorder, copying)
    if not only or "firmware" in only:
        run(build, out, newer, recorder + ["--new-version", "1.05"], single_page("wizard-version-firmware.png"))
        run(build, out, same, recorder, single_page("wizard-not-update.png"))
    if only and "done" not in only:
        return
    run(build, out, newer, recorder + ["--new-version", "1.05"], silent_done, args=["-silent"], scale="0.2")
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
