#!/usr/bin/env python3
"""The kernel lane: the real updater behind the real Linux USB and SCSI stack.

Each scenario boots its own QEMU guest (TCG, one CPU, no root needed on the
host) with Debian's kernel, a recorder on a virtual USB bus (dummy_hcd and
kestrel-usb-recorder on FunctionFS) and the unchanged kestrel-fwup. Results
come back over the serial console (lines starting "KFW-LANE") and from the
recorder's disk images, read on the host with mtools.

    lane.py --build BUILD [--scenario NAME ...] [--list]

Environment: KFW_KERNEL_CACHE (where the kernel package is kept, default
${XDG_CACHE_HOME:-~/.cache}/kestrel-fwup-kernel), KFW_KERNEL_PACKAGE (the
linux-image package, default the one linux-image-amd64 depends on),
KFW_LANE_OUT (work folder, default BUILD/kernel-lane).
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2e  # noqa: E402  the expectations the socket runs use as well

MODULES = ["virtio_pci", "virtio_blk", "dummy_hcd", "libcomposite", "usb_f_fs", "usb_f_mass_storage",
           "usb-storage", "sd_mod", "sg", "vfat", "nls_cp437", "nls_ascii", "nls_utf8"]
GUEST_PROGRAMS = ["app/kestrel-fwup", "tests/kernel/kestrel-usb-recorder", "tests/kernel/kfw-unplug-at-file",
                  "tests/kernel/kestrel-fwup-pid0250"]
IMAGE_MB = 64
GUEST_GUARD_S = 300
# The kernel's media poll must be well below the updater's volume-gone poll
# (500 ms x the time scale) for the dropped medium to be seen in time.
MEDIA_POLL_MS = 100
TIME_SCALE = "0.1"
PACKAGE_VERSION = "0.00"  # what the shipped contents package reports when done
TEXT_DISCONNECTED = e2e.TEXT_DISCONNECTED
TEXT_NO_SPACE = e2e.TEXT_NO_SPACE
TEXT_CANNOT_START = e2e.TEXT_CANNOT_START
TEXT_FAILED = e2e.TEXT_FAILED
TEXT_BUSY = r"Device is busy\.\s*You cannot update firmware during device busy\."
# The final pages of the wizard: the build's voice-guide package, the example
# product-ID package.
TEXT_WIZARD_DONE = "Voice Guide upgrade is completed successfully."
TEXT_PID_DONE = "Complete ZR-40 firmware transferring"
PID_PACKAGE = os.path.join(HERE, "..", "..", "resources", "examples", "pid-0250")


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------
# The kernel


def kernel_cache():
    base = os.environ.get("KFW_KERNEL_CACHE")
    if base:
        return base
    xdg = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    return os.path.join(xdg, "kestrel-fwup-kernel")


def kernel_package():
    name = os.environ.get("KFW_KERNEL_PACKAGE")
    if name:
        return name
    found = None
    for attempt in range(2):
        if attempt:
            # A machine that never read the package lists knows no package.
            subprocess.run(["apt-get", "update", "-qq"], check=False)
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True).stdout
        found = re.search(r"Depends:\s*(linux-image-\S+)", out)
        if found:
            break
    if not found:
        raise SystemExit("kernel lane: cannot tell which linux-image package linux-image-amd64 stands for; "
                         "set KFW_KERNEL_PACKAGE")
    return found.group(1)


def fetch_kernel():
    """Unpacked linux-image package (cached): returns (root, version)."""
    cache = kernel_cache()
    package = kernel_package()
    root = os.path.join(cache, package)
    if not glob.glob(os.path.join(root, "boot", "vmlinuz-*")):
        os.makedirs(cache, exist_ok=True)
        debs = glob.glob(os.path.join(cache, f"{package}_*.deb"))
        if not debs:
            log(f"kernel lane: fetching {package} into {cache}")
            subprocess.run(["apt-get", "download", "-q", package], cwd=cache, check=True, stdout=subprocess.DEVNULL)
            debs = glob.glob(os.path.join(cache, f"{package}_*.deb"))
        unpack = tempfile.mkdtemp(prefix=package + ".", dir=cache)
        subprocess.run(["dpkg-deb", "-x", debs[0], unpack], check=True)
        # The package leaves the module index to its install script.
        for version in os.listdir(os.path.join(unpack, "lib", "modules")):
            subprocess.run(["busybox", "depmod", "-b", unpack, version], check=True)
        shutil.rmtree(root, ignore_errors=True)
        os.rename(unpack, root)
    versions = os.listdir(os.path.join(root, "lib", "modules"))
    if len(versions) != 1:
        raise SystemExit(f"kernel lane: {root} holds modules of {versions}")
    return root, versions[0]


# ---------------------------------------------------------------------------
# The initramfs


def copy_with_libraries(program, root, destination):
    target = root + destination
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy2(program, target)
    listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        found = re.search(r"(/\S+) \(0x", line)
        if not found:
            continue
        library = found.group(1)
        copy = root + library
        if not os.path.exists(copy):
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy2(os.path.realpath(library), copy)


def module_closure(kroot, version):
    """Paths (below lib/modules/VERSION) of the lane's modules and what they need."""
    deps = {}
    with open(os.path.join(kroot, "lib", "modules", version, "modules.dep")) as f:
        for line in f:
            module, _, needs = line.partition(":")
            deps[module] = needs.split()
    by_name = {re.sub(r"\.ko(\.\w+)?$", "", os.path.basename(m)).replace("-", "_"): m for m in deps}
    wanted = []
    for name in MODULES:
        path = by_name.get(name.replace("-", "_"))
        if path is None:
            raise SystemExit(f"kernel lane: the kernel has no module {name}")
        for m in [path] + deps[path]:
            if m not in wanted:
                wanted.append(m)
    return wanted


