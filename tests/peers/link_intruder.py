#!/usr/bin/python3
"""A local process that is not the viewer's Ovrac and tries the local link anyway.

  link_intruder.py squat --port 6037
      takes the UDP port on 127.0.0.1 before Ovrac can, prints "bound <port>", then one
      line per datagram it receives: "got <source port> <hex>".
  link_intruder.py forge --viewer-port 6038 --stream-port P [--channel 0] [--seconds 10]
      sends the viewer a PLAY reply (type 0x04, response code 0) naming stream port P for
      the channel, five times a second, from a port of its own; prints "first sent" after
      the first and "forged <n>" at the end.

The datagram layout is the link's: magic AB CD, the length of what follows (big-endian),
version 1, the type, variables (id, length, value) and the end variable FE 01 00.
"""
import argparse
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from link_datagram import PLAY_REPLY, message  # noqa: E402


def squat(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    print("bound %d" % args.port, flush=True)
    while True:
        data, source = sock.recvfrom(65536)
        print("got %d %s" % (source[1], data.hex()), flush=True)


def forge(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    reply = message(PLAY_REPLY, [
        (1, bytes([args.channel])), (40, bytes([7])), (9, bytes([0])), (2, b"123456789"),
        (8, struct.pack(">H", args.stream_port)), (17, b"2011-3-24-8-5-0")])
    end = time.monotonic() + args.seconds
    sent = 0
    while time.monotonic() < end:
        sock.sendto(reply, ("127.0.0.1", args.viewer_port))
        sent += 1
        if sent == 1:
            print("first sent", flush=True)
        time.sleep(0.2)
    print("forged %d" % sent, flush=True)


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    squatting = modes.add_parser("squat")
    squatting.add_argument("--port", type=int, default=6037)
    forging = modes.add_parser("forge")
    forging.add_argument("--viewer-port", type=int, default=6038)
    forging.add_argument("--stream-port", type=int, required=True)
    forging.add_argument("--channel", type=int, default=0)
    forging.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    (squat if args.mode == "squat" else forge)(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
