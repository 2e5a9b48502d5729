#!/usr/bin/env python3
"""lumivox-host --audio-devices --microphone FILE --record-mp3 | --voice FILE

A small synthetic volume is converted by the host's own job (its one channel is "white").
sox writes three seconds of 440 Hz as the microphone: the devices are listed and the take the
host records is an MP3 of 12000 Hz mono that ffprobe reads. espeak-ng speaks "white" over a
faint noise floor: the host hears it while push-to-talk is held and the volume's colour
command runs with it. Silence, and a word outside the grammar, yield no phrase. "violet", in
espeak-ng's default voice with nothing but digital silence around it, is heard as itself, and
runs its command, both beside those runs and with every core of the machine busy; so is that
voice's slow "room" (-s 140) in a clip without padding.

usage: host_voice_test.py HOST WORKDIR   (run under an X server)
"""

import os
import re
import signal
import subprocess
import sys

from hostfixtures import SCRIPT_WINDOW, fail, run, run_together, synthetic_project


def tool(*command):
    subprocess.run(command, check=True, capture_output=True)


def spoken(work, name, text):
    """A 16 kHz WAV: a second of quiet, the text spoken by espeak-ng, a second of quiet, over
    faint noise."""
    noise = os.path.join(work, name + "-noise.wav")
    tool("sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", noise, "synth", "3", "whitenoise", "vol", "0.002")
    if not text:
        return noise
    raw = os.path.join(work, name + "-raw.wav")
    voice = os.path.join(work, name + "-voice.wav")
    out = os.path.join(work, name + ".wav")
    tool("espeak-ng", "-v", "en-us", "-w", raw, text)
    tool("sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", voice, "pad", "1.0", "1.0")
    tool("sox", "-R", "-m", voice, noise, out)
    return out


def plain(work, name, text, *options, pad="1.0"):
    """A 16 kHz WAV as a user makes one: espeak-ng's default voice (with its options),
    resampled by sox, with that much digital silence either side (a second) and no noise
    under it."""
    raw = os.path.join(work, name + "-raw.wav")
    out = os.path.join(work, name + ".wav")
    tool("espeak-ng", *options, "-w", raw, text)
    tool("sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", out, "pad", pad, pad)
    return out


def with_every_core_busy(run):
    """Runs run() while a busy loop spins on every core (each ends by itself within two
    minutes, and is stopped when run() returns)."""
    # Each loop is a group of its own, so that stopping it stops the shell that timeout
    # started too: killing timeout alone leaves its shell spinning with no bound.
    loops = [subprocess.Popen(["timeout", "120", "sh", "-c", "while :; do :; done"], start_new_session=True)
             for _ in range(os.cpu_count() or 1)]
    try:
        return run()
    finally:
        for loop in loops:
            os.killpg(loop.pid, signal.SIGKILL)
            loop.wait()


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    common = ["--open", project, "--window", SCRIPT_WINDOW, "--frames", "3", "--no-hud"]

    # The runs wait on their microphones, paced in real time: they run together.
    microphone = os.path.join(work, "tone.wav")
    tool("sox", "-n", "-r", "12000", "-c", "1", "-b", "16", microphone, "synth", "3", "sine", "440", "vol", "0.5")
    unheard = ("silence", ""), ("banana", "banana"), ("computer", "computer")
    violet = [*common, "--voice", plain(work, "violet", "violet")]
    slowRoom = [*common, "--voice", plain(work, "room", "room", "-s", "140", pad="0")]
    recording, white, violetBeside, room, *others = run_together(
        host, [*common, "--audio-devices", "--microphone", microphone, "--record-mp3"],
        [*common, "--voice", spoken(work, "white", "white")], violet, slowRoom,
        *([*common, "--voice", spoken(work, name, text)] for name, text in unheard))
    violetBusy = with_every_core_busy(lambda: run(host, *violet))

    result = recording
    if result.returncode != 0:
        fail("the recording run failed", result)
    if not re.search(r"microphone devices \(1\):\n  WAV file [^\n]*tone\.wav \[open\] \[default\]", result.stdout) or \
            "output devices" not in result.stdout:
        fail("the devices were not listed", result)
    take = re.search(r"recorded (\S+\.mp3)\n", result.stdout)
    if take is None:
        fail("no take was reported", result)
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                            "-of", "default=nw=1", take.group(1)], capture_output=True, text=True).stdout
    if "codec_name=mp3" not in probe or "sample_rate=12000" not in probe or "channels=1" not in probe:
        fail("the take is no 12000 Hz mono MP3: " + probe, result)

    result = white
    if result.returncode != 0:
        fail("the voice run failed", result)
    if 'heard "white"' not in result.stdout or 'voice command 2 ran with "white"' not in result.stdout:
        fail("the spoken colour was not heard or ran no command", result)

    # What the recogniser makes of a word does not depend on the machine's load: "violet"
    # (which the recogniser could take for "white") runs its own command, and only that.
    for result in violetBeside, violetBusy:
        commands = re.findall(r'voice command \d+ ran with "([^"]*)"', result.stdout)
        if result.returncode != 0 or commands != ["violet"]:
            fail("violet ran %s, not its own command once" % commands, result)

    # The default voice's slow "room" in a clip without padding: heard, and only it.
    if room.returncode != 0 or 'heard "room"' not in room.stdout or \
            re.findall(r'heard "([^"]*)"', room.stdout) != ["room"]:
        fail("the slow room was not heard as itself", room)

    # Silence, and words outside the grammar: nothing is heard, not the nearest phrase.
    for (name, _), result in zip(unheard, others):
        if result.returncode != 0 or 'heard "' in result.stdout or \
                "no phrase of the loaded grammars was heard" not in result.stdout:
            fail(name + " was heard as a phrase", result)
    print("host voice test passed")


if __name__ == "__main__":
    main()
