#!/usr/bin/python3
"""Stands in for Ovrac on the local link in viewer tests.

Started by the viewer as its Ovrac_1. Listens on 127.0.0.1:6037 (or the next of ten ports
100 apart when it is taken), names that port in the port file of the user's runtime folder
as Ovrac does ("<pid> <link port> 0", mode 0600), appends every datagram as one hex line
to $WS_OVRAC_PEER_LOG, answers a registration (type 0x01) with a
type 0x02 datagram and ends on a close request (type 0xF0), on SIGTERM, or when the
viewer that started it is gone.
$WS_OVRAC_PEER_SILENT=1 keeps it from answering.
With $WS_OVRAC_PEER_STREAM_PORT set it also plays cameras: a PLAY (0x03) gets a success
reply naming that stream port, a STOP (0x09) its reply 0x0A, and SIGUSR1 sends the close
indication (0xF2) for the channel of the last PLAY to the viewer's registered port.
"""
import os
import signal
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from link_datagram import (  # noqa: E402
    CLOSE, CLOSE_CHANNEL_IND, MAGIC, PLAY, PLAY_REPLY, STOP, STOP_REPLY, SYN, SYN_REPLY, message)


def first_variable(data, wanted):
    """The value of the first variable with the id, or None."""
    at = 6
    while at + 2 <= len(data):
        var_id, size = data[at], data[at + 1]
        if var_id == wanted:
            return data[at + 2:at + 2 + size]
        if var_id == 0xFE:
            break
        at += 2 + size
    return None


def log(line):
    path = os.environ.get("WS_OVRAC_PEER_LOG")
    if path:
        with open(path, "a") as out:
            out.write(line + "\n")


def runtime_folder():
    """$XDG_RUNTIME_DIR, else the viewer's fallback in its settings folder."""
    folder = os.environ.get("XDG_RUNTIME_DIR")
    if folder and folder.startswith("/"):
        return folder
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config")
    folder = os.path.join(config, "PELMOR Wardenscope", "run")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return folder


def write_port_file(port):
    """Names this process and its link port; written whole, then renamed into place."""
    path = os.path.join(runtime_folder(), "Ovrac_1.port")
    temporary = "%s.%d" % (path, os.getpid())
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "w") as out:
        out.write("%d %d 0\n" % (os.getpid(), port))
    os.replace(temporary, path)
    return path


def bind_link_port():
    for port in range(6037, 7038, 100):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind(("127.0.0.1", port))
            return sock, port
        except OSError:
            sock.close()
    sys.exit(5)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock, port = bind_link_port()
    port_file = write_port_file(port)
    log("started %d %d" % (os.getpid(), port))
    try:
        serve(sock)
    finally:
        os.unlink(port_file)


def serve(sock):
    silent = os.environ.get("WS_OVRAC_PEER_SILENT") == "1"
    stream_port = int(os.environ.get("WS_OVRAC_PEER_STREAM_PORT") or 0)
    played = {"listen": 0, "channel": None}

    def close_channel(*_):
        if played["listen"] and played["channel"] is not None:
            log("close channel %d" % played["channel"])
            sock.sendto(message(CLOSE_CHANNEL_IND, [(1, bytes([played["channel"]]))]),
                        ("127.0.0.1", played["listen"]))

    signal.signal(signal.SIGUSR1, close_channel)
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
        except InterruptedError:
            continue
        log(data.hex())
        if len(data) < 6 or struct.unpack(">H", data[:2])[0] != MAGIC:
            continue
        if data[5] == SYN and not silent:
            reply = message(SYN_REPLY, [(1, b"\x00")])
            sock.sendto(reply, sender)
            listen = first_variable(data, 13)
            if listen and len(listen) == 2:
                played["listen"] = struct.unpack(">H", listen)[0]
        elif data[5] in (PLAY, STOP) and stream_port and not silent:
            channel = (first_variable(data, 1) or b"\xff")[0]
            if data[5] == PLAY:
                played["channel"] = channel
                reply = message(PLAY_REPLY, [
                    (1, bytes([channel])), (40, b"\x07"), (9, b"\x00"),
                    (2, first_variable(data, 2) or b""),
                    (8, struct.pack(">H", stream_port)), (17, b"2011-3-24-8-5-0")])
            else:
                reply = message(STOP_REPLY, [(1, bytes([channel])), (9, b"\x00")])
            sock.sendto(reply, sender)
        elif data[5] == CLOSE:
            log("closed")
            return


if __name__ == "__main__":
    main()
