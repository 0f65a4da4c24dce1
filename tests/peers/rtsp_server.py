#!/usr/bin/python3
"""RTSP camera on GStreamer's RTSP server: RTP interleaved on TCP, stream controls named
track0 (video) and track1 (A-law sound), bound to 127.0.0.1.

  rtsp_server.py --port N --codec h264|mpeg4 [--mpeg4-file FILE] [--h264-file FILE]

Mounts "/ipcam_h264.sdp" (H.264: live x264enc, or played from an MP4 file) or "/ipcam.sdp"
(MPEG-4 Part 2 from an MP4 file). Every client gets its own pipeline. Prints "PORT <port>"
when it listens and runs until SIGTERM.
"""
import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

AUDIO = ("audiotestsrc is-live=true wave=sine freq=1000 samplesperbuffer=160 "
         "! audio/x-raw,rate=8000,channels=1 ! alawenc "
         "! rtppcmapay name=pay1 pt=8 min-ptime=20000000 max-ptime=20000000")


def video_pipeline(args):
    if args.codec == "h264" and args.h264_file:
        return ("filesrc location=%s ! qtdemux ! h264parse config-interval=-1 "
                "! rtph264pay name=pay0 pt=96 config-interval=1" % args.h264_file)
    if args.codec == "h264":
        return ("videotestsrc is-live=true pattern=ball "
                "! video/x-raw,width=320,height=240,framerate=15/1 "
                "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 "
                "! video/x-h264,profile=baseline "
                "! rtph264pay name=pay0 pt=96 config-interval=1")
    return ("filesrc location=%s ! qtdemux ! mpeg4videoparse config-interval=-1 "
            "! rtpmp4vpay name=pay0 pt=96 config-interval=1" % args.mpeg4_file)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--codec", choices=("h264", "mpeg4"), default="h264")
    parser.add_argument("--mpeg4-file")
    parser.add_argument("--h264-file")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( %s %s )" % (video_pipeline(args), AUDIO))
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    factory.set_shared(False)

    def rename_controls(_factory, media):
        for index in range(media.n_streams()):
            media.get_stream(index).set_control("track%d" % index)

    factory.connect("media-configure", rename_controls)
    mount = "/ipcam_h264.sdp" if args.codec == "h264" else "/ipcam.sdp"
    server.get_mount_points().add_factory(mount, factory)
    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("PORT %d" % server.get_bound_port(), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
