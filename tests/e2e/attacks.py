#!/usr/bin/env python3
"""Attacks on the root updater, run for real: another user (nobody) who
rearranges what root trusts, a hostile volume, a store that blocks, a second
root run, and SIGINT/SIGTERM at each phase of an update.

    attacks.py CASE --fwup EXE --sim EXE --contents-out DIR --package DIR

Same harness as e2e.py (each case in a private mount namespace with /run and
/tmp of its own, against the virtual recorder). Exit 0 passed, 1 failed, 77
skipped.
"""

import os
import signal
import shutil
import subprocess
import sys
import time

import e2e
from e2e import Failure, scsi, check_completed, check_applied, check_clean_exit, applied_files

NOBODY = 65534
SUCCESS_ARGS = ["--drive", "E", "--device-id", "0x35", "--version", "1.00", "--new-version", "1.00"]
ROOT_BASE = "/run/kestrel-fwup"
LOCK_FAILURE = "Cannot make sure that no other copy is running"

# Run as nobody: whenever root's work folder appears in the folder nobody
# may write, it is renamed away and a link to nobody's own folder put in its
# place, for as long as the updater runs.
SWAP_LOOP = r"""
import os, sys, time
folder, bait = sys.argv[1], sys.argv[2]
target = os.path.join(folder, "kestrel-fwup-0")
n = 0
end = time.monotonic() + 90
while time.monotonic() < end:
    try:
        if os.path.isdir(target) and not os.path.islink(target):
            os.rename(target, os.path.join(folder, "away%d" % n))
            n += 1
            os.symlink(bait, target)
    except OSError:
        pass
"""


def as_nobody(command, **kwargs):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *command]


