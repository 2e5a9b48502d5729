#!/usr/bin/env python3
"""lumivox-host --vr-script FILE --tool-steps FILE --microphone FILE

The voice recorder and the narrator played from examples/vr through the scripted VR device,
with espeak-ng's speech as the microphone (12000 Hz, padded with quiet):
- voicenotes: two notes, the second within a second of the first stop; the host names both,
  ffprobe's duration matches the frames recorded (one microphone block a frame) and the first
  note's decoded loudness follows the speech's; the snapshot shows the level meter's orange
  and violet bars (blended towards magenta);
- narrator: a narration recorded after the countdown, stopped, saved from the prompt and
  played; the host names the ".lvn" file it saved.

usage: host_collabtools_test.py HOST WORKDIR EXAMPLES   (run under an X server)
"""

import os
import re
import shutil
import subprocess
import sys

import numpy
from PIL import Image

from hostfixtures import SCRIPT_WINDOW, fail, limit

BLOCK = 1354
RATE = 12000


def tool(*command):
    subprocess.run(command, check=True, capture_output=True)


def host_run(host, work, *arguments):
    return subprocess.run([host, *arguments], capture_output=True, text=True, timeout=limit(600), cwd=work)


def samples_of(path):
    """The file's sound as 16-bit mono samples at 12000 Hz, decoded by ffmpeg."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", str(RATE), "-"],
                         capture_output=True, check=True).stdout
    return numpy.frombuffer(raw, dtype="<i2").astype(numpy.float64)


def envelope(samples, window=600):
    count = len(samples) // window
    return numpy.sqrt((samples[:count * window].reshape(count, window) ** 2).mean(axis=1))


def main():
    host, work, examples = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    raw = os.path.join(work, "speech-raw.wav")
    speech = os.path.join(work, "speech.wav")
    tool("espeak-ng", "-v", "en-us", "-w", raw, "a voice note about the cells in the third layer")
    tool("sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", speech, "pad", "0.2", "6")

    # The steps as Windows editors save text, a byte-order mark first ("utf-8-sig"): the same steps.
    steps = os.path.join(work, "voicenotes.steps")
    with open(os.path.join(examples, "voicenotes.steps"), encoding="utf-8") as source:
        with open(steps, "w", encoding="utf-8-sig") as copy:
            copy.write(source.read())
    result = host_run(host, work, "--vr-script", os.path.join(examples, "voicenotes.vrs"), "--tool-steps", steps,
                      "--microphone", speech)
    if result.returncode != 0:
        fail("the voice note run failed", result)
    notes = re.findall(r"voice note written: (\S+\.mp3)", result.stdout)
    if len(notes) != 2 or notes[0] == notes[1] or not all(os.path.isfile(n) for n in notes):
        fail("two distinct notes were expected: %s" % notes, result)
    # Frames 5 to 39 for the first note (35 blocks), 41 and 42 for the second (2 blocks).
    for note, blocks in zip(sorted(notes), (35, 2)):
        duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "csv=p=0", note], capture_output=True, text=True).stdout)
        expected = blocks * BLOCK / RATE
        if not expected <= duration < expected + 0.2:
            fail("%s lasts %.3f s, %d blocks are %.3f s" % (note, duration, blocks, expected), result)
    # The microphone is read from the first frame on: the note holds a later stretch of it.
    a = envelope(samples_of(sorted(notes)[0]))
    b = envelope(samples_of(speech))
    best = max(numpy.corrcoef(a, b[shift:shift + len(a)])[0, 1] for shift in range(0, len(b) - len(a) + 1))
    if best < 0.8:
        fail("the note's loudness does not follow the speech (correlation %.2f)" % best, result)
    picture = numpy.asarray(Image.open(os.path.join(work, "voicenotes-recording.png")).convert("RGB")).astype(int)
    orange = ((picture[..., 0] > 180) & (abs(picture[..., 1] - 128) < 50) & (picture[..., 2] < 80)).sum()
    # The bars run away from the eye and blend into violet: their far parts read as magenta.
    violet = ((picture[..., 0] > 120) & (picture[..., 1] < 90) & (picture[..., 2] > 120)).sum()
    if orange < 5 or violet < 5:
        fail("the snapshot shows no level meter (%d orange, %d violet pixels)" % (orange, violet), result)

    result = host_run(host, work, "--window", SCRIPT_WINDOW, "--vr-script", os.path.join(examples, "narrator.vrs"),
                      "--tool-steps", os.path.join(examples, "narrator.steps"), "--microphone", speech)
    if result.returncode != 0:
        fail("the narrator run failed", result)
    saved = re.findall(r"narration saved: (.+\.lvn)", result.stdout)
    if len(saved) != 1 or not os.path.isfile(saved[0]):
        fail("one saved narration was expected: %s" % saved, result)
    if 'prompt answered "Save"' not in result.stdout or 'right radial up "Play"' not in result.stdout:
        fail("the take was not saved from the prompt and played", result)
    print("ok")


if __name__ == "__main__":
    main()
