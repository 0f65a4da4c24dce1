#!/usr/bin/python3
"""A simulated camera of the P2P channel protocol, on loopback.

At start it sends a TRY_OP to each channel given with --try (the client's port and the
channel's 4-byte client id in hex), from one UDP socket bound to a free loopback port, then
answers the client's channel messages:

  USE_OP 101 -> CONF_OP 102          login start 104 -> challenge 105 (16 bytes at 13)
  digest 106 -> 107 when it is MD5(password[:16] + challenge), else LOGIN_FAIL_OP 108
  play login 110 -> CONF_OP 102 with the time at 13-18 and 0x99 at 29 (--robust), or 108
                    when a fast-connect login (--version 0x22 and up) carries a wrong digest
  control login 109 -> CONF_OP 102  keep-alive 124 -> 125 with the request's sequence
  stop 120 -> 126 (CONTROL_CONF_OP)  time request 128 -> 129 with the time at 20-25
  pause 121, resume 122 -> 126       pan/tilt 134, the client's TRY_OP 100: nothing
  close 123: the camera ends

Every message is checked as it arrives: checksum, length byte, role 0x88, version 1, the
client id and, for 44-byte messages, that bytes 13-16 hold an id. The exit code is 0 when
every message passed and the exchange ended with a close (or, with --expect-refusal, with a
refused login), else 1. With no message for --idle seconds the camera ends as well.
"""

import argparse
import hashlib
import socket
import sys
import time

CAMERA_ROLE = 0x77
CLIENT_ROLE = 0x88


def shift_of(key):
    return (key & 7) or 1


def scramble(plain):
    """Bytes 1..n-2 as one big number shifted right by the key's shift, XOR the key, sum."""
    m = bytearray(plain)
    n = len(m)
    m[n - 2] = 0
    m[n - 1] = 0
    key = m[0]
    value = int.from_bytes(bytes(m[1:n - 1]), "big") >> shift_of(key)
    body = bytes(b ^ key for b in value.to_bytes(n - 2, "big"))
    m[1:n - 1] = body
    m[n - 1] = sum(m[:n - 1]) & 0xFF
    return bytes(m)


def unscramble(data):
    """The plain message, or None when the checksum is wrong."""
    n = len(data)
    if n < 4 or sum(data[:n - 1]) & 0xFF != data[n - 1]:
        return None
    key = data[0]
    body = bytes(b ^ key for b in data[1:n - 1])
    k = shift_of(key)
    width = (n - 2) * 8
    value = (int.from_bytes(body, "big") << k) & ((1 << width) - 1)
    return bytes([key]) + value.to_bytes(n - 2, "big")[:-1] + b"\x00" + b"\x00"


