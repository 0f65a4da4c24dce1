#!/usr/bin/python3
"""A simulated camera of the P2P channel protocol.

It answers a client's channel messages on one UDP socket (bound to --bind, default a free
loopback port):

  USE_OP 101 -> CONF_OP 102          login start 104 -> challenge 105 (16 bytes at 13)
  digest 106 -> 107 when it is MD5(password[:16] + challenge), else LOGIN_FAIL_OP 108
  play login 110 -> CONF_OP 102 with the time at 13-18 and 0x99 at 29 (--robust), or 108
                    when a fast-connect login (--version 0x22 and up) carries a wrong digest;
                    then the camera streams its media to the sender of the play login
  control login 109 -> CONF_OP 102  keep-alive 124 -> 125 with the request's sequence
  stop 120, pause 121, resume 122 -> 126 (CONTROL_CONF_OP)
  time request 128 -> 129 with the time at 20-25
  motion switch 131 -> 132 (bit 0 of byte 18 echoed)  camera switch 153 -> 154 (the same)
  patrol 135 -> 136, 137 -> 138     pan/tilt 134 and the client's TRY_OP 100: nothing
  close 123: the channel ends (the camera ends once every channel it served is closed)

Settings requests, sent to the camera itself (its LAN socket) or passed on by a P2Pd
simulator, are answered from values the camera keeps, so that a set followed by a get
returns what was set. Each carries the administrator name and password at 13 and 33 (20
bytes each; --admin-user, --admin-password); a wrong pair is refused:
  get settings 16 (112 bytes, 0x50 at 72) -> 17 with the kept bytes 63-73 and 100-103, the
      model name at 86, 98 and 99 its model numbers, 0x99 at 104 and three flags 105-107;
      refused -> 18
  set settings 13 (112 bytes) -> 14; the bytes 63-73 and 100-103 are kept; refused -> 15
  get night mode 22 (73 bytes) -> 23 with the kept bytes 63-70 (69 is the camera's own)
  set night mode 24 (73 bytes) -> 25; bytes 63-68 and 70 are kept; refused -> 15
  get 3GPP 42 (82 bytes) -> 43 with the kept bytes 63-72 and the camera's own at 73;
      refused -> 44
  set 3GPP 39 (82 bytes) -> 40; bytes 63-72 kept; refused -> 41
  Wi-Fi read 45 (198 bytes) -> 46 with the kept bytes 63-190; Wi-Fi write 47 (198 bytes)
      -> 48 with 17 at 63, bytes 63-190 kept; refused -> 49
  any-settings read 63 / write 60 (camera TLVs from 64: type and length big-endian) ->
      64 / 61 with a little-endian count at 64 and the TLVs from 68: a write keeps every
      TLV it carries and echoes them; a read answers each asked type with its kept value
      (type 2 asks for every kept one); refused -> 65 / 62
  upgrade 26 (164 bytes: texts at 13, 33, 63, 93, 111 the camera password, 129) -> 27 with
      status 0 at 159 (2 when the password is wrong); each upgrade status request 28 (72
      bytes) -> 29 with the next step of status and percentage at 63-64: 1 30, 2 60, 3 90,
      4 100; the report gets "upgrade <texts but the password, joined by |>"
--report lines "request <opcode> <length>" list them. With --expect-settings N the exit code
is 0 when every request passed its checks and N were answered (the camera then ends).

A fast-connect camera takes those control opcodes on its media channel too: the 4-byte magic
99 99 99 99 followed by the 44-byte message, scrambled, whose length byte is 44 or 48 (the
magic counted); it answers the same way there.

A camera of an RS485 model (--model 10, 12 or 15) drives a pan/tilt head on its serial port
and keeps presets (16-byte names, at most 48; "home" and "door" at start) and four patrol
sequences (at most 48 points, each a value 0 to 9; none at start), on the media channel:
  settings request 90 (1024 bytes, length byte 0) -> 91 (1024 bytes): 13 preset count,
      14 patrol speed, 15 patrol mode, 16-19 the sequences' lengths, 20-211 four blocks of
      48 points, from 212 16 bytes per preset name
  command 94 (72 bytes: 13 command, 18 and 19 parameters, 20-35 a preset name) -> 95
      (44 bytes) with the command at 13 and a failure code at 14: 0 done; 2 for a preset
      number (19) it does not have (commands 11 and 13); 4 for a patrol start (14) without
      a sequence; 1 for a command above 15. Command 12 adds the named preset, 13 removes one
  settings write 96 (224 bytes: 14 speed, 15 mode, 16-19 lengths, 20-211 the blocks) -> 97
      (44 bytes) with 0 at 13, or 1 (nothing kept) for a length above 48 or a point above
      9; a kept write is followed by 152 (settings changed)
The camera report gets "rs485 <opcode> <command> <byte 18> <byte 19>" per message. With
--rs485-hostile every settings answer comes after forged ones that a client must drop: a
91 from another sender role, one for another client id, one that names more presets than
it carries, a short 95 for command 12 and a 97 for another client id.

Media: with --media FILE (an MPEG transport stream), the stream is cut into frames at each
video packet that starts a payload unit (with the PAT/PMT packets right before it; the
random-access indicator marks key frames) and sent --fps frames a second, once or with
--loop for ever, starting when the play login is confirmed, or, with --start-on FILE, once
that file exists. With --robust 1 (the sequenced path) every datagram is a sequenced media
packet: 21 43 65 87, then big-endian offset (from 0xFFFF0000), ack, ack end, timestamp (ms),
frame number (from 1), resend count, 0, file id, 0 0 0, flags (0x40 first, 0x20 last, 0x10
key frame, 0x08 stream kind), window-size code, payload length, and at most seven transport
packets. Acknowledgements (flag 0x80) release what was sent; a resend request (flag 0)
for [start, end) sends those packets again with its resend count in byte 22. No more than
half the receiver's ring is ever unacknowledged. --loss, --dup and --reorder (percent, of
first sends and resends alike, from --seed) drop, duplicate and swap datagrams. With
--robust 0 the camera declines the sequenced path and sends the transport stream raw, seven
packets a datagram.

--motion-at N (repeatable) sends a motion event (133) once N frames were sent, on the
control channel, or on the media channel of a fast-connect camera.

--hostile N sends, every fifth frame of the Nth stream, datagrams a receiver must drop: a
packet whose length field lies, one whose payload is no whole number of transport packets,
one far ahead of the stream, a stale one, three bytes; and from a second socket of its own a
copy of the last packet with other bytes and a forged close (123), on the control channel or
the media channel; a fast-connect camera also sends a close with a wrong checksum.

Every received message is checked: checksum, length byte, role 0x88, version 1, the client
id and, for 44-byte messages, that bytes 13-16 hold an id. --report FILE gets one line per
received control opcode: "<where> <opcode> <byte 20> <byte 21> <bit 0 of byte 18>", where is
"channel" or "media". --progress FILE holds "frames <sent> stream <bytes> resends <requests>" while it streams; --faults FILE gets
every fault found.

Channels come three ways: --try PORT:CLIENTID sends a TRY_OP to 127.0.0.1:PORT at start;
a P2Pd simulator in the same process calls open_channel(); with --p2pd HOST:PORT the camera
registers there every second (opcode 50: identifier at 6, its LAN address and port at 9-14,
model at 25, NAT type at 27, function version at 38), and when the server passes on a client
(opcode 51: the client's LAN address and port at 9-14, WAN address and port at 15-20, client
id at 30-33) it punches its NAT with an empty datagram to those addresses and sends its one
TRY_OP to where the client's own TRY_OP came from (after 2.5 s without one: to the
addresses given). With --relay HOST:PORT it registers with a relay server the same way and
takes the relay's opcode 51 alike (the relay then names its own sockets as the client). A camera never sends a second TRY_OP on a channel: one that reached the
client after its login began would end the play. A camera request that a server it
registered with passes on is answered to that server.

The exit code is 0 when every message passed and the exchange ended with a close (or, with
--expect-refusal, with a refused login), else 1. With no message for --idle seconds the
camera ends as well.
"""

