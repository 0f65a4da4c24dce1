#!/usr/bin/python3
"""HTTP camera of the MJPEG family for what ffmpeg's multipart server does not send:
"Motion-Event: 1" in part heads, the camera's Basic login (or anonymous viewing) and GSM
sound at /camera-cgi/audio/receive.cgi. Bound to 127.0.0.1; prints "PORT <n>".

  mjpeg_camera.py --jpeg-dir DIR [--port N] [--user U --password P | --anonymous]
                  [--motion-every N] [--gsm-file FILE] [--gsm-stall-after N]
                  [--break-after N [--break huge|drip]]

With --gsm-stall-after the first sound connection falls silent (but stays open) after N
frames; later connections play on.

With --break-after N every picture connection turns hostile after N good parts, as
--break says: "huge" announces a part of 10^12 bytes and sends bytes without end, "drip"
sends the next part one byte every 100 ms. Each connection is counted in the output:
"CONNECTION <n>".
"""
import argparse
import base64
import os
import socketserver
import sys
import threading
import time

PART_INTERVAL = 0.04
GSM_FRAME = 33


def read_request(stream):
    lines = []
    while len(lines) < 32:
        line = stream.readline(1024)
        if not line or line in (b"\r\n", b"\n"):
            break
        lines.append(line.decode("latin-1").rstrip("\r\n"))
    return lines


def authorised(options, lines):
    values = [l.split(":", 1)[1].strip() for l in lines[1:] if l.lower().startswith("authorization:")]
    if options.anonymous:
        return values == ["Basic"]
    wanted = "Basic " + base64.b64encode(
        ("%s:%s" % (options.user, options.password)).encode("utf-8")).decode()
    return values == [wanted]


def make_handler(options, jpegs, gsm):
    state = {"sound_connections": 0}
    state_lock = threading.Lock()

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            lines = read_request(self.rfile)
            if not lines:
                return
            path = lines[0].split(" ")[1] if " " in lines[0] else ""
            if not authorised(options, lines):
                self.wfile.write(b"HTTP/1.0 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                if path == "/mjpg/video.mjpg":
                    self.serve_mjpeg()
                elif path == "/camera-cgi/audio/receive.cgi" and gsm:
                    self.serve_gsm()
                else:
                    self.wfile.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass

        def serve_mjpeg(self):
            with state_lock:
                state["picture_connections"] = state.get("picture_connections", 0) + 1
                try:
                    print("CONNECTION %d" % state["picture_connections"], flush=True)
                except OSError:
                    pass  # nobody reads the output any more
            self.wfile.write(b"HTTP/1.0 200 OK\r\n"
                             b"Content-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n")
            index = 0
            while True:
                if options.break_after and index == options.break_after:
                    self.serve_broken_part(jpegs[0])
                    return
                jpeg = jpegs[index % len(jpegs)]
                motion = options.motion_every and index % options.motion_every == 0
                head = "--myboundary\r\nContent-Type: image/jpeg\r\n"
                if motion:
                    head += "Motion-Event: 1\r\n"
                head += "Content-Length: %d\r\n\r\n" % len(jpeg)
                self.wfile.write(head.encode() + jpeg + b"\r\n")
                self.wfile.flush()
                index += 1
                time.sleep(PART_INTERVAL)

        def serve_broken_part(self, jpeg):
            if options.break_mode == "huge":
                self.wfile.write(b"--myboundary\r\nContent-Type: image/jpeg\r\n"
                                 b"Content-Length: 1000000000000\r\n\r\n")
                while True:
                    self.wfile.write(jpeg)
                    self.wfile.flush()
                    time.sleep(PART_INTERVAL)
            head = "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg)
            for byte in head.encode() + jpeg:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(0.1)

        def serve_gsm(self):
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: audio/gsm\r\nServer: camera\r\n")
            with state_lock:
                state["sound_connections"] += 1
                first = state["sound_connections"] == 1
            index = 0
            while True:
                if first and options.gsm_stall_after and index >= options.gsm_stall_after:
                    self.rfile.read(1)  # silent until the client gives up
                    return
                frame = gsm[(index * GSM_FRAME) % len(gsm):][:GSM_FRAME]
                self.wfile.write(frame)
                self.wfile.flush()
                index += 1
                time.sleep(0.02)

    return Handler


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jpeg-dir", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--motion-every", type=int, default=0)
    parser.add_argument("--gsm-file")
    parser.add_argument("--gsm-stall-after", type=int, default=0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--break-after", type=int, default=0)
    parser.add_argument("--break", dest="break_mode", choices=("huge", "drip"), default="huge")
    options = parser.parse_args()
    names = sorted(n for n in os.listdir(options.jpeg_dir) if n.endswith(".jpg"))
    jpegs = [open(os.path.join(options.jpeg_dir, n), "rb").read() for n in names]
    gsm = b""
    if options.gsm_file:
        gsm = open(options.gsm_file, "rb").read()
        gsm = gsm[:len(gsm) - len(gsm) % GSM_FRAME]
    server = Server(("127.0.0.1", options.port), make_handler(options, jpegs, gsm))
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
