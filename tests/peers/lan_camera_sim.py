#!/usr/bin/python3
"""Cameras that answer the LAN search on UDP port 13364.

  lan_camera_sim.py --log FILE --device OPTIONS [--device OPTIONS ...]
                    [--port 13364] [--reply-to 255.255.255.255]

A device is "mac=00:11:22:33:44:55,name=Hall,ip=10.1.2.3,model=21,poe=0,brand=3,
second=8000,web=80,compressed=0,answers=1". On every search datagram (6 x FF, 00, 04,
FF, FB) each device sends its device information `answers` times and then its address
information, as replies (byte 6 = 1) to the reply address; compressed=1 sends both as
zlib streams whose 78 9C head is replaced by AC ED. Every datagram that is not a reply is
logged as "search" or "ack MAC TYPE" (or "other HEX"). Prints "READY" once bound; runs
until SIGTERM.
"""
import argparse
import signal
import socket
import sys
import zlib

DEVICE_INFO = 4
ADDRESS_INFO = 2


def parse_device(text):
    device = {"name": "Camera", "ip": "0.0.0.0", "model": "0", "poe": "0", "brand": "0",
              "second": "0", "web": "80", "compressed": "0", "answers": "1"}
    for item in text.split(","):
        key, _, value = item.partition("=")
        device[key] = value
    device["mac"] = bytes(int(b, 16) for b in device["mac"].split(":"))
    return device


def device_payload(device):
    payload = bytearray(66)
    name = device["name"].encode("latin-1")[:32]
    payload[0:32] = name.ljust(32, b" ")
    payload[32:36] = bytes(int(part) for part in device["ip"].split("."))
    payload[56] = int(device["brand"])
    payload[58] = 5  # the record kind of a camera
    payload[59] = int(device["model"])
    payload[65] = int(device["poe"])
    return bytes(payload)


def address_payload(device):
    payload = bytearray(388)
    payload[76:78] = int(device["second"]).to_bytes(2, "big")
    payload[78:80] = int(device["web"]).to_bytes(2, "big")
    return bytes(payload)


def reply(device, kind, payload):
    if device["compressed"] == "1":
        stream = zlib.compress(payload)
        assert stream[:2] == b"\x78\x9c"
        payload = b"\xac\xed" + stream[2:]
    return device["mac"] + bytes([1, kind, 0, 0]) + payload


def describe(datagram):
    if len(datagram) == 10 and datagram[6] == 0 and datagram[8] == 0xFF:
        kind = datagram[7]
        if datagram[9] == (~kind & 0xFF):
            if kind == DEVICE_INFO and datagram[:6] == b"\xff" * 6:
                return "search"
            mac = ":".join("%02x" % b for b in datagram[:6])
            return "ack %s %d" % (mac, kind)
    return "other " + datagram.hex()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--device", action="append", default=[])
    parser.add_argument("--port", type=int, default=13364)
    parser.add_argument("--reply-to", default="255.255.255.255")
    args = parser.parse_args()
    devices = [parse_device(text) for text in args.device]

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", args.port))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    log = open(args.log, "a", buffering=1)
    print("READY", flush=True)
    while True:
        datagram, _ = sock.recvfrom(2048)
        if len(datagram) > 6 and datagram[6] == 1:
            continue  # a reply, ours or another camera's
        what = describe(datagram)
        log.write(what + "\n")
        if what != "search":
            continue
        for device in devices:
            for _ in range(int(device["answers"])):
                sock.sendto(reply(device, DEVICE_INFO, device_payload(device)),
                            (args.reply_to, args.port))
            sock.sendto(reply(device, ADDRESS_INFO, address_payload(device)),
                        (args.reply_to, args.port))


if __name__ == "__main__":
    sys.exit(main())
