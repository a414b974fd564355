#!/usr/bin/env python3
"""The recorder unplugged at every update file, one run each, against the
virtual recorder at time scale 0: each run ends with "The device has been
disconnected." and exit code 1, and no update command reaches the recorder.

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


def unplugged_at(args, index):
    scratch = MatrixScratch(f"unplug-{index}")
    checks = e2e.Checks()
    try:
        ctx = e2e.Context(args, scratch)
        # At time scale 0 the volume must be gone at once after BeginUpdate,
        # or the updater's poll is over before it drops.
        with ctx.recorder(["--unplug-at-file", str(index), "--gone-after-begin", "0"]) as rec:
            run = ctx.run(args.fwup)
        e2e.check_error_box(checks, run, e2e.TEXT_DISCONNECTED)
        checks.expect(any(e.get("event") == "volume" and e.get("reason") == "unplugged" for e in rec.events),
                      "the recorder was never unplugged")
        checks.expect(not e2e.scsi(rec.events, prefix="e4"), "update commands reached an unplugged recorder")
        e2e.check_clean_exit(checks, scratch)
    except e2e.Failure as failure:
        checks.failures.append(str(failure))
    finally:
        scratch.remove()
    return checks.failures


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
    indexes = range(args.first, last + 1, args.step)
    for index in indexes:
        failures = unplugged_at(args, index)
        if failures:
            failed[index] = failures
            print(f"unplugged at file {index}: FAIL: " + "; ".join(failures), flush=True)
    print(f"unplugged at {len(indexes)} file indexes ({args.first}-{last}, step {args.step}): "
          f"{len(indexes) - len(failed)} passed in {time.monotonic() - started:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
