#!/usr/bin/env python3
"""Checks what the example host's snapshot shows, read with an independent PNG reader (PIL).

usage: check_snapshot.py sky|greenscreen SNAPSHOT.png
  sky          the sunny sky: blue above the horizon, grey ground below
  greenscreen  the configured green-screen colour (opaque green) everywhere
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

    if kind == "greenscreen":
        wrong = [p for p in band(0.0, 1.0) if p != (0, 255, 0)]
        if wrong:
            sys.exit("%d of the sampled pixels are not green, e.g. %s" % (len(wrong), wrong[:3]))
    else:
        upper = band(0.0, 0.25)
        lower = band(0.75, 1.0)
        blue = sum(1 for r, g, b in upper if b > r + 30 and b > 120)
        grey = sum(1 for r, g, b in lower if abs(r - b) < 40 and 40 < g < 200)
        if blue < 0.9 * len(upper) or grey < 0.9 * len(lower):
            sys.exit("sky %d of %d blue above, ground %d of %d grey below" % (blue, len(upper), grey, len(lower)))
    print("snapshot %s shows the %s" % (path, kind))


if __name__ == "__main__":
    main()
