#!/usr/bin/python3
"""Simulated network cameras on loopback ports.

One process serves one or more cameras. Each camera has an HTTP configuration
interface with Basic (or Digest) authentication and, by its model kind, either the
JPEG-pull command port (kinds 0-10) or the A/V control port with its A/V data
connection on the next port (kinds 11-18; kinds 15 and 16 use 418-byte messages).

Pictures and sound are made by ffmpeg at start into a temporary folder: JPEG,
MPEG-4 and H.264 frames of a moving test pattern with a frame counter, GSM and
A-law sound.

Usage:
  camera_sim.py --camera name=pull1,kind=3 --camera name=av1,kind=11 [--control-port 0]
  camera_sim.py --self-test

Camera options (comma separated key=value): name, kind (model kind), vendor,
port (command or A/V control port; 0 picks a free one), web (HTTP port), user,
password, width, height, anonymous (0/1), auth (basic/digest), max_users,
users (current users), motion (0/1), fps, slow_seconds (how long the slow fault holds an
answer, 3 by default), rtsp_port (an RTSP server that plays the
camera's streams; RTSP reads as enabled), rtsp_path, rtsp_h264_path, stream_port (a
multipart MJPEG server whose stream /mjpg/video.mjpg relays).

Once listening, one JSON line on standard output names every port:
  {"control": P, "cameras": [{"name": ..., "kind": ..., "port": ..., "web": ...}]}

The control port takes one command per line and answers "ok" or "error ...":
  set NAME KEY VALUE      change a camera option (password, anonymous, users, motion, ...)
  fault NAME FAULT [N]    inject a fault for the next N exchanges (0 or none: until cleared)
  clear NAME              clear the fault
  stats NAME              JSON counters (logins, frames, refused, connections) and the
                          pan/tilt commands received, POST bodies and GET queries ("ptz")
Faults: slow, close-mid-frame, lying-length, oversize, garbage, silence,
        refuse-login, missing-key, drop-connect, drip (a JPEG-pull frame one byte every
        100 ms).
"""

import argparse
import base64
import glob
import hashlib
import json
import os
import random
import shutil
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOOPBACK = "127.0.0.1"
FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"

COMMAND_SIZE = 120
LOGIN = 1
FRAME_REQUEST = 14
LOGIN_REFUSED = 99
CONTROL_SIZE_STANDARD = 415
CONTROL_SIZE_OLD = 418
CONTROL_LOGIN = 1
CONTROL_KEY = 4
ACK = 8
ADMIN_ACK = 12
REFUSE = 9


# ---------------------------------------------------------------- media

class Media:
    """Frames made by ffmpeg once per process."""

    def __init__(self, folder, width, height, count=50):
        self.folder = folder
        self.width = width
        self.height = height
        self.jpeg = []
        self.mpeg4 = []
        self.h264 = []
        self.gsm = []
        self.alaw = []
        self._make(count)

    def _ffmpeg(self, *args):
        subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", *args],
                       check=True, stdin=subprocess.DEVNULL)

    def _make(self, count):
        size = "%dx%d" % (self.width, self.height)
        pattern = "testsrc=size=%s:rate=10" % size
        jpeg_dir = os.path.join(self.folder, "jpeg-%s" % size)
        os.makedirs(jpeg_dir, exist_ok=True)
        # 4:2:0 sampling, as cameras send it.
        self._ffmpeg("-f", "lavfi", "-i", pattern, "-frames:v", str(count), "-q:v", "5",
                     "-pix_fmt", "yuvj420p", os.path.join(jpeg_dir, "f%03d.jpg"))
        for path in sorted(glob.glob(os.path.join(jpeg_dir, "*.jpg"))):
            with open(path, "rb") as f:
                self.jpeg.append(f.read())

        m4v = os.path.join(self.folder, "video-%s.m4v" % size)
        self._ffmpeg("-f", "lavfi", "-i", pattern, "-frames:v", str(count), "-c:v", "mpeg4",
                     "-g", "10", "-bf", "0", "-bsf:v", "dump_extra", "-f", "m4v", m4v)
        self.mpeg4 = split_mpeg4(read_file(m4v))

        h264 = os.path.join(self.folder, "video-%s.h264" % size)
        self._ffmpeg("-f", "lavfi", "-i", pattern, "-frames:v", str(count), "-c:v", "libx264",
                     "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p",
                     "-x264-params", "aud=1:repeat-headers=1", "-f", "h264", h264)
        self.h264 = split_h264(read_file(h264))

        sine = "sine=frequency=1000:sample_rate=8000"
        gsm = os.path.join(self.folder, "sound.gsm")
        self._ffmpeg("-f", "lavfi", "-i", sine, "-t", "2", "-c:a", "libgsm", "-f", "gsm", gsm)
        data = read_file(gsm)
        self.gsm = [data[i:i + 33] for i in range(0, len(data) - 32, 33)]
        alaw = os.path.join(self.folder, "sound.alaw")
        self._ffmpeg("-f", "lavfi", "-i", sine, "-t", "2", "-c:a", "pcm_alaw", "-f", "alaw", alaw)
        data = read_file(alaw)
        self.alaw = [data[i:i + 160] for i in range(0, len(data) - 159, 160)]


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def split_mpeg4(data):
    """One frame per VOP; headers before a VOP stay with it."""
    frames = []
    start = 0
    search = 0
    while True:
        vop = data.find(b"\x00\x00\x01\xb6", search)
        if vop < 0:
            break
        following = data.find(b"\x00\x00\x01\xb6", vop + 4)
        end = len(data) if following < 0 else following
        # Headers (VOS, VOL) between this VOP and the next belong to the next frame.
        for code in (b"\x00\x00\x01\xb0", b"\x00\x00\x01\x00", b"\x00\x00\x01\xb3"):
            header = data.find(code, vop + 4, end)
            if header >= 0:
                end = min(end, header)
        frames.append(data[start:end])
        start = end
        search = max(end, vop + 4)
    return [f for f in frames if f]