def pack_initramfs(root, out):
    """The guest's root folder `root` as out/initramfs.cpio.gz, owned by root."""
    image = os.path.join(out, "initramfs.cpio.gz")
    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    archive = subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root, input=files,
                             capture_output=True, check=True).stdout
    with open(image, "wb") as f:
        f.write(subprocess.run(["gzip", "-1"], input=archive, capture_output=True, check=True).stdout)
    return image


def build_initramfs(build, kroot, version, out):
    root = os.path.join(out, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "sbin", "proc", "sys", "dev", "tmp", "run", "etc", "media", "root", "opt/kfw", "lane"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy2(shutil.which("busybox"), os.path.join(root, "bin", "busybox"))
    for applet in ("sh", "mount", "modprobe"):
        os.symlink("busybox", os.path.join(root, "bin", applet))
    os.symlink("../bin/busybox", os.path.join(root, "sbin", "modprobe"))
    modules = os.path.join(root, "lib", "modules", version)
    for m in module_closure(kroot, version):
        os.makedirs(os.path.join(modules, os.path.dirname(m)), exist_ok=True)
        shutil.copy2(os.path.join(kroot, "lib", "modules", version, m), os.path.join(modules, m))
    subprocess.run(["busybox", "depmod", "-b", root, version], check=True)
    for program in GUEST_PROGRAMS:
        path = os.path.join(build, program)
        if not os.path.exists(path):
            raise SystemExit(f"kernel lane: {path} is not built")
        copy_with_libraries(path, root, "/opt/kfw/" + os.path.basename(program))
    with open(os.path.join(root, "etc", "passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\n")
    with open(os.path.join(root, "etc", "group"), "w") as f:
        f.write("root:x:0:\ndisk:x:6:\n")
    guest = os.path.join(HERE, "guest")
    for name in os.listdir(guest):
        destination = os.path.join(root, "init" if name == "init" else os.path.join("lane", name))
        shutil.copy2(os.path.join(guest, name), destination)
        os.chmod(destination, 0o755)
    return pack_initramfs(root, out)


# ---------------------------------------------------------------------------
# One guest


class GuestRun:
    """What one guest reported: the updater's exit code and output, the
    recorder's log, the console, the disk images."""

    def __init__(self, console, images, seconds):
        self.console = console
        self.images = images
        self.seconds = seconds
        self.lines = console.splitlines()
        self.code = None
        for line in self.lines:
            found = re.match(r"KFW-LANE: updater exit (\d+)", line)
            if found:
                self.code = int(found.group(1))
        self.stderr = "\n".join(l[len("KFW-LANE-OUT: "):] for l in self.lines if l.startswith("KFW-LANE-OUT: "))
        self.events = []
        for line in self.lines:
            if line.startswith("KFW-LANE-LOG: "):
                try:
                    self.events.append(json.loads(line[len("KFW-LANE-LOG: "):]))
                except ValueError:
                    pass  # a kernel message cut into the line

    def said(self, pattern):
        return any(re.search(pattern, l) for l in self.lines if l.startswith("KFW-LANE: "))

    def excerpt(self):
        keep = [l for l in self.lines if l.startswith(("KFW-LANE: ", "KFW-LANE-OUT: ", "KFW-LANE-STDERR: ",
                                                       "KFW-LANE-DMESG: "))]
        events = [l for l in self.lines if l.startswith("KFW-LANE-LOG: ")
                  and '"event":"scsi","drive"' not in l.replace(" ", "")]
        return "\n".join(keep + events[-40:])


def run_guest(kroot, version, initramfs, out, name, params, luns, prepare=None):
    images = []
    for lun in range(luns):
        image = os.path.join(out, f"{name}.lun{lun}.img")
        if os.path.exists(image):
            os.remove(image)
        with open(image, "wb") as f:
            f.truncate(IMAGE_MB * 1024 * 1024)
        subprocess.run(["mkfs.vfat", "-n", "KESTREL", image], check=True, stdout=subprocess.DEVNULL)
        images.append(image)
    if prepare:
        prepare(images)
    append = ["console=ttyS0", "panic=-1", "quiet", "loglevel=4",
              f"block.events_dfl_poll_msecs={MEDIA_POLL_MS}", f"kfw.scenario={params.get('script', 'update')}",
              f"kfw.luns={luns}"]
    if "scale" not in params:
        append.append(f"kfw.scale={TIME_SCALE}")
    append += [f"kfw.{k}={v}" for k, v in params.items() if k != "script"]
    command = ["qemu-system-x86_64", "-machine", "q35,accel=tcg", "-cpu", "max", "-smp", "1", "-m", "768",
               "-kernel", os.path.join(kroot, "boot", f"vmlinuz-{version}"), "-initrd", initramfs,
               "-append", " ".join(append), "-display", "none", "-serial", "stdio", "-monitor", "none",
               "-no-reboot", "-nic", "none"]
    for image in images:
        command += ["-drive", f"file={image},if=virtio,format=raw"]
    started = time.monotonic()
    try:
        done = subprocess.run(command, capture_output=True, timeout=GUEST_GUARD_S, stdin=subprocess.DEVNULL)
        console = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as expired:
        console = (expired.stdout or b"").decode(errors="replace") + "\nKFW-LANE: guest timed out\n"
    console = console.replace("\r\n", "\n")
    with open(os.path.join(out, f"{name}.console.log"), "w") as f:
        f.write(console)
    run = GuestRun(console, images, time.monotonic() - started)
    run.params = params
    return run


# ---------------------------------------------------------------------------
# Reading the disk images


def image_free_bytes(image):
    listing = subprocess.run(["mdir", "-i", image, "::/"], capture_output=True, text=True, check=True).stdout
    found = re.search(r"([\d ]+) bytes free", listing)
    return int(found.group(1).replace(" ", ""))


def image_cluster_bytes(image):
    info = subprocess.run(["minfo", "-i", image, "::"], capture_output=True, text=True, check=True).stdout
    sector = int(re.search(r"sector size: (\d+)", info).group(1))
    return sector * int(re.search(r"cluster size: (\d+)", info).group(1))


def fill_image(image, expected):
    """Leaves more free space on the image than the files' sizes add up to,
    but less than they take in whole clusters: the updater's room check
    passes and the copy runs out of room half-way."""
    cluster = image_cluster_bytes(image)
    sizes = sum(size for size, _ in expected.values())
    clusters = sum(-(-size // cluster) * cluster for size, _ in expected.values())
    left = sizes + (clusters - sizes) // 2
    filler = (image_free_bytes(image) - left) // cluster * cluster
    scratch = tempfile.mkdtemp(prefix="kfw-lane-fill-")
    try:
        path = os.path.join(scratch, "FILLER.BIN")
        with open(path, "wb") as f:
            f.truncate(filler)
        subprocess.run(["mcopy", "-i", image, path, "::/FILLER.BIN"], check=True, capture_output=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    free = image_free_bytes(image)
    if not sizes < free < clusters:
        raise e2e.Failure(f"filled image has {free} bytes free, wanted between {sizes} and {clusters}")


def image_update_files(image):
    """{path below System/Update: (size, sha256)} on a disk image."""
    listing = subprocess.run(["mdir", "-i", image, "-b", "-/", "::/System/Update"], capture_output=True, text=True)
    if listing.returncode != 0:
        return {}
    scratch = tempfile.mkdtemp(prefix="kfw-lane-image-")
    try:
        subprocess.run(["mcopy", "-s", "-n", "-i", image, "::/System/Update", scratch], check=True,
                       capture_output=True)
        base = os.path.join(scratch, "Update")
        found = {}
        for folder, _, names in os.walk(base):
            for n in names:
                path = os.path.join(folder, n)
                with open(path, "rb") as f:
                    data = f.read()
                found[os.path.relpath(path, base)] = (len(data), hashlib.sha256(data).hexdigest())
        return found
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# ---------------------------------------------------------------------------
# Checks


def bus_events(run, state):
    return [e for e in run.events if e.get("event") == "bus" and e.get("state") == state]


def check_image(checks, image, expected):
    found = image_update_files(image)
    missing = sorted(set(expected) - set(found))
    wrong = sorted(p for p in set(expected) & set(found) if found[p] != expected[p])
    extra = sorted(set(found) - set(expected))
    checks.expect(not missing, f"{len(missing)} of {len(expected)} files missing on the image, e.g. {missing[:3]}")
    checks.expect(not wrong, f"{len(wrong)} files differ on the image, e.g. {wrong[:3]}")
    checks.expect(not extra, f"files on the image the package does not carry: {extra[:3]}")


def check_updated(ctx, checks, run):
    e2e.check_completed(checks, run, PACKAGE_VERSION)
    check_carried_out(ctx, checks, run)
    check_image(checks, run.images[0], ctx.expected())


def check_carried_out(ctx, checks, run):
    """The recorder's log of a whole device-ID update, and the phases of its
    short IN data."""
    expected = ctx.expected()
    e2e.check_applied(checks, run.events, expected)
    order = e2e.in_order(run.events, [
        ("INQUIRY", e2e.is_scsi(prefix=e2e.CDB_INQUIRY_PREFIX)),
        ("ReadDeviceId (e0 0b)", e2e.is_scsi(prefix="e00b")),
        ("ReadFirmwareVersion", e2e.is_scsi(cdb=e2e.CDB_READ_FIRMWARE_VERSION)),
        ("ReadModelName", e2e.is_scsi(cdb=e2e.CDB_READ_MODEL_NAME)),
        ("ReadStatusRecord", e2e.is_scsi(cdb=e2e.CDB_READ_STATUS_RECORD)),
        ("BeginUpdate", e2e.is_scsi(cdb=e2e.CDB_BEGIN_UPDATE)),
        ("medium gone", lambda e: e.get("event") == "volume" and e.get("state") == "down"
         and e.get("reason") == "update mode"),
        ("the host saw no medium", lambda e: e.get("event") == "bot" and e.get("asc") == 0x3A),
        ("ExecuteUpdate carried out", lambda e: e.get("event") == "execute"),
        ("update applied", lambda e: e.get("event") == "applied"),
        ("ExecuteUpdate answered", e2e.is_scsi(cdb=e2e.CDB_EXECUTE_UPDATE)),
        ("off the bus", lambda e: e.get("event") == "bus" and e.get("state") == "off"),
        ("back on the bus", lambda e: e.get("event") == "bus" and e.get("state") == "on"),
    ])
    checks.expect(order is None, f"recorder's log: {order}")
    checks.expect(len(e2e.scsi(run.events, prefix="e400")) == 1, "BeginUpdate not sent once")
    checks.expect(len(e2e.scsi(run.events, prefix="e403")) == 1, "ExecuteUpdate not sent once")
    check_phases(checks, run)


def check_phases(checks, run):
    """Short IN data ended with a halted endpoint and its shortfall as residue."""
    short = [e for e in run.events if e.get("event") == "bot" and e.get("direction") == "in" and e.get("residue")]
    checks.expect(short, "no short IN data phase seen (the updater's vendor reads are shorter than asked for)")
    unhalted = [e for e in short if e.get("stall") != "yes"]
    checks.expect(not unhalted, f"short IN data without a halt: {unhalted[:3]}")


def check_two_luns(ctx, checks, run):
    check_updated(ctx, checks, run)
    # LUN 1 is E:'s neighbour D: in letter order; it must stay untouched.
    checks.expect(not image_update_files(run.images[1]), "the volume of the higher disk number was written")
    checks.expect(run.said(r"LUN 1 -> .* on /media/a-lun1") and run.said(r"LUN 0 -> .* on /media/b-lun0"),
                  "the two LUNs were not both mounted")


def check_unplugged_during_copy(ctx, checks, run):
    e2e.check_error_box(checks, run, TEXT_DISCONNECTED)
    checks.expect(bus_events(run, "unplugged"), "the recorder was never unplugged")
    # The cable goes when the chosen file appears (a later one when several
    # appear at once).
    at = int(run.params["unplug"].split(":")[1])
    pulled = [int(m.group(1)) for l in run.lines for m in [re.search(r"pulled at file (\d+)", l)] if m]
    checks.expect(pulled and pulled[0] >= at, f"pulled at file {pulled}, expected at file {at}")
    checks.expect(not e2e.scsi(run.events, prefix="e4"), "update commands reached a recorder whose copy was "
                  "incomplete")


def check_unplugged_after_begin(ctx, checks, run):
    e2e.check_error_box(checks, run, TEXT_FAILED)
    unplugged = bus_events(run, "unplugged")
    checks.expect(unplugged and unplugged[0].get("reason") == "after BeginUpdate", f"unplugged: {unplugged}")
    checks.expect(len(e2e.scsi(run.events, prefix="e400")) == 1, "BeginUpdate not sent once")
    checks.expect(not e2e.scsi(run.events, prefix="e403"), "ExecuteUpdate reached an unplugged recorder")


def check_unplugged_during_execute(ctx, checks, run):
    e2e.check_error_box(checks, run, TEXT_FAILED)
    unplugged = bus_events(run, "unplugged")
    checks.expect(unplugged and unplugged[0].get("reason") == "during ExecuteUpdate", f"unplugged: {unplugged}")
    checks.expect(not [e for e in run.events if e.get("event") == "applied"], "an unplugged recorder applied files")


def check_volume_stays(ctx, checks, run):
    e2e.check_error_box(checks, run, TEXT_CANNOT_START)
    checks.expect(len(e2e.scsi(run.events, prefix="e400")) == 1, "BeginUpdate not sent once")
    checks.expect(not e2e.scsi(run.events, prefix="e403"), "ExecuteUpdate sent to a recorder that kept its volume")


def check_execute_fails(ctx, checks, run):
    e2e.check_error_box(checks, run, TEXT_FAILED)
    checks.expect(len(e2e.scsi(run.events, prefix="e403")) == 1, "ExecuteUpdate not sent once")
    checks.expect(not e2e.applied_files(run.events), "the recorder applied files of a failed update")


def check_wizard_end(checks, run, done_text):
    """A wizard run that ended on its final page: exit code 1 as every wizard
    run, the final page's text, no message."""
    checks.expect(run.said(r"wizard: Start after"), "the wizard never offered the recorder")
    checks.expect(run.code == 1, f"exit code {run.code}, expected 1 (every wizard run)")
    checks.expect(done_text in run.stderr, f"final page {done_text!r} not shown: {run.stderr[-600:]!r}")
    for text in e2e.ERROR_TEXTS + [TEXT_BUSY]:
        checks.expect(re.search(text, run.stderr) is None, f"message /{text}/ shown")


def check_wizard(ctx, checks, run):
    check_wizard_end(checks, run, TEXT_WIZARD_DONE)
    check_carried_out(ctx, checks, run)
    check_image(checks, run.images[0], ctx.expected())


def check_wizard_dual(ctx, checks, run):
    """Two volumes, the first without room in whole clusters: the copy to it
    fails half-way, every file goes to the second, whose drive is updated;
    what reached the first stays there."""
    expected = ctx.expected()
    check_wizard_end(checks, run, TEXT_WIZARD_DONE)
    check_image(checks, run.images[1], expected)
    first = image_update_files(run.images[0])
    checks.expect(first, "nothing reached the first volume's update folder")
    checks.expect(len(first) < len(expected), "the first volume took every file, though it had no room for them")
    wrong = sorted(p for p in first if expected.get(p) != first[p])
    checks.expect(not wrong, f"{len(wrong)} of {len(first)} files on the first volume differ from the package "
                  f"(sizes {sorted({first[p][0] for p in wrong})[:5]}), e.g. {wrong[:3]}")
    per_drive = {}
    for e in run.events:
        if e.get("event") == "apply-file":
            path = e.get("path", "").split("System/Update/", 1)[-1]
            per_drive.setdefault(e.get("drive"), {})[path] = (e.get("size"), e.get("sha256", "").lower())
    checks.expect(per_drive.get("F") == expected, "the second volume (F) did not carry every file to the recorder")
    checks.expect(len(e2e.scsi(run.events, prefix="e400")) == 1, "BeginUpdate not sent once")
    checks.expect(len(e2e.scsi(run.events, prefix="e403")) == 1, "ExecuteUpdate not sent once")
    begin = e2e.scsi(run.events, prefix="e400")
    checks.expect(begin and begin[0].get("drive") == "F", f"BeginUpdate went to {begin[:1]}, not the second volume")


def pid_expected():
    """The example product-ID package's files below the update folder."""
    base = os.path.join(PID_PACKAGE, "contents")
    found = {}
    for folder, _, names in os.walk(base):
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                data = f.read()
            found[os.path.relpath(os.path.join(folder, n), base)] = (len(data), hashlib.sha256(data).hexdigest())
    return found


def check_pid(ctx, checks, run):
    check_wizard_end(checks, run, TEXT_PID_DONE)
    check_image(checks, run.images[0], pid_expected())
    checks.expect(run.said("volume unmounted") and run.said("usb device gone"), "the recorder was not ejected")


def check_pid_busy(ctx, checks, run):
    e2e.check_error_box(checks, run, TEXT_BUSY)
    checks.expect(TEXT_PID_DONE not in run.stderr, "the final page was shown")
    checks.expect(run.said("volume still mounted") and run.said("usb device present"),
                  "the recorder was ejected while a program held a file on it")
    # The files were written; only the ejection was given up.
    check_image(checks, run.images[0], pid_expected())
    times = {}
    for l in run.lines:
        found = re.match(r"KFW-LANE: wizard: (?:\d+ files on the volume|ended) after ([\d.]+) s", l)
        if found:
            times["files" if "files" in l else "ended"] = float(found.group(1))
    waited = times.get("ended", 0) - times.get("files", 0)
    # 4.2 s of waits after the last file, then 20 lock attempts 500 ms apart.
    checks.expect(len(times) == 2 and 12 <= waited <= 30,
                  f"the busy message came {waited:.1f} s after the last file, expected about 14 s ({times})")


# A known fault is a pair (description, run -> bool): a scenario whose checks
# fail and whose run matches it is reported as such and does not fail the
# lane; any other failure does. None is marked today.


class Scenario:
    def __init__(self, name, title, check, params=None, luns=1, known_fault=None, prepare=None):
        self.name, self.title, self.check = name, title, check
        self.params, self.luns, self.known_fault = params or {}, luns, known_fault
        # prepare(ctx, images): changes the fresh disk images before the guest boots
        self.prepare = prepare


SCENARIOS = [
    Scenario("device-id", "1: device-ID silent update", check_updated, {"sim": "--new-version,1.00"}),
    # Two disks are revalidated one after the other after the medium drops:
    # the updater's volume-gone poll needs a longer window than at 0.1.
    Scenario("two-luns", "2: two LUNs, the lower disk number is updated", check_two_luns,
             {"sim": "--new-version,1.00", "scale": "0.2"}, luns=2),
    Scenario("unplug-first-file", "3: unplugged at the first file", check_unplugged_during_copy,
             {"unplug": "file:1"}),
    Scenario("unplug-middle", "3: unplugged at file 196", check_unplugged_during_copy,
             {"unplug": "file:196"}),
    Scenario("unplug-last-file", "3: unplugged at the last file", check_unplugged_during_copy,
             {"unplug": "file:392"}),
    Scenario("unplug-after-begin", "3: unplugged right after BeginUpdate", check_unplugged_after_begin,
             {"unplug": "begin"}),
    Scenario("unplug-during-execute", "3: unplugged during ExecuteUpdate", check_unplugged_during_execute,
             {"unplug": "execute"}),
    Scenario("volume-stays", "4: the volume never drops after BeginUpdate (code 7)", check_volume_stays,
             {"sim": "--gone-after-begin,never"}),
    Scenario("execute-fails", "4: ExecuteUpdate fails (code 8)", check_execute_fails,
             {"sim": "--execute-result,check-condition"}),
    Scenario("no-udevd", "7: no udevd, the updater probes the medium itself", check_updated,
             {"sim": "--new-version,1.00", "udevd": "0"}),
    Scenario("wizard", "6: device-ID update through the wizard's console face", check_wizard,
             {"script": "wizard", "sim": "--new-version,1.00"}),
    Scenario("wizard-dual", "2: two LUNs through the wizard, the first without room: both update folders filled",
             check_wizard_dual, {"script": "wizard", "sim": "--new-version,1.00", "scale": "0.2"}, luns=2,
             prepare=lambda ctx, images: fill_image(images[0], ctx.expected())),
    Scenario("pid", "5, 6: product-ID recorder (mass-storage gadget) through the wizard: copied, ejected", check_pid,
             {"script": "wizard", "recorder": "pid", "updater": "kestrel-fwup-pid0250"}),
    # At full time: the busy test's 20 lock attempts 500 ms apart are the point.
    Scenario("pid-busy", "5: product-ID recorder with a file held open: message 13015 after about 10 s",
             check_pid_busy, {"script": "wizard", "recorder": "pid", "updater": "kestrel-fwup-pid0250",
                              "busy": "1", "files": str(len(pid_expected())), "scale": "1"}),
]


class Context:
    def __init__(self, build):
        self.build = build
        self._expected = None

    def expected(self):
        if self._expected is None:
            listing = glob.glob(os.path.join(self.build, "**", "ContentsList.bin"), recursive=True)
            listing = [p for p in listing if "e2e" not in p and "kfw_lane_pid_package" not in p]
            if not listing:
                raise e2e.Failure("no ContentsList.bin in the build tree")
            contents_out = os.path.dirname(listing[0])
            package = os.path.join(HERE, "..", "..", "resources", "package")
            self._expected = e2e.expected_contents(contents_out, package)
        return self._expected


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--scenario", action="append", help="run only these (repeatable)")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        for s in SCENARIOS:
            print(f"{s.name:24} {s.title}")
        return 0
    chosen = [s for s in SCENARIOS if not args.scenario or s.name in args.scenario]
    unknown = set(args.scenario or []) - {s.name for s in SCENARIOS}
    if unknown:
        raise SystemExit(f"kernel lane: no scenario {sorted(unknown)} (--list names them)")
    build = os.path.abspath(args.build)
    out = os.environ.get("KFW_LANE_OUT") or os.path.join(build, "kernel-lane")
    os.makedirs(out, exist_ok=True)

    missing = [p for p in ("qemu-system-x86_64", "busybox", "cpio", "mkfs.vfat", "mcopy", "apt-get", "dpkg-deb")
               if not shutil.which(p)]
    if missing:
        raise SystemExit(f"kernel lane: {', '.join(missing)} missing (./quickstart kernel installs them)")
    started = time.monotonic()
    kroot, version = fetch_kernel()
    initramfs = build_initramfs(build, kroot, version, out)
    log(f"kernel lane: {version}, initramfs {os.path.getsize(initramfs) // 1024} KiB, "
        f"ready in {time.monotonic() - started:.1f} s")
    ctx = Context(build)
    failed = []
    for scenario in chosen:
        prepare = (lambda images, s=scenario: s.prepare(ctx, images)) if scenario.prepare else None
        try:
            run = run_guest(kroot, version, initramfs, out, scenario.name, scenario.params, scenario.luns, prepare)
        except e2e.Failure as failure:
            log(f"{scenario.name:24} FAIL  {scenario.title}\n    - {failure}")
            failed.append(scenario.name)
            continue
        run.ctx = ctx
        checks = e2e.Checks()
        try:
            scenario.check(ctx, checks, run)
        except e2e.Failure as failure:
            checks.expect(False, str(failure))
        problems = checks.failures
        if not problems:
            verdict = "PASS"
            if scenario.known_fault:
                verdict += f" (the known fault is gone: {scenario.known_fault[0]})"
        elif scenario.known_fault and scenario.known_fault[1](run):
            verdict = f"KNOWN FAULT: {scenario.known_fault[0]}"
        else:
            verdict = "FAIL"
            failed.append(scenario.name)
        log(f"{scenario.name:24} {verdict}  [{run.seconds:.0f} s, exit {run.code}]  {scenario.title}")
        if problems:
            for p in problems:
                log(f"    - {p}")
        if verdict == "FAIL":
            log("    console excerpt (whole console in " + os.path.join(out, scenario.name + ".console.log") + "):")
            log("      " + run.excerpt().replace("\n", "\n      "))
    log(f"kernel lane: {len(chosen) - len(failed)} of {len(chosen)} scenarios without failure "
        f"in {time.monotonic() - started:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
