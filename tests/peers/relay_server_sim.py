#!/usr/bin/python3
"""Relay server of the camera relay service, simulated on UDP.

Answers each locate request (code 1030) with the next step of a script:
  found    code 1070 with the device's address and port
  pending  an answer with a code that means "no answer yet"
  refuse   code 5000
  silent   no answer
  foreign  first a 1070 naming a wrong device from another address (--foreign-from),
           then the real 1070
The last step repeats. Every datagram received is appended to the log as
"<sender ip> <hex>" lines; the bound port is written to the ready file.
"""
import argparse
import socket
import sys


def answer(code, ip="", port=0):
    text = '<param><code value="%d" /><seq value="1" /><model value="m" />' % code
    if ip:
        text += '<ip value="%s" /><port value="%d" />' % (ip, port)
    return (text + "</param>").encode()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--device-ip", default="127.0.0.1")
    p.add_argument("--device-port", type=int, default=0)
    p.add_argument("--script", default="found")
    p.add_argument("--foreign-from", default="127.0.0.2")
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True)
    a = p.parse_args()

    steps = a.script.split(",")
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((a.bind, a.port))
    with open(a.ready + ".tmp", "w") as f:
        f.write("%d\n" % sock.getsockname()[1])
    import os
    os.rename(a.ready + ".tmp", a.ready)

    locates = 0
    while True:
        data, sender = sock.recvfrom(65535)
        with open(a.log, "a") as f:
            f.write("%s %s\n" % (sender[0], data.hex()))
        if b'<code value="1030"' not in data:
            continue
        step = steps[min(locates, len(steps) - 1)]
        locates += 1
        if step == "found":
            sock.sendto(answer(1070, a.device_ip, a.device_port), sender)
        elif step == "pending":
            sock.sendto(answer(1000), sender)
        elif step == "refuse":
            sock.sendto(answer(5000), sender)
        elif step == "foreign":
            other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            other.bind((a.foreign_from, 0))
            other.sendto(answer(1070, "127.9.9.9", 9), sender)
            other.close()
            sock.sendto(answer(1070, a.device_ip, a.device_port), sender)
        elif step == "silent":
            pass
        else:
            print("unknown step " + step, file=sys.stderr)
            return 2


if __name__ == "__main__":
    sys.exit(main())