def split_h264(data):
    """One access unit per access unit delimiter."""
    marker = b"\x00\x00\x00\x01\x09"
    positions = []
    at = data.find(marker)
    while at >= 0:
        positions.append(at)
        at = data.find(marker, at + 5)
    positions.append(len(data))
    return [data[positions[i]:positions[i + 1]] for i in range(len(positions) - 1)]


# ---------------------------------------------------------------- cameras

class Camera:
    DEFAULTS = {
        "name": "cam", "kind": 3, "vendor": 1, "port": 0, "web": 0, "user": "admin",
        "password": "admin", "width": 320, "height": 240, "anonymous": 0, "auth": "basic",
        "max_users": 10, "users": 0, "motion": 0, "fps": 10,
        "rtsp_port": 0, "rtsp_path": "ipcam.sdp", "rtsp_h264_path": "ipcam_h264.sdp",
        "stream_port": 0, "slow_seconds": 3,
    }
    NUMERIC = {"kind", "vendor", "port", "web", "width", "height", "anonymous", "max_users",
               "users", "motion", "fps", "rtsp_port", "stream_port", "slow_seconds"}

    def __init__(self, options):
        self.lock = threading.Lock()
        self.options = dict(self.DEFAULTS)
        for key, value in options.items():
            self.set(key, value)
        self.fault = None
        self.fault_left = 0
        self.stats = {"logins": 0, "refused": 0, "frames": 0, "connections": 0, "http": 0,
                      "av_logins": 0, "av_keys": 0, "ptz": []}
        self.av_ready = False
        self.media = None
        self.started = time.monotonic()

    def set(self, key, value):
        if key not in self.DEFAULTS:
            raise ValueError("unknown option " + key)
        self.options[key] = int(value) if key in self.NUMERIC else str(value)

    def __getitem__(self, key):
        with self.lock:
            return self.options[key]

    @property
    def family(self):
        kind = self["kind"]
        if 0 <= kind <= 10:
            return "pull"
        if 11 <= kind <= 18:
            return "av"
        return "http"

    @property
    def control_size(self):
        return CONTROL_SIZE_OLD if self["kind"] in (15, 16) else CONTROL_SIZE_STANDARD

    def set_fault(self, name, count):
        with self.lock:
            self.fault = None if name == "none" else name
            self.fault_left = count

    def take_fault(self, *names):
        """The injected fault when it is one of names; counts it down."""
        with self.lock:
            if self.fault not in names:
                return None
            fault = self.fault
            if self.fault_left > 0:
                self.fault_left -= 1
                if self.fault_left == 0:
                    self.fault = None
            return fault

    def count(self, key):
        with self.lock:
            self.stats[key] += 1

    def frame_index(self, total):
        return int((time.monotonic() - self.started) * max(1, self["fps"])) % max(1, total)


# ---------------------------------------------------------------- HTTP interface

