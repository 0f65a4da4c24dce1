#!/usr/bin/python3
"""Stands in for Ovrac on the local link in viewer tests.

Started by the viewer as its Ovrac_1. Listens on 127.0.0.1:6037, appends every datagram
as one hex line to $WS_OVRAC_PEER_LOG, answers a registration (type 0x01) with a
type 0x02 datagram and ends on a close request (type 0xF0), on SIGTERM, or when the
viewer that started it is gone.
$WS_OVRAC_PEER_SILENT=1 keeps it from answering.
"""
import os
import signal
import socket
import sys

MAGIC = b"\xab\xcd"
TYPE_SYN = 0x01
TYPE_SYN_REPLY = 0x02
TYPE_CLOSE = 0xF0


def log(line):
    path = os.environ.get("WS_OVRAC_PEER_LOG")
    if path:
        with open(path, "a") as out:
            out.write(line + "\n")


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 6037))
    log("started %d" % os.getpid())
    silent = os.environ.get("WS_OVRAC_PEER_SILENT") == "1"
    parent = os.getppid()
    sock.settimeout(0.5)
    while True:
        try:
            data, sender = sock.recvfrom(65536)
        except socket.timeout:
            if os.getppid() != parent:
                log("viewer gone")
                return
            continue
        log(data.hex())
        if len(data) < 6 or data[:2] != MAGIC:
            continue
        if data[5] == TYPE_SYN and not silent:
            reply = MAGIC + b"\x00\x08\x01" + bytes([TYPE_SYN_REPLY]) + b"\x01\x01\x00\xfe\x01\x00"
            sock.sendto(reply, sender)
        elif data[5] == TYPE_CLOSE:
            log("closed")
            return


if __name__ == "__main__":
    main()
