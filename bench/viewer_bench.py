#!/usr/bin/python3
"""The whole viewer with sixteen cameras in the sixteen-tile layout, beside sixteen ffmpeg
decoders of the same streams, measured over the same seconds.

  scripts/isolated bench/viewer_bench.py [--build DIR] [--kind h264|mjpeg] [--seconds N]

h264:  sixteen RTSP cameras (H.264 1280x720, 25 pictures a second, A-law sound) from
       GStreamer's RTSP server, each behind the camera simulator's configuration interface;
       the reference is sixteen `ffmpeg -threads 1 -rtsp_transport tcp -i rtsp://... -an
       -f null -` reading the same server.
mjpeg: eight HTTP MJPEG cameras (ffmpeg multipart servers, 640x480 at 25 a second) and
       eight JPEG-pull cameras of the camera simulator (640x480), the most HTTP MJPEG
       sessions the viewer holds; the reference is eight ffmpeg decoders reading eight more
       multipart servers of the same stream and eight decoding the pull cameras' pictures
       at 25 a second.

The viewer (build/bin/wardenscope with its Ovrac_1) runs under a private X server of
1280x1024. Reported: pictures drawn and painted per second in each tile, the viewer's CPU
and resident memory, the decoders' CPU and pictures, and the ratios. Run it inside
scripts/isolated: every server listens on this namespace's loopback only.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "tests", "peers")
PYTHON = "/usr/bin/python3"
FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
CHANNELS = 16
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

RTSP_PORT = 8554
WEB_PORT_BASE = 8100
COMMAND_PORT_BASE = 4400
MJPEG_PORT_BASE = 8200
REFERENCE_MJPEG_PORT_BASE = 8300


class Processes:
    """The processes this run started; ended by their ids when the run ends."""

    def __init__(self):
        self.started = []

    def start(self, args, log=None, **kwargs):
        out = open(log, "ab") if log else subprocess.DEVNULL
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, **kwargs)
        self.started.append(process)
        return process

    def end(self, process, grace=3.0):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def end_all(self):
        for process in reversed(self.started):
            self.end(process)


def run(args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def wait_for(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise RuntimeError("timed out waiting for " + what)


def read_file(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


# ---------------------------------------------------------------- measuring processes

def cpu_seconds(pid):
    """User + system seconds of a process and all its threads."""
    fields = read_file("/proc/%d/stat" % pid).rsplit(")", 1)[-1].split()
    if len(fields) < 13:
        return None
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def resident_kib(pid, key="VmRSS"):
    for line in read_file("/proc/%d/status" % pid).splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return None


def viewer_state(path):
    """The viewer's state report: first word of each line -> the rest."""
    state = {"tiles": {}}
    for line in read_file(path).splitlines():
        words = line.split(" ")
        if words[0] == "tile" and len(words) >= 8:
            state["tiles"][int(words[1])] = {"visible": words[2] == "1", "status": int(words[7])}
        elif words[0]:
            state[words[0]] = words[1:]
    return state


def numbers(state, key):
    try:
        return [int(x) for x in state.get(key, [])]
    except ValueError:
        return []


def progress_frames(path):
    """The last frame count that an ffmpeg -progress file reports."""
    frames = 0
    for line in read_file(path).splitlines():
        if line.startswith("frame="):
            try:
                frames = int(line[6:])
            except ValueError:
                pass
    return frames


# ---------------------------------------------------------------- set-up

def make_media(work, kind, seconds):
    if kind == "h264":
        path = os.path.join(work, "camera-720p.mp4")
        run([FFMPEG, "-nostdin", "-y", "-v", "error", "-f", "lavfi",
             "-i", "testsrc2=size=1280x720:rate=25", "-t", str(seconds),
             "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "0",
             "-pix_fmt", "yuv420p", "-b:v", "3M", "-movflags", "+faststart", path])
        return path
    # The pictures the camera simulator sends its JPEG-pull clients, made the same way.
    path = os.path.join(work, "camera-vga.mjpeg")
    run([FFMPEG, "-nostdin", "-y", "-v", "error", "-f", "lavfi",
         "-i", "testsrc=size=640x480:rate=10", "-frames:v", "50", "-q:v", "5",
         "-pix_fmt", "yuvj420p", "-f", "mjpeg", path])
    return path


def mjpeg_server(processes, media, port, log):
    """A multipart MJPEG stream of the media at 25 a second, for one client."""
    return processes.start(
        [FFMPEG, "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-framerate", "25",
         "-f", "mjpeg", "-i", media, "-c:v", "copy", "-f", "mpjpeg", "-listen", "1",
         "http://127.0.0.1:%d/mjpg/video.mjpg" % port], log)


