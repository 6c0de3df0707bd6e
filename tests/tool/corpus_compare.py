"""rasgif decode and encode against Pillow, ImageMagick and giflib on the public corpus.

For every corpus GIF whose first image covers the logical screen (so that what the other
readers show is that image alone):
  - `rasgif decode` gives the same pixels as Pillow and ImageMagick show;
  - `rasgif encode` of that PNG gives a GIF that Pillow and ImageMagick read back to the same
    pixels, and giflib to the same colours.
A GIF that rasgif refuses must be refused cleanly: a non-zero exit, one line on stderr and no
output file. Exit 77 (a skip for CTest) when the corpus or Pillow is absent.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys

SKIP = 77


def first_image(path):
    """The logical screen size and the first image descriptor's (left, top, width, height)."""
    data = open(path, "rb").read()
    if len(data) < 13 or data[:3] != b"GIF":
        return None, None
    screen = struct.unpack("<HH", data[6:10])
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    while at < len(data):
        if data[at] == 0x21:
            at += 2
            while at < len(data) and data[at] != 0:
                at += data[at] + 1
            at += 1
        elif data[at] == 0x2C and at + 9 <= len(data):
            return screen, struct.unpack("<HHHH", data[at + 1:at + 9])
        else:
            return screen, None
    return screen, None


def pillow_rgb(path):
    from PIL import Image
    try:
        with Image.open(path) as image:
            image.load()
            return image.size, image.convert("RGB").tobytes()
    except Exception as error:  # Pillow refuses the file: reported, not compared
        return None, str(error).splitlines()[0] if str(error) else type(error).__name__


def magick_command():
    for name in ("magick", "convert-im6.q16", "convert-im6"):
        found = shutil.which(name)
        if found:
            return [found, "convert"] if name == "magick" else [found]
    return None


def magick_rgb(command, path, size):
    if command is None:
        return None
    # ImageMagick takes a gray GIF for linear gray and converts it to sRGB on output;
    # labelling it sRGB gives the colour table's values as they stand.
    run = subprocess.run(command + [path + "[0]", "-set", "colorspace", "sRGB", "-depth", "8",
                                    "rgb:-"], capture_output=True)
    if run.returncode != 0 or len(run.stdout) != size[0] * size[1] * 3:
        return None
    return run.stdout


def giflib_rgb(gif_rgb, path, work):
    out = os.path.join(work, "giflib.rgb")
    run = subprocess.run([gif_rgb, path, out], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    width, height = (int(v) for v in run.stdout.split())
    return (width, height), open(out, "rb").read()


def first_difference(a, b, width):
    for i in range(0, min(len(a), len(b)), 3):
        if a[i:i + 3] != b[i:i + 3]:
            p = i // 3
            return "first difference at x %d, y %d: %s against %s" % (
                p % width, p // width, tuple(a[i:i + 3]), tuple(b[i:i + 3]))
    return "lengths %d and %d" % (len(a), len(b))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--gif-rgb", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    if not os.path.isdir(args.corpus):
        print("corpus folder %s is absent: skipped" % args.corpus)
        return SKIP
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("Pillow is not installed (python3-pil): skipped")
        return SKIP
    magick = magick_command()
    if magick is None:
        print("ImageMagick is not installed: comparing with Pillow and giflib only")
    os.makedirs(args.work, exist_ok=True)

    gifs = []
    for folder, _, names in os.walk(args.corpus):
        gifs += [os.path.join(folder, n) for n in names if n.endswith(".gif")]
    failures, compared = [], 0
    for path in sorted(gifs):
        name = os.path.relpath(path, args.corpus)
        screen, image = first_image(path)
        if image is None or image != (0, 0) + screen:
            print("%-50s first image does not cover the screen: not compared" % name)
            continue
        png = os.path.join(args.work, "decoded.png")
        back = os.path.join(args.work, "encoded.gif")
        for stale in (png, back):
            if os.path.exists(stale):
                os.remove(stale)

        decode = subprocess.run([args.tool, "decode", path, png], capture_output=True, text=True)
        pillow_size, pillow = pillow_rgb(path)
        if decode.returncode != 0:
            lines = decode.stderr.splitlines()
            if len(lines) != 1 or os.path.exists(png):
                failures.append("%s: refusal is not one line without output: %r" % (name, lines))
            state = "Pillow reads it" if pillow_size else "Pillow refuses it too (%s)" % pillow
            print("%-50s refused: %s; %s" % (name, lines[0] if lines else "", state))
            continue
        if pillow_size is None:
            print("%-50s decoded, but Pillow refuses it (%s): not compared" % (name, pillow))
            continue

        ours_size, ours = pillow_rgb(png)
        width = ours_size[0]
        checks = [("Pillow", pillow_size, pillow),
                  ("ImageMagick", pillow_size, magick_rgb(magick, path, pillow_size))]
        encode = subprocess.run([args.tool, "encode", png, back], capture_output=True, text=True)
        if encode.returncode != 0:
            failures.append("%s: encode of the decoded PNG failed: %s" % (name, encode.stderr))
            continue
        back_pillow = pillow_rgb(back)
        checks += [("Pillow reading the encoded GIF", back_pillow[0], back_pillow[1]),
                   ("ImageMagick reading the encoded GIF", ours_size,
                    magick_rgb(magick, back, ours_size))]
        giflib = giflib_rgb(args.gif_rgb, back, args.work)
        checks.append(("giflib reading the encoded GIF",) + (giflib if giflib else (None, None)))

        for who, size, pixels in checks:
            if who.startswith("ImageMagick") and magick is None:
                continue
            if size is None or pixels is None:
                failures.append("%s: %s cannot read it" % (name, who))
            elif size != ours_size or pixels != ours:
                failures.append("%s: %s differs: %s" % (
                    name, who, first_difference(ours, pixels, width)))
        compared += 1
        print("%-50s %d x %d: same pixels as Pillow%s; encoded back, the same for all" % (
            name, ours_size[0], ours_size[1], " and ImageMagick" if magick else ""))

    for failure in failures:
        print("FAIL " + failure)
    print("%d files compared, %d failures" % (compared, len(failures)))
    if compared == 0:
        print("FAIL no corpus file was compared")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
