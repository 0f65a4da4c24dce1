#!/usr/bin/python3
"""A simulated P2Pd server with one registered camera, on loopback.

The server listens on UDP 127.0.0.1 at each of --ports (default 27540, 123, 161, 53) and
answers the client's channel messages (scrambled as p2p_camera_sim.py scrambles them):

  locate, opcode 200 version 2, 44 bytes -> a 44-byte answer (role 0x99, sequence echoed):
      6-8 the camera identifier (zeros when the asked one is not registered here),
      9-12 the camera's address, 16-19 the age of its registration in seconds,
      24 its NAT type, 25 its model id, 26 bit 0 UPnP and bits 1-4 the not-allowed reason,
      27 its function version, 32 the refusal flag, 33-39 seven feature bytes
  port information, opcode 4, 44 bytes -> opcode 5 (sequence and bytes 30-33 echoed):
      9-14 the camera's LAN address and port, 15-20 its WAN address and port, 27 its NAT
      type, 38 its function version; then the camera (p2p_camera_sim.Camera, in this
      process) sends its TRY_OP to the address and port the request announced at 9-14
      (the request's source address when the announced one is 0), for the client id at 30-33

WAN-information (opcode 6) and STUN-list (opcode 8) requests are left unanswered and
unreported.

Knobs: --silent (answers nothing), --no-port-info (answers locates only), --camera-silent
(the camera never sends its TRY_OP), --unregistered, --age, --nat, --reason, --flag.

--report FILE gets one line per received message: "<port> <opcode>". The exit code is 0
when every message the server and the camera received passed their checks and the camera
saw its channel closed (with --expect-no-camera: it was never asked; --expect-refusal: it
refused a login; --end-on-play: it confirmed a play login), else 1; the server ends after
--idle seconds without a message, once the camera is closed, or with --end-on-play once it
confirmed the play login.
"""

import argparse
import os
import select
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import p2p_camera_sim  # noqa: E402

SERVER_ROLE = 0x99
CLIENT_ROLE = 0x88


