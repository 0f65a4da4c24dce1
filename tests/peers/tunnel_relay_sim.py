#!/usr/bin/python3
"""A simulated HTTP tunnel relay server of the P2P service.

A client reaches it over TCP (--host, each of --ports, default 8000) with two HTTP
connections: a POST that carries the client's output and a GET that carries its input, both
with the target "/index.html?crap=N"; the GET reuses the number of its POST, which pairs them
into one tunnel. The GET is answered with "HTTP/1.1 200 OK" and an empty line; no content
length is sent either way. Inside both connections run tunnel requests: a code byte, and for
codes without bit 6 (0x40) a big-endian 16-bit length and that many data bytes (at most 2048).
0x01 open, 0x03 padding and 0x45 pad1 are skipped; 0x02, 0x08 and 0x09 carry data (0x09 the
control channel); 0x04 error, 0x46 close and 0x47 disconnect end the tunnel.

Cameras register on UDP --udp HOST:PORT (opcode 50, camera identifier at 6-8, NAT type at 27,
function version at 38; the source is the camera's address). The data of a tunnel is the
client's channel messages, scrambled as p2p_camera_sim.py scrambles them:

  opcode 37 (40 bytes: 6 = 17, camera identifier at 7-9, client id at 10-13)
      -> opcode 38 (40 bytes, role 0x99: 6 the camera's function version, 7-9 the camera
         identifier, 10-13 the client id); the camera must have registered
  port query, opcode 4 (44 bytes: client id at 30-33, 38 = 17)
      -> opcode 5 (44 bytes: 15-20 the camera's address and port, 27 its NAT type, 30-33 the
         client id, 38 its function version), on the channel it came on; the relay then opens
         a UDP socket of its own for that channel (video for 0x02 and 0x08, control for 0x09)
         and names it to the camera as the client (opcode 51 from the registration socket:
         the socket's address and port at 9-14 and 15-20, the client id at 30-33)

Every other datagram goes to the camera from the channel's socket as it came (once the camera
punched that socket); what the camera sends to a channel's socket comes back as 0x02 (video)
or 0x09 (control) requests.

With --service it is also a P2Pd server's own tunnel service (the P2Pd server holds the
cameras that registered with it), for clients whose UDP does not reach the server:

  locate, opcode 200 version 2 (44 bytes) -> opcode 201 (44 bytes, role 0x99, sequence
      echoed): 6-8 the camera identifier and 9-12 its address (zeros when it is not
      registered), 16-19 the age of its registration in seconds, 24 its NAT type, 25 its
      model id, 27 its function version, 33-39 seven feature bytes 1 to 7
  camera requests (settings, night mode, 3GPP, any-settings, upgrade and its status) -> sent
      as they came from the registration socket to the camera; the camera's answer (its
      client id at 9-12 names the request) comes back on the channel the request came on

Faults (--fault, for the first tunnel): "silent" (answers nothing after the GET's 200),
"wrong-session" (the answer 38 carries another client id), "truncate" and "overlong" (once
--fault-after media datagrams of the camera reached the client: a request whose length claims 1000
bytes with only 10 following before both connections close, or a request of length 2049),
"http-403" (the GET is refused); with --every-tunnel, every tunnel has the fault.

--report FILE gets one line per event: "tunnel", "request <code> <opcode>", "closed <how>",
"camera <identifier in hex>" at a camera's first registration.
The exit code is 0 when every request and message the client sent passed the checks, else 1;
the relay ends after --idle seconds without any traffic, or with --once when its first tunnel
ended.
"""

import argparse
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from p2p_camera_sim import (CONTROL_MAGIC, PUNCH_OP, REGISTER_OP, ROBUST_MAGIC,  # noqa: E402
                            SETTINGS_REQUESTS, log_fault, parse_address, scramble, unscramble)

MAX_DATA = 2048
RELAY_ROLE = 0x99
CLIENT_ROLE = 0x88
CAMERA_ROLE = 0x77
DATA_CODES = (0x02, 0x08, 0x09)
SKIPPED_CODES = (0x01, 0x03, 0x45)
ENDING_CODES = (0x04, 0x46, 0x47)
HEADER_LIMIT = 4096


class Leg:
    """The relay's UDP socket for one channel of a tunnel, towards the camera."""

    def __init__(self, host, code):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.code = code  # the request code of what the camera sends here
        self.camera = None  # learnt from the camera's first datagram
        self.waiting = []


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = bytearray()
        self.method = None
        self.crap = None


class Tunnel:
    def __init__(self, crap, index):
        self.crap = crap
        self.index = index
        self.post = None
        self.get = None
        self.legs = {}  # "video" / "control" -> Leg
        self.to_client = 0  # media datagrams of the camera passed to the client
        self.ended = False