def cameras(kind):
    """Camera simulator options and settings-file entries for the sixteen channels."""
    out = []
    for channel in range(CHANNELS):
        web = WEB_PORT_BASE + channel
        port = COMMAND_PORT_BASE + channel
        if kind == "h264":
            model, mode, extra = 22, 2, ",rtsp_port=%d" % RTSP_PORT
            size = "width=1280,height=720"
        elif channel < 8:
            model, mode, extra = 34, 0, ",stream_port=%d" % (MJPEG_PORT_BASE + channel)
            size = "width=640,height=480"
        else:
            model, mode, extra = 3, -1, ",fps=25"
            size = "width=640,height=480"
        option = ("name=cam%d,kind=%d,port=%d,web=%d,user=admin,password=admin,%s%s"
                  % (channel, model, port, web, size, extra))
        out.append((option, model, mode, port, web))
    return out


def write_settings(home, entries):
    folder = os.path.join(home, ".config", "PELMOR Wardenscope")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "rivud.ini"), "w") as f:
        f.write("[Global]\nviewer_division=16\n\n")
        for channel, (_, model, mode, port, web) in enumerate(entries):
            f.write("[cam%d]\ncam_name=Camera %d\ncam_ip=127.0.0.1\ncam_port=%d\n"
                    "cam_webport=%d\ncam_type=%d\ncam_login=admin\ncam_passwd=admin\n"
                    "KX7752_DualMode=%d\ncam_mute=1\n\n"
                    % (channel, channel + 1, port, web, model, mode))


def start_x_server(processes, work):
    read_end, write_end = os.pipe()
    server = processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                              "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                             os.path.join(work, "xvfb.log"), pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("the X server did not start")
    return ":" + number


def end_ovrac(runtime, bin_dir):
    """Ends the Ovrac_1 that the viewer started (its PID file in the run's runtime folder)."""
    try:
        pid = int(read_file(os.path.join(runtime, "Ovrac_1.pid")).split()[0])
        exe = os.path.realpath("/proc/%d/exe" % pid)
    except (IndexError, ValueError, OSError):
        return
    if exe == os.path.realpath(os.path.join(bin_dir, "Ovrac_1")):
        os.kill(pid, signal.SIGTERM)


# ---------------------------------------------------------------- the run

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--kind", choices=("h264", "mjpeg"), default="h264")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--warm-up", type=float, default=5.0)
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    args = parser.parse_args()
    if os.environ.get("WS_ISOLATED") != "1":
        print("run it inside scripts/isolated", file=sys.stderr)
        return 2
    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    work = tempfile.mkdtemp(prefix="viewer-bench-")
    processes = Processes()
    viewer = None
    runtime = os.path.join(work, "runtime")
    try:
        print("making the camera stream ...", flush=True)
        media = make_media(work, args.kind, int(args.seconds + args.warm_up + 90))
        entries = cameras(args.kind)
        references = []
        if args.kind == "h264":
            server_log = os.path.join(work, "rtsp.log")
            processes.start([PYTHON, os.path.join(PEERS, "rtsp_server.py"), "--port",
                             str(RTSP_PORT), "--codec", "h264", "--h264-file", media],
                            server_log)
            wait_for(lambda: "PORT" in read_file(server_log), 30, "the RTSP server")
        else:
            for channel in range(8):
                mjpeg_server(processes, media, MJPEG_PORT_BASE + channel,
                             os.path.join(work, "mjpeg-%d.log" % channel))
                mjpeg_server(processes, media, REFERENCE_MJPEG_PORT_BASE + channel,
                             os.path.join(work, "reference-mjpeg-%d.log" % channel))
        ports_file = os.path.join(work, "ports.json")
        simulator = [PYTHON, os.path.join(PEERS, "camera_sim.py"), "--ports-file", ports_file]
        for option, *_ in entries:
            simulator += ["--camera", option]
        processes.start(simulator, os.path.join(work, "camera-sim.log"))
        wait_for(lambda: os.path.getsize(ports_file) > 0 if os.path.exists(ports_file) else 0,
                 120, "the camera simulator")

        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        write_settings(home, entries)
        with open(os.path.join(work, "asound.conf"), "w") as f:
            f.write("pcm.!default { type null }\n")
        display = start_x_server(processes, work)
        state_file = os.path.join(work, "state.txt")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_DOCUMENTS_DIR=os.path.join(home, "Documents"), XDG_RUNTIME_DIR=runtime,
                   OSTREL_HOME=os.path.join(home, "ostrel"), DISPLAY=display,
                   QT_QPA_PLATFORM="xcb", LANG="en_US.UTF-8",
                   WS_HEADLESS_MESSAGES=os.path.join(work, "messages.log"),
                   WS_WINDOW_STATE_FILE=state_file, WS_STARTUP_PAUSE_PERCENT="0",
                   ALSA_CONFIG_PATH=os.path.join(work, "asound.conf"))
        env.pop("XAUTHORITY", None)
        viewer = processes.start([os.path.join(bin_dir, "wardenscope")],
                                 os.path.join(work, "viewer.log"), env=env)

        # The reference decoders, beside the viewer for the same seconds.
        for channel in range(CHANNELS):
            progress = os.path.join(work, "reference-%d.progress" % channel)
            if args.kind == "h264":
                source = ["-rtsp_transport", "tcp",
                          "-i", "rtsp://127.0.0.1:%d/ipcam_h264.sdp" % RTSP_PORT, "-an"]
            elif channel < 8:
                source = ["-f", "mpjpeg", "-i", "http://127.0.0.1:%d/mjpg/video.mjpg"
                          % (REFERENCE_MJPEG_PORT_BASE + channel)]
            else:
                source = ["-re", "-stream_loop", "-1", "-framerate", "25", "-f", "mjpeg",
                          "-i", media]
            references.append(processes.start(
                [FFMPEG, "-nostdin", "-v", "error", "-threads", "1", *source, "-f", "null",
                 "-progress", progress, "-"], os.path.join(work, "reference-%d.log" % channel)))

        def all_playing():
            state = viewer_state(state_file)
            tiles = state["tiles"]
            pictures = numbers(state, "pictures")
            return (len(tiles) == CHANNELS and len(pictures) == CHANNELS
                    and all(t["status"] in (30, 35) for t in tiles.values())
                    and all(p > 0 for p in pictures))

        print("waiting for sixteen tiles with pictures ...", flush=True)
        wait_for(lambda: viewer.poll() is not None or all_playing(), 120, "sixteen pictures")
        if viewer.poll() is not None:
            raise RuntimeError("the viewer ended: " + read_file(os.path.join(work, "viewer.log")))
        time.sleep(args.warm_up)

        def sample():
            state = viewer_state(state_file)
            return {
                "time": time.monotonic(),
                "viewer_cpu": cpu_seconds(viewer.pid),
                "drawn": numbers(state, "pictures"),
                "painted": numbers(state, "painted"),
                "reference_cpu": [cpu_seconds(p.pid) or 0 for p in references],
                "reference_frames": [progress_frames(os.path.join(work, "reference-%d.progress"
                                                                  % i)) for i in range(CHANNELS)],
            }

        first = sample()
        time.sleep(args.seconds)
        last = sample()
        rss = resident_kib(viewer.pid)
        peak = resident_kib(viewer.pid, "VmHWM")
        report(args, first, last, rss, peak, viewer_state(state_file))
        return 0
    finally:
        if viewer is not None:
            processes.end(viewer)
        end_ovrac(runtime, bin_dir)
        processes.end_all()
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def per_second(first, last, seconds):
    return [(b - a) / seconds for a, b in zip(first, last)]