import argparse
import bisect
import hashlib
import os
import random
import select
import socket
import struct
import sys
import time

CAMERA_ROLE = 0x77
CLIENT_ROLE = 0x88
ROBUST_MAGIC = bytes([0x21, 0x43, 0x65, 0x87])
CONTROL_MAGIC = bytes([0x99, 0x99, 0x99, 0x99])
STREAM_START = 0xFFFF0000
TS = 188
PACKETS_PER_DATAGRAM = 7
REGISTER_OP, PUNCH_OP = 50, 51
# Settings requests: opcode -> (length, answer, refusal answer or None).
SETTINGS_REQUESTS = {16: (112, 17, 18), 13: (112, 14, 15), 22: (73, 23, None),
                     24: (73, 25, 15), 42: (82, 43, 44), 39: (82, 40, 41),
                     63: (None, 64, 65), 60: (None, 61, 62), 26: (164, 27, None),
                     28: (72, 29, None), 45: (198, 46, None), 47: (198, 48, 49)}
# The upgrade's progress, one step per status request: (status, percentage).
UPGRADE_STEPS = [(1, 30), (2, 60), (3, 90), (4, 100)]
MODEL_NAME = b"SimCam-7"
RS485_MODELS = (10, 12, 15)
# RS485 requests on the media channel: opcode -> its length.
RS485_REQUESTS = {90: 1024, 94: 72, 96: 224}
RS485_SETTINGS_LENGTH = 1024
RS485_PRESETS_AT = 212
PUNCH_WAIT_S = 2.5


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


def ring_size(code):
    value = {249: 384, 250: 512, 251: 1024, 252: 1024}.get(code, code if code <= 248 else 1024)
    return value * 1128 + 288768


class Frame:
    def __init__(self, start, end, key):
        self.start, self.end, self.key = start, end, key


def cut_frames(ts):
    """Frames of a transport stream: byte ranges that begin at a video payload unit start,
    with the PSI packets right before it; the first one begins at the file's start."""
    count = len(ts) // TS
    pmt_pids = set()
    starts, keys = [], []
    psi_run = None
    for i in range(count):
        p = ts[i * TS:(i + 1) * TS]
        pid = ((p[1] & 0x1F) << 8) | p[2]
        unit_start = (p[1] & 0x40) != 0
        control = (p[3] >> 4) & 3
        at, rai = 4, False
        if control & 2:
            rai = p[4] > 0 and (p[5] & 0x40) != 0
            at = 5 + p[4]
        if pid == 0 and unit_start and at < TS:
            section = p[at + 1 + p[at]:]  # behind the pointer field
            length = ((section[1] & 0x0F) << 8) | section[2]
            for k in range(8, 3 + length - 4, 4):
                if (section[k] << 8 | section[k + 1]) != 0:
                    pmt_pids.add(((section[k + 2] & 0x1F) << 8) | section[k + 3])
        if pid in (0, 0x11) or pid in pmt_pids:
            if psi_run is None:
                psi_run = i
            continue
        video = (unit_start and control & 1 and p[at:at + 3] == b"\x00\x00\x01"
                 and 0xE0 <= p[at + 3] <= 0xEF)
        if video:
            begin = 0 if not starts else (psi_run if psi_run is not None else i)
            starts.append(begin * TS)
            keys.append(rai)
        psi_run = None
    frames = []
    for n, start in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else count * TS
        frames.append(Frame(start, end, keys[n]))
    return frames


