#!/bin/sh
# The device-ID update through the USB bus. Kernel command line:
#   kfw.luns=1|2        one volume (/dev/vda) or two (/dev/vda, /dev/vdb)
#   kfw.sim=A,B,...     options for the virtual recorder (commas for blanks)
#   kfw.unplug=file:K   pull the cable when the K-th update file appears
#   kfw.unplug=begin    ... right after BeginUpdate was answered
#   kfw.unplug=execute  ... when ExecuteUpdate arrives
#   kfw.udevd=0         no stand-in for udevd
#   kfw.scale=S         KFW_TIME_SCALE of the updater and the recorder
. /lane/lib.sh
lane_begin || exit 1
luns=$(param luns 1)
sim=$(param sim "" | tr ',' ' ')
unplug=$(param unplug none)
recorder_options=
case $unplug in
  begin) recorder_options=--unplug-after-begin;;
  execute) recorder_options=--unplug-during-execute;;
esac
export KFW_TIME_SCALE=$SCALE
if [ "$luns" = 2 ]; then
  # LUN 1 is mounted first in letter order (D:), LUN 0 second (E:): the
  # updater must go by disk number, not by letter.
  start_recorder /dev/vda,/dev/vdb $recorder_options -- --drive E,F $sim || exit 1
  mount_lun 1 /media/a-lun1 && mount_lun 0 /media/b-lun0 || { finish; exit 1; }
  volume=/media/b-lun0
else
  start_recorder /dev/vda $recorder_options -- $sim || exit 1
  mount_lun 0 /media/rec || { finish; exit 1; }
  volume=/media/rec
fi
case $unplug in
  file:*) kfw-unplug-at-file "$volume" "${unplug#file:}" "$RECORDER_PID" 300 | sed 's/^/KFW-LANE: /' &;;
esac
run_updater -silent
finish
