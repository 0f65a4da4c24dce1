#!/usr/bin/python3
"""Stands in for Ovrac on the local link when the viewer plays a camera through it.

Listens on 127.0.0.1 (an ephemeral port unless --port is given) and prints "PORT <n>" once
it does. It answers a registration (type 0x01) with type 0x02 and a STOP (0x09) with its
reply 0x0A, and answers PLAY (0x03) as --mode says:

  play      response code 0 with the stream port (--stream-port) and the camera time
  silent    no reply at all
  refuse    response code 1 with failed reason 3
  noport    response code 0 without a stream port
  lateport  the first PLAY as noport, every later one as play

On SIGUSR1 it sends the close indication (0xF2) for the channel of the last PLAY to the
registered listen port. Every request is written as one line to --log:
"SYN <port>", "PLAY <channel> <camera id> <password>", "STOP <channel>", "CLOSE <channel>",
"OTHER <type>". It ends on SIGTERM or when its parent is gone.
"""
import argparse
import os
import signal
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from link_datagram import (  # noqa: E402
    CLOSE, CLOSE_CHANNEL_IND, PLAY, PLAY_REPLY, STOP, STOP_REPLY, SYN, SYN_REPLY, message, parse)


def play_reply(channel, mode, stream_port, plays):
    if mode == "lateport":
        mode = "noport" if plays == 1 else "play"
    variables = [(1, bytes([channel])), (40, bytes([7]))]
    if mode == "refuse":
        variables += [(9, bytes([1])), (2, b"123456789"), (10, bytes([3]))]
    else:
        variables += [(9, bytes([0])), (2, b"123456789")]
        if mode == "play":
            variables += [(8, struct.pack(">H", stream_port)), (17, b"2011-3-24-8-5-0")]
    return message(PLAY_REPLY, variables)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", default="play",
                        choices=["play", "silent", "refuse", "noport", "lateport"])
    parser.add_argument("--stream-port", type=int, default=0)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    log = open(args.log, "a", buffering=1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    state = {"listen": None, "channel": None, "plays": 0}

    def close_channel(*_):
        if state["listen"] and state["channel"] is not None:
            sock.sendto(message(CLOSE_CHANNEL_IND, [(1, bytes([state["channel"]]))]),
                        ("127.0.0.1", state["listen"]))

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGUSR1, close_channel)
    print("PORT %d" % sock.getsockname()[1], flush=True)
    parent = os.getppid()
    sock.settimeout(0.5)
    while True:
        try:
            data, sender = sock.recvfrom(65536)
        except socket.timeout:
            if os.getppid() != parent:
                return
            continue
        except InterruptedError:
            continue
        parsed = parse(data)
        if parsed is None or sender[0] != "127.0.0.1":
            continue
        kind, variables = parsed
        channel = variables.get(1, b"\xff")[0]
        if kind == SYN:
            state["listen"] = struct.unpack(">H", variables.get(13, b"\x00\x00"))[0]
            log.write("SYN %d\n" % state["listen"])
            sock.sendto(message(SYN_REPLY, []), sender)
        elif kind == PLAY:
            state["channel"] = channel
            state["plays"] += 1
            log.write("PLAY %d %s %s\n" % (channel, variables.get(2, b"").decode(),
                                           variables.get(3, b"").decode()))
            if args.mode != "silent":
                sock.sendto(play_reply(channel, args.mode, args.stream_port, state["plays"]),
                            sender)
        elif kind == STOP:
            log.write("STOP %d\n" % channel)
            sock.sendto(message(STOP_REPLY, [(1, bytes([channel])), (9, bytes([0]))]), sender)
        elif kind == CLOSE:
            log.write("CLOSE %d\n" % channel)
        else:
            log.write("OTHER %d\n" % kind)


if __name__ == "__main__":
    main()