def root_owned_below(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            if os.lstat(path).st_uid == 0:
                found.append(os.path.relpath(path, folder))
    return found


def snapshot(folder):
    result = {}
    for base, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                result[os.path.relpath(path, folder)] = f.read()
    return result


def start(exe, env):
    return subprocess.Popen([exe, "-silent"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def finish(proc, timeout):
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        raise Failure(f"kestrel-fwup did not end within {timeout} s; stderr {err!r}")
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.005)
    raise Failure(f"{what} did not happen within {timeout} s")


# ---------------------------------------------------------------------------
# 1. TMPDIR in a folder another user may rearrange


def case_tmpdir_rearranged(ctx, checks):
    scratch = ctx.scratch
    os.chmod(scratch.path, 0o711)
    theirs = os.path.join(scratch.path, "usertmp")
    os.mkdir(theirs)
    os.chmod(theirs, 0o777)
    os.chown(theirs, NOBODY, NOBODY)
    bait = os.path.join(scratch.path, "bait")
    os.makedirs(os.path.join(bait, "KFW"))
    with open(os.path.join(bait, "KesGloss.dll"), "wb") as f:
        f.write(b"not the updater's library\n")
    for base, dirs, files in os.walk(bait):
        for name in [base] + [os.path.join(base, n) for n in dirs + files]:
            os.chown(name, NOBODY, NOBODY)
    os.chmod(bait, 0o777)
    before = snapshot(bait)

    attacker = subprocess.Popen(as_nobody([sys.executable, "-c", SWAP_LOOP, theirs, bait]))
    env = scratch.env()
    env["TMPDIR"] = theirs
    try:
        with ctx.recorder(SUCCESS_ARGS) as rec:
            run = e2e.Run(ctx.args.fwup, env)
    finally:
        attacker.terminate()
        attacker.wait()
    check_completed(checks, run, "0.00")
    check_applied(checks, rec.events, ctx.expected())
    planted = root_owned_below(theirs)
    checks.expect(not planted, f"root made entries in a folder another user can rearrange: {planted[:5]}")
    checks.expect(snapshot(bait) == before and not root_owned_below(bait),
                  f"root wrote or removed files in the other user's folder: {sorted(snapshot(bait))[:5]}")
    work = os.path.join(ROOT_BASE, "kestrel-fwup-0")
    checks.expect(os.path.isdir(work) and not os.listdir(work),
                  f"the safe default {work} was not used, or not emptied")
    check_clean_exit(checks, scratch)


# A leftover link named like the work folder's contents folder must not make
# root empty (or fill) the folder it points to.
def case_link_in_work_folder(ctx, checks):
    temp = ctx.scratch.updater_temp_folder()
    os.mkdir(temp, 0o700)
    victim = os.path.join(ctx.scratch.path, "victim")
    os.mkdir(victim)
    with open(os.path.join(victim, "precious"), "wb") as f:
        f.write(b"keep me\n")
    os.symlink(victim, os.path.join(temp, "KFW"))
    with ctx.recorder(SUCCESS_ARGS) as rec:
        run = ctx.run(ctx.args.fwup)
    checks.expect(sorted(os.listdir(victim)) == ["precious"],
                  f"the folder behind the link was changed: {sorted(os.listdir(victim))[:5]}")
    checks.expect(run.code == 1, f"exit code {run.code}, expected 1 (no payload)")
    checks.expect(not scsi(rec.events, prefix="e4"), "update commands sent without a payload")


# ---------------------------------------------------------------------------
# 2. Names another user can take first


def case_squatted_names(ctx, checks):
    # Where root's lock files and work folder used to be without a runtime
    # folder of root's own and without TMPDIR.
    subprocess.run(as_nobody(["sh", "-c", "echo x > /tmp/kestrel-fwup-locks-0; mkdir -m 0700 /tmp/kestrel-fwup-0"]),
                   check=True)
    env = ctx.scratch.env()
    del env["XDG_RUNTIME_DIR"]
    del env["TMPDIR"]
    with ctx.recorder(SUCCESS_ARGS) as rec:
        run = e2e.Run(ctx.args.fwup, env)
    check_completed(checks, run, "0.00")
    check_applied(checks, rec.events, ctx.expected())
    check_clean_exit(checks, ctx.scratch)

    # A lock place that cannot be used is a failure the caller sees, never
    # the "another copy runs" exit 0.
    shutil.rmtree(ROOT_BASE, ignore_errors=True)
    os.mkdir(ROOT_BASE, 0o700)
    os.chown(ROOT_BASE, NOBODY, NOBODY)
    with ctx.recorder(SUCCESS_ARGS) as rec:
        run = e2e.Run(ctx.args.fwup, env)
    checks.expect(run.code == 1, f"unusable lock place: exit code {run.code}, expected 1")
    checks.expect(LOCK_FAILURE in run.stderr, f"unusable lock place: no message on stderr: {run.stderr!r}")
    checks.expect(not scsi(rec.events), "unusable lock place: the recorder was asked anyway")


# ---------------------------------------------------------------------------
# 3. Two root runs that differ only in their environment


def case_two_root_runs(ctx, checks):
    scratch = ctx.scratch
    other_run = os.path.join(scratch.path, "run2")
    os.mkdir(other_run, 0o700)
    env1 = scratch.env(time_scale="0.05")
    env2 = dict(env1, XDG_RUNTIME_DIR=other_run)
    with ctx.recorder(SUCCESS_ARGS) as rec:
        first = start(ctx.args.fwup, env1)
        if not rec.wait_for(e2e.is_scsi(cdb=e2e.CDB_READ_STATUS_RECORD), 30):
            first.kill()
            raise Failure("the first run never reached the recorder")
        code2, out2, err2 = finish(start(ctx.args.fwup, env2), 30)
        code1, _, err1 = finish(first, 120)
    checks.expect(code2 == 0 and not out2 and not err2,
                  f"second root run: exit {code2}, output {out2!r} {err2!r}; expected a quiet exit 0")
    checks.expect(code1 == 0, f"first run: exit {code1}: {err1!r}")
    checks.expect(len(scsi(rec.events, cdb=e2e.CDB_READ_STATUS_RECORD)) == 1,
                  "the second run talked to the recorder as well")
    check_applied(checks, rec.events, ctx.expected())
    check_clean_exit(checks, scratch)


# ---------------------------------------------------------------------------
# 4. A volume with a link where a folder should be


def case_volume_link(ctx, checks):
    outside = os.path.join(ctx.scratch.path, "outside")
    os.makedirs(os.path.join(outside, "Update", "KE_GUIDE"))
    existing = os.path.join(outside, "Update", "KE_GUIDE", "existing.bin")
    with open(existing, "wb") as f:
        f.write(b"must stay\n")
    before = snapshot(outside)
    with ctx.recorder(SUCCESS_ARGS) as rec:
        os.symlink(outside, os.path.join(ctx.scratch.volume_root(), "System"))
        run = ctx.run(ctx.args.fwup)
    checks.expect(snapshot(outside) == before,
                  f"files written through the link: {sorted(set(snapshot(outside)) - set(before))[:5]}")
    checks.expect(run.code == 1, f"exit code {run.code}, expected 1 (the copy failed)")
    checks.expect(not scsi(rec.events, prefix="e4"), "update commands sent after a failed copy")
    checks.expect(not applied_files(rec.events), "the recorder applied files through the link")
    check_clean_exit(checks, ctx.scratch)


# ---------------------------------------------------------------------------
# 5. A registry store that would block


def case_registry_blocks(ctx, checks):
    store = os.path.join(ctx.scratch.reg, "classes-root.reg")
    os.mkfifo(store, 0o600)
    with ctx.recorder(SUCCESS_ARGS) as rec:
        run = e2e.Run(ctx.args.fwup, ctx.scratch.env())
    check_completed(checks, run, "0.00")
    check_applied(checks, rec.events, ctx.expected())
    checks.expect(os.path.exists(store) and not os.path.isfile(store), "the FIFO was replaced")
    os.unlink(store)

    # A holder that never lets go of the store's lock.
    import fcntl
    lock = open(store + ".lock", "a+")
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        with ctx.recorder(SUCCESS_ARGS) as rec:
            run = e2e.Run(ctx.args.fwup, ctx.scratch.env())
    finally:
        lock.close()
    check_completed(checks, run, "0.00")
    check_applied(checks, rec.events, ctx.expected())


# ---------------------------------------------------------------------------
# 6. SIGINT and SIGTERM


def signal_before_begin(ctx, checks, signum, ready, what):
    env = ctx.scratch.env(time_scale="0.1")
    with ctx.recorder(SUCCESS_ARGS) as rec:
        proc = start(ctx.args.fwup, env)
        try:
            wait_until(ready, 60, what)
        except Failure:
            proc.kill()
            raise
        proc.send_signal(signum)
        sent = time.monotonic()
        code, _, err = finish(proc, 30)
        took = time.monotonic() - sent
    checks.expect(code == 1, f"exit {code} after {signal.Signals(signum).name} {what}, expected 1: {err!r}")
    checks.expect(took < 5, f"{took:.1f} s from the signal to the end; expected an end at once")
    checks.expect(not scsi(rec.events, prefix="e4"), "update commands sent after the signal")
    for text in e2e.ERROR_TEXTS:
        checks.expect(text not in err, f"an error box for a stop the user asked for: {err!r}")
    check_clean_exit(checks, ctx.scratch)


def case_sigint_extracting(ctx, checks):
    work = os.path.join(ctx.scratch.updater_temp_folder(), "KFW")

    def some_extracted():
        return sum(len(files) for _, _, files in os.walk(work)) >= 5
    signal_before_begin(ctx, checks, signal.SIGINT, some_extracted, "while extracting")


def case_sigterm_copying(ctx, checks):
    signal_before_begin(ctx, checks, signal.SIGTERM, lambda: len(e2e.update_folder_files(ctx.scratch)) >= 3,
                        "while copying")


def case_sigterm_after_begin(ctx, checks):
    env = ctx.scratch.env(time_scale="0.1")
    with ctx.recorder(SUCCESS_ARGS) as rec:
        proc = start(ctx.args.fwup, env)
        if not rec.wait_for(e2e.is_scsi(cdb=e2e.CDB_BEGIN_UPDATE), 90):
            proc.kill()
            raise Failure("BeginUpdate never came")
        proc.send_signal(signal.SIGTERM)
        proc.send_signal(signal.SIGINT)
        code, _, err = finish(proc, 60)
    checks.expect(code == 0, f"exit {code} after SIGTERM in update mode, expected the update to finish: {err!r}")
    checks.expect(len(scsi(rec.events, cdb=e2e.CDB_EXECUTE_UPDATE)) == 1,
                  "ExecuteUpdate not sent once: the recorder was left in update mode")
    check_applied(checks, rec.events, ctx.expected())
    check_clean_exit(checks, ctx.scratch)


# ---------------------------------------------------------------------------
# 7. The AutoPlay library's udev rule when the updater is killed
#    (the case's /run is its own, so the rule is too)

UDEV_RULE = e2e.UDEV_RULE


def case_sigkill_leaves_rule_for_next_run(ctx, checks):
    env = ctx.scratch.env(time_scale="0.1")
    with ctx.recorder(SUCCESS_ARGS) as rec:
        proc = start(ctx.args.fwup, env)
        try:
            wait_until(lambda: os.path.exists(UDEV_RULE) and len(e2e.update_folder_files(ctx.scratch)) >= 3, 60,
                       "the udev rule and the copy")
        finally:
            proc.kill()
            finish(proc, 30)
        checks.expect(os.path.exists(UDEV_RULE), "SIGKILL gives the library no chance: its rule should stay")
        # Marked, so that a rule of the next run is told from this one.
        with open(UDEV_RULE, "a") as f:
            f.write("# left by a killed run\n")

        # What the rules folder holds over the next run: the killed run's
        # rule until the library loads, then this run's own.
        proc = start(ctx.args.fwup, env)
        seen = []
        while proc.poll() is None:
            try:
                with open(UDEV_RULE) as f:
                    text = f.read()
                seen.append("stale" if "left by a killed run" in text else "own" if "UDISKS_AUTO" in text else text)
            except FileNotFoundError:
                seen.append("none")
            time.sleep(0.02)
        code, _, err = finish(proc, 30)
    checks.expect(code == 0, f"exit {code} of the run after the killed one: {err!r}")
    checks.expect("own" in seen, "no udev rule of its own while the next run was started")
    stale_after = [i for i, state in enumerate(seen) if state == "stale" and "own" in seen[:i]]
    checks.expect(not stale_after, "the killed run's rule came back after the next run had written its own")
    checks.expect(set(seen) <= {"stale", "own", "none"}, f"something else in the rule file: {set(seen)}")
    check_applied(checks, rec.events, ctx.expected())
    check_clean_exit(checks, ctx.scratch)


ATTACKS = {
    "TmpdirRearranged": case_tmpdir_rearranged,
    "LinkInWorkFolder": case_link_in_work_folder,
    "SquattedNames": case_squatted_names,
    "TwoRootRuns": case_two_root_runs,
    "VolumeLink": case_volume_link,
    "RegistryBlocks": case_registry_blocks,
    "SigintExtracting": case_sigint_extracting,
    "SigtermCopying": case_sigterm_copying,
    "SigtermAfterBegin": case_sigterm_after_begin,
    "SigkillLeavesRuleForNextRun": case_sigkill_leaves_rule_for_next_run,
}

if __name__ == "__main__":
    if not shutil.which("setpriv"):
        print("no setpriv; skipped")
        sys.exit(e2e.SKIP)
    # A run that blocks fails the case well before the test's own time-out.
    e2e.RUN_TIMEOUT_S = 40
    e2e.CASES.clear()
    e2e.CASES.update(ATTACKS)
    sys.exit(e2e.main())
