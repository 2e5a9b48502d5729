#!/usr/bin/env python3
"""Checks what the example host's snapshot shows, read with an independent PNG reader (PIL).

usage: check_snapshot.py sky|greenscreen|hud SNAPSHOT.png
  sky          the sunny sky: blue above the horizon, grey ground below
  greenscreen  the configured green-screen colour (opaque green) everywhere but in the bottom
               right corner, where the start screen's control strip shows
  hud          the sunny sky around the head-up display: a message quad with text across the
               middle and, below it, the progress bar filled from the left to one half
"""
import sys

from PIL import Image


def main():
    kind, path = sys.argv[1], sys.argv[2]
    image = Image.open(path).convert("RGB")
    width, height = image.size
    pixels = image.load()

    def band(top, bottom):
        return [pixels[x, y] for y in range(int(top * height), int(bottom * height), 7) for x in range(0, width, 7)]

    def check_sky():
        upper = band(0.0, 0.25)
        lower = band(0.75, 1.0)
        blue = sum(1 for r, g, b in upper if b > r + 30 and b > 120)
        grey = sum(1 for r, g, b in lower if abs(r - b) < 40 and 40 < g < 200)
        if blue < 0.9 * len(upper) or grey < 0.9 * len(lower):
            sys.exit("sky %d of %d blue above, ground %d of %d grey below" % (blue, len(upper), grey, len(lower)))

    if kind == "hud":
        check_sky()
        # The bar: a row below the middle holds the bright blue fill on the left and the dark
        # unfilled part on the right, about as long as each other.
        row = [pixels[x, int(0.625 * height)] for x in range(width)]
        fill = [x for x, (r, g, b) in enumerate(row) if b > 200 and g > 120 and r < 120]
        rest = [x for x, (r, g, b) in enumerate(row) if max(r, g, b) < 90]
        if len(fill) < 0.1 * width or len(rest) < 0.1 * width or max(fill) > min(rest):
            sys.exit("no half-filled progress bar: %d fill and %d dark pixels" % (len(fill), len(rest)))
        share = len(fill) / float(len(fill) + len(rest))
        if abs(share - 0.5) > 0.05:
            sys.exit("the progress bar is %.0f %% filled, not 50 %%" % (100 * share))
        # The message: across the middle rows, text (pixels brighter than any of the sky beside
        # the quad on the same rows).
        rows = range(int(0.47 * height), int(0.52 * height))
        beside = max(max(pixels[x, y]) for y in rows for x in list(range(0, int(0.2 * width))) +
                     list(range(int(0.8 * width), width)))
        text = sum(1 for y in rows for x in range(int(0.25 * width), int(0.75 * width)) if min(pixels[x, y]) > beside + 8)
        if text < 200:
            sys.exit("no message text: %d pixels brighter than the sky beside (%d)" % (text, beside))
    elif kind == "greenscreen":
        def in_strip(x, y):
            return x >= 0.55 * width and y >= 0.8 * height

        samples = [(x, y) for y in range(0, height, 7) for x in range(0, width, 7)]
        wrong = [pixels[x, y] for x, y in samples if not in_strip(x, y) and pixels[x, y] != (0, 255, 0)]
        if wrong:
            sys.exit("%d of the sampled pixels are not green, e.g. %s" % (len(wrong), wrong[:3]))
        strip = [pixels[x, y] for x, y in samples if in_strip(x, y) and pixels[x, y] != (0, 255, 0)]
        if len(strip) < 20:
            sys.exit("no start screen strip in the bottom right corner (%d pixels)" % len(strip))
    else:
        check_sky()
    print("snapshot %s shows the %s" % (path, kind))


if __name__ == "__main__":
    main()
