#!/usr/bin/env python3
"""A serial port for the Windows tests under wine: a pseudo-terminal that
sends back every byte it is given, linked where wine looks for a COM port
(WINEPREFIX/dosdevices/comN). Prints "ready" once the link is there and
echoes until it is ended; the link goes with it.
   echo_port.py LINK"""
import os
import pty
import select
import signal
import sys
import tty

link = sys.argv[1]
master, slave = pty.openpty()
# Raw: no line editing or echo of its own, every byte as it is.
tty.setraw(slave)
if os.path.lexists(link):
    os.remove(link)
os.symlink(os.ttyname(slave), link)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
try:
    print("ready", flush=True)
    while True:
        readable, _, _ = select.select([master], [], [], 1.0)
        if readable:
            os.write(master, os.read(master, 4096))
finally:
    os.remove(link)