def param_reply(camera, group):
    kind, vendor = camera["kind"], camera["vendor"]
    width, height = camera["width"], camera["height"]
    if group == "System.PrivateVideoPort":
        return "System.PrivateVideoPort=%d\n" % camera["port"]
    if group == "Properties.Firmware":
        return ("Properties.Firmware.Version=2.1.7\n"
                "Properties.Firmware.ModelID=%d\n"
                "Properties.Firmware.VendorID=%d\n" % (kind, vendor))
    if group == "Properties.VideoServer":
        return ("Properties.VideoServer.MaxUsers=%d\n"
                "Properties.VideoServer.CurrentUsers=%d" % (camera["max_users"], camera["users"]))
    for profile in ("I0", "I1", "I2"):
        if group == "Image.%s.Appearance" % profile:
            return "root.Image.%s.Appearance.Resolution=%dx%d\n" % (profile, width, height)
    if group == "Network.RTSP":
        # rtsp_port names an RTSP server that plays the camera's streams.
        rtsp = camera["rtsp_port"]
        return ("Network.RTSP.Enable=%d\nNetwork.RTSP.Port=%d\nNetwork.RTSP.Path=%s\n"
                "Network.RTSP.H264Path=%s\nNetwork.RTSP.UDPPort=50000-60000\n"
                % (1 if rtsp else 0, rtsp or 554, camera["rtsp_path"], camera["rtsp_h264_path"]))
    if group == "Video":
        return ("<?xml version=\"1.0\"?><root><Video><MJPEG><width>%d</width>"
                "<height>%d</height></MJPEG></Video></root>" % (width, height))
    return None


def anonymous_page(camera):
    return ("<?xml version=\"1.0\"?>\n<root><anonymousLogin>%d</anonymousLogin>"
            "<SystemInfo><Firmware><Version>2.1.7</Version><modelID>%d</modelID>"
            "<vendorID>%d</vendorID></Firmware></SystemInfo>"
            "<Video><MJPEG><width>%d</width><height>%d</height></MJPEG></Video></root>\n"
            % (camera["anonymous"], camera["kind"], camera["vendor"], camera["width"],
               camera["height"]))


REFUSAL_PAGE = "<html><head><title>401 Unauthorized</title></head><body>Unauthorized</body></html>\n"


