#!/bin/sh
# The udev rule's answer to "is this the bridges' vendor?" (brenlink-vendor)
# over settings files written as users write them: it must take what
# brenlink takes, in any case, and nothing else.
#   check_vendor_answer.sh <brenlink-vendor> <work folder>
helper=$1
file=$2/brenlink.ini
mkdir -p "$2"
failed=0
# check <expected: match|none> <device's vendor> <file content...>
check() {
  expected=$1 device=$2
  shift 2
  printf '%s\n' "$@" >"$file"
  if "$helper" "$device" "$file"; then got=match; else got=none; fi
  if [ "$got" != "$expected" ]; then
    echo "vendor $device with [$*]: expected $expected, got $got" >&2
    failed=1
  fi
}
check match 04d8 '[brenlink]' 'BRENLINK_USB_VENDOR_ID=0x04D8'
check match 04d8 'BRENLINK_USB_VENDOR_ID=04D8'
check match 04d8 '  brenlink_usb_vendor_id = 0x4d8  '
check match 04d8 "$(printf '\357\273\277')BRENLINK_USB_VENDOR_ID=0x04d8"
check match 04d8 'BRENLINK_USB_VENDOR_ID=0x1111' 'BRENLINK_USB_VENDOR_ID=0x04d8'
check match 1240 'BRENLINK_USB_VENDOR_ID=1240'
check none 04d8 'BRENLINK_USB_VENDOR_ID=0x1234'
check none 04d8 '; BRENLINK_USB_VENDOR_ID=0x04d8'
check none 04d8 '# BRENLINK_USB_VENDOR_ID=0x04d8'
check none 04d8 'BRENLINK_USB_VENDOR_ID='
check none 04d8 'BRENLINK_USB_VENDOR_ID=4d8'
check none 04d8 'BRENLINK_USB_VENDOR_ID=0x'
check none 04d8 'BRENLINK_USB_VENDOR_ID=0x004d8'
check none 04d8 'BRENLINK_USB_VENDOR_ID=0x04g8'
check none 04d8 'BRENLINK_BACKEND=usb'
rm -f "$file"
if "$helper" 04d8 "$file"; then
  echo "vendor 04d8 matched with no settings file" >&2
  failed=1
fi
exit $failed
