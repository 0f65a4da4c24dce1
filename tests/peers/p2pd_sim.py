#!/usr/bin/python3
"""A simulated P2Pd server with one registered camera.

The server listens on UDP --host (default 127.0.0.1) at each of --ports (default 27540, 123,
161, 53) and answers the client's channel messages (scrambled as p2p_camera_sim.py scrambles
them):

  WAN information, opcode 6, 28 bytes -> opcode 7 (sequence echoed) with the address and port
      the request came from at 6-11
  STUN server list, opcode 8, 52 bytes -> opcode 9 with no address (the client keeps its own)
  locate, opcode 200 version 2, 44 bytes -> a 44-byte answer (role 0x99, sequence echoed):
      6-8 the camera identifier (zeros when the asked one is not registered here),
      9-12 the camera's address, 16-19 the age of its registration in seconds,
      24 its NAT type, 25 its model id, 26 bit 0 UPnP and bits 1-4 the not-allowed reason,
      27 its function version, 32 the refusal flag, 33-39 seven feature bytes
  relay request, opcode 35, 40 bytes (6: 17, camera identifier at 7-9, client id at 10-13)
      -> opcode 36, 40 bytes: 6 the camera's function version, 7-9 the camera identifier
      (zeros when it is not registered here), 10-13 the client id echoed, 14-17 and 18-19
      the relay's address and port of --relay HOST:PORT (zeros without it: no relay)
  port information, opcode 4, 44 bytes -> opcode 5 (sequence and bytes 30-33 echoed):
      9-14 the camera's LAN address and port, 15-20 its WAN address and port, 27 its NAT
      type, 38 its function version; then the camera opens the channel towards the client's
      announced LAN address and port (9-14; the request's source when that is 0) and WAN
      address and port (15-20), for the client id at 30-33

  settings requests (opcodes 13, 16, 22, 24, 39, 42, 60, 63) -> passed on to the camera
      in this process; its answer goes back from this server

The camera is p2p_camera_sim.Camera, in this process (its options below are passed on), or,
with --remote-camera, a camera process that registers here (opcode 50 from its socket; the
source is its WAN address and port) and is told of each client by opcode 51 (the client's
LAN address and port at 9-14, WAN address and port at 15-20, client id at 30-33).

Knobs: --silent (answers nothing), --no-port-info (answers locates only), --camera-silent
(the camera never opens its channel), --unregistered, --age, --nat, --reason, --flag.

--report FILE gets one line per received locate and port information, and one for the
first registration of a remote camera: "<port> <opcode>".
The exit code is 0 when every message the server and the camera received passed their
checks and the camera saw its channel closed (with --expect-no-camera: it was never asked;
--expect-refusal: it refused a login; --expect-settings N: it answered N settings requests,
and the server then ends; --end-on-play: it confirmed a play login; with
--remote-camera: the server's own checks only), else 1; the server ends after --idle seconds
without a message, once the camera is closed (not with --keep-serving, which serves new
channels for ever), or with --end-on-play once it confirmed the play login.
"""

import argparse
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import p2p_camera_sim  # noqa: E402

SERVER_ROLE = 0x99
CLIENT_ROLE = 0x88


class Registration:
    """A camera known to the server: where it registered from and what it said of itself."""

    def __init__(self, wan, plain):
        self.wan = wan
        self.lan = (socket.inet_ntoa(plain[9:13]), int.from_bytes(plain[13:15], "big"))
        self.model, self.nat, self.version = plain[25], plain[27], plain[38]
        self.seen = time.monotonic()