def make_http_handler(camera):
    realm = "camera"

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, code, body, content_type="text/plain", extra=()):
            data = body.encode()
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            for key, value in extra:
                self.send_header(key, value)
            self.end_headers()
            self.wfile.write(data)

        def authorised(self):
            header = self.headers.get("Authorization", "")
            if camera["auth"] == "digest":
                return self.digest_ok(header)
            if not header.startswith("Basic "):
                return False
            try:
                user, _, password = base64.b64decode(header[6:]).decode().partition(":")
            except (ValueError, UnicodeDecodeError):
                return False
            return user == camera["user"] and password == camera["password"]

        def digest_ok(self, header):
            if not header.startswith("Digest "):
                return False
            fields = {}
            for part in header[7:].split(","):
                key, _, value = part.strip().partition("=")
                fields[key] = value.strip('"')
            if fields.get("username") != camera["user"]:
                return False

            def md5(text):
                return hashlib.md5(text.encode()).hexdigest()

            ha1 = md5("%s:%s:%s" % (camera["user"], realm, camera["password"]))
            ha2 = md5("%s:%s" % (self.command, fields.get("uri", "")))
            if "qop" in fields:
                expected = md5("%s:%s:%s:%s:%s:%s" % (ha1, fields.get("nonce"), fields.get("nc"),
                                                      fields.get("cnonce"), fields["qop"], ha2))
            else:
                expected = md5("%s:%s:%s" % (ha1, fields.get("nonce"), ha2))
            return fields.get("response") == expected

        def challenge(self):
            if camera["auth"] == "digest":
                value = 'Digest realm="%s", nonce="%s", qop="auth"' % (realm, os.urandom(8).hex())
            else:
                value = 'Basic realm="%s"' % realm
            self.reply(401, REFUSAL_PAGE, "text/html", [("WWW-Authenticate", value)])

        def relay_stream(self):
            # The MJPEG stream comes from the multipart server at stream_port. A camera sends
            # its multipart body as it is: the server's reply head is replaced by the camera's,
            # and a chunked transfer coding (ffmpeg's server always uses one) is taken off.
            self.close_connection = True
            if not self.authorised():
                self.challenge()
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", camera["stream_port"]), 5)
            except OSError:
                return
            with upstream:
                login = self.headers.get("Authorization")
                head = "GET /mjpg/video.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                if login:
                    head += "Authorization: %s\r\n" % login  # the client's, passed on
                upstream.sendall((head + "\r\n").encode("latin-1"))
                reader = upstream.makefile("rb")
                try:
                    status = reader.readline()
                    chunked = False
                    while True:
                        line = reader.readline()
                        if line in (b"", b"\r\n", b"\n"):
                            break
                        name, _, value = line.decode("latin-1").partition(":")
                        if name.strip().lower() == "transfer-encoding":
                            chunked = "chunked" in value.lower()
                    self.wfile.write(status + b"Content-Type: multipart/x-mixed-replace;"
                                              b"boundary=ffmpeg\r\n\r\n")
                    while True:
                        if chunked:
                            size = int(reader.readline().split(b";")[0].strip() or b"0", 16)
                            if size == 0:
                                break
                            data = reader.read(size)
                            reader.readline()  # the CRLF after the chunk
                        else:
                            data = reader.read1(65536)
                        if not data:
                            break
                        self.wfile.write(data)
                except (OSError, ValueError):
                    pass

        def take_pan_tilt(self, command):
            # The pan/tilt interface: every authorised command is kept in order.
            if not self.authorised():
                self.challenge()
                return
            with camera.lock:
                camera.stats["ptz"].append(command)
            self.reply(200, "OK\n")

        def do_POST(self):
            camera.count("http")
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(min(length, 4096)).decode("latin-1")
            if urlsplit(self.path).path != "/camera-cgi/com/ptz.cgi":
                self.reply(404, "<html>Not Found</html>\n", "text/html")
                return
            self.take_pan_tilt(body)

        def do_GET(self):
            camera.count("http")
            if camera.take_fault("slow"):
                time.sleep(camera["slow_seconds"])
            if camera.take_fault("drop-connect"):
                self.close_connection = True
                return
            url = urlsplit(self.path)
            if url.path == "/camera-cgi/public/anonymous.cgi":
                self.reply(200, anonymous_page(camera), "text/xml")
                return
            if url.path == "/mjpg/video.mjpg" and camera["stream_port"]:
                self.relay_stream()
                return
            if url.path == "/camera-cgi/com/ptz.cgi":
                self.take_pan_tilt(url.query)
                return
            if url.path != "/camera-cgi/admin/param.cgi":
                self.reply(404, "<html>Not Found</html>\n", "text/html")
                return
            if not self.authorised():
                self.challenge()
                return
            query = parse_qs(url.query, keep_blank_values=True)
            group = query.get("group", [""])[0].strip()
            body = param_reply(camera, group)
            if body is None:
                self.reply(200, "# Error: unknown group\n")
                return
            if camera.take_fault("missing-key"):
                body = "# Error: Error -1 getting param in group '%s'\n" % group
            if camera.take_fault("garbage"):
                body = os.urandom(64).hex()
            self.reply(200, body, "text/xml" if group == "Video" else "text/plain")

    return Handler


# ---------------------------------------------------------------- binary protocols

def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def split_login_area(area):
    user, _, rest = area.partition(b"\0")
    password = rest.partition(b"\0")[0]
    return user.decode("latin-1"), password.decode("latin-1")


def command_reply(msg_type, width, height, rest, kind, vendor):
    return (struct.pack(">I", msg_type) + bytes(36) + struct.pack(">HH", width, height) + rest
            + bytes(16) + struct.pack("bb", kind, vendor) + bytes(30))


def frame_header(length, width, height, rate, users, motion):
    return bytes(4) + struct.pack(">IHHBbb", length, width, height, rate, users, motion) + bytes(13)


