#!/bin/sh
# The wizard's console face, its keys through a pipe: Start once the
# recorder is offered, the end of input once the run has ended on a final
# page or a message. Kernel command line:
#   kfw.recorder=device  kestrel-usb-recorder (vendor commands), kfw.sim as in update.sh
#   kfw.recorder=pid     the kernel's mass-storage gadget (VID 0x2C7D, PID 0x0250)
#   kfw.luns=1|2         one volume or two (device only)
#   kfw.updater=NAME     the updater program (default kestrel-fwup)
#   kfw.busy=1           a process holds a file open on the volume throughout
#   kfw.files=N          report when N files are below the update folder
. /lane/lib.sh
. /lane/ms-gadget.sh
lane_begin || exit 1
recorder=$(param recorder device)
luns=$(param luns 1)
sim=$(param sim "" | tr ',' ' ')
updater=$(param updater kestrel-fwup)
export KFW_TIME_SCALE=$SCALE
if [ "$recorder" = pid ]; then
  start_ms_gadget /dev/vda || { say "mass-storage gadget not set up"; exit 1; }
  mount_lun 0 /media/rec || { finish; exit 1; }
  volume=/media/rec
elif [ "$luns" = 2 ]; then
  start_recorder /dev/vda,/dev/vdb -- --drive E,F $sim || exit 1
  mount_lun 1 /media/a-lun1 && mount_lun 0 /media/b-lun0 || { finish; exit 1; }
  volume=/media/b-lun0
else
  start_recorder /dev/vda -- $sim || exit 1
  mount_lun 0 /media/rec || { finish; exit 1; }
  volume=/media/rec
fi

holder=
if [ "$(param busy 0)" = 1 ]; then
  # Another program with a file open on the volume: the ejection must wait
  # for it, and give up.
  echo busy > "$volume/busy.txt"
  sleep 3600 < "$volume/busy.txt" &
  holder=$!
fi

# Every text the runs can end on: the final pages, the messages.
ended() {
  grep -q -e 'completed successfully' -e 'Complete .* transferring' -e 'Device is busy' \
    -e 'has been disconnected' -e 'No disk space' -e 'Cannot start to update' -e 'Update failed' /tmp/fwup.out ||
    ! kill -0 "$1" 2>/dev/null
}
offered() { grep -q -F '[Start] button' /tmp/fwup.out || ! kill -0 "$1" 2>/dev/null; }

rm -f /tmp/keys && mkfifo /tmp/keys
t0=$(now)
(cd /tmp && HOME=/root exec "$updater" < /tmp/keys > /tmp/fwup.out 2>&1) &
fwup=$!
exec 5> /tmp/keys
if wait_until 120 offered $fwup && kill -0 $fwup 2>/dev/null; then
  say "wizard: Start after $(echo "$(now) $t0" | awk '{printf "%.1f", $1-$2}') s"
  echo s >&5
  files=$(param files 0)
  if [ "$files" != 0 ]; then
    copied() { [ "$(find "$volume/System/Update" -type f 2>/dev/null | wc -l)" -ge "$files" ] || ! kill -0 "$1"; }
    wait_until 280 copied $fwup
    say "wizard: $files files on the volume after $(echo "$(now) $t0" | awk '{printf "%.1f", $1-$2}') s"
  fi
  wait_until 280 ended $fwup
  say "wizard: ended after $(echo "$(now) $t0" | awk '{printf "%.1f", $1-$2}') s"
fi
exec 5>&-
wait $fwup
rc=$?
say "updater exit $rc after $(echo "$(now) $t0" | awk '{printf "%.1f", $1-$2}') s"
tr '\r' '\n' < /tmp/fwup.out | awk 'NF && !seen[$0]++' | tail -80 | sed 's/^/KFW-LANE-OUT: /'

if [ "$recorder" = pid ]; then
  # Ejected: the volume unmounted and the USB device gone from the bus (the
  # hub lets it go a moment after its removal was asked for).
  if grep -q " $volume " /proc/mounts; then say "volume still mounted"; else say "volume unmounted"; fi
  usb_gone() { ! ls /sys/bus/usb/devices | grep -q '^1-[1-9]'; }
  if wait_until 10 usb_gone; then say "usb device gone"; else say "usb device present"; fi
fi
[ -n "$holder" ] && kill "$holder" 2>/dev/null
if [ "$recorder" = pid ]; then
  grep -q " $volume " /proc/mounts && umount "$volume"
  echo "" > $GADGET/UDC
  sync
  dmesg | grep -E 'usb 1-|sd [0-9]|sd[a-z]|FAT|I/O error|Buffer I/O' | tail -40 | sed 's/^/KFW-LANE-DMESG: /'
else
  finish
fi