class Server:
    def __init__(self, args):
        self.args = args
        self.cam_id = bytes(int(args.camera[i:i + 3]) - 1 & 0xFF for i in (0, 3, 6))
        cam_args = argparse.Namespace(password=args.password, version=args.version,
                                      robust=args.robust, idle=args.idle, try_=[],
                                      expect_refusal=False)
        self.camera = p2p_camera_sim.Camera(cam_args)
        self.camera.cam_id = self.cam_id
        self.socks = []
        for port in args.ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", port))
            self.socks.append(s)
        self.faults = []
        self.key = 0x5B
        self.report = open(args.report, "w") if args.report else None
        self.tries_sent = 0

    def fault(self, text):
        self.faults.append(text)
        print("p2pd fault:", text, file=sys.stderr)

    def answer(self, sock, to, fields, opcode, seq):
        m = bytearray(44)
        self.key = (self.key * 13 + 7) & 0xFF
        m[0] = self.key
        m[1] = 44
        m[2] = seq
        m[3] = opcode
        m[4] = 1
        m[5] = SERVER_ROLE
        for offset, value in fields.items():
            m[offset:offset + len(value)] = value
        sock.sendto(p2p_camera_sim.scramble(bytes(m)), to)

    def locate(self, sock, plain, source):
        if plain[4] != 2:
            self.fault("locate version %d" % plain[4])
        registered = plain[6:9] == self.cam_id and not self.args.unregistered
        cam_ip = socket.inet_aton("127.0.0.1")
        flags = (self.args.upnp & 1) | ((self.args.reason & 0x0F) << 1)
        fields = {
            6: self.cam_id if registered else b"\x00\x00\x00",
            9: cam_ip if registered else b"\x00\x00\x00\x00",
            16: self.args.age.to_bytes(4, "big"),
            24: bytes([self.args.nat, self.args.model, flags, int(self.args.version, 0)]),
            32: bytes([self.args.flag]) + bytes(range(1, 8)),
        }
        self.answer(sock, source, fields, 201, plain[2])

    def port_info(self, sock, plain, source):
        if plain[38] != 17:
            self.fault("port information without its mark at 38")
        cam = self.camera.sock.getsockname()
        cam_ip = socket.inet_aton(cam[0])
        cam_port = cam[1].to_bytes(2, "big")
        fields = {
            9: cam_ip + cam_port,
            15: cam_ip + cam_port,
            27: bytes([self.args.nat]),
            30: plain[30:34],
            38: bytes([int(self.args.version, 0)]),
        }
        self.answer(sock, source, fields, 5, plain[2])
        announced = plain[9:13]
        host = source[0] if announced == b"\x00\x00\x00\x00" else socket.inet_ntoa(announced)
        port = int.from_bytes(plain[13:15], "big")
        client_id = bytes(plain[30:34])
        self.camera.channels[client_id] = port  # the client punches towards the camera too
        if self.args.camera_silent:
            return
        self.tries_sent += 1
        self.camera.send((host, port), 100, 0, client_id, fields={13: self.camera.challenge})

    def handle(self, sock, data, source):
        plain = p2p_camera_sim.unscramble(data)
        if plain is None:
            self.fault("bad checksum")
            return
        port = sock.getsockname()[1]
        if plain[3] in (6, 8):
            return  # WAN-information and STUN-list requests of the client's start: unanswered
        if self.report:
            self.report.write("%d %d\n" % (port, plain[3]))
            self.report.flush()
        if len(plain) != 44 or plain[1] != 44 or plain[5] != CLIENT_ROLE:
            self.fault("opcode %d: length %d, role 0x%x" % (plain[3], len(plain), plain[5]))
            return
        if self.args.silent:
            return
        if plain[3] == 200:
            self.locate(sock, plain, source)
        elif plain[3] == 4:
            if not self.args.no_port_info:
                self.port_info(sock, plain, source)
        else:
            self.fault("unexpected opcode %d" % plain[3])

    def run(self):
        everything = self.socks + [self.camera.sock]
        while not self.camera.closed and not (self.args.end_on_play and self.camera.played):
            ready, _, _ = select.select(everything, [], [], self.args.idle)
            if not ready:
                break
            for s in ready:
                data, source = s.recvfrom(2048)
                if s is self.camera.sock:
                    self.camera.handle(data, source)
                else:
                    self.handle(s, data, source)
        ok = not self.faults and not self.camera.faults
        if self.args.expect_no_camera:
            ok = ok and self.tries_sent == 0
        elif self.args.expect_refusal:
            ok = ok and self.camera.refused
        elif self.args.end_on_play:
            ok = ok and self.camera.played
        else:
            ok = ok and self.camera.closed
        return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ports", type=int, nargs="+", default=[27540, 123, 161, 53])
    parser.add_argument("--camera", default="001002003")
    parser.add_argument("--password", default="")
    parser.add_argument("--version", default="0x21")
    parser.add_argument("--robust", type=int, default=1)
    parser.add_argument("--age", type=int, default=5)
    parser.add_argument("--nat", type=int, default=3)
    parser.add_argument("--model", type=int, default=7)
    parser.add_argument("--upnp", type=int, default=0)
    parser.add_argument("--reason", type=int, default=0)
    parser.add_argument("--flag", type=int, default=0)
    parser.add_argument("--unregistered", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--no-port-info", action="store_true")
    parser.add_argument("--camera-silent", action="store_true")
    parser.add_argument("--expect-no-camera", action="store_true")
    parser.add_argument("--expect-refusal", action="store_true")
    parser.add_argument("--end-on-play", action="store_true")
    parser.add_argument("--idle", type=float, default=20.0)
    parser.add_argument("--report")
    args = parser.parse_args()
    return Server(args).run()


if __name__ == "__main__":
    sys.exit(main())
