# Shared by the scenarios: parameters from the kernel command line, the
# recorder on the USB bus, waits for conditions, the updater's run and the
# report on the console.

say() { echo "KFW-LANE: $*"; }

# param NAME DEFAULT: the value of kfw.NAME= on the kernel command line.
param() {
  for a in $(cat /proc/cmdline); do
    case $a in kfw.$1=*) echo "${a#kfw.$1=}"; return;; esac
  done
  echo "$2"
}

now() { cut -d' ' -f1 /proc/uptime; }

# wait_until GUARD_S COMMAND...: true as soon as COMMAND succeeds, false when
# GUARD_S seconds pass first. The guard is a watchdog, not a delay.
wait_until() {
  guard=$1; shift
  end=$(( $(cut -d. -f1 /proc/uptime) + guard ))
  while ! "$@"; do
    [ "$(cut -d. -f1 /proc/uptime)" -ge "$end" ] && return 1
    usleep 20000
  done
}

SCALE=$(param scale 0.1)
GADGET=/sys/kernel/config/usb_gadget/kestrel
RECORDER_PID=

# lane_begin: drivers, and (unless kfw.udevd=0) the stand-in for udevd: after
# a media-change event it opens the disk, as udev's probe does, so that sd
# revalidates it and the size drops to 0 when the medium is gone.
lane_begin() {
  for m in virtio_pci virtio_blk dummy_hcd libcomposite usb_f_fs usb-storage sd_mod sg vfat nls_cp437 nls_ascii nls_utf8; do
    modprobe $m || { say "module $m missing"; return 1; }
  done
  if [ "$(param udevd 1)" = 1 ]; then
    uevent /lane/uevent.sh &
  else
    say "no uevent helper"
  fi
}

# start_recorder BACKING[,BACKING] [recorder options] -- [virtual recorder options]
start_recorder() {
  backing=$1; shift
  mkdir -p $GADGET/strings/0x409 $GADGET/configs/c.1 $GADGET/functions/ffs.rec || return 1
  echo 0x0100 > $GADGET/bcdDevice
  echo KESTREL > $GADGET/strings/0x409/manufacturer
  echo "DICTATION REC" > $GADGET/strings/0x409/product
  echo 0123456789AB > $GADGET/strings/0x409/serialnumber
  ln -s $GADGET/functions/ffs.rec $GADGET/configs/c.1/
  mkdir -p /dev/ffs-rec && mount -t functionfs rec /dev/ffs-rec || return 1
  kestrel-usb-recorder --ffs /dev/ffs-rec --udc-file $GADGET/UDC --udc dummy_udc.0 --backing "$backing" "$@" \
    --dir /run/kfw-recorder --log /tmp/recorder.log > /tmp/recorder.out 2>&1 &
  RECORDER_PID=$!
}

# disk_of_lun N: the sd disk of the recorder's LUN N, once it has a medium.
disk_of_lun() {
  for d in /sys/block/sd*; do
    [ -e "$d/device" ] || continue
    case $(readlink -f "$d/device") in
      *:$1) [ "$(cat "$d/size")" != 0 ] && { echo "${d##*/}"; return 0; };;
    esac
  done
  return 1
}

# mount_lun N DIR: waits for the LUN's disk and mounts it.
mount_lun() {
  t0=$(now)
  wait_until 30 disk_of_lun "$1" > /dev/null || { say "LUN $1 never appeared"; return 1; }
  disk=$(disk_of_lun "$1")
  mkdir -p "$2" && mount -t vfat "/dev/$disk" "$2" || return 1
  say "LUN $1 -> /dev/$disk on $2 after $(echo "$(now) $t0" | awk '{printf "%.1f", $1-$2}') s"
}

# run_updater [arguments]: the real updater; its exit code and every
# distinct line it printed go to the console.
run_updater() {
  t0=$(now)
  (cd /tmp && KFW_TIME_SCALE=$SCALE HOME=/root kestrel-fwup "$@" > /tmp/fwup.out 2>&1)
  rc=$?
  say "updater exit $rc after $(echo "$(now) $t0" | awk '{printf "%.1f", $1-$2}') s"
  tr '\r' '\n' < /tmp/fwup.out | awk 'NF && !seen[$0]++' | tail -80 | sed 's/^/KFW-LANE-OUT: /'
  return $rc
}

# finish: stops the recorder (its data reaches the disk image), then its log,
# the uevents and the kernel's USB and disk messages go to the console.
finish() {
  if [ -n "$RECORDER_PID" ]; then
    kill -TERM "$RECORDER_PID" 2>/dev/null
    wait "$RECORDER_PID"
  fi
  sync
  sed 's/^/KFW-LANE-LOG: /' /tmp/recorder.log 2>/dev/null
  sed 's/^/KFW-LANE-STDERR: /' /tmp/recorder.out 2>/dev/null
  sed 's/^/KFW-LANE-UEVENT: /' /tmp/uevents.log 2>/dev/null
  dmesg | grep -E 'usb 1-|sd [0-9]|sd[a-z]|FAT|I/O error|Buffer I/O' | tail -40 | sed 's/^/KFW-LANE-DMESG: /'
}