class Camera:
    def __init__(self, args):
        self.args = args
        self.password = args.password.encode()[:16]
        self.challenge = bytes(range(0x30, 0x40))
        self.version = int(args.version, 0)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.cam_id = bytes([0, 1, 2])
        self.channels = {}  # client id -> client port
        self.faults = []
        self.closed = False
        self.refused = False
        self.played = False
        self.key = 0x31

    def fault(self, text):
        self.faults.append(text)
        print("fault:", text, file=sys.stderr)

    def message(self, opcode, seq, client_id, length=None, fields=None):
        if length is None:
            length = 32 if opcode < 120 else 44
        m = bytearray(length)
        self.key = (self.key * 7 + 3) & 0xFF
        m[0] = self.key
        m[1] = length
        m[2] = seq
        m[3] = opcode
        m[4] = self.version
        m[5] = CAMERA_ROLE
        m[6:9] = self.cam_id
        m[9:13] = client_id
        for offset, value in (fields or {}).items():
            m[offset:offset + len(value)] = value
        return scramble(m)

    def send(self, to, opcode, seq, client_id, **kw):
        self.sock.sendto(self.message(opcode, seq, client_id, **kw), to)

    def digest_ok(self, plain):
        expected = hashlib.md5(self.password + self.challenge).digest()
        return plain[13:29] == expected

    def handle(self, data, source):
        plain = unscramble(data)
        if plain is None:
            self.fault("bad checksum")
            return
        n = len(plain)
        opcode, seq, client_id = plain[3], plain[2], bytes(plain[9:13])
        if plain[1] != n:
            self.fault("length byte %d of a %d-byte message" % (plain[1], n))
        if n != (32 if opcode < 120 else 44):
            self.fault("opcode %d in %d bytes" % (opcode, n))
        if plain[4] != 1 or plain[5] != CLIENT_ROLE:
            self.fault("version %d role 0x%x" % (plain[4], plain[5]))
        if plain[6:9] != self.cam_id:
            self.fault("camera id %s" % plain[6:9].hex())
        if client_id not in self.channels:
            self.fault("unknown client id %s" % client_id.hex())
            return
        if n == 44 and plain[13:17] == b"\x00\x00\x00\x00":
            self.fault("no id at 13-16")
        now = time.localtime()
        clock = bytes([now.tm_year - 2000, now.tm_mon, now.tm_mday, now.tm_hour,
                       now.tm_min, now.tm_sec])
        if opcode == 101:
            self.send(source, 102, seq, client_id)
        elif opcode == 104:
            self.send(source, 105, seq, client_id, fields={13: self.challenge})
        elif opcode == 106:
            if self.digest_ok(plain):
                self.send(source, 107, seq, client_id)
            else:
                self.refused = True
                self.send(source, 108, seq, client_id)
        elif opcode == 110:
            if plain[29] != 0x99:
                self.fault("play login without the robust offer")
            fast = (self.version >> 4) == (self.version & 15) and self.version > 0x21
            if fast and not self.digest_ok(plain):
                self.refused = True
                self.send(source, 108, seq, client_id)
                return
            fields = {13: clock}
            if self.args.robust:
                fields[29] = b"\x99"
            self.send(source, 102, seq, client_id, fields=fields)
            self.played = True
        elif opcode == 109:
            self.send(source, 102, seq, client_id)
        elif opcode == 124:
            self.send(source, 125, seq, client_id)
        elif opcode in (120, 121, 122):
            self.send(source, 126, seq, client_id)
        elif opcode == 128:
            self.send(source, 129, seq, client_id, fields={20: clock})
        elif opcode in (100, 134):
            pass  # the client's own TRY_OP punching the path; pan/tilt
        elif opcode == 123:
            self.closed = True
        else:
            self.fault("unexpected opcode %d" % opcode)

    def run(self):
        for entry in self.args.try_:
            port_text, id_text = entry.split(":")
            client_id = bytes.fromhex(id_text)
            self.channels[client_id] = int(port_text)
            self.send(("127.0.0.1", int(port_text)), 100, 0, client_id,
                      fields={13: self.challenge})
        self.sock.settimeout(self.args.idle)
        while not self.closed:
            try:
                data, source = self.sock.recvfrom(2048)
            except socket.timeout:
                break
            self.handle(data, source)
        ended = self.closed or (self.args.expect_refusal and self.refused)
        if not ended:
            self.fault("the exchange did not end")
        return 0 if not self.faults else 1


def self_test():
    plain = bytes([0x13, 4, 0xC5, 0])
    assert scramble(plain) == bytes([0x13, 0x13, 0x93, 0xB9])
    for key in range(0, 256, 5):
        for n in (4, 5, 32, 44):
            m = bytearray(range(n))
            m[0] = key
            m[n - 2] = 0
            back = unscramble(scramble(bytes(m)))
            assert back[:n - 1] == bytes(m[:n - 1]), (key, n)
    print("ok")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--try", dest="try_", action="append", default=[],
                        help="PORT:CLIENTID (8 hex digits)")
    parser.add_argument("--password", default="")
    parser.add_argument("--version", default="0x21")
    parser.add_argument("--robust", type=int, default=1)
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--expect-refusal", action="store_true")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    return Camera(args).run()


if __name__ == "__main__":
    sys.exit(main())