class Stream:
    """One channel's media: frames of the source sent in order, kept until acknowledged."""

    def __init__(self, camera, to, client_id, source=None, frames=None, file_id=0,
                 waits=True):
        """A live stream of the camera's media, or (source and frames given) a stored file
        played back once, its last packet marked as the end of the file."""
        a = camera.args
        self.camera, self.to, self.client_id = camera, to, client_id
        self.source = camera.media if source is None else source
        self.frames = camera.frames if frames is None else frames
        self.file_id = file_id
        self.stored = source is not None
        self.paused = False
        self.waits = waits  # for the --start-on file
        self.robust = bool(a.robust)
        self.interval = 1.0 / a.fps
        self.limit = ring_size(a.window_code) // 2
        self.next_frame = 0
        self.frames_sent = 0
        self.frame_no = 1
        self.pos = 0  # stream position of the next new byte (unwrapped)
        self.acked = 0
        self.offsets = []  # positions of the packets kept, ascending
        self.kept = {}  # position -> (frame number, flags, timestamp, payload)
        self.held = None  # a datagram held back to be sent after the next one
        self.started = False
        self.due = 0.0
        self.lap = 0
        camera.stream_count += 1
        self.hostile = camera.stream_count == camera.args.hostile

    def wire(self, pos):
        return (STREAM_START + pos) & 0xFFFFFFFF

    def unwrap(self, offset):
        return (offset - STREAM_START) & 0xFFFFFFFF

    def ready(self, now):
        a = self.camera.args
        if not self.started:
            if self.waits and a.start_on and not os.path.exists(a.start_on):
                return False
            self.started = True
            self.due = now
        return now >= self.due

    def packet(self, pos, frame_no, flags, stamp, payload, resend=0):
        return (ROBUST_MAGIC + struct.pack(">IIIIHBBB3sBBH", self.wire(pos), 0, 0, stamp, frame_no,
                                           resend, 0, self.file_id, b"\0\0\0", flags,
                                           self.camera.args.window_code, len(payload)) + payload)

    def emit(self, datagram):
        """Sends one datagram through the fault knobs."""
        c = self.camera
        if c.rng.random() * 100 < c.args.loss:
            return
        copies = 2 if c.rng.random() * 100 < c.args.dup else 1
        if self.held is None and c.rng.random() * 100 < c.args.reorder:
            self.held = datagram
            return
        for _ in range(copies):
            c.sock.sendto(datagram, self.to)
        if self.held is not None:
            held, self.held = self.held, None
            c.sock.sendto(held, self.to)

    def send_frame(self, frame, last=False):
        body = self.source[frame.start:frame.end]
        stamp = int(self.frames_sent * 1000 / self.camera.args.fps) & 0xFFFFFFFF
        step = PACKETS_PER_DATAGRAM * TS
        for at in range(0, len(body), step):
            payload = body[at:at + step]
            if not self.robust:
                self.emit(payload)
                continue
            flags = (0x40 if at == 0 else 0) | (0x20 if at + step >= len(body) else 0)
            if frame.key:
                flags |= 0x10 | (0x08 if self.camera.args.stream_kind else 0)
            if last and at + step >= len(body):
                flags |= 0x02  # the end of a stored file
            self.kept[self.pos] = (self.frame_no, flags, stamp, payload)
            self.offsets.append(self.pos)
            self.emit(self.packet(self.pos, self.frame_no, flags, stamp, payload))
            self.pos += len(payload)
        self.frame_no = (self.frame_no + 1) & 0xFFFF or 1
        self.frames_sent += 1
        if self.hostile and self.robust and self.frames_sent % 5 == 0:
            self.camera.hostile_burst(self)

    def tick(self, now):
        """Sends every frame that is due and fits the window."""
        while not self.paused and self.ready(now) and self.next_frame < len(self.frames):
            frame = self.frames[self.next_frame]
            if self.robust and self.pos - self.acked + (frame.end - frame.start) > self.limit:
                break  # the receiver's ring would overflow: wait for acknowledgements
            self.send_frame(frame, self.stored and self.next_frame == len(self.frames) - 1)
            self.next_frame += 1
            self.due += self.interval
            if self.next_frame == len(self.frames) and self.camera.args.loop:
                self.next_frame = 0
                self.lap += 1
            self.camera.frames_sent(self)
        if self.held is not None and now >= self.due:
            held, self.held = self.held, None
            self.camera.sock.sendto(held, self.to)

    def timeout(self, now):
        if self.next_frame >= len(self.frames) or self.paused:
            return None
        if not self.started:
            return 0.05 if self.camera.args.start_on else 0.0
        return max(0.0, self.due - now)

    def feedback(self, data):
        """An acknowledgement or a resend request from the receiver."""
        if len(data) != 32:
            self.camera.fault("media feedback of %d bytes" % len(data))
            return
        _, first, last = struct.unpack(">III", data[4:16])
        resend, flags = data[22], data[28]
        if flags & 0x80:
            acked = self.unwrap(last)
            if acked > self.acked:
                self.acked = acked
                drop = bisect.bisect_left(self.offsets, acked)
                for pos in self.offsets[:drop]:
                    del self.kept[pos]
                del self.offsets[:drop]
            return
        start, end = self.unwrap(first), self.unwrap(last)
        self.camera.resends_asked += 1
        for k in range(bisect.bisect_left(self.offsets, start), len(self.offsets)):
            pos = self.offsets[k]
            if pos >= end:
                break
            frame_no, pflags, stamp, payload = self.kept[pos]
            self.emit(self.packet(pos, frame_no, pflags, stamp, payload, resend))


class Channel:
    """One channel a client opened: where its messages come from, and the TRY_OP owed."""

    def __init__(self, client_id, targets, punched):
        self.client_id = client_id
        self.address = targets[0]
        self.targets = targets
        self.closed = False
        self.tried = not punched  # a direct channel got its TRY_OP at once
        self.try_by = time.monotonic() + PUNCH_WAIT_S
        self.relayed = set()  # sockets a relay named for this client, not yet answered


