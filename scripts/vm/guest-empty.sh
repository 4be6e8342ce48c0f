#!/bin/sh
# An empty guest run: shows the lane boots, sees the buses and returns a status.
ls /sys/class/udc
ls /sys/kernel/config/usb_gadget >/dev/null
