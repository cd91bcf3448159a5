#!/bin/busybox sh
# The guest's first process. ttyS0 is korvalin's terminal, ttyS1 the line under test, ttyS2 the
# kernel's console and this script's command port: each line the host writes there is
# "TAG COMMAND", run here by the shell, its output followed by "@@end TAG STATUS".
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo 1 >/proc/sys/kernel/printk  # nothing more from the kernel on the command port

# All three stay open for good. The terminal's and the command port's chips are then set up once,
# so that every modem-control write traced later is the line's. The line is held as descriptor 4
# so that its settings can be read (stty <&4) without opening it again: each open of a serial
# device raises DTR and RTS.
exec 3<>/dev/ttyS0 4<>/dev/ttyS1 0<>/dev/ttyS2 1>&0 2>&0
stty 115200 rows 25 cols 80 <&3
stty 115200 -echo -onlcr

echo "@@ready $(uname -r)"
while IFS= read -r line; do
  tag=${line%% *}
  eval "${line#* }"
  echo "@@end $tag $?"
done
poweroff -f
