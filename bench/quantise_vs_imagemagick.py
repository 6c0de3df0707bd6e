"""Time of `rasgif encode` reducing true-colour pictures to 256 colours, side by
side with ImageMagick's `convert IN.png -dither FloydSteinberg -colors 256 OUT.gif`.

The two commands run in turn, round after round (so that a busy machine slows
both alike), and each picture's line gives the median wall time of each and
their ratio, with the PSNR of both results against the picture. Pictures are
PNG files given on the command line, for instance those that
tests/tool/quantise_compare.py leaves in its work folder.

  python3 bench/quantise_vs_imagemagick.py --tool build/tools/rasgif [--rounds 9] PICTURE.png...
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time


def psnr(original, gif):
    from PIL import Image
    a = Image.open(original).convert("RGB").tobytes()
    with Image.open(gif) as image:
        b = image.convert("RGB").tobytes()
    total = sum((x - y) * (x - y) for x, y in zip(a, b))
    return float("inf") if total == 0 else 10 * math.log10(255 * 255 * len(a) / total)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("pictures", nargs="+")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quantise-bench-")
    ours_gif, theirs_gif = os.path.join(work, "ours.gif"), os.path.join(work, "im.gif")
    print("%-16s %9s %12s %7s %13s %9s" % ("picture", "pixels", "rasgif ms", "IM ms",
                                          "rasgif / IM", "PSNR dB"))
    for picture in args.pictures:
        ours_command = [args.tool, "encode", picture, ours_gif]
        theirs_command = ["convert", picture, "-dither", "FloydSteinberg", "-colors", "256",
                          theirs_gif]
        ours, theirs = [], []
        timed(ours_command)  # warm both up: the files and the libraries in memory
        timed(theirs_command)
        for _ in range(args.rounds):
            ours.append(timed(ours_command))
            theirs.append(timed(theirs_command))
        from PIL import Image
        with Image.open(picture) as image:
            pixels = image.width * image.height
        a, b = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
        print("%-16s %9d %12.0f %7.0f %13.2f %4.2f / %.2f" % (
            os.path.basename(picture), pixels, a, b, a / b, psnr(picture, ours_gif),
            psnr(picture, theirs_gif)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
