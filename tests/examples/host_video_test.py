#!/usr/bin/env python3
"""lumivox-host --record-video OUT.mp4 [--frames N] [--stereo pc|phone] [--video-height H]

A video of N frames of the view is an H.264 stream of exactly N frames at 30 frames a second
and the asked size (16:9 mono, square stereo), read back with ffprobe, also with a project
opened (whose run draws more frames after the asked ones); a narration recorded in
a converted project is exported to its end through the same option. Bad values are refused,
and so is a video when the encoding libraries (opened on first use) cannot be loaded.

usage: host_video_test.py HOST WORKDIR   (run under an X server)
"""

import ctypes.util
import os
import subprocess
import sys

from hostfixtures import SCRIPT_WINDOW, fail, limit, run, synthetic_project


def probe(path, stream, entries):
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                             "stream=" + entries, "-of", "csv=p=0", path], capture_output=True, text=True)
    return result.stdout.strip()


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)

    cases = [
        (["--video-height", "72"], "h264,128,72,yuv420p,30/1,8"),
        (["--video-height", "64", "--stereo", "phone"], "h264,64,64,yuv420p,30/1,8"),
        # The run's settings were not kept: mono again at the default height's 16:9 shape.
        (["--video-height", "36"], "h264,64,36,yuv420p,30/1,8"),
    ]
    for number, (options, expected) in enumerate(cases):
        out = os.path.join(work, "view%d.mp4" % number)
        result = run(host, "--no-hud", "--frames", "8", "--record-video", out, *options)
        got = probe(out, "v", "codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames")
        if result.returncode != 0 or "8 frames written" not in result.stdout or got != expected:
            fail("the video %s reads %r, not %r" % (options, got, expected), result)

    # With a project opened the run draws more frames after the asked ones (streaming the
    # volume, settling the picture): the video still holds the asked frames only.
    out = os.path.join(work, "opened.mp4")
    result = run(host, "--open", project, "--out", os.path.join(work, "opened"), "--no-hud", "--window", "128x96",
                 "--frames", "10", "--record-video", out, "--video-height", "36")
    got = probe(out, "v", "nb_read_frames")
    if result.returncode != 0 or "10 frames written" not in result.stdout or got != "10":
        fail("the video of an opened project holds %r frames, not 10" % got, result)

    # A narration recorded in the project, exported to its end.
    common = ["--open", project, "--out", os.path.join(work, "open"), "--no-hud", "--window", "128x96"]
    result = run(host, *common, "--frames", "2", "--record-narration", "Demo")
    if result.returncode != 0 or "narration saved as" not in result.stdout:
        fail("the narration was not recorded", result)
    out = os.path.join(work, "narration.mp4")
    result = run(host, *common, "--frames", "2", "--narration", "Demo", "--record-video", out, "--video-height", "36")
    frames = probe(out, "v", "width,height,nb_read_frames").split(",")
    if result.returncode != 0 or "narration played" not in result.stdout or frames[:2] != ["64", "36"] or \
            int(frames[2]) < 2:
        fail("the narration's video reads %r" % (frames,), result)
    if probe(out, "a", "codec_name,sample_rate,channels") not in ("", "aac,12000,1"):
        fail("the narration's sound is not AAC at 12000 Hz mono", result)

    for bad in (["--record-video", "x.avi"], ["--record-video", "x.mp4", "--stereo", "left"],
                ["--record-video", "x.mp4", "--video-height", "75"]):
        result = run(host, *bad)
        if result.returncode != 2:
            fail("%r was accepted" % (bad,), result)

    # A damaged library found first in the search path: the video is refused in a line, the
    # run ends with an error and leaves no file.
    broken = os.path.join(work, "broken-libraries")
    os.makedirs(broken, exist_ok=True)
    open(os.path.join(broken, ctypes.util.find_library("avformat")), "wb").close()
    out = os.path.join(work, "unwritten.mp4")
    result = subprocess.run([host, "--no-hud", "--frames", "2", "--window", SCRIPT_WINDOW, "--record-video", out],
                            capture_output=True, text=True, timeout=limit(300),
                            env=dict(os.environ, LD_LIBRARY_PATH=broken))
    if result.returncode == 0 or os.path.exists(out) or "Audio and video cannot be written" not in result.stdout:
        fail("a video was not refused without its libraries", result)
    print("videos: key-frame view, stereo panorama and narration export written and read back")


if __name__ == "__main__":
    main()
