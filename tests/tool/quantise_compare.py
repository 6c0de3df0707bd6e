"""rasgif encode's colour reduction against Pillow's libimagequant quantiser.

True-colour pictures (plasma fractals and a scaled rose from ImageMagick, a
picture drawn here with Pillow, and the corpus's harvesters and hibiscus
photographs scaled smoothly to true colour) go through `rasgif encode` with
and without dithering, and through Pillow's
Image.quantize(method=LIBIMAGEQUANT) with the same dithering. The GIF that
rasgif writes must come out at least as close to the original (PSNR over red,
green and blue) as Pillow's result.

The original is the picture as its file holds it. ImageMagick writes its
plasma fractals with 16-bit samples, which Pillow reads by keeping their high
bytes while rasgif rounds them to the nearest 8-bit value; those pictures are
measured against their 16-bit samples (read through ImageMagick), and also
against Pillow's reading of them, and rasgif must be at least as close by
both. Exit 77 (a skip for CTest) without Pillow or its libimagequant support.
"""

import argparse
import array
import math
import os
import shutil
import subprocess
import sys

SKIP = 77


def psnr(original, result):
    """Peak signal-to-noise ratio of an RGB picture against its original, in
    dB. The original is a sequence of samples on the 8-bit scale (floats for
    16-bit samples), result an RGB picture of the same size."""
    pb = result.tobytes()
    total = sum((x - y) * (x - y) for x, y in zip(original, pb))
    if total == 0:
        return float("inf")
    return 10 * math.log10(255 * 255 * len(pb) / total)


def sixteen_bit(path):
    """The samples of a PNG with 16-bit samples on the 8-bit scale, through
    ImageMagick; None for 8-bit PNGs."""
    with open(path, "rb") as f:
        header = f.read(25)
    if len(header) < 25 or header[24] != 16:
        return None
    raw = subprocess.run(["convert", path, "-depth", "16", "-endian", "MSB", "rgb:-"],
                         capture_output=True, check=True).stdout
    samples = array.array("H")
    samples.frombytes(raw)
    if sys.byteorder == "little":
        samples.byteswap()
    return [v / 257.0 for v in samples]


def drawn_picture(path):
    """A photo-like picture made here: smooth colour fields with fine detail."""
    from PIL import Image
    width, height = 320, 240
    image = Image.new("RGB", (width, height))
    pixels = []
    seed = 12345
    for y in range(height):
        for x in range(width):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed >> 16) % 17 - 8
            r = int(128 + 100 * math.sin(x / 23.0) * math.cos(y / 31.0)) + noise
            g = int(128 + 90 * math.sin((x + y) / 41.0)) - noise
            b = int(128 + 110 * math.cos(math.hypot(x - 160, y - 120) / 19.0)) + noise // 2
            pixels.append(tuple(max(0, min(255, v)) for v in (r, g, b)))
    image.putdata(pixels)
    image.save(path)


def pictures(work, corpus):
    made = []
    harvesters = os.path.join(corpus, "wuffs", "harvesters.gif")
    if os.path.exists(harvesters):
        # A 256-colour photograph scaled smoothly: true colour again.
        from PIL import Image
        with Image.open(harvesters) as gif:
            photo = gif.convert("RGB")
        path = os.path.join(work, "harvesters.png")
        photo.resize((photo.width * 3 // 2, photo.height * 3 // 2), Image.BICUBIC).save(path)
        made.append(path)
    hibiscus = os.path.join(corpus, "wuffs", "hibiscus.regular.gif")
    if os.path.exists(hibiscus):
        from PIL import Image
        with Image.open(hibiscus) as gif:
            photo = gif.convert("RGB")
        path = os.path.join(work, "hibiscus.png")
        photo.resize((photo.width * 2, photo.height * 2), Image.BICUBIC).save(path)
        made.append(path)
    drawn = os.path.join(work, "drawn.png")
    drawn_picture(drawn)
    made.append(drawn)
    convert = shutil.which("convert")
    if convert:
        for name, args in (("plasma.png", ["-seed", "7", "-size", "384x256", "plasma:fractal"]),
                           ("plasma800.png", ["-seed", "3", "-size", "800x600", "plasma:fractal"]),
                           ("rose.png", ["rose:", "-resize", "400%"])):
            path = os.path.join(work, name)
            if subprocess.run([convert] + args + [path], capture_output=True).returncode == 0:
                made.append(path)
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--corpus", default="")
    args = parser.parse_args()
    try:
        from PIL import Image, features
    except ImportError:
        print("Pillow is not installed (python3-pil): skipped")
        return SKIP
    if not features.check_feature("libimagequant"):
        print("this Pillow has no libimagequant support: skipped")
        return SKIP
    os.makedirs(args.work, exist_ok=True)

    failures = []
    for path in pictures(args.work, args.corpus):
        original = Image.open(path).convert("RGB")
        references = [("", original.tobytes())]
        exact = sixteen_bit(path)
        if exact is not None:
            references = [("16-bit", exact), ("as Pillow reads it", references[0][1])]
        for dither in (True, False):
            gif = os.path.join(args.work, "ours.gif")
            command = [args.tool, "encode", path, gif] + ([] if dither else ["--no-dither"])
            run = subprocess.run(command, capture_output=True, text=True)
            if run.returncode != 0:
                failures.append("%s: rasgif encode failed: %s" % (path, run.stderr.strip()))
                continue
            with Image.open(gif) as ours:
                ours = ours.convert("RGB")
            pillow = original.quantize(
                256, method=Image.Quantize.LIBIMAGEQUANT,
                dither=Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE).convert("RGB")
            for against, reference in references:
                ours_psnr, pillow_psnr = psnr(reference, ours), psnr(reference, pillow)
                verdict = "ok" if ours_psnr >= pillow_psnr else "FAIL"
                print("%-14s %-10s rasgif %7.4f dB, Pillow %7.4f dB  %s %s" % (
                    os.path.basename(path), "dither" if dither else "no dither", ours_psnr,
                    pillow_psnr, verdict, against))
                if verdict != "ok":
                    failures.append("%s%s: %.4f dB against Pillow's %.4f dB" % (
                        path, " (%s)" % against if against else "", ours_psnr, pillow_psnr))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
