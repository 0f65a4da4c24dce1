#!/usr/bin/python3
"""Scripted RTSP camera for what a real server does not do: refusing chosen requests and
sending a damaged interleaved stream after PLAY. Serves one client on 127.0.0.1 (with
--clients N one after another, 0 without end), writes every request head it gets to --log
and prints "PORT <n>".

  rtsp_scripted_camera.py --log FILE [--port N] [--clients N] [--refuse SETUP0,DESCRIBE,...]
                          [--damaged-stream]
"""
import argparse
import socket
import struct
import sys

SESSION = "12345678;timeout=30"
SDP = ("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
       "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHg==,aM4xsg==\r\n")


def read_head(stream):
    lines = []
    while True:
        line = stream.readline(4096)
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return "".join(lines)
        lines.append(line.decode("latin-1"))


def rtp(channel, sequence, marker, payload_type, payload):
    packet = struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | payload_type, sequence,
                         0, 0x1234) + payload
    return struct.pack(">BBH", 0x24, channel, len(packet)) + packet


def damaged_stream():
    return b"".join([
        b"RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n",                      # a stray reply
        struct.pack(">BBH", 0x24, 1, 8) + bytes([0x80, 0xC9, 0, 1, 0, 0, 0, 0]),  # short RTCP
        struct.pack(">BBH", 0x24, 0, 4) + bytes([0x80, 0xE0, 0, 1]),  # shorter than RTP
        rtp(0, 1, True, 96, bytes([0x65, 1, 2, 3])),
        rtp(2, 1, False, 8, bytes(160)),
        struct.pack(">BBH", 0x24, 0, 2000) + bytes(10),              # a length that lies
    ])


def serve(client, options, refused, log):
    stream = client.makefile("rb")
    setups = 0
    while True:
        head = read_head(stream)
        if head is None:
            break
        log.write(head + "\n")
        log.flush()
        method = head.split(" ", 1)[0]
        name = method
        if method == "SETUP":
            name = "SETUP%d" % setups
            setups += 1
        if method == "TEARDOWN":
            continue
        if name in refused:
            client.sendall(b"RTSP/1.0 454 Session Not Found\r\nCSeq: 0\r\n\r\n")
            continue
        # A header line of exactly 126 bytes before its line end, then the session.
        reply = "RTSP/1.0 200 OK\r\nCSeq: 0\r\nX-Camera: %s\r\nSession: %s\r\n" % (
            "y" * 116, SESSION)
        body = SDP if method == "DESCRIBE" else ""
        if body:
            reply += "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
        client.sendall((reply + "\r\n" + body).encode())
        if method == "PLAY" and options.damaged_stream:
            client.sendall(damaged_stream())
            break
    client.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--clients", type=int, default=1)
    parser.add_argument("--refuse", default="")
    parser.add_argument("--damaged-stream", action="store_true")
    options = parser.parse_args()
    refused = set(filter(None, options.refuse.split(",")))
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", options.port))
    server.listen(1)
    print("PORT %d" % server.getsockname()[1], flush=True)
    served = 0
    with open(options.log, "w") as log:
        while options.clients == 0 or served < options.clients:
            client, _ = server.accept()
            served += 1
            serve(client, options, refused, log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
