#!/usr/bin/python3
"""A camera behind the relay service, simulated on the kernel's TCP.

Listens for the command connection on port 65432. When it comes, the device opens the data
connection back to the viewer's port 65433 at the address the command connection came from.
Requests come as XML texts on the command connection ("0" and the text without its last
character): 1080 (media), 1100 (a camera path, answered with the camera's HTTP answer,
fetched from the HTTP server that this script runs for "/snapshot.jpg") and 1200 (a LAN
search datagram of 10 bytes follows on the data connection). Every answer goes on the data
connection: 4-byte little-endian length, 8 further bytes, the body.

Device information (type 4): 76 bytes, the device's MAC first. Address information
(type 2, for that MAC): 397 or 429 bytes with the device's password, zero-terminated, at
333 or 365. Events go to the log as lines: "media N", "url PATH", "search TYPE".
"""
import argparse
import http.client
import http.server
import os
import re
import socket
import struct
import sys
import threading

MAC = bytes([0x00, 0x11, 0x22, 0x33, 0x44, 0x55])
REQUEST = re.compile(
    rb'0<param><code value="(\d+)" />(?:<url value="([^"]*)" />|<media value="(\d+)" />)?</param>?')


def made_jpeg():
    """One 160x120 test picture made by ffmpeg."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "p.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=1", "-frames:v", "1", "-pix_fmt", "yuvj420p",
                        path], check=True)
        return open(path, "rb").read()


class Device:
    def __init__(self, a):
        self.a = a
        self.jpeg = open(a.jpeg, "rb").read() if a.jpeg else made_jpeg()
        self.lock = threading.Lock()

    def log(self, line):
        with self.lock, open(self.a.log, "a") as f:
            f.write(line + "\n")

    def camera_answer(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=10)
        conn.request("GET", path)
        r = conn.getresponse()
        body = r.read()
        head = "HTTP/1.0 %d %s\r\n" % (r.status, r.reason)
        for k, v in r.getheaders():
            head += "%s: %s\r\n" % (k, v)
        conn.close()
        return head.encode() + b"\r\n" + body

    def device_info(self, request):
        kind = request[7]
        if kind == 4:
            self.log("search 4")
            body = bytearray(self.a.first_size)
            body[0:min(6, len(body))] = MAC[:len(body)]
            return bytes(body)
        self.log("search %d" % kind)
        if request[0:6] != MAC:
            return bytes(10)
        size = self.a.address_size
        at = 333 if size == 397 else 365
        body = bytearray(size)
        pw = self.a.password.encode()[:size - at - 1]
        body[at:at + len(pw)] = pw
        return bytes(body)

    def serve(self, command, peer):
        data = socket.create_connection((peer[0], 65433), timeout=30)
        buffered = b""
        try:
            while True:
                chunk = command.recv(65536)
                if not chunk:
                    return
                buffered += chunk
                while True:
                    m = REQUEST.search(buffered)
                    if not m:
                        break
                    buffered = buffered[m.end():]
                    code = int(m.group(1))
                    if code == 1080:
                        self.log("media %s" % m.group(3).decode())
                        continue
                    if code == 1100:
                        path = m.group(2).decode()
                        self.log("url " + path)
                        body = self.camera_answer(path)
                    elif code == 1200:
                        request = b""
                        while len(request) < 10:
                            more = data.recv(10 - len(request))
                            if not more:
                                return
                            request += more
                        body = self.device_info(request)
                    else:
                        continue
                    data.sendall(struct.pack("<I", len(body)) + bytes(8) + body)
        except OSError:
            return
        finally:
            data.close()
            command.close()


def http_server(device):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/snapshot.jpg":
                body, kind = device.jpeg, "image/jpeg"
            else:
                body, kind = b"OK\r\n", "text/plain"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    device.http_port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--listen", default="0.0.0.0")
    p.add_argument("--jpeg", default="")
    p.add_argument("--password", default="")
    p.add_argument("--first-size", type=int, default=76)
    p.add_argument("--address-size", type=int, default=397)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True)
    a = p.parse_args()

    device = Device(a)
    http_server(device)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((a.listen, 65432))
    listener.listen(4)
    with open(a.ready + ".tmp", "w") as f:
        f.write("ready\n")
    os.rename(a.ready + ".tmp", a.ready)
    while True:
        command, peer = listener.accept()
        threading.Thread(target=device.serve, args=(command, peer), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
