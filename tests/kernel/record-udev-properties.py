#!/usr/bin/env python3
"""Records what a real udevd says about USB mass-storage devices, for the
AutoPlay rule's fixtures: boots the kernel lane's kernel in a QEMU guest with
Debian's own udevd (the `udev` package, fetched with `apt-get download` and
unpacked, not installed) and the kernel's mass-storage gadget on dummy_hcd,
plugs in a recorder (2c7d:0250 with a partition table, 2c7d:0000 with a
filesystem on the whole disk) and another maker's stick (0781:5567), and
writes `udevadm info` of each disk, partition and USB device into DIR. Each
is recorded twice: as udevd's own rules leave it, and (`*.with-rule.txt`)
after the AutoPlay rule for recorders (the text UdevAutoPlayRule writes,
taken from its source) was put into /run/udev/rules.d and the device
replayed with `udevadm trigger --action=add`.

    record-udev-properties.py DIR

A one-off tool (kept so that the recording can be made again); no root, no
KVM. Uses the kernel lane's kernel cache and module list (lane.py).
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import lane  # noqa: E402

SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
IMAGE_MB = 16
GADGETS = [
    # name, image, vendor, product, manufacturer, product string, INQUIRY string
    ("recorder-0250", 0, "0x2c7d", "0x0250", "KESTREL", "DVR VX-9", "KESTREL DVR VX-9        1.00"),
    ("recorder-0000", 1, "0x2c7d", "0x0000", "KESTREL", "DVR", "KESTREL DVR             1.00"),
    ("stick-0781-5567", 0, "0x0781", "0x5567", "SanDisk", "Cruzer Blade", "SanDisk Cruzer Blade    1.00"),
]

GUEST = r"""#!/bin/sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
modprobe configfs && mount -t configfs configfs /sys/kernel/config
for m in virtio_pci virtio_blk dummy_hcd libcomposite usb_f_mass_storage usb-storage sd_mod sg vfat; do
  modprobe $m || echo "KFW-UDEV: module $m missing"
