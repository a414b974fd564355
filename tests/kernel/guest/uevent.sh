#!/bin/sh
# Stands in for udevd (busybox "uevent" runs it for every kernel event): a
# media change makes it open the disk, as udev's probe does.
read -r uptime _ < /proc/uptime
echo "[$uptime] $ACTION $SUBSYSTEM $DEVNAME media_change=$DISK_MEDIA_CHANGE" >> /tmp/uevents.log
[ "$SUBSYSTEM" = block ] && [ "$ACTION" = change ] && [ "$DISK_MEDIA_CHANGE" = 1 ] || exit 0
dd if="/dev/$DEVNAME" of=/dev/null bs=512 count=1 2>/dev/null
read -r uptime _ < /proc/uptime
echo "[$uptime] $DEVNAME revalidated" >> /tmp/uevents.log
exit 0
