# For product-ID recorders (they need no vendor commands): the kernel's own
# mass-storage gadget on dummy_hcd, to be sourced after lib.sh.
#   start_ms_gadget BACKING [VID [PID]]
# (USB devices on the bus are 1-1 and so on; 1-0:1.0 is the root hub's.)
start_ms_gadget() {
  backing=$1; vid=${2:-0x2c7d}; pid=${3:-0x0250}
  modprobe usb_f_mass_storage || return 1
  mkdir -p $GADGET/strings/0x409 $GADGET/configs/c.1 $GADGET/functions/mass_storage.0 || return 1
  echo "$vid" > $GADGET/idVendor
  echo "$pid" > $GADGET/idProduct
  echo 0x0100 > $GADGET/bcdDevice
  echo KESTREL > $GADGET/strings/0x409/manufacturer
  echo "DICTATION REC" > $GADGET/strings/0x409/product
  echo 0123456789AB > $GADGET/strings/0x409/serialnumber
  lun=$GADGET/functions/mass_storage.0/lun.0
  echo 1 > $lun/removable
  echo "KESTREL DICTATION REC   1.00" > $lun/inquiry_string
  echo "$backing" > $lun/file
  ln -s $GADGET/functions/mass_storage.0 $GADGET/configs/c.1/
  echo dummy_udc.0 > $GADGET/UDC
}

# A product-ID recorder takes its update when the host ejects it; the
# gadget then leaves the bus. Plugging it back in is the scenario's business:
#   replug_ms_gadget
replug_ms_gadget() {
  echo "" > $GADGET/UDC
  wait_until 10 sh -c "[ -z \"\$(ls /sys/bus/usb/devices | grep '^1-[1-9]')\" ]"
  echo dummy_udc.0 > $GADGET/UDC
}