class Camera:
    def __init__(self, args):
        self.args = args
        self.password = args.password.encode()[:16]
        self.challenge = bytes(range(0x30, 0x40))
        self.version = int(args.version, 0)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(parse_address(args.bind) if args.bind else ("127.0.0.1", 0))
        self.cam_id = bytes(int(args.camera[i:i + 3]) - 1 & 0xFF for i in (0, 3, 6))
        self.channels = {}  # client id -> Channel
        self.streams = {}  # client address -> Stream
        self.media_channels = {}  # client address of a play login -> client id
        self.control_ids = set()  # client ids of control channels
        self.faults = []
        self.closed = False
        self.refused = False
        self.played = False
        self.key = 0x31
        self.rng = random.Random(args.seed)
        self.media = open(args.media, "rb").read() if args.media else b""
        self.frames = cut_frames(self.media) if self.media else []
        self.report = open(args.camera_report, "w") if args.camera_report else None
        self.motion_at = sorted(args.motion_at)
        self.resends_asked = 0
        self.p2pd = parse_address(args.p2pd) if args.p2pd else None
        relay = getattr(args, "relay_server", None)
        self.servers = [a for a in (self.p2pd, parse_address(relay) if relay else None) if a]
        self.stream_count = 0
        self.stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.stranger.bind((self.sock.getsockname()[0], 0))
        self.next_register = 0.0
        # The kept settings, by offset in their messages.
        self.settings = bytearray(112)
        self.settings[72] = 0x50
        self.night_mode = bytearray(73)
        self.night_mode[69] = 7
        self.third_gen = bytearray(82)
        self.third_gen[73] = 1
        self.tlvs = {}  # camera TLV type -> value
        self.wifi = bytearray(198)
        self.settings_served = 0
        self.last_request = None
        self.upgrade_step = 0
        # Recordings on the camera's own storage, by name.
        self.stored = {os.path.basename(path): open(path, "rb").read()
                       for path in (getattr(args, "stored", None) or [])}
        self.file_id = 0  # each list or file sent gets the next id (1 to 255)
        # The serial device of an RS485 model.
        self.rs485 = getattr(args, "model", 0) in RS485_MODELS
        self.presets = [b"home", b"door"]
        self.patrol_speed, self.patrol_mode = 3, 0
        self.patrols = [b"", b"", b"", b""]

    def fault(self, text):
        self.faults.append(text)
        log_fault("camera fault: " + text, self.args.faults)

    def message(self, opcode, seq, client_id, length=None, fields=None):
        if length is None:
            length = 32 if opcode < 120 else 44
        m = bytearray(length)
        self.key = (self.key * 7 + 3) & 0xFF
        m[0] = self.key
        m[1] = length & 0xFF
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

    def send_over_media(self, to, opcode, seq, client_id, fields=None):
        self.sock.sendto(CONTROL_MAGIC + self.message(opcode, seq, client_id, 44, fields), to)

    def digest_ok(self, plain):
        expected = hashlib.md5(self.password + self.challenge).digest()
        return plain[13:29] == expected

    def fast(self):
        return (self.version >> 4) == (self.version & 15) and self.version > 0x21

    def send_try(self, to, client_id):
        self.send(to, 100, 0, client_id, fields={13: self.challenge})

    def open_channel(self, client_id, targets, punched=False):
        """A client wants a channel: the TRY_OP at once, or, through NATs (punched), an
        empty datagram to each of its addresses first and the TRY_OP once the path is open."""
        if client_id in self.channels:
            return
        self.channels[client_id] = Channel(client_id, targets, punched)
        for target in targets:
            if punched:
                self.sock.sendto(b"\0", target)
            else:
                self.send_try(target, client_id)

    def expect_channel(self, client_id, targets):
        """A channel the camera knows of but never opens (it sends no TRY_OP)."""
        if client_id not in self.channels:
            self.channels[client_id] = Channel(client_id, targets, punched=False)

    def relay_channel(self, client_id, target):
        """A relay names its socket for a client: the camera punches it, and the client's
        TRY_OP through it gets the camera's own there, once."""
        if client_id not in self.channels:
            self.channels[client_id] = Channel(client_id, [target], punched=True)
            self.channels[client_id].tried = True
        self.channels[client_id].relayed.add(target)
        self.sock.sendto(b"\0", target)

    def owe_try(self, client_id, to):
        ch = self.channels[client_id]
        if to in ch.relayed:
            ch.relayed.discard(to)
            self.send_try(to, client_id)
        elif not ch.tried:
            ch.tried = True
            self.send_try(to, client_id)

    def send_owed_tries(self, now):
        for ch in self.channels.values():
            if not ch.tried and now >= ch.try_by:
                ch.tried = True
                for target in ch.targets:
                    self.send_try(target, ch.client_id)

    def note(self, where, plain):
        if self.report:
            self.report.write("%s %d %d %d %d\n" % (where, plain[3], plain[20], plain[21],
                                                    plain[18] & 1))
            self.report.flush()

    def check(self, plain, n, over_media=False):
        opcode = plain[3]
        # On the media channel the length byte may count the magic too (48).
        if plain[1] != n and not (over_media and plain[1] == n + 4):
            self.fault("length byte %d of a %d-byte message" % (plain[1], n))
        if n != (32 if opcode < 120 else 44):
            self.fault("opcode %d in %d bytes" % (opcode, n))
        if plain[4] != 1 or plain[5] != CLIENT_ROLE:
            self.fault("version %d role 0x%x" % (plain[4], plain[5]))
        if plain[6:9] != self.cam_id:
            self.fault("camera id %s" % plain[6:9].hex())
        if n == 44 and plain[13:17] == b"\x00\x00\x00\x00":
            self.fault("no id at 13-16")

    def control(self, plain, reply):
        """The control opcodes, on a control channel or the media channel alike."""
        opcode = plain[3]
        now = time.localtime()
        clock = bytes([now.tm_year - 2000, now.tm_mon, now.tm_mday, now.tm_hour,
                       now.tm_min, now.tm_sec])
        switch = bytes([plain[18] & 1])
        if opcode == 124:
            reply(125, {})
        elif opcode in (120, 121, 122):
            reply(126, {})
        elif opcode == 128:
            reply(129, {20: clock})
        elif opcode == 131:
            reply(132, {18: switch})
        elif opcode == 153:
            reply(154, {18: switch})
        elif opcode == 135:
            reply(136, {20: bytes([plain[20], 1, 1, 0, 10, 20])})
        elif opcode == 137:
            reply(138, {20: bytes([plain[21], 2, 3]) + bytes(range(1, 11))})
        elif opcode == 134:
            pass
        elif opcode == 123:
            return True
        else:
            self.fault("unexpected control opcode %d" % opcode)
        return False

    def settings_answer(self, plain):
        """The plain answer to a settings request, or None (after a fault) for a bad one."""
        opcode, n = plain[3], len(plain)
        length, answer, refusal = SETTINGS_REQUESTS[opcode]
        if self.report:
            self.report.write("request %d %d\n" % (opcode, n))
            self.report.flush()
        if length is not None and (n != length or plain[1] != n):
            self.fault("settings opcode %d in %d bytes, length byte %d" % (opcode, n, plain[1]))
            return None
        if length is None and (n < 66 or plain[1] != n & 0xFF):
            self.fault("any-settings opcode %d in %d bytes, length byte %d" % (opcode, n,
                                                                              plain[1]))
            return None
        if plain[4] != 1 or plain[5] != CLIENT_ROLE or plain[6:9] != self.cam_id:
            self.fault("settings opcode %d: version %d role 0x%x" % (opcode, plain[4], plain[5]))
            return None
        if opcode in (26, 28):
            return self.upgrade(plain, opcode)
        user = plain[13:33].split(b"\0")[0]
        password = plain[33:53].split(b"\0")[0]
        if user != self.args.admin_user.encode() or password != self.args.admin_password.encode():
            if refusal is None:
                return None  # the camera has no refusal for it: silent
            self.count_request(plain)
            return self.answer_to(plain, refusal, 32)
        self.count_request(plain)
        if opcode == 16:
            if plain[72] != 0x50:
                self.fault("get settings without 0x50 at 72")
            m = bytearray(self.settings)
            m[86:86 + len(MODEL_NAME)] = MODEL_NAME
            m[98], m[99] = 3, self.args.model
            m[104:108] = bytes([0x99, 4, 1, 255])
            return self.answer_to(plain, 17, 112, m)
        if opcode == 13:
            self.settings[63:74] = plain[63:74]
            self.settings[100:104] = plain[100:104]
            return self.answer_to(plain, 14, 32)
        if opcode == 22:
            return self.answer_to(plain, 23, 73, self.night_mode)
        if opcode == 24:
            self.night_mode[63:69] = plain[63:69]
            self.night_mode[70] = plain[70]
            return self.answer_to(plain, 25, 32)
        if opcode == 45:
            return self.answer_to(plain, 46, 198, self.wifi)
        if opcode == 47:
            self.wifi[63:191] = plain[63:191]
            m = bytearray(72)
            m[63] = 17
            return self.answer_to(plain, 48, 72, m)
        if opcode == 42:
            return self.answer_to(plain, 43, 82, self.third_gen)
        if opcode == 39:
            self.third_gen[63:73] = plain[63:73]
            return self.answer_to(plain, 40, 32)
        return self.any_settings(plain, opcode, answer)

    def upgrade(self, plain, opcode):
        """The upgrade request (26) and the status requests (28) that follow it; each
        status request counts, for the client asks again with the same message."""
        if opcode == 28:
            self.settings_served += 1
        else:
            self.count_request(plain)
        if opcode == 26:
            texts = [bytes(plain[a:b]).split(b"\0")[0].decode("latin-1")
                     for a, b in ((13, 33), (33, 63), (63, 93), (93, 111), (111, 129),
                                  (129, 162))]
            if self.report:
                # Every text but the camera password (at 111).
                self.report.write("upgrade %s\n" % "|".join(texts[:4] + texts[5:]))
                self.report.flush()
            refused = texts[4].encode() != self.password
            self.upgrade_step = 0
            m = bytearray(164)
            m[159] = 2 if refused else 0
            return self.answer_to(plain, 27, 164, m)
        step = UPGRADE_STEPS[min(self.upgrade_step, len(UPGRADE_STEPS) - 1)]
        self.upgrade_step += 1
        m = bytearray(72)
        m[63], m[64] = step
        return self.answer_to(plain, 29, 72, m)

    def count_request(self, plain):
        """A request sent twice (the same sequence and client id) counts once."""
        key = (plain[2], plain[3], bytes(plain[9:13]))
        if key != self.last_request:
            self.last_request = key
            self.settings_served += 1

    def any_settings(self, plain, opcode, answer):
        asked = []
        body, at = plain[64:len(plain) - 2], 0
        while at + 4 <= len(body):
            kind, size = struct.unpack(">HH", body[at:at + 4])
            if at + 4 + size > len(body):
                self.fault("any-settings TLV runs past the message")
                return None
            asked.append((kind, bytes(body[at + 4:at + 4 + size])))
            at += 4 + size
        if at != len(body):
            self.fault("any-settings TLVs end %d bytes before the trailer" % (len(body) - at))
        if opcode == 60:
            for kind, value in asked:
                self.tlvs[kind] = value
            out = asked
        elif any(kind == 2 for kind, _ in asked):
            out = sorted(self.tlvs.items())
        else:
            out = [(kind, self.tlvs.get(kind, value)) for kind, value in asked]
        tlv = b"".join(struct.pack(">HH", k, len(v)) + v for k, v in out)
        payload = struct.pack("<I", len(out)) + tlv
        m = bytearray(68 + len(tlv) + 2)
        m[64:64 + len(payload)] = payload
        return self.answer_to(plain, answer, len(m), m)

    def answer_to(self, plain, opcode, length, fields=None):
        m = bytearray(length)
        if fields is not None:
            m[:min(length, len(fields))] = fields[:length]
        self.key = (self.key * 7 + 3) & 0xFF
        m[0], m[1], m[2], m[3] = self.key, length & 0xFF, plain[2], opcode
        m[4], m[5] = self.version, CAMERA_ROLE
        m[6:9] = self.cam_id
        m[9:13] = plain[9:13]
        m[length - 2] = 0
        return bytes(m)

    def close_channel(self, client_id):
        self.channels[client_id].closed = True
        self.closed = all(ch.closed for ch in self.channels.values())

    def handle_media(self, data, source):
        client_id = self.media_channels.get(source)
        if client_id is None:
            self.fault("media datagram from %s:%d, no play login from there" % source)
            return
        if data[:4] == ROBUST_MAGIC:
            if source in self.streams:
                self.streams[source].feedback(data)
            return
        plain = unscramble(data[4:])
        if plain is not None and self.rs485 and plain[3] in RS485_REQUESTS:
            self.rs485_request(plain, source, client_id)
            return
        if plain is not None and len(plain) == 56:
            self.playback(plain, source, client_id)
            return
        if plain is None or len(plain) != 44:
            self.fault("control over the media channel does not unscramble")
            return
        self.check(plain, 44, over_media=True)
        if bytes(plain[9:13]) != client_id:
            self.fault("control over the media channel for client id %s" % plain[9:13].hex())
        self.note("media", plain)

        def reply(opcode, fields):
            self.send_over_media(source, opcode, plain[2], client_id, fields)

        stream = self.streams.get(source)
        if plain[3] in (121, 122) and stream is not None and stream.stored:
            stream.paused = plain[3] == 121  # a stored file waits; live media goes on
        if self.control(plain, reply):
            # The stream ends; the channel stays known, for the close comes twice.
            self.streams.pop(source, None)
            self.close_channel(client_id)

    def rs485_settings(self, seq, client_id, count=None, role=CAMERA_ROLE, length=None):
        """The plain 91 message of the kept settings."""
        m = bytearray(length or RS485_SETTINGS_LENGTH)
        m[13] = len(self.presets) if count is None else count
        m[14], m[15] = self.patrol_speed, self.patrol_mode
        for i, points in enumerate(self.patrols):
            m[16 + i] = len(points)
            m[20 + 48 * i:20 + 48 * i + len(points)] = points
        for i, name in enumerate(self.presets):
            at = RS485_PRESETS_AT + 16 * i
            if at + 16 <= len(m) - 2:
                m[at:at + len(name)] = name
        self.key = (self.key * 7 + 3) & 0xFF
        m[0], m[1], m[2], m[3], m[4], m[5] = self.key, len(m) & 0xFF, seq, 91, self.version, role
        m[6:9], m[9:13] = self.cam_id, client_id
        return CONTROL_MAGIC + scramble(m)

    def rs485_forgeries(self, source, seq, client_id):
        """What a client must drop, sent before the true settings."""
        forged_presets = self.presets
        self.presets = [b"forged"] * 3
        other_id = bytes(b ^ 0xFF for b in client_id)
        self.sock.sendto(self.rs485_settings(seq, client_id, role=0x22), source)
        self.sock.sendto(self.rs485_settings(seq, other_id), source)
        self.sock.sendto(self.rs485_settings(seq, client_id, count=10, length=300), source)
        self.presets = forged_presets
        self.sock.sendto(CONTROL_MAGIC + self.message(95, seq, client_id, 32, {13: b"\x0c"}),
                         source)
        self.send_over_media(source, 97, seq, other_id, {13: b"\x00"})

    def rs485_command(self, command, p19, name):
        """Carries out one RS485 command: its failure code."""
        if command == 12:
            if len(self.presets) >= 48 or not name:
                return 3
            self.presets.append(name)
        elif command in (11, 13):
            if p19 >= len(self.presets):
                return 2
            if command == 13:
                del self.presets[p19]
        elif command == 14 and not any(self.patrols):
            return 4
        elif command > 15:
            return 1
        return 0

    def rs485_write(self, plain):
        """Keeps a settings write: its result."""
        lengths = plain[16:20]
        blocks = [bytes(plain[20 + 48 * i:20 + 48 * i + min(n, 48)]) for i, n in enumerate(lengths)]
        if any(n > 48 for n in lengths) or any(p > 9 for b in blocks for p in b):
            return 1
        self.patrol_speed, self.patrol_mode, self.patrols = plain[14], plain[15] & 3, blocks
        return 0

    def rs485_request(self, plain, source, client_id):
        opcode, seq, n = plain[3], plain[2], len(plain)
        if n != RS485_REQUESTS[opcode] or plain[1] != n & 0xFF:
            self.fault("RS485 opcode %d in %d bytes, length byte %d" % (opcode, n, plain[1]))
            return
        if plain[4] != 1 or plain[5] != CLIENT_ROLE or plain[6:9] != self.cam_id:
            self.fault("RS485 opcode %d: version %d role 0x%x" % (opcode, plain[4], plain[5]))
            return
        if bytes(plain[9:13]) != client_id:
            self.fault("RS485 opcode %d for client id %s" % (opcode, plain[9:13].hex()))
            return
        if self.report:
            self.report.write("rs485 %d %d %d %d\n" % (opcode, plain[13], plain[18], plain[19]))
            self.report.flush()
        if opcode == 90:
            if getattr(self.args, "rs485_hostile", False):
                self.rs485_forgeries(source, seq, client_id)
            self.sock.sendto(self.rs485_settings(seq, client_id), source)
        elif opcode == 94:
            name = bytes(plain[20:36]).split(b"\0")[0]
            failure = self.rs485_command(plain[13], plain[19], name)
            self.send_over_media(source, 95, seq, client_id, {13: bytes([plain[13], failure])})
        else:
            result = self.rs485_write(plain)
            self.send_over_media(source, 97, seq, client_id, {13: bytes([result])})
            if result == 0:
                self.send_over_media(source, 152, 0, client_id)

    def handle(self, data, source):
        if data[:4] in (ROBUST_MAGIC, CONTROL_MAGIC):
            self.handle_media(data, source)
            return
        plain = unscramble(data)
        if plain is None:
            self.fault("bad checksum")
            return
        n = len(plain)
        opcode, seq, client_id = plain[3], plain[2], bytes(plain[9:13])
        if opcode in SETTINGS_REQUESTS:
            answer = self.settings_answer(plain)
            if answer is not None:
                self.sock.sendto(scramble(answer), source)
            return
        self.check(plain, n)
        if client_id not in self.channels:
            self.fault("unknown client id %s" % client_id.hex())
            return
        if opcode == 100:
            self.owe_try(client_id, source)  # the client's TRY_OP: the path is open
            return
        self.channels[client_id].address = source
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
            self.play(plain, source, client_id)
        elif opcode == 115:
            self.storage_login(plain, source, client_id)
        elif opcode == 109:
            self.control_source = (source, client_id)
            self.control_ids.add(client_id)
            self.send(source, 102, seq, client_id)
        elif opcode >= 120:
            self.note("channel", plain)

            def reply(answer, fields):
                self.send(source, answer, seq, client_id, fields=fields)

            if self.control(plain, reply):
                # A close on a control channel also ends its video channel, whose id the
                # message carries at 13.
                self.close_channel(client_id)
                video_id = bytes(plain[13:17])
                if client_id in self.control_ids and video_id in self.channels:
                    self.close_channel(video_id)
        else:
            self.fault("unexpected opcode %d" % opcode)

    def play(self, plain, source, client_id):
        if plain[29] != 0x99:
            self.fault("play login without the robust offer")
        if self.fast() and not self.digest_ok(plain):
            self.refused = True
            self.send(source, 108, plain[2], client_id)
            return
        now = time.localtime()
        fields = {13: bytes([now.tm_year - 2000, now.tm_mon, now.tm_mday, now.tm_hour,
                             now.tm_min, now.tm_sec])}
        if self.args.robust:
            fields[29] = b"\x99"
        self.send(source, 102, plain[2], client_id, fields=fields)
        self.played = True
        self.media_channels[source] = client_id
        if self.frames and source not in self.streams:
            self.streams[source] = Stream(self, source, client_id)

    def storage_login(self, plain, source, client_id):
        """The login of a playback of stored recordings: no stream until a file is asked."""
        if not self.digest_ok(plain):
            self.refused = True
            self.channels[client_id].closed = True  # a refused login leaves no channel
            self.send(source, 108, plain[2], client_id)
            return
        self.send(source, 102, plain[2], client_id)
        self.media_channels[source] = client_id

    def playback(self, plain, source, client_id):
        """A playback command: the list of stored files (160/164 with "all_file_names"),
        the play of one of them, or a stop (161/165); the answer is opcode 168 with the
        result at 48 (0 done, 3 no such file)."""
        opcode, seq = plain[3], plain[2]
        if plain[1] != 56 or plain[5] != CLIENT_ROLE or plain[6:9] != self.cam_id:
            self.fault("playback command: length %d role 0x%x" % (plain[1], plain[5]))
            return
        if bytes(plain[9:13]) != client_id:
            self.fault("playback command for client id %s" % plain[9:13].hex())
        name = bytes(plain[16:50]).split(b"\0")[0].decode("latin-1")
        if self.report:
            self.report.write("playback %d %s\n" % (opcode, name))
            self.report.flush()
        if self.args.silent_playback:
            return
        result = 0
        self.file_id = self.file_id % 255 + 1
        if opcode in (160, 164):
            if plain[50] != 1:
                self.fault("playback open without 1 at 50")
            if name == "all_file_names":
                listing = "".join(n + "\n" for n in sorted(self.stored)).encode()
                # Sequenced media carries whole 188-byte units: the list is padded with zeros.
                listing += bytes(-len(listing) % TS)
                stream = Stream(self, source, client_id, listing,
                                [Frame(0, len(listing), False)], self.file_id, waits=False)
            elif name in self.stored:
                media = self.stored[name]
                stream = Stream(self, source, client_id, media, cut_frames(media), self.file_id)
            else:
                stream, result = None, 3
        elif opcode in (161, 165):
            self.streams.pop(source, None)
            stream = None
        else:
            self.fault("unexpected playback opcode %d" % opcode)
            return
        self.sock.sendto(CONTROL_MAGIC + self.message(168, seq, client_id, 56,
                                                      {48: bytes([result])}), source)
        if stream is not None:
            self.streams[source] = stream

    def hostile_burst(self, stream):
        """Datagrams the receiver must drop without harm: lying lengths and offsets, payloads
        that are no whole stream packets, and forgeries from another address."""
        junk = bytes([0x47]) + bytes(187)
        last = stream.pos - TS
        lying = stream.packet(stream.pos, stream.frame_no, 0x60, 0, junk)
        lying = lying[:30] + (len(junk) + TS).to_bytes(2, "big") + lying[32:]
        for datagram in (
                lying,
                stream.packet(stream.pos, stream.frame_no, 0x60, 0, bytes(1000)),
                stream.packet(stream.pos + 0x7F000000, 1, 0x60, 0, junk),
                stream.packet(max(0, stream.pos - 8192), 1, 0x60, 0, junk),
                ROBUST_MAGIC[:3]):
            self.sock.sendto(datagram, stream.to)
        # From another address: a copy of the last packet with other bytes, and a close.
        self.stranger.sendto(stream.packet(last, stream.frame_no - 1 & 0xFFFF, 0x20, 0, junk),
                             stream.to)
        forged_close = self.message(123, 0, stream.client_id, 44, {13: stream.client_id})
        if self.fast():
            self.stranger.sendto(CONTROL_MAGIC + forged_close, stream.to)
            bad = bytearray(forged_close)
            bad[-1] ^= 0xFF  # a wrong checksum, from the camera itself
            self.sock.sendto(CONTROL_MAGIC + bytes(bad), stream.to)
        elif getattr(self, "control_source", None):
            to, client_id = self.control_source
            self.stranger.sendto(self.message(123, 0, client_id, 44, {13: stream.client_id}), to)

    def frames_sent(self, stream):
        if self.args.progress:
            temp = self.args.progress + ".new"
            with open(temp, "w") as f:
                f.write("frames %d stream %d resends %d\n" % (stream.frames_sent, stream.pos,
                                                             self.resends_asked))
            os.replace(temp, self.args.progress)
        while self.motion_at and stream.frames_sent >= self.motion_at[0]:
            self.motion_at.pop(0)
            if self.fast():
                self.send_over_media(stream.to, 133, 0, stream.client_id)
            elif getattr(self, "control_source", None):
                to, client_id = self.control_source
                self.send(to, 133, 0, client_id)

    def register(self, now):
        if not self.servers or now < self.next_register:
            return
        self.next_register = now + 1.0
        host, port = self.sock.getsockname()
        for server in self.servers:
            self.send(server, REGISTER_OP, 0, b"\0\0\0\0", length=44, fields={
                9: socket.inet_aton(host) + port.to_bytes(2, "big"),
                25: bytes([self.args.model]), 27: bytes([self.args.nat]),
                38: bytes([self.version])})

    def handle_punch(self, plain, from_relay):
        client_id = bytes(plain[30:34])
        lan = (socket.inet_ntoa(plain[9:13]), int.from_bytes(plain[13:15], "big"))
        wan = (socket.inet_ntoa(plain[15:19]), int.from_bytes(plain[19:21], "big"))
        if from_relay:
            self.relay_channel(client_id, wan)
        else:
            self.open_channel(client_id, [wan] if wan == lan else [wan, lan], punched=True)

    def served_request(self, plain, server):
        """A camera request that a server (a P2Pd tunnel service) passed on: answered to it."""
        answer = self.settings_answer(plain)
        if answer is not None:
            self.sock.sendto(scramble(answer), server)

    def tick(self, now):
        self.register(now)
        self.send_owed_tries(now)
        for stream in list(self.streams.values()):
            stream.tick(now)

    def timeout(self, now):
        waits = [s.timeout(now) for s in self.streams.values()]
        waits = [w for w in waits if w is not None]
        waits += [max(0.0, ch.try_by - now) for ch in self.channels.values() if not ch.tried]
        if self.servers:
            waits.append(max(0.0, self.next_register - now))
        return min(waits) if waits else None

    def receive(self):
        data, source = self.sock.recvfrom(4096)
        if source in self.servers:
            plain = unscramble(data)
            if plain is not None and plain[3] == PUNCH_OP:
                self.handle_punch(plain, source != self.p2pd)
            elif plain is not None and plain[3] in SETTINGS_REQUESTS:
                self.served_request(plain, source)
            return
        self.handle(data, source)

    def run(self):
        for entry in self.args.try_:
            port_text, id_text = entry.split(":")
            self.open_channel(bytes.fromhex(id_text), [("127.0.0.1", int(port_text))])
        last_message = time.monotonic()
        while not self.closed:
            if self.args.expect_settings and self.settings_served >= self.args.expect_settings:
                break
            now = time.monotonic()
            self.tick(now)
            wait = self.timeout(now)
            idle_left = self.args.idle - (now - last_message)
            if idle_left <= 0:
                break
            ready, _, _ = select.select([self.sock], [], [],
                                        idle_left if wait is None else min(wait, idle_left))
            if ready:
                self.receive()
                last_message = time.monotonic()
        return self.verdict()

    def verdict(self):
        if self.args.expect_settings:
            if self.settings_served < self.args.expect_settings:
                self.fault("%d settings requests answered" % self.settings_served)
            return 0 if not self.faults else 1
        ended = self.closed or (self.args.expect_refusal and self.refused)
        if not ended:
            self.fault("the exchange did not end")
        return 0 if not self.faults else 1


