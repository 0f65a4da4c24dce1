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

  lan_camera_sim.py --ovrac --log FILE --camera OPTIONS [--camera ...] [--hostile]
                    [--notify SECONDS]

Cameras of the P2P kind, for the P2P client's own search: on UDP 11111 every search (the
channel message of opcode 1, 72 bytes, scrambled as p2p_camera_sim.py scrambles) is logged
as "ovrac-search <source address> <mask> <gateway> <year>" and each camera answers it to the sender with
opcode 2 (72 bytes): model id at 6, mode at 7 (0x77 mode 1, 0x88 mode 2), model name at
8-27, identifier at 28-30, web port at 31-32 (big-endian), function version at 48, function
usage at 50, its LAN address, port and a flag at 60-66. A camera is
"id=001002003,model=7,name=SimCam,web=8080,mode=1,version=51,usage=2". --hostile adds
answers a client must drop: one cut to 40 bytes, one whose length byte lies, and a good one
from another port (identifiers 777777777, 666666666, 555555555). --notify S broadcasts each
camera's start-up notice (the same message, sequence 0) to 255.255.255.255:11109 every S
seconds, with --hostile also a short notice and one of opcode 3.
"""
import argparse
import os
import select
import signal
import socket
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import p2p_camera_sim  # noqa: E402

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


def parse_camera(text):
    camera = {"model": "7", "name": "SimCam", "web": "80", "mode": "1", "version": "51",
              "usage": "0", "id": "001002003"}
    for item in text.split(","):
        key, _, value = item.partition("=")
        camera[key] = value
    return camera


def camera_answer(camera, seq, lan_address, length=72, length_byte=None):
    m = bytearray(72)
    m[1] = length_byte if length_byte is not None else length
    m[2], m[3], m[4], m[5] = seq, 2, 0x33, 0x77
    m[6] = int(camera["model"])
    m[7] = 0x77 if camera["mode"] == "1" else 0x88
    name = camera["name"].encode()[:19]
    m[8:8 + len(name)] = name
    m[28:31] = bytes(int(camera["id"][i:i + 3]) - 1 & 0xFF for i in (0, 3, 6))
    m[31:33] = int(camera["web"]).to_bytes(2, "big")
    m[48], m[50] = int(camera["version"]), int(camera["usage"])
    m[60:64] = socket.inet_aton(lan_address)
    m[64:66] = (11110).to_bytes(2, "big")
    m[66] = 1
    m = m[:length]
    m[0] = 0x5D
    m[-2] = 0
    return p2p_camera_sim.scramble(bytes(m))


def serve_ovrac(args):
    cameras = [parse_camera(text) for text in args.camera]
    hostile = [dict(cameras[0], id=i) for i in ("777777777", "666666666", "555555555")]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", 11111))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    other.bind(("0.0.0.0", 0))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    log = open(args.log, "a", buffering=1)
    print("READY", flush=True)
    next_notice = time.monotonic()
    while True:
        wait = None
        if args.notify:
            wait = max(0.0, next_notice - time.monotonic())
        ready, _, _ = select.select([sock], [], [], wait)
        if args.notify and time.monotonic() >= next_notice:
            next_notice = time.monotonic() + args.notify
            to = ("255.255.255.255", 11109)
            for camera in cameras:
                other.sendto(camera_answer(camera, 0, "0.0.0.0"), to)
            if args.hostile:
                other.sendto(camera_answer(hostile[0], 0, "0.0.0.0", length=40), to)
                bad = bytearray(p2p_camera_sim.unscramble(camera_answer(hostile[1], 0,
                                                                        "0.0.0.0")))
                bad[3] = 3
                other.sendto(p2p_camera_sim.scramble(bytes(bad)), to)
        if not ready:
            continue
        datagram, source = sock.recvfrom(2048)
        plain = p2p_camera_sim.unscramble(datagram)
        if plain is None or len(plain) != 72 or plain[3] != 1 or plain[1] != 72:
            if plain is None or plain[5] != 0x77:
                log.write("other " + datagram.hex() + "\n")
            continue
        log.write("ovrac-search %s %s %s %d\n" % (source[0], socket.inet_ntoa(plain[36:40]),
                                                  socket.inet_ntoa(plain[40:44]), plain[52]))
        local = sock.getsockname()[0]
        for camera in cameras:
            sock.sendto(camera_answer(camera, plain[2], local), source)
        if args.hostile:
            sock.sendto(camera_answer(hostile[0], plain[2], local, length=40), source)
            sock.sendto(camera_answer(hostile[1], plain[2], local, length_byte=60), source)
            other.sendto(camera_answer(hostile[2], plain[2], local), source)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ovrac", action="store_true")
    parser.add_argument("--camera", action="append", default=[])
    parser.add_argument("--hostile", action="store_true")
    parser.add_argument("--notify", type=float, default=0.0)
    parser.add_argument("--log", required=True)
    parser.add_argument("--device", action="append", default=[])
    parser.add_argument("--port", type=int, default=13364)
    parser.add_argument("--reply-to", default="255.255.255.255")
    args = parser.parse_args()
    if args.ovrac:
        return serve_ovrac(args)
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
