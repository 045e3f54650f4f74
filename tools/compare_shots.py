#!/usr/bin/env python3
"""Compares two folders of screenshots of the same names pixel by pixel (ImageMagick
reads the PNGs): for each pair, the largest channel difference, how many pixels differ
by more than TOLERANCE, and the box around them.

  compare_shots.py BEFORE_DIR AFTER_DIR [TOLERANCE]   (default tolerance 6 of 255)
"""
import subprocess
import sys
from pathlib import Path


def pixels(path):
    out = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    width = int(subprocess.run(["identify", "-format", "%w", str(path)], capture_output=True, text=True,
                               check=True).stdout)
    return out, width


def compare(a, b, tolerance):
    (pa, width), (pb, _) = pixels(a), pixels(b)
    if len(pa) != len(pb):
        return "sizes differ"
    largest, over, box = 0, 0, [None, None, None, None]
    for i in range(0, len(pa), 3):
        d = max(abs(pa[i] - pb[i]), abs(pa[i + 1] - pb[i + 1]), abs(pa[i + 2] - pb[i + 2]))
        largest = max(largest, d)
        if d > tolerance:
            over += 1
            x, y = (i // 3) % width, (i // 3) // width
            box = [x if box[0] is None else min(box[0], x), y if box[1] is None else min(box[1], y),
                   x if box[2] is None else max(box[2], x), y if box[3] is None else max(box[3], y)]
    where = f" in x {box[0]}..{box[2]}, y {box[1]}..{box[3]}" if over else ""
    return f"largest difference {largest}, {over} px over {tolerance}{where}"


def main():
    before, after = Path(sys.argv[1]), Path(sys.argv[2])
    tolerance = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    for shot in sorted(before.glob("*.png")):
        other = after / shot.name
        print(f"{shot.name}: {compare(shot, other, tolerance) if other.exists() else 'missing after'}")


if __name__ == "__main__":
    main()
