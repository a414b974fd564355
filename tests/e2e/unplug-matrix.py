#!/usr/bin/env python3
"""The recorder unplugged at every update file, one run each, against the
virtual recorder at time scale 0: each run ends with "The device has been
disconnected." and exit code 1, and no update command reaches the recorder.

The virtual recorder sees the K-th file appear through its own change
notices and unplugs a moment later; an updater faster than that can finish
the copy and its flush first. Such a run ("Updating the firmware." was
shown: the copy pass was over) did not test an unplug during the copy, and
is made again, up to twice. If the unplug still comes after the copy, the
run must end as an unplug between the flush and BeginUpdate does: "Cannot
start to update...", exit code 1, no update command at the recorder.

    unplug-matrix.py --fwup EXE --sim EXE --contents-out DIR --package DIR [--first K] [--last K] [--step N]

Without --last the matrix runs up to the package's number of files.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402


class MatrixScratch(e2e.Scratch):
    def env(self, time_scale="0"):
        return super().env(time_scale)


COPY_OVER = "Updating the firmware."


def unplugged_at(args, index, accept_late):
    """The failures of one run, and whether the unplug came after the copy."""
    scratch = MatrixScratch(f"unplug-{index}")
    checks = e2e.Checks()
    late = False
    try:
        ctx = e2e.Context(args, scratch)
        # At time scale 0 the volume must be gone at once after BeginUpdate,
        # or the updater's poll is over before it drops.
        with ctx.recorder(["--unplug-at-file", str(index), "--gone-after-begin", "0"]) as rec:
            run = ctx.run(args.fwup)
        late = COPY_OVER in run.stderr
        if late and not accept_late:
            return [], True
        e2e.check_error_box(checks, run, e2e.TEXT_CANNOT_START if late else e2e.TEXT_DISCONNECTED)
        checks.expect(any(e.get("event") == "volume" and e.get("reason") == "unplugged" for e in rec.events),
                      "the recorder was never unplugged")
        checks.expect(not e2e.scsi(rec.events, prefix="e4"), "update commands reached an unplugged recorder")
        e2e.check_clean_exit(checks, scratch)
    except e2e.Failure as failure:
        checks.failures.append(str(failure))
    finally:
        scratch.remove()
    return checks.failures, late


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fwup", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--contents-out", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--last", type=int)
    parser.add_argument("--step", type=int, default=1)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("the updater needs root to get past its administrator check; skipped")
        return e2e.SKIP
    last = args.last or len(e2e.expected_contents(args.contents_out, args.package))
    started = time.monotonic()
    failed = {}
    after_copy = []
    indexes = range(args.first, last + 1, args.step)
    for index in indexes:
        for attempt in range(3):
            failures, late = unplugged_at(args, index, accept_late=attempt == 2)
            if not late or failures or attempt == 2:
                break
        if late:
            after_copy.append(index)
        if failures:
            failed[index] = failures
            print(f"unplugged at file {index}: FAIL: " + "; ".join(failures), flush=True)
    print(f"unplugged at {len(indexes)} file indexes ({args.first}-{last}, step {args.step}): "
          f"{len(indexes) - len(failed)} passed in {time.monotonic() - started:.0f} s")
    if after_copy:
        print(f"the unplug came only after the copy in all three runs at {len(after_copy)} indexes "
              f"(checked as an unplug before BeginUpdate): {after_copy}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