def report(args, first, last, rss, peak, state):
    seconds = last["time"] - first["time"]
    drawn = per_second(first["drawn"], last["drawn"], seconds)
    painted = per_second(first["painted"], last["painted"], seconds)
    viewer_cpu = last["viewer_cpu"] - first["viewer_cpu"]
    reference_cpu = sum(last["reference_cpu"]) - sum(first["reference_cpu"])
    reference_frames = sum(last["reference_frames"]) - sum(first["reference_frames"])
    shown = sum(b - a for a, b in zip(first["drawn"], last["drawn"]))
    live = sum(1 for t in state["tiles"].values() if t["status"] in (30, 35))

    def spread(values):
        if not values:
            return "-"
        return "min %.1f  median %.1f  max %.1f" % (min(values), statistics.median(values),
                                                    max(values))

    result = {
        "kind": args.kind,
        "seconds": round(seconds, 1),
        "drawn_per_tile_per_s": [round(v, 1) for v in drawn],
        "painted_per_tile_per_s": [round(v, 1) for v in painted],
        "viewer_cpu_percent_of_core": round(100 * viewer_cpu / seconds, 1),
        "reference_cpu_percent_of_core": round(100 * reference_cpu / seconds, 1),
        "viewer_rss_mib": round(rss / 1024, 1) if rss else None,
        "viewer_peak_rss_mib": round(peak / 1024, 1) if peak else None,
        "live_channels": live,
    }
    print()
    print("viewer with %d %s cameras in the sixteen-tile layout, %.1f s:"
          % (CHANNELS, args.kind.upper(), seconds))
    print("  pictures drawn per tile per second:   " + spread(drawn))
    print("  pictures painted per tile per second: " + spread(painted))
    print("  viewer CPU: %.1f%% of one core (%.2f ms per picture)"
          % (100 * viewer_cpu / seconds, 1000 * viewer_cpu / max(shown, 1)))
    print("  reference CPU (%d ffmpeg -threads 1 -f null): %.1f%% of one core "
          "(%.2f ms per picture, %.1f pictures a second each)"
          % (CHANNELS, 100 * reference_cpu / seconds, 1000 * reference_cpu / max(reference_frames, 1),
             reference_frames / seconds / CHANNELS))
    if reference_cpu > 0 and reference_frames > 0 and shown > 0:
        print("  ratio: CPU %.2fx, CPU per picture %.2fx"
              % (viewer_cpu / reference_cpu,
                 (viewer_cpu / shown) / (reference_cpu / reference_frames)))
    if rss:
        print("  viewer resident memory: %.1f MiB (peak %.1f MiB), %.1f MiB per live channel "
              "(%d live)" % (rss / 1024, peak / 1024, rss / 1024 / max(live, 1), live))
    print("RESULT " + json.dumps(result))


if __name__ == "__main__":
    sys.exit(main())
