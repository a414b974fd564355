#!/usr/bin/env python3
"""Black-box runs of the wizard's console face against the virtual recorder.

The real kestrel-fwup runs without -silent, its keys come through a pipe (or a
pseudo-terminal), and what it shows is read from its standard error while it
runs. Each case checks the exit code, the pages shown, what the recorder
received and applied, the completion marker and what was left behind.
"""
import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import termios
import threading
import time

import e2e
from e2e import Failure, SKIP

MARKER = "KestrelFirmUpCompleteCheck.txt"
TEXT_OPENING = "Please connect Recorder"
TEXT_OFFERED = "Please push [Start] button"
TEXT_DONE = "Voice Guide upgrade is completed successfully."
TEXT_DISCONNECTED = "The device has been disconnected."
WAIT_S = 30


class WizardRun:
    """The updater in the background; keys in, what it shows out."""

    def __init__(self, exe, env, args=(), terminal=False):
        self.terminal = terminal
        self._text = b""
        self._cond = threading.Condition()
        if terminal:
            master, slave = pty.openpty()
            self._master = master
            self.proc = subprocess.Popen([exe, *args], env=env, stdin=slave, stdout=slave, stderr=slave,
                                         start_new_session=True)
            os.close(slave)
            self._out = master
        else:
            self.proc = subprocess.Popen([exe, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
            self._out = self.proc.stdout.fileno()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            ready, _, _ = select.select([self._out], [], [], 0.5)
            if not ready:
                if self.proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(self._out, 65536)
            except OSError:
                break
            if not chunk:
                break
            with self._cond:
                self._text += chunk
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    @property
    def text(self):
        with self._cond:
            return self._text.decode(errors="replace").replace("\r\n", "\n")

    def wait_for(self, text, after=0, timeout=WAIT_S):
        """Waits until `text` appears after position `after`; its end position."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                shown = self._text.decode(errors="replace").replace("\r\n", "\n")
                found = shown.find(text, after)
                if found >= 0:
                    return found + len(text)
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise Failure(f"{text!r} never shown; the wizard showed:\n{shown[-1500:]}")
                self._cond.wait(min(remaining, 0.5))

    def key(self, keys):
        if self.terminal:
            os.write(self._master, keys.encode())
        else:
            self.proc.stdin.write((keys + "\n").encode())
            self.proc.stdin.flush()

    def end_input(self):
        if not self.terminal:
            self.proc.stdin.close()

    def finish(self, timeout=WAIT_S):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"the wizard did not end; it showed:\n{self.text[-1500:]}")
        self._reader.join(timeout=5)
        if self.terminal:
            os.close(self._master)
        print(f"kestrel-fwup (wizard): exit {code}")
        return code


def marker_exists(ctx):
    return os.path.exists(os.path.join(ctx.scratch.updater_temp_folder(), MARKER))


def start_wizard(ctx, args=(), terminal=False):
    for r in ctx.recorders:
        r.prepare_update_folder()
    return WizardRun(ctx.args.fwup, ctx.scratch.env(), args, terminal)


def case_arrival_start_finish(ctx, checks):
    """Started without a recorder: it waits, finds the recorder when it
    arrives, updates it after Start and finishes on the final page."""
    expected = ctx.expected()
    run = start_wizard(ctx)
    run.wait_for(TEXT_OPENING)
    with ctx.recorder([]) as rec:
        run.wait_for(TEXT_OFFERED)
        run.key("s")
        run.wait_for(TEXT_DONE)
        run.end_input()  # end of input finishes from the final page
        code = run.finish()
    checks.expect(code == 1, f"exit code {code}, expected 1 after every wizard run")
    e2e.check_applied(checks, rec.events, expected)
    checks.expect(not marker_exists(ctx), "completion marker written outside a no-cancel mode")
    e2e.check_clean_exit(checks, ctx.scratch)


def case_terminal_road(ctx, checks):
    """The whole road on a terminal, with single keys: waiting, the recorder
    arrives, Start, progress, the final page, Finish."""
    expected = ctx.expected()
    run = start_wizard(ctx, terminal=True)
    run.wait_for(TEXT_OPENING)
    with ctx.recorder([]) as rec:
        run.wait_for("[S]tart")
        run.key("s")
        end = run.wait_for(TEXT_DONE)
        run.wait_for("[F]inish", after=end)
        run.key("f")
        code = run.finish()
    checks.expect(code == 1, f"exit code {code}, expected 1")
    e2e.check_applied(checks, rec.events, expected)
    e2e.check_clean_exit(checks, ctx.scratch)


def case_no_cancel_1(ctx, checks):
    """-nc1: after the update the wizard closes by itself and leaves the marker."""
    expected = ctx.expected()
    with ctx.recorder([]) as rec:
        run = start_wizard(ctx, ["-nc1"])
        offered = run.wait_for(TEXT_OFFERED)
        checks.expect("[C]ancel" not in run.text[offered:offered + 200], "Cancel offered in no-cancel mode")
        run.key("s")
        code = run.finish()
    checks.expect(code == 1, f"exit code {code}, expected 1")
    checks.expect(TEXT_DONE not in run.text, "the final page was shown in no-cancel mode 1")
    e2e.check_applied(checks, rec.events, expected)
    checks.expect(marker_exists(ctx), "no completion marker after a successful update in no-cancel mode 1")
    e2e.check_clean_exit(checks, ctx.scratch, allowed=(MARKER,))


def case_scripted_answer(ctx, checks):
    """A script that answers before the wizard asks: "s" and the end of its
    input at once. Start is taken, and the end of input waits for Finish."""
    expected = ctx.expected()
    with ctx.recorder([]) as rec:
        run = start_wizard(ctx)
        run.key("s")
        run.end_input()
        code = run.finish(timeout=60)
    checks.expect(code == 1, f"exit code {code}, expected 1")
    checks.expect(TEXT_DONE in run.text, f"the final page was never shown: {run.text[-800:]}")
    e2e.check_applied(checks, rec.events, expected)
    e2e.check_clean_exit(checks, ctx.scratch)


def case_no_cancel_2_terminal(ctx, checks):
    """-nc2 on a terminal: no way out before the end, the final page shows,
    Finish leaves the marker."""
    expected = ctx.expected()
    with ctx.recorder([]) as rec:
        run = start_wizard(ctx, ["-nc2"], terminal=True)
        offered = run.wait_for(TEXT_OFFERED)
        keys = run.wait_for("[S]tart", after=offered)
        checks.expect("[C]ancel" not in run.text[offered:keys + 40], "Cancel offered in no-cancel mode 2")
        run.key("c")  # refused: Cancel is not offered
        run.key("s")
        done = run.wait_for(TEXT_DONE)
        run.wait_for("[F]inish", after=done)
        checks.expect(not marker_exists(ctx), "marker written before the user finished")
        run.key("f")
        code = run.finish()
    checks.expect(code == 1, f"exit code {code}, expected 1")
    e2e.check_applied(checks, rec.events, expected)
    checks.expect(marker_exists(ctx), "no completion marker after Finish in no-cancel mode 2")
    e2e.check_clean_exit(checks, ctx.scratch, allowed=(MARKER,))


def case_no_input(ctx, checks):
    """A pipe without input cancels at once: nothing is sent to update."""
    with ctx.recorder([]) as rec:
        run = start_wizard(ctx)
        run.end_input()
        code = run.finish(timeout=15)
    checks.expect(code == 1, f"exit code {code}, expected 1")
    checks.expect(TEXT_OFFERED in run.text, f"the recorder was not offered the update: {run.text[-800:]}")
    checks.expect(not e2e.scsi(rec.events, prefix="e4"), "update commands sent without Start")
    e2e.check_clean_exit(checks, ctx.scratch)


def case_unplug_before_start(ctx, checks):
    """Unplugged while offered: back to the opening page with the notice."""
    with ctx.recorder([]) as rec:
        run = start_wizard(ctx)
        offered = run.wait_for(TEXT_OFFERED)
    # The recorder is gone (its volume withdrawn).
    run.wait_for(TEXT_DISCONNECTED, after=offered)
    run.wait_for(TEXT_OPENING, after=offered)
    run.end_input()
    code = run.finish()
    checks.expect(code == 1, f"exit code {code}, expected 1")
    checks.expect(not e2e.scsi(rec.events, prefix="e4"), "update commands sent")
    e2e.check_clean_exit(checks, ctx.scratch)


def case_qt_under_xvfb(ctx, checks):
    """The Qt face on a private X server, driven by real key events: the
    recorder arrives while the window waits, Alt+S starts, Enter on the
    focused Finish ends."""
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("no Xvfb or xdotool; skipped")
        return SKIP
    expected = ctx.expected()
    # The server picks a display number free on the machine (X servers also
    # listen on abstract sockets, which a private /tmp does not separate) and
    # names it on the pipe once it takes connections.
    xvfb, display = e2e.start_xvfb()
    if xvfb is None:
        raise Failure("Xvfb did not start")
    x_env = {**os.environ, "DISPLAY": display}

    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=x_env, capture_output=True, text=True).stdout.split()

    try:
        # The wizard opens first; the recorder is plugged in while it waits.
        env = {**ctx.scratch.env(), "DISPLAY": display}
        updater = subprocess.Popen([ctx.args.fwup], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WAIT_S
        windows = []
        while not windows and time.monotonic() < deadline:
            windows = xdotool("search", "--onlyvisible", "--name", "Firmware Update Program")
            time.sleep(0.1)
        if not windows:
            updater.kill()
            shown = updater.communicate()[0].decode(errors="replace")
            raise Failure(f"no wizard window appeared; the updater said: {shown[-800:]!r}")
        with ctx.recorder([]) as rec:
            # Offered once the recorder's status has been read.
            if not rec.wait_for(e2e.is_scsi(cdb=e2e.CDB_READ_STATUS_RECORD), WAIT_S):
                raise Failure("the recorder was never evaluated")
            time.sleep(0.5)
            xdotool("key", "--window", windows[0], "alt+s")
            if not rec.wait_for(lambda e: e.get("event") == "applied", 120):
                raise Failure("the recorder applied nothing after Alt+S")
            # Enter presses the focused button: Finish once the final page shows.
            while updater.poll() is None and time.monotonic() < deadline + 120:
                xdotool("key", "--window", windows[0], "Return")
                time.sleep(0.5)
            if updater.poll() is None:
                updater.kill()
                raise Failure("the wizard did not end on Enter")
            code = updater.wait()
    finally:
        xvfb.terminate()
        xvfb.wait()
    print(f"kestrel-fwup (Qt wizard): exit {code}")
    checks.expect(code == 1, f"exit code {code}, expected 1")
    e2e.check_applied(checks, rec.events, expected)
    checks.expect(not marker_exists(ctx), "completion marker written outside a no-cancel mode")
    e2e.check_clean_exit(checks, ctx.scratch)


CASES = {
    "WizardQtXvfb": case_qt_under_xvfb,
    "WizardArrivalStartFinish": case_arrival_start_finish,
    "WizardTerminalRoad": case_terminal_road,
    "WizardNoCancel1": case_no_cancel_1,
    "WizardNoCancel2Terminal": case_no_cancel_2_terminal,
    "WizardNoInput": case_no_input,
    "WizardScriptedAnswer": case_scripted_answer,
    "WizardUnplugBeforeStart": case_unplug_before_start,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--fwup", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--contents-out", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    return e2e.run_case(CASES, args)

if __name__ == "__main__":
    sys.exit(main())