done
/lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --action=add
udevadm settle -t 30
say() { echo "KFW-UDEV: $*"; }
record() {  # record NAME DEVICE
  udevadm info "$2" | sed "s|^|KFW-UDEV-REC: $1 |"
}
plug() {  # plug NAME IMAGE VID PID MANUFACTURER PRODUCT INQUIRY
  g=/sys/kernel/config/usb_gadget/$1
  mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/mass_storage.0
  echo "$3" > $g/idVendor; echo "$4" > $g/idProduct; echo 0x0100 > $g/bcdDevice
  echo "$5" > $g/strings/0x409/manufacturer; echo "$6" > $g/strings/0x409/product
  echo 0000A1B2C3D4 > $g/strings/0x409/serialnumber
  echo 1 > $g/functions/mass_storage.0/lun.0/removable
  echo "$7" > $g/functions/mass_storage.0/lun.0/inquiry_string
  echo "$2" > $g/functions/mass_storage.0/lun.0/file
  ln -s $g/functions/mass_storage.0 $g/configs/c.1/
  echo dummy_udc.0 > $g/UDC
  i=0; while [ ! -e /sys/block/sda ] && [ $i -lt 300 ]; do usleep 100000; i=$((i+1)); done
  udevadm settle -t 30
  sleep 1; udevadm settle -t 30
}
unplug() {  # unplug NAME
  echo "" > /sys/kernel/config/usb_gadget/$1/UDC
  i=0; while [ -e /sys/block/sda ] && [ $i -lt 300 ]; do usleep 100000; i=$((i+1)); done
  udevadm settle -t 30
}
record_all() {  # record_all NAME SUFFIX
  for d in /sys/block/sda /sys/block/sda/sda[0-9]*; do
    [ -e "$d" ] && record "$1-$(basename $d)$2" "/dev/$(basename $d)"
  done
  usb=$(ls -d /sys/bus/usb/devices/*-1 2>/dev/null | head -n 1)
  [ -n "$usb" ] && record "$1-usb-device$2" "$usb"
}
say "udevd $(udevadm --version)"
record "virtio-vdc" /dev/vdc
""" + "".join(
    f"""plug {name} /dev/vd{'ab'[image]} {vid} {pid} "{maker}" "{product}" "{inquiry}"
record_all {name} ""
mkdir -p /run/udev/rules.d && cp /rules/70-kestrel-fwup-autoplay.rules /run/udev/rules.d/
udevadm control --reload
udevadm trigger --action=add --subsystem-match=block
udevadm settle -t 30
record_all {name} .with-rule
rm /run/udev/rules.d/70-kestrel-fwup-autoplay.rules
udevadm control --reload
unplug {name}
""" for name, image, vid, pid, maker, product, inquiry in GADGETS) + r"""
say "recorded"
sync
poweroff -f
"""


def rule_text():
    """The recorders-only rule as UdevAutoPlayRule::Text writes it, read
    from its source: the string literals of the common part and of the
    recorders-only branch."""
    with open(os.path.join(SOURCE, "autoplay", "UdevAutoPlayRule.cpp")) as f:
        source = f.read()

    def literals(block):
        return "".join(bytes(s, "utf-8").decode("unicode_escape") for s in re.findall(r'"((?:[^"\\]|\\.)*)"', block))
    head = source[source.index("std::string text ="):source.index("if (mode == SuppressionMode::AllDrives)")]
    recorders = source[source.index("} else {"):source.index('text += "LABEL=')]
    tail = source[source.index('text += "LABEL='):]
    tail = tail[:tail.index(";")]
    return literals(head) + literals(recorders) + literals(tail)


def make_images(out):
    """Image 0: an MBR with one FAT partition (at 1 MiB); image 1: FAT on
    the whole disk; image 2: a disk that is not on USB."""
    images = []
    for index in range(3):
        path = os.path.join(out, f"image{index}.img")
        with open(path, "wb") as f:
            f.truncate(IMAGE_MB * 1024 * 1024)
        images.append(path)
    sectors = IMAGE_MB * 2048
    with open(images[0], "r+b") as f:
        entry = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x0C, b"\0\0\0", 2048, sectors - 2048)
        f.seek(440)
        f.write(struct.pack("<I", 0x4B465721) + b"\0\0" + entry + b"\0" * 48 + b"\x55\xaa")
    subprocess.run(["mkfs.vfat", "-n", "DVR", "--offset", "2048", images[0], str((sectors - 2048) // 2)],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mkfs.vfat", "-n", "KESTREL", images[1]], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mkfs.vfat", "-n", "DATA", images[2]], check=True, stdout=subprocess.DEVNULL)
    return images


def build_root(kroot, version, out):
    root = os.path.join(out, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "sbin", "proc", "sys", "dev", "tmp", "run", "etc/udev", "rules", "lib/systemd"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy2(shutil.which("busybox"), os.path.join(root, "bin", "busybox"))
    for applet in ("sh", "modprobe"):
        os.symlink("busybox", os.path.join(root, "bin", applet))
    modules = os.path.join(root, "lib", "modules", version)
    for m in lane.module_closure(kroot, version):
        os.makedirs(os.path.join(modules, os.path.dirname(m)), exist_ok=True)
        shutil.copy2(os.path.join(kroot, "lib", "modules", version, m), os.path.join(modules, m))
    subprocess.run(["busybox", "depmod", "-b", root, version], check=True)

    # Debian's udev, unpacked: udevadm (also udevd), its rules and helpers.
    udev = os.path.join(out, "udev")
    shutil.rmtree(udev, ignore_errors=True)
    os.makedirs(udev)
    subprocess.run(["apt-get", "download", "-q", "udev"], cwd=udev, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["dpkg-deb", "-x", glob.glob(os.path.join(udev, "udev_*.deb"))[0], udev], check=True)
    lane.copy_with_libraries(os.path.join(udev, "bin", "udevadm"), root, "/bin/udevadm")
    os.symlink("/bin/udevadm", os.path.join(root, "lib", "systemd", "systemd-udevd"))
    shutil.copytree(os.path.join(udev, "lib", "udev"), os.path.join(root, "lib", "udev"), symlinks=True)
    for helper in glob.glob(os.path.join(udev, "lib", "udev", "*")):
        if os.path.isfile(helper) and os.access(helper, os.X_OK) and not os.path.islink(helper):
            lane.copy_with_libraries(helper, root, "/lib/udev/" + os.path.basename(helper))
    with open(os.path.join(root, "etc", "passwd"), "w") as f:
        f.write("root:x:0:0:root:/root:/bin/sh\n")
    with open(os.path.join(root, "etc", "group"), "w") as f:
        f.write("root:x:0:\ndisk:x:6:\ncdrom:x:24:\nplugdev:x:46:\n")
    with open(os.path.join(root, "rules", "70-kestrel-fwup-autoplay.rules"), "w") as f:
        f.write(rule_text())
    with open(os.path.join(root, "init"), "w") as f:
        f.write(GUEST)
    os.chmod(os.path.join(root, "init"), 0o755)
    return lane.pack_initramfs(root, out)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    destination = os.path.abspath(sys.argv[1])
    kroot, version = lane.fetch_kernel()
    out = tempfile.mkdtemp(prefix="kfw-udev-record.")
    initramfs = build_root(kroot, version, out)
    images = make_images(out)
    command = ["qemu-system-x86_64", "-machine", "q35,accel=tcg", "-cpu", "max", "-smp", "1", "-m", "768",
               "-kernel", os.path.join(kroot, "boot", f"vmlinuz-{version}"), "-initrd", initramfs,
               "-append", "console=ttyS0 panic=-1 quiet loglevel=4", "-display", "none", "-serial", "stdio",
               "-monitor", "none", "-no-reboot", "-nic", "none"]
    for image in images:
        command += ["-drive", f"file={image},if=virtio,format=raw"]
    done = subprocess.run(command, capture_output=True, timeout=900, stdin=subprocess.DEVNULL)
    console = done.stdout.decode(errors="replace").replace("\r\n", "\n")
    with open(os.path.join(out, "console.log"), "w") as f:
        f.write(console)
    if "KFW-UDEV: recorded" not in console:
        raise SystemExit(f"the guest did not finish; console in {out}/console.log")
    recordings = {}
    for line in console.splitlines():
        found = re.match(r"KFW-UDEV-REC: (\S+) (.*)$", line)
        if found:
            recordings.setdefault(found.group(1), []).append(found.group(2))
    os.makedirs(destination, exist_ok=True)
    for name, lines in sorted(recordings.items()):
        with open(os.path.join(destination, name + ".txt"), "w") as f:
            f.write("\n".join(lines).rstrip("\n") + "\n")
        print(f"{name}.txt: {sum(1 for l in lines if l.startswith('E: '))} properties")
    for line in console.splitlines():
        if line.startswith("KFW-UDEV: "):
            print(line)
    shutil.rmtree(out)


if __name__ == "__main__":
    main()
