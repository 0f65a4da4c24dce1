#!/usr/bin/python3
"""A simulated P2Pd server for the WAN-information and STUN-list exchanges, on one UDP address.

It answers each WAN-information request (opcode 6, 28 bytes, role 0x88) with opcode 7, role
0x99 and the request's sequence, carrying in bytes 6-9 and 10-11 the address and port it saw
the request come from (network order). Modes:
  good        the answer as above
  zero        the answer with a zero address
  spoof-first before the answer, a forged one (address 192.0.2.66) sent from another port
  silent      no answer
A STUN-list request (opcode 8, 52 bytes) gets opcode 9 with the --list addresses (count in
byte 6, addresses from byte 7); in spoof-first mode a forged list (192.0.2.66) comes first.
It ends after --idle seconds without a request.
"""

import argparse
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from p2p_camera_sim import scramble, unscramble  # noqa: E402


def answer(sequence, address, port):
    m = bytearray(28)
    m[0], m[1], m[2], m[3], m[4], m[5] = 0x4b, 28, sequence, 7, 1, 0x99
    m[6:10] = socket.inet_aton(address)
    m[10:12] = port.to_bytes(2, "big")
    return scramble(bytes(m))


def stun_list(sequence, addresses):
    m = bytearray(max(52, 9 + 4 * len(addresses)))
    m[0], m[1], m[2], m[3], m[4], m[5] = 0x2d, len(m), sequence, 9, 1, 0x99
    m[6] = len(addresses)
    for i, a in enumerate(addresses):
        m[7 + 4 * i:11 + 4 * i] = socket.inet_aton(a)
    return scramble(bytes(m))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=27540)
    parser.add_argument("--mode", default="good")
    parser.add_argument("--ready", help="file written once the server listens")
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--list", default="", help="comma-separated STUN server addresses")
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, args.port))
    forger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    forger.bind((args.address, 0))
    sock.settimeout(args.idle)
    if args.ready:
        with open(args.ready, "w") as f:
            f.write("ready\n")
    while True:
        try:
            data, (host, port) = sock.recvfrom(2048)
        except socket.timeout:
            return 0
        plain = unscramble(data)
        if not plain or plain[5] != 0x88 or args.mode == "silent":
            continue
        if len(plain) == 52 and plain[3] == 8:
            if args.mode == "spoof-first":
                forger.sendto(stun_list(plain[2], ["192.0.2.66"]), (host, port))
            listed = [a for a in args.list.split(",") if a]
            sock.sendto(stun_list(plain[2], listed), (host, port))
            continue
        if len(plain) != 28 or plain[3] != 6:
            continue
        if args.mode == "spoof-first":
            forger.sendto(answer(plain[2], "192.0.2.66", 4444), (host, port))
        shown = "0.0.0.0" if args.mode == "zero" else host
        sock.sendto(answer(plain[2], shown, port), (host, port))


if __name__ == "__main__":
    raise SystemExit(main())