class Server:
    def __init__(self, args):
        self.args = args
        self.cam_id = bytes(int(args.camera[i:i + 3]) - 1 & 0xFF for i in (0, 3, 6))
        self.camera = None
        if not args.remote_camera:
            cam_args = argparse.Namespace(**vars(args))
            cam_args.bind, cam_args.p2pd, cam_args.try_ = None, None, []
            cam_args.expect_refusal = False
            self.camera = p2p_camera_sim.Camera(cam_args)
        self.registered = None  # Registration of a remote camera
        self.socks = []
        for port in args.ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((args.host, port))
            self.socks.append(s)
        self.faults = []
        self.key = 0x5B
        self.report = open(args.report, "w") if args.report else None
        self.tries_sent = 0

    def fault(self, text):
        self.faults.append(text)
        p2p_camera_sim.log_fault("p2pd fault: " + text, self.args.faults)

    def answer(self, sock, to, fields, opcode, seq, length=44):
        m = bytearray(length)
        self.key = (self.key * 13 + 7) & 0xFF
        m[0] = self.key
        m[1] = length
        m[2] = seq
        m[3] = opcode
        m[4] = 1
        m[5] = SERVER_ROLE
        for offset, value in fields.items():
            m[offset:offset + len(value)] = value
        sock.sendto(p2p_camera_sim.scramble(bytes(m)), to)

    def camera_facts(self):
        """(LAN address and port, WAN address and port, NAT type, model, version)."""
        if self.camera is not None:
            cam = self.camera.sock.getsockname()
            return cam, cam, self.args.nat, self.args.model, int(self.args.version, 0)
        r = self.registered
        return r.lan, r.wan, r.nat, r.model, r.version

    def locate(self, sock, plain, source):
        if plain[4] != 2:
            self.fault("locate version %d" % plain[4])
        known = self.camera is not None or self.registered is not None
        registered = plain[6:9] == self.cam_id and not self.args.unregistered and known
        flags = (self.args.upnp & 1) | ((self.args.reason & 0x0F) << 1)
        _, wan, nat, model, version = self.camera_facts() if known else (None, ("0.0.0.0", 0),
                                                                         0, 0, 0)
        fields = {
            6: self.cam_id if registered else b"\x00\x00\x00",
            9: socket.inet_aton(wan[0]) if registered else b"\x00\x00\x00\x00",
            16: self.args.age.to_bytes(4, "big"),
            24: bytes([nat, model, flags, version]),
            32: bytes([self.args.flag]) + bytes(range(1, 8)),
        }
        self.answer(sock, source, fields, 201, plain[2])

    def relay_request(self, sock, plain, source):
        if plain[6] != 17:
            self.fault("relay request without its mark at 6")
        known = self.camera is not None or self.registered is not None
        registered = plain[7:10] == self.cam_id and not self.args.unregistered and known
        version = self.camera_facts()[4] if known else 0
        relay = (b"\x00" * 6 if self.args.relay is None else
                 socket.inet_aton(self.args.relay[0]) + self.args.relay[1].to_bytes(2, "big"))
        self.answer(sock, source, {
            6: bytes([version]) + (self.cam_id if registered else b"\x00\x00\x00"),
            10: plain[10:14], 14: relay}, 36, plain[2], 40)

    def port_info(self, sock, plain, source):
        if plain[38] != 17:
            self.fault("port information without its mark at 38")
        if self.camera is None and self.registered is None:
            self.fault("port information before the camera registered")
            return
        lan, wan, nat, _, version = self.camera_facts()
        fields = {
            9: socket.inet_aton(lan[0]) + lan[1].to_bytes(2, "big"),
            15: socket.inet_aton(wan[0]) + wan[1].to_bytes(2, "big"),
            27: bytes([nat]),
            30: plain[30:34],
            38: bytes([version]),
        }
        self.answer(sock, source, fields, 5, plain[2])
        announced = plain[9:13]
        client_lan = (source[0] if announced == b"\x00\x00\x00\x00" else
                      socket.inet_ntoa(announced), int.from_bytes(plain[13:15], "big"))
        client_wan = (socket.inet_ntoa(plain[15:19]), int.from_bytes(plain[19:21], "big"))
        if client_wan[0] == "0.0.0.0":
            client_wan = client_lan
        client_id = bytes(plain[30:34])
        if self.args.camera_silent:
            if self.camera is not None:
                self.camera.expect_channel(client_id, [client_lan])
            return
        self.tries_sent += 1
        if self.camera is not None:
            self.camera.open_channel(client_id, [client_lan])
        else:
            self.answer(sock, self.registered.wan, {
                9: socket.inet_aton(client_lan[0]) + client_lan[1].to_bytes(2, "big"),
                15: socket.inet_aton(client_wan[0]) + client_wan[1].to_bytes(2, "big"),
                30: client_id}, p2p_camera_sim.PUNCH_OP, 0)

    def service(self, sock, plain, source):
        """WAN information, the STUN server list and camera registrations: not reported."""
        opcode = plain[3]
        if opcode == p2p_camera_sim.REGISTER_OP:
            if plain[5] == p2p_camera_sim.CAMERA_ROLE and plain[6:9] == self.cam_id:
                if self.registered is None and self.report:
                    self.report.write("%d %d\n" % (sock.getsockname()[1], opcode))
                    self.report.flush()
                self.registered = Registration(source, plain)
        elif opcode == 6:
            self.answer(sock, source, {6: socket.inet_aton(source[0]) +
                                       source[1].to_bytes(2, "big")}, 7, plain[2], 28)
        else:
            self.answer(sock, source, {6: b"\x00"}, 9, plain[2], 52)

    def handle(self, sock, data, source):
        """One message to the server; False for the background requests (WAN information,
        the STUN list, registrations), which do not count against --idle."""
        plain = p2p_camera_sim.unscramble(data)
        if plain is None:
            self.fault("bad checksum")
            return True
        port = sock.getsockname()[1]
        opcode = plain[3]
        if opcode in (6, 8, p2p_camera_sim.REGISTER_OP):
            if not self.args.silent:
                self.service(sock, plain, source)
            return False
        if self.report:
            self.report.write("%d %d\n" % (port, opcode))
            self.report.flush()
        if self.args.silent:
            return True
        length = 40 if opcode == 35 else 44
        if opcode in p2p_camera_sim.SETTINGS_REQUESTS and self.camera is not None:
            # Passed on to the camera; its answer comes back from this server.
            answer = self.camera.settings_answer(plain)
            if answer is not None:
                sock.sendto(p2p_camera_sim.scramble(answer), source)
        elif len(plain) != length or plain[1] != length or plain[5] != CLIENT_ROLE:
            self.fault("opcode %d: length %d, role 0x%x" % (opcode, len(plain), plain[5]))
        elif opcode == 35:
            self.relay_request(sock, plain, source)
        elif opcode == 200:
            self.locate(sock, plain, source)
        elif opcode == 4:
            if not self.args.no_port_info:
                self.port_info(sock, plain, source)
        else:
            self.fault("unexpected opcode %d" % opcode)
        return True

    def done(self):
        cam = self.camera
        if cam is None or self.args.keep_serving:
            return False
        if self.args.expect_settings:
            return cam.settings_served >= self.args.expect_settings
        return cam.closed or (self.args.end_on_play and cam.played)

    def run(self):
        everything = self.socks + ([self.camera.sock] if self.camera else [])
        last_message = time.monotonic()
        while not self.done():
            now = time.monotonic()
            wait = None
            if self.camera is not None:
                self.camera.tick(now)
                wait = self.camera.timeout(now)
            idle_left = self.args.idle - (now - last_message)
            if idle_left <= 0:
                break
            ready, _, _ = select.select(everything, [], [],
                                        idle_left if wait is None else min(wait, idle_left))
            for s in ready:
                data, source = s.recvfrom(4096)
                if self.camera is not None and s is self.camera.sock:
                    self.camera.handle(data, source)
                    last_message = time.monotonic()
                elif self.handle(s, data, source):
                    last_message = time.monotonic()
        return self.verdict()

    def verdict(self):
        ok = not self.faults
        cam = self.camera
        if cam is None:
            return 0 if ok else 1
        ok = ok and not cam.faults
        if self.args.expect_settings:
            ok = ok and cam.settings_served >= self.args.expect_settings
        elif self.args.expect_no_camera:
            ok = ok and self.tries_sent == 0
        elif self.args.expect_refusal:
            ok = ok and cam.refused
        elif self.args.end_on_play:
            ok = ok and cam.played
        else:
            ok = ok and cam.closed
        return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--ports", type=int, nargs="+", default=[27540, 123, 161, 53])
    p2p_camera_sim.add_camera_arguments(parser)
    parser.add_argument("--remote-camera", action="store_true")
    parser.add_argument("--age", type=int, default=5)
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
    parser.add_argument("--keep-serving", action="store_true",
                        help="go on after the camera's channels closed (until --idle)")
    parser.add_argument("--relay", type=p2p_camera_sim.parse_address,
                        help="HOST:PORT of the relay that relay requests are given")
    parser.add_argument("--report")
    args = parser.parse_args()
    return Server(args).run()


if __name__ == "__main__":
    sys.exit(main())