class Relay:
    def __init__(self, args):
        self.args = args
        self.listeners = []
        for port in args.ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((args.host, port))
            s.listen(8)
            self.listeners.append(s)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(args.udp)
        self.cameras = {}  # camera identifier -> (address, NAT type, version)
        self.registrations = {}  # camera identifier -> (time, model id), for locates
        self.passed = {}  # client id of a request passed to a camera -> (tunnel, code)
        self.pending = []  # connections whose header has not come yet
        self.tunnels = {}
        self.faults = []
        self.key = 0x47
        self.report = open(args.report, "w") if args.report else None

    def fault(self, text):
        self.faults.append(text)
        log_fault("relay fault: " + text, self.args.faults)

    def note(self, text):
        if self.report:
            self.report.write(text + "\n")
            self.report.flush()

    def message(self, opcode, seq, length, fields):
        m = bytearray(length)
        self.key = (self.key * 11 + 5) & 0xFF
        m[0], m[1], m[2], m[3], m[4], m[5] = self.key, length, seq, opcode, 1, RELAY_ROLE
        for offset, value in fields.items():
            m[offset:offset + len(value)] = value
        return scramble(bytes(m))

    # The client's side.

    def accept(self, listener):
        sock, _ = listener.accept()
        sock.settimeout(5.0)
        self.pending.append(Connection(sock))

    def read_header(self, conn):
        data = conn.sock.recv(4096)
        if not data:
            self.pending.remove(conn)
            conn.sock.close()
            return
        conn.buffer += data
        end = conn.buffer.find(b"\r\n\r\n")
        if end < 0:
            if len(conn.buffer) > HEADER_LIMIT:
                self.fault("no end of the HTTP header in %d bytes" % len(conn.buffer))
                self.pending.remove(conn)
                conn.sock.close()
            return
        header = bytes(conn.buffer[:end]).decode("latin-1")
        del conn.buffer[:end + 4]
        self.pending.remove(conn)
        lines = header.split("\r\n")
        parts = lines[0].split(" ")
        names = [line.split(":", 1)[0] for line in lines[1:]]
        if (len(parts) != 3 or parts[0] not in ("POST", "GET") or parts[2] != "HTTP/1.1" or
                not parts[1].startswith("/index.html?crap=") or names[:2] != ["Host",
                                                                             "Connection"]):
            self.fault("request header %r" % header)
            conn.sock.close()
            return
        if any(n.lower() == "content-length" for n in names):
            self.fault("a content length was sent")
        conn.method, conn.crap = parts[0], parts[1].split("=", 1)[1]
        tunnel = self.tunnels.get(conn.crap)
        if tunnel is None or tunnel.ended:
            tunnel = Tunnel(conn.crap, len(self.tunnels))
            self.tunnels[conn.crap] = tunnel
        if conn.method == "POST":
            tunnel.post = conn
        else:
            if tunnel.post is None:
                self.fault("a GET before its POST")
            tunnel.get = conn
            faulty = self.faulty(tunnel)
            if faulty and self.args.fault == "http-403":
                conn.sock.sendall(b"HTTP/1.1 403 Forbidden\r\n\r\n")
                self.end(tunnel, "refused")
                return
            conn.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              b"\r\n")
            self.note("tunnel")
        if conn.buffer:
            self.take_requests(tunnel, conn)

    def faulty(self, tunnel):
        return tunnel.index == 0 or self.args.every_tunnel

    def read_tunnel(self, tunnel, conn):
        try:
            data = conn.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.end(tunnel, "%s connection ended" % conn.method)
            return
        conn.buffer += data
        if conn is tunnel.post:
            self.take_requests(tunnel, conn)
        else:
            self.fault("%d bytes on the GET connection" % len(data))

    def take_requests(self, tunnel, conn):
        buf = conn.buffer
        while buf and not tunnel.ended:
            code = buf[0]
            if code & 0x40:
                del buf[:1]
                if code in ENDING_CODES:
                    self.note("closed 0x%02x" % code)
                    self.end(tunnel, "request 0x%02x" % code)
                elif code not in SKIPPED_CODES:
                    self.fault("unknown request 0x%02x" % code)
                continue
            if len(buf) < 3:
                return
            length = int.from_bytes(buf[1:3], "big")
            if length > MAX_DATA:
                self.fault("request 0x%02x of length %d" % (code, length))
                self.end(tunnel, "over-long request")
                return
            if len(buf) < 3 + length:
                return
            data = bytes(buf[3:3 + length])
            del buf[:3 + length]
            if code in ENDING_CODES:
                self.note("closed 0x%02x" % code)
                self.end(tunnel, "request 0x%02x" % code)
            elif code in DATA_CODES:
                self.data(tunnel, code, data)
            elif code not in SKIPPED_CODES:
                self.fault("unknown request 0x%02x" % code)

    def write(self, tunnel, code, data):
        if tunnel.get is None or tunnel.ended:
            return
        if self.faulty(tunnel) and self.args.fault == "silent":
            return
        try:
            tunnel.get.sock.sendall(bytes([code]) + len(data).to_bytes(2, "big") + data)
        except OSError:
            self.end(tunnel, "GET connection broke")

    def data(self, tunnel, code, data):
        channel = "control" if code == 0x09 else "video"
        if data[:4] in (ROBUST_MAGIC, CONTROL_MAGIC):
            self.note("request 0x%02x media" % code)
            self.to_camera(tunnel, channel, data)
            return
        plain = unscramble(data)
        if plain is None:
            self.fault("request 0x%02x: %d bytes that do not unscramble" % (code, len(data)))
            return
        opcode = plain[3]
        self.note("request 0x%02x %d" % (code, opcode))
        if plain[5] != CLIENT_ROLE or plain[1] != len(plain) % 256:
            self.fault("opcode %d: length byte %d of %d, role 0x%x" % (opcode, plain[1],
                                                                      len(plain), plain[5]))
            return
        if self.args.service and opcode == 200:
            self.service_locate(tunnel, code, plain)
        elif self.args.service and opcode in SETTINGS_REQUESTS:
            self.pass_request(tunnel, code, plain, data)
        elif opcode == 37:
            self.relay_connect(tunnel, plain)
        elif opcode == 4:
            self.port_query(tunnel, code, channel, plain)
        else:
            self.to_camera(tunnel, channel, data)

    def relay_connect(self, tunnel, plain):
        if len(plain) != 40 or plain[6] != 17:
            self.fault("opcode 37 of %d bytes, mark %d" % (len(plain), plain[6]))
            return
        camera = self.cameras.get(bytes(plain[7:10]))
        if camera is None:
            self.fault("opcode 37 for camera %s, not registered" % plain[7:10].hex())
            return
        client_id = bytes(plain[10:14])
        if self.faulty(tunnel) and self.args.fault == "wrong-session":
            client_id = bytes(b ^ 0x5A for b in client_id)
        self.write(tunnel, 0x02, self.message(38, plain[2], 40, {
            6: bytes([camera[2]]) + plain[7:10], 10: client_id}))

    def port_query(self, tunnel, code, channel, plain):
        if len(plain) != 44 or plain[38] != 17:
            self.fault("port query of %d bytes without its mark" % len(plain))
            return
        camera = self.cameras.get(bytes(plain[6:9]))
        if camera is None:
            self.fault("port query for camera %s, not registered" % plain[6:9].hex())
            return
        address, nat, version = camera
        self.write(tunnel, 0x09 if code == 0x09 else 0x02, self.message(5, plain[2], 44, {
            15: socket.inet_aton(address[0]) + address[1].to_bytes(2, "big"),
            27: bytes([nat]), 30: plain[30:34], 38: bytes([version])}))
        if channel in tunnel.legs:
            return
        leg = Leg(self.args.udp[0], 0x09 if channel == "control" else 0x02)
        tunnel.legs[channel] = leg
        here = socket.inet_aton(self.args.udp[0]) + leg.sock.getsockname()[1].to_bytes(2, "big")
        punch = bytearray(44)
        punch[0], punch[1], punch[3], punch[4], punch[5] = 0x3C, 44, PUNCH_OP, 1, RELAY_ROLE
        punch[9:15], punch[15:21], punch[30:34] = here, here, plain[30:34]
        self.udp.sendto(scramble(bytes(punch)), address)

    # The P2Pd tunnel service's side.

    def service_locate(self, tunnel, code, plain):
        if len(plain) != 44 or plain[4] != 2:
            self.fault("locate of %d bytes, version %d" % (len(plain), plain[4]))
            return
        camera = self.cameras.get(bytes(plain[6:9]))
        fields = {32: bytes(range(0, 8))}
        if camera is not None:
            seen, model = self.registrations[bytes(plain[6:9])]
            age = int(time.monotonic() - seen)
            fields.update({6: plain[6:9], 9: socket.inet_aton(camera[0][0]),
                           16: age.to_bytes(4, "big"),
                           24: bytes([camera[1], model, 0, camera[2]])})
        self.write(tunnel, code, self.message(201, plain[2], 44, fields))

    def pass_request(self, tunnel, code, plain, data):
        camera = self.cameras.get(bytes(plain[6:9]))
        if camera is None:
            self.fault("request %d for camera %s, not registered" % (plain[3],
                                                                    plain[6:9].hex()))
            return
        self.passed[bytes(plain[9:13])] = (tunnel, code)
        self.udp.sendto(data, camera[0])

    def camera_answer(self, data, plain):
        """The camera's answer to a request passed on: back into its tunnel."""
        tunnel, code = self.passed.get(bytes(plain[9:13]), (None, None))
        if tunnel is None:
            self.fault("camera answer %d for no request" % plain[3])
            return
        self.write(tunnel, code, data)

    def to_camera(self, tunnel, channel, data):
        leg = tunnel.legs.get(channel)
        if leg is None:
            self.fault("%d bytes on the %s channel before its port query" % (len(data), channel))
            return
        if leg.camera is None:
            leg.waiting.append(data)
        else:
            leg.sock.sendto(data, leg.camera)

    def end(self, tunnel, how):
        if tunnel.ended:
            return
        tunnel.ended = True
        self.note("closed %s" % how)
        for conn in (tunnel.post, tunnel.get):
            if conn is not None:
                conn.sock.close()
        for leg in tunnel.legs.values():
            leg.sock.close()

    # The camera's side.

    def registration(self):
        data, source = self.udp.recvfrom(4096)
        plain = unscramble(data)
        if plain is None or len(plain) < 14 or plain[5] != CAMERA_ROLE:
            return
        if plain[3] != REGISTER_OP:
            if self.args.service:
                self.camera_answer(data, plain)
            return
        if len(plain) < 44:
            return
        if bytes(plain[6:9]) not in self.cameras:
            self.note("camera %s" % plain[6:9].hex())
        self.cameras[bytes(plain[6:9])] = (source, plain[27], plain[38])
        self.registrations[bytes(plain[6:9])] = (time.monotonic(), plain[25])

    def from_camera(self, tunnel, leg):
        data, source = leg.sock.recvfrom(4096)
        if leg.camera is None:
            leg.camera = source
            for waiting in leg.waiting:
                leg.sock.sendto(waiting, source)
            leg.waiting = []
        if source != leg.camera or len(data) > MAX_DATA:
            return
        media = data[:4] == ROBUST_MAGIC
        if media and self.faulty(tunnel) and tunnel.to_client >= self.args.fault_after and \
                self.args.fault in ("truncate", "overlong"):
            self.lie(tunnel)
            return
        tunnel.to_client += media
        self.write(tunnel, leg.code, data)

    def lie(self, tunnel):
        try:
            if self.args.fault == "truncate":
                tunnel.get.sock.sendall(b"\x02" + (1000).to_bytes(2, "big") + bytes(10))
                self.end(tunnel, "truncated")
            else:
                tunnel.get.sock.sendall(b"\x02" + (MAX_DATA + 1).to_bytes(2, "big") +
                                        bytes(MAX_DATA + 1))
                self.args.fault = None  # once
        except OSError:
            self.end(tunnel, "GET connection broke")

    def run(self):
        last = time.monotonic()
        while time.monotonic() - last < self.args.idle:
            if self.args.once and any(t.ended for t in self.tunnels.values()):
                break
            readers = {s: ("listen", s) for s in self.listeners}
            readers[self.udp] = ("udp", None)
            for conn in self.pending:
                readers[conn.sock] = ("header", conn)
            for tunnel in self.tunnels.values():
                if tunnel.ended:
                    continue
                for conn in (tunnel.post, tunnel.get):
                    if conn is not None:
                        readers[conn.sock] = ("tunnel", (tunnel, conn))
                for leg in tunnel.legs.values():
                    readers[leg.sock] = ("leg", (tunnel, leg))
            ready, _, _ = select.select(list(readers), [], [], 0.5)
            for s in ready:
                kind, what = readers[s]
                if kind == "udp":
                    self.registration()
                    continue
                last = time.monotonic()
                if kind == "listen":
                    self.accept(what)
                elif kind == "header" and what in self.pending:
                    self.read_header(what)
                elif kind == "tunnel" and not what[0].ended:
                    self.read_tunnel(*what)
                elif kind == "leg" and not what[0].ended:
                    self.from_camera(*what)
        return 0 if not self.faults else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--ports", type=int, nargs="+", default=[8000])
    parser.add_argument("--udp", type=parse_address, default=("127.0.0.1", 27600))
    parser.add_argument("--fault", choices=["silent", "wrong-session", "truncate", "overlong",
                                            "http-403"])
    parser.add_argument("--fault-after", type=int, default=20)
    parser.add_argument("--every-tunnel", action="store_true",
                        help="the fault hits every tunnel, not the first alone")
    parser.add_argument("--idle", type=float, default=20.0)
    parser.add_argument("--once", action="store_true")
    parser.add_argument("--service", action="store_true",
                        help="also the P2Pd server's tunnel service: locates, camera requests")
    parser.add_argument("--report")
    parser.add_argument("--faults")
    args = parser.parse_args()
    return Relay(args).run()


if __name__ == "__main__":
    sys.exit(main())