def log_fault(text, path):
    print(text, file=sys.stderr)
    if path:
        with open(path, "a") as f:
            f.write(text + "\n")


def parse_address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def add_camera_arguments(parser):
    """The camera's options; the P2Pd simulator passes them on to the camera it holds."""
    parser.add_argument("--camera", default="001002003")
    parser.add_argument("--password", default="")
    parser.add_argument("--version", default="0x21")
    parser.add_argument("--robust", type=int, default=1)
    parser.add_argument("--media", help="an MPEG transport stream to stream after the play")
    parser.add_argument("--fps", type=float, default=25.0)
    parser.add_argument("--loop", action="store_true")
    parser.add_argument("--start-on", help="stream only once this file exists")
    parser.add_argument("--window-code", type=int, default=250)
    parser.add_argument("--stream-kind", type=int, default=0)
    parser.add_argument("--loss", type=float, default=0.0)
    parser.add_argument("--dup", type=float, default=0.0)
    parser.add_argument("--reorder", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--motion-at", type=int, action="append", default=[])
    parser.add_argument("--hostile", type=int, default=0,
                        help="the stream (1 for the first) that hostile datagrams go with")
    parser.add_argument("--camera-report")
    parser.add_argument("--faults", help="a file the faults found are appended to")
    parser.add_argument("--progress")
    parser.add_argument("--nat", type=int, default=3)
    parser.add_argument("--model", type=int, default=7)
    parser.add_argument("--admin-user", default="admin")
    parser.add_argument("--admin-password", default="")
    parser.add_argument("--stored", action="append", default=[],
                        help="a transport stream on the camera's own storage")
    parser.add_argument("--rs485-hostile", action="store_true",
                        help="forged RS485 data before each settings answer")
    parser.add_argument("--silent-playback", action="store_true",
                        help="playback commands get no answer")
    parser.add_argument("--expect-settings", type=int, default=0,
                        help="settings requests only: N are to be answered, no channel closes")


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
    assert ring_size(0) == 288768 and ring_size(250) == 512 * 1128 + 288768
    assert ring_size(253) == 1024 * 1128 + 288768
    cam = Camera(argparse.Namespace(password="", version="0x21", bind=None, camera="001002003",
                                    seed=1, media=None, camera_report=None, motion_at=[],
                                    p2pd=None, admin_user="admin", admin_password="pw",
                                    faults=None, model=7))
    def ask(opcode, length, fields, password=b"pw"):
        m = bytearray(length)
        m[1], m[2], m[3], m[4], m[5] = length & 0xFF, 9, opcode, 1, CLIENT_ROLE
        m[6:9], m[9:13] = cam.cam_id, b"abcd"
        m[13:18], m[33:33 + len(password)] = b"admin", password
        for offset, value in fields.items():
            m[offset:offset + len(value)] = value
        return cam.settings_answer(bytes(m))
    assert ask(13, 112, {63: bytes(range(1, 12))})[3] == 14
    got = ask(16, 112, {72: b"\x50"})
    assert got[3] == 17 and got[63:74] == bytes(range(1, 12)) and got[2] == 9
    assert ask(16, 112, {72: b"\x50"}, b"no")[3] == 18
    tlv = struct.pack(">HH", 7, 4) + b"\0\0\0\x05"
    assert ask(60, 64 + len(tlv) + 2, {64: tlv})[3] == 61
    got = ask(63, 64 + len(tlv) + 2, {64: struct.pack(">HH", 7, 4) + bytes(4)})
    assert got[3] == 64 and got[64:68] == b"\x01\0\0\0" and got[68:76] == tlv, got
    assert not cam.faults, cam.faults
    # The RS485 device: a write is read back; refused commands give their codes.
    assert cam.rs485_command(14, 0, b"") == 4 and cam.rs485_command(13, 7, b"") == 2
    assert cam.rs485_command(12, 0, b"gate") == 0 and cam.presets[-1] == b"gate"
    write = bytearray(224)
    write[14], write[15], write[16], write[20:23] = 5, 2, 3, bytes([1, 0, 2])
    assert cam.rs485_write(write) == 0 and cam.rs485_command(14, 0, b"") == 0
    write[21] = 10
    assert cam.rs485_write(write) == 1 and cam.patrols[0] == bytes([1, 0, 2])
    got = unscramble(cam.rs485_settings(4, b"abcd")[4:])
    assert got[13:17] == bytes([3, 5, 2, 3]) and got[20:23] == bytes([1, 0, 2])
    assert got[212 + 32:212 + 36] == b"gate" and len(got) == 1024 and got[1] == 0
    print("ok")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--try", dest="try_", action="append", default=[],
                        help="PORT:CLIENTID (8 hex digits)")
    parser.add_argument("--bind", help="HOST:PORT of the camera's socket")
    parser.add_argument("--p2pd", help="HOST:PORT of the P2Pd server to register with")
    parser.add_argument("--relay", dest="relay_server",
                        help="HOST:PORT of a relay server to register with as well")
    add_camera_arguments(parser)
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--expect-refusal", action="store_true")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    return Camera(args).run()


if __name__ == "__main__":
    sys.exit(main())