class PullHandler(socketserver.BaseRequestHandler):
    """The command connection of a JPEG-pull camera."""

    def handle(self):
        camera = self.server.camera
        camera.count("connections")
        sock = self.request
        if camera.take_fault("drop-connect"):
            return
        logged_in = False
        while True:
            message = recv_exact(sock, COMMAND_SIZE)
            if message is None:
                return
            msg_type = struct.unpack(">I", message[:4])[0]
            if msg_type == LOGIN:
                logged_in = self.login(camera, sock, message)
            elif msg_type == FRAME_REQUEST and logged_in:
                if not self.send_frame(camera, sock):
                    return
            else:
                return

    def login(self, camera, sock, message):
        user, password = split_login_area(message[4:40])
        accepted = (user == camera["user"] and password == camera["password"]
                    and camera["users"] < camera["max_users"]
                    and not camera.take_fault("refuse-login"))
        camera.count("logins" if accepted else "refused")
        rest = bytes(range(1, 29))
        reply = command_reply(LOGIN if accepted else LOGIN_REFUSED, camera["width"],
                              camera["height"], rest, camera["kind"], camera["vendor"])
        sock.sendall(reply)
        return accepted

    def send_frame(self, camera, sock):
        media = camera.media
        picture = media.jpeg[camera.frame_index(len(media.jpeg))]
        motion = camera["motion"]
        if camera.take_fault("slow"):
            time.sleep(camera["slow_seconds"])
        if camera.take_fault("garbage"):
            sock.sendall(os.urandom(28 + 500))
            return True
        if camera.take_fault("oversize"):
            sock.sendall(frame_header(131073, media.width, media.height, 10, 1, motion)
                         + os.urandom(131073))
            return True
        if camera.take_fault("drip"):
            for byte in frame_header(len(picture), media.width, media.height, 10, 1, motion) + picture:
                sock.sendall(bytes([byte]))
                time.sleep(0.1)
            return True
        if camera.take_fault("lying-length"):
            sock.sendall(frame_header(len(picture) + 5000, media.width, media.height, 10, 1, motion)
                         + picture)
            return True
        if camera.take_fault("close-mid-frame"):
            sock.sendall(frame_header(len(picture), media.width, media.height, 10, 1, motion)
                         + picture[:len(picture) // 2])
            return False
        sock.sendall(frame_header(len(picture), media.width, media.height, 10, 1, motion) + picture)
        camera.count("frames")
        return True


def loopback_bytes():
    return bytes(int(x) for x in LOOPBACK.split("."))


class AvControlHandler(socketserver.BaseRequestHandler):
    """One request on the A/V control port: a message in, a reply and four bytes out."""

    def handle(self):
        camera = self.server.camera
        camera.count("connections")
        sock = self.request
        size = camera.control_size
        message = recv_exact(sock, size)
        if message is None:
            return
        if camera.take_fault("slow"):
            time.sleep(camera["slow_seconds"])
        reply_type = self.judge(camera, message)
        reply = bytearray(size)
        reply[0] = reply_type
        reply[1] = message[1]
        if camera.take_fault("close-mid-frame"):
            sock.sendall(bytes(reply[:size // 2]))
            return
        sock.sendall(bytes(reply) + b"\xde\xad\xbe\xef")

    def judge(self, camera, message):
        a = loopback_bytes()
        msg_type = message[0]
        address = message[2:6]
        port = struct.unpack(">H", message[6:8])[0]
        if msg_type == CONTROL_KEY:
            if address != bytes([a[1], a[0], a[3], a[2]]) or port != 0:
                return REFUSE
            camera.count("av_keys")
            return ACK
        if msg_type == CONTROL_LOGIN:
            shift = 3 if len(message) == CONTROL_SIZE_OLD else 0
            user = message[347 + shift:359 + shift].partition(b"\0")[0].decode("latin-1")
            password = message[379 + shift:391 + shift].partition(b"\0")[0].decode("latin-1")
            if address != bytes([a[2], a[3], a[0], a[1]]) or port != camera["port"]:
                return REFUSE
            if (user != camera["user"][:12] or password != camera["password"][:12]
                    or camera.take_fault("refuse-login")):
                camera.count("refused")
                return REFUSE
            camera.count("av_logins")
            with camera.lock:
                camera.av_ready = True
            return ADMIN_ACK if user == "admin" else ACK
        return REFUSE


def av_packet(kind, payload, width=0, height=0, motion=0, length=None):
    if length is None:
        length = len(payload)
    header = (struct.pack("<B2xHH4xI12xB", kind, width, height, length, motion))
    return header + payload


class AvDataHandler(socketserver.BaseRequestHandler):
    """The A/V data connection: video, audio and skip packets."""

    def handle(self):
        camera = self.server.camera
        camera.count("connections")
        sock = self.request
        with camera.lock:
            ready = camera.av_ready
        if not ready:
            return
        media = camera.media
        frames = media.mpeg4
        index = 0
        audio_index = 0
        period = 1.0 / max(1, camera["fps"])
        audio_per_frame = max(1, int(period / 0.02))
        next_time = time.monotonic()
        try:
            while not self.server.stopping:
                if camera.take_fault("silence"):
                    time.sleep(1)
                    continue
                frame = frames[index % len(frames)]
                index += 1
                packet = self.video_packet(camera, frame, media)
                if packet is None:
                    return
                sock.sendall(packet)
                camera.count("frames")
                for _ in range(audio_per_frame):
                    sock.sendall(av_packet(1, media.gsm[audio_index % len(media.gsm)]))
                    audio_index += 1
                if index % 7 == 0:
                    sock.sendall(av_packet(2, b"skip-me"))
                next_time += period
                time.sleep(max(0.0, next_time - time.monotonic()))
        except OSError:
            return

    def video_packet(self, camera, frame, media):
        motion = 1 if camera["motion"] else 0
        if camera.take_fault("garbage"):
            return os.urandom(28 + 200)
        if camera.take_fault("oversize"):
            return av_packet(0, b"", media.width, media.height, motion, length=1966081)
        if camera.take_fault("lying-length"):
            return av_packet(0, frame, media.width, media.height, motion, length=len(frame) + 9000)
        if camera.take_fault("close-mid-frame"):
            self.request.sendall(av_packet(0, frame, media.width, media.height, motion)[
                :28 + len(frame) // 2])
            return None
        return av_packet(0, frame, media.width, media.height, motion)


class TcpServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, port, handler, camera):
        self.camera = camera
        self.stopping = False
        super().__init__((LOOPBACK, port), handler)


class HttpServer(ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True

    def server_bind(self):
        # No reverse name lookup of the address (it stalls where no resolver answers).
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


# ---------------------------------------------------------------- process

def free_port_pair():
    """A port P with P + 1 free as well."""
    for _ in range(200):
        with socket.socket() as first:
            first.bind((LOOPBACK, 0))
            port = first.getsockname()[1]
            if port >= 65535:
                continue
            with socket.socket() as second:
                try:
                    second.bind((LOOPBACK, port + 1))
                except OSError:
                    continue
            return port
    raise RuntimeError("no free port pair")


class Simulator:
    def __init__(self, camera_options, media_folder):
        self.cameras = [Camera(options) for options in camera_options]
        names = [c["name"] for c in self.cameras]
        if len(set(names)) != len(names):
            raise ValueError("camera names must differ")
        self.servers = []
        self.media_cache = {}
        self.media_folder = media_folder

    def media_for(self, camera):
        key = (camera["width"], camera["height"])
        if key not in self.media_cache:
            self.media_cache[key] = Media(self.media_folder, *key)
        return self.media_cache[key]

    def start(self, control_port):
        for camera in self.cameras:
            camera.media = self.media_for(camera)
            if camera["port"] == 0:
                camera.set("port", free_port_pair())
            http = HttpServer((LOOPBACK, camera["web"]), make_http_handler(camera))
            camera.set("web", http.server_address[1])
            self.serve(http)
            if camera.family == "pull":
                self.serve(TcpServer(camera["port"], PullHandler, camera))
            elif camera.family == "av":
                self.serve(TcpServer(camera["port"], AvControlHandler, camera))
                self.serve(TcpServer(camera["port"] + 1, AvDataHandler, camera))
        control = TcpServer(control_port, make_control_handler(self), None)
        self.serve(control)
        return control.server_address[1]

    def serve(self, server):
        self.servers.append(server)
        threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()

    def camera(self, name):
        for camera in self.cameras:
            if camera["name"] == name:
                return camera
        raise KeyError(name)

    def describe(self, control_port):
        return {"control": control_port,
                "cameras": [{"name": c["name"], "kind": c["kind"], "family": c.family,
                             "port": c["port"], "web": c["web"], "user": c["user"]}
                            for c in self.cameras]}

    def stop(self):
        for server in self.servers:
            server.stopping = True
            server.shutdown()
            server.server_close()


def make_control_handler(simulator):
    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            for raw in self.rfile:
                words = raw.decode(errors="replace").split()
                if not words:
                    continue
                try:
                    answer = self.run(words)
                except (KeyError, ValueError, IndexError) as error:
                    answer = "error %s" % error
                self.wfile.write((answer + "\n").encode())

        def run(self, words):
            command, camera = words[0], simulator.camera(words[1])
            if command == "set":
                with camera.lock:
                    camera.set(words[2], " ".join(words[3:]))
                return "ok"
            if command == "fault":
                camera.set_fault(words[2], int(words[3]) if len(words) > 3 else 0)
                return "ok"
            if command == "clear":
                camera.set_fault("none", 0)
                return "ok"
            if command == "stats":
                with camera.lock:
                    return json.dumps(camera.stats)
            raise ValueError("unknown command " + command)

    return Handler


def parse_camera(text):
    options = {}
    for item in text.split(","):
        if item:
            key, _, value = item.partition("=")
            options[key.strip()] = value.strip()
    return options


# ---------------------------------------------------------------- self-test

def self_test():
    folder = tempfile.mkdtemp(prefix="camera-sim-")
    simulator = Simulator([parse_camera("name=pull,kind=3,vendor=2,password=pw"),
                           parse_camera("name=av,kind=11,user=admin,password=pw"),
                           parse_camera("name=old,kind=15,user=viewer,password=pw,anonymous=1")],
                          folder)
    try:
        control = simulator.start(0)
        checks = [check_media, check_http, check_pull, check_av]
        for check in checks:
            check(simulator, control)
            print("ok", check.__name__)
        return 0
    finally:
        simulator.stop()
        shutil.rmtree(folder, ignore_errors=True)


def expect(condition, text):
    if not condition:
        raise AssertionError(text)


def check_media(simulator, _control):
    media = simulator.cameras[0].media
    expect(len(media.jpeg) == 50 and all(j[:2] == b"\xff\xd8" for j in media.jpeg), "jpeg frames")
    sof = media.jpeg[0].find(b"\xff\xc0")
    expect(sof > 0 and media.jpeg[0][sof + 11] == 0x22, "jpeg sampled 4:2:0")
    expect(len(media.mpeg4) == 50, "mpeg4 frames: %d" % len(media.mpeg4))
    expect(media.mpeg4[0][:4] == b"\x00\x00\x01\xb0", "mpeg4 starts with a key frame")
    expect(len(media.h264) == 50, "h264 access units: %d" % len(media.h264))
    expect(media.gsm and all(len(g) == 33 and g[0] >> 4 == 0xD for g in media.gsm), "gsm frames")
    expect(media.alaw and len(media.alaw[0]) == 160, "alaw frames")


def http_get(port, path, user=None, password=None):
    with socket.create_connection((LOOPBACK, port), timeout=5) as sock:
        auth = ""
        if user is not None:
            token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
            auth = "Authorization: Basic %s\r\n" % token
        sock.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n"
                      % (path, auth)).encode())
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), body.decode()


def check_http(simulator, control):
    pull = simulator.camera("pull")
    group = "/camera-cgi/admin/param.cgi?action=list&group="
    status, body = http_get(pull["web"], group + "System.PrivateVideoPort", "admin", "pw")
    expect(status == 200 and body == "System.PrivateVideoPort=%d\n" % pull["port"], body)
    status, body = http_get(pull["web"], group + "System.PrivateVideoPort%0D%0A", "admin", "pw")
    expect(status == 200 and "PrivateVideoPort=" in body, "group with CR LF")
    status, body = http_get(pull["web"], group + "Properties.Firmware", "admin", "wrong")
    expect(status == 401 and "ModelID" not in body, "refused login")
    status, body = http_get(pull["web"], "/camera-cgi/public/anonymous.cgi")
    expect(status == 200 and "<modelID>3</modelID>" in body, "anonymous page")
    control_command(control, "fault pull missing-key 1")
    status, body = http_get(pull["web"], group + "Properties.Firmware", "admin", "pw")
    expect(status == 200 and "ModelID" not in body, "missing key")
    status, body = http_get(pull["web"], group + "Properties.Firmware", "admin", "pw")
    expect("ModelID=3\n" in body and "VendorID=2\n" in body, "fault counted down")


def check_pull(simulator, control):
    pull = simulator.camera("pull")
    with socket.create_connection((LOOPBACK, pull["port"]), timeout=5) as sock:
        area = b"admin\0wrong"
        sock.sendall(struct.pack(">I", LOGIN) + area + bytes(120 - 4 - len(area)))
        reply = recv_exact(sock, 120)
        expect(struct.unpack(">I", reply[:4])[0] == LOGIN_REFUSED, "wrong password refused")
        area = b"admin\0pw"
        sock.sendall(struct.pack(">I", LOGIN) + area + bytes(120 - 4 - len(area)))
        reply = recv_exact(sock, 120)
        expect(struct.unpack(">I", reply[:4])[0] != LOGIN_REFUSED, "login accepted")
        expect(struct.unpack(">HH", reply[40:44]) == (320, 240), "picture size")
        expect(reply[88] == 3 and reply[89] == 2, "model kind and vendor")
        for _ in range(3):
            sock.sendall(struct.pack(">I", FRAME_REQUEST) + bytes(116))
            header = recv_exact(sock, 28)
            length = struct.unpack(">I", header[4:8])[0]
            picture = recv_exact(sock, length)
            expect(picture[:2] == b"\xff\xd8" and picture[-2:] == b"\xff\xd9", "jpeg picture")
        control_command(control, "fault pull close-mid-frame 1")
        sock.sendall(struct.pack(">I", FRAME_REQUEST) + bytes(116))
        header = recv_exact(sock, 28)
        length = struct.unpack(">I", header[4:8])[0]
        expect(recv_exact(sock, length) is None, "closed mid-frame")


def av_request(port, size, msg_type, address, msg_port, user="", password=""):
    message = bytearray(size)
    message[0] = msg_type
    message[1] = random.randrange(256)
    message[2:6] = address
    message[6:8] = struct.pack(">H", msg_port)
    shift = 3 if size == CONTROL_SIZE_OLD else 0
    message[347 + shift:347 + shift + len(user)] = user.encode()
    message[379 + shift:379 + shift + len(password)] = password.encode()
    with socket.create_connection((LOOPBACK, port), timeout=5) as sock:
        sock.sendall(bytes(message))
        reply = recv_exact(sock, size)
        trailer = recv_exact(sock, 4)
    expect(reply is not None and trailer is not None, "full reply")
    return reply[0]


def check_av(simulator, _control):
    a = loopback_bytes()
    key_address = bytes([a[1], a[0], a[3], a[2]])
    login_address = bytes([a[2], a[3], a[0], a[1]])
    for name, size, admin in (("av", CONTROL_SIZE_STANDARD, True),
                              ("old", CONTROL_SIZE_OLD, False)):
        camera = simulator.camera(name)
        port = camera["port"]
        expect(av_request(port, size, CONTROL_KEY, key_address, 0) == ACK, "data-port key")
        expect(av_request(port, size, CONTROL_KEY, login_address, 0) == REFUSE, "address order")
        user = camera["user"]
        expect(av_request(port, size, CONTROL_LOGIN, login_address, port, user, "bad") == REFUSE,
               "wrong password")
        answer = av_request(port, size, CONTROL_LOGIN, login_address, port, user, "pw")
        expect(answer == (ADMIN_ACK if admin else ACK), "login answer %d" % answer)
        kinds = set()
        with socket.create_connection((LOOPBACK, port + 1), timeout=5) as sock:
            while len(kinds) < 3:
                header = recv_exact(sock, 28)
                kind, width, height, length, _motion = struct.unpack("<B2xHH4xI12xB", header)
                payload = recv_exact(sock, length)
                kinds.add(kind)
                if kind == 0:
                    expect((width, height) == (320, 240), "video size")
                    expect(payload[:3] == b"\x00\x00\x01", "mpeg4 frame")
                elif kind == 1:
                    expect(len(payload) == 33, "gsm frame")
        expect(kinds == {0, 1, 2}, "video, audio and skip packets")


def control_command(port, line):
    with socket.create_connection((LOOPBACK, port), timeout=5) as sock:
        sock.sendall((line + "\n").encode())
        answer = sock.makefile().readline().strip()
    expect(answer == "ok" or answer.startswith("{"), "control: " + answer)
    return answer


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--camera", action="append", default=[], help="camera options")
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--ports-file", help="also write the port description here")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.camera:
        parser.error("at least one --camera")
    folder = tempfile.mkdtemp(prefix="camera-sim-")
    simulator = Simulator([parse_camera(text) for text in args.camera], folder)
    try:
        control = simulator.start(args.control_port)
        description = json.dumps(simulator.describe(control))
        if args.ports_file:
            temporary = args.ports_file + ".tmp"
            with open(temporary, "w") as f:
                f.write(description + "\n")
            os.replace(temporary, args.ports_file)
        print(description, flush=True)
        stop = threading.Event()
        import signal
        signal.signal(signal.SIGTERM, lambda *_: stop.set())
        signal.signal(signal.SIGINT, lambda *_: stop.set())
        while not stop.wait(1):
            pass
    finally:
        simulator.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
