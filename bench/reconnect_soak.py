#!/usr/bin/python3
"""Reconnect soak: the real viewer against a JPEG-pull camera that answers every picture
request with a picture too long for the buffer, so every connection fails at its first
picture and the channel reconnects, for as long as the run lasts.

Prints the viewer's resident size at the start and at the end of the storm (and once a
minute), the number of logins the camera saw and the login rate. Memory that grows with
the number of reconnects shows as a rising resident size; the login rate shows the pause
between reconnects (one second; --retry-pause-ms shortens it for more reconnects).

Run it inside a private network namespace with a display, from the repository:
  scripts/isolated xvfb-run -a -s "-screen 0 1280x1024x24" \
      python3 bench/reconnect_soak.py --minutes 15 [--build build]
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def resident_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def control(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
        sock.sendall((line + "\n").encode())
        return sock.makefile().readline().strip()


def start_camera(folder):
    ports_file = os.path.join(folder, "camera.json")
    camera = subprocess.Popen(
        [sys.executable, os.path.join(REPO, "tests", "peers", "camera_sim.py"),
         "--camera", "name=pull,kind=3", "--ports-file", ports_file],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(600):
        if os.path.exists(ports_file):
            with open(ports_file) as f:
                return camera, json.load(f)
        time.sleep(0.1)
    camera.kill()
    raise SystemExit("the camera simulator did not start")


def prepare_viewer(folder, build, camera):
    program = os.path.join(folder, "program")
    os.makedirs(program)
    binaries = os.path.join(build, "bin")
    os.symlink(os.path.join(binaries, "wardenscope"), os.path.join(program, "wardenscope"))
    os.symlink(os.path.join(binaries, "Ovrac_1"), os.path.join(program, "Ovrac_1"))
    for data in ("Image", "ini", "Sound"):
        os.symlink(os.path.join(binaries, data), os.path.join(program, data))
    home = os.path.join(folder, "home")
    settings = os.path.join(home, ".config", "PELMOR Wardenscope")
    os.makedirs(settings)
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700)
    described = camera["cameras"][0]
    with open(os.path.join(settings, "rivud.ini"), "w") as ini:
        ini.write("[cam0]\ncam_name=Soak\ncam_ip=127.0.0.1\ncam_port=%d\ncam_webport=%d\n"
                  "cam_type=3\ncam_login=admin\ncam_passwd=admin\n"
                  % (described["port"], described["web"]))
    with open(os.path.join(folder, "asound.conf"), "w") as sound:
        sound.write("pcm.!default { type null }\n")
    env = dict(os.environ)
    env.update({
        "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_RUNTIME_DIR": runtime,
        "OSTREL_HOME": os.path.join(home, "ostrel"), "QT_QPA_PLATFORM": "xcb",
        "WS_HEADLESS_MESSAGES": os.path.join(folder, "messages.log"),
        "WS_STARTUP_PAUSE_PERCENT": "0", "ALSA_CONFIG_PATH": os.path.join(folder, "asound.conf"),
    })
    return os.path.join(program, "wardenscope"), program, env


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=15)
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--retry-pause-ms", type=int, default=0,
                        help="a shorter pause between connect attempts than the program's "
                        "own second, for more reconnects in the run")
    parser.add_argument("--wrap", default="", help="command to run the viewer under, "
                        "such as \"heaptrack -o /tmp/soak\"")
    args = parser.parse_args()
    if os.environ.get("WS_ISOLATED") != "1" or not os.environ.get("DISPLAY"):
        raise SystemExit("run inside scripts/isolated with a display (see --help)")
    folder = tempfile.mkdtemp(prefix="ws-soak-")
    camera, ports = start_camera(folder)
    viewer = None
    try:
        name = ports["cameras"][0]["name"]
        print(control(ports["control"], "fault %s oversize 0" % name))
        program, cwd, env = prepare_viewer(folder, os.path.abspath(args.build), ports)
        if args.retry_pause_ms > 0:
            env["WS_RETRY_PAUSE_MS"] = str(args.retry_pause_ms)
        viewer = subprocess.Popen(args.wrap.split() + [program], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        time.sleep(10)  # start-up, and the first reconnects
        logins_start = json.loads(control(ports["control"], "stats %s" % name))["logins"]
        start_kb = resident_kb(viewer.pid)
        started = time.monotonic()
        print("start: resident %d kB, %d logins" % (start_kb, logins_start), flush=True)
        end = started + args.minutes * 60
        while time.monotonic() < end and viewer.poll() is None:
            time.sleep(min(60, max(0, end - time.monotonic())))
            stats = json.loads(control(ports["control"], "stats %s" % name))
            print("%5.1f min: resident %d kB, %d logins"
                  % ((time.monotonic() - started) / 60, resident_kb(viewer.pid), stats["logins"]),
                  flush=True)
        elapsed = time.monotonic() - started
        logins_end = json.loads(control(ports["control"], "stats %s" % name))["logins"]
        end_kb = resident_kb(viewer.pid)
        logins = logins_end - logins_start
        print("end: resident %d kB (%+d kB), %d logins in %.0f s (%.2f a second)"
              % (end_kb, end_kb - start_kb, logins, elapsed, logins / max(elapsed, 1)))
        return 0 if viewer.poll() is None else 1
    finally:
        if viewer is not None and viewer.poll() is None:
            viewer.terminate()
            try:
                viewer.wait(20)
            except subprocess.TimeoutExpired:
                viewer.kill()
        camera.terminate()
        camera.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
