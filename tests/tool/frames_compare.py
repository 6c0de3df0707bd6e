"""rasgif decode --all against the frames Pillow and ImageMagick composite.

For the corpus animations and for animations built here byte by byte (every
disposal, transparency, sub-rectangles, images reaching past the screen,
local tables, an interlaced later image), every image's screen as
`rasgif decode --all` writes it must equal what Pillow (seek and convert to
RGBA) and ImageMagick (-coalesce) show, on the pixels where they draw as
browsers do. Transparent pixels are compared by their alpha alone.

Both readers depart from browsers in two known ways, and only those are
allowed:
  - where no image has drawn yet, and in the rectangle a disposal 2 clears,
    they may paint an opaque colour of the global table (ImageMagick the
    background entry, Pillow entry 0 or the transparent entry of the image
    disposed of); browsers leave those pixels transparent. A pixel rasgif shows transparent
    where a reader shows one of those two colours is counted, not failed.
  - for an image that reaches past the logical screen they grow the canvas;
    browsers clip. Pillow's frames are then compared on the screen's part,
    and ImageMagick's, whose frames then differ in number, are not compared.

Three pictures encoded by `rasgif encode` into an animation must come back
from Pillow as three frames with their durations and the loop count.

Exit 77 (a skip for CTest) without Pillow or ImageMagick.
"""

import argparse
import glob
import os
import resource
import shutil
import struct
import subprocess
import sys

SKIP = 77


# ---------------------------------------------------------------------------
# GIFs built here: literal LZW codes (a clear before the codes would widen),
# so any decoder reads them.

def lzw_literal(indices, min_code):
    clear, end = 1 << min_code, (1 << min_code) + 1
    width, bits, nbits, out = min_code + 1, 0, 0, bytearray()
    codes, next_code = [clear], clear + 2
    for index in indices:
        if next_code == (1 << width) - 1:
            codes.append(clear)
            next_code = clear + 2
        codes.append(index)
        next_code += 1
    codes.append(end)
    for code in codes:
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\0")


def table(depth, seed):
    return bytes((seed * 37 + i * 3 + c * 101) & 0xFF for i in range(1 << depth) for c in range(3))


def build_gif(width, height, images, depth=3, loop=0, background=0):
    """images: dicts of left, top, width, height, indices (display order),
    transparent (-1 none), disposal, delay, local (a depth or 0), interlaced."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | (depth - 1),
                                            background, 0))
    out += table(depth, 1)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loop) + b"\0"
    for n, image in enumerate(images):
        transparent = image.get("transparent", -1)
        packed = (image.get("disposal", 0) & 7) << 2 | (1 if transparent >= 0 else 0)
        out += b"\x21\xf9\x04" + struct.pack("<BHB", packed, image.get("delay", 10),
                                             max(transparent, 0)) + b"\0"
        local = image.get("local", 0)
        interlaced = image.get("interlaced", False)
        flags = (0x80 | (local - 1) if local else 0) | (0x40 if interlaced else 0)
        out += b"\x2c" + struct.pack("<HHHHB", image["left"], image["top"], image["width"],
                                     image["height"], flags)
        if local:
            out += table(local, 50 + n)
        rows = [image["indices"][y * image["width"]:(y + 1) * image["width"]]
                for y in range(image["height"])]
        if interlaced:
            order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2))
                     for y in range(start, image["height"], step)]
            rows = [rows[y] for y in order]
        min_code = max(2, local or depth)
        out += bytes([min_code]) + sub_blocks(lzw_literal(b"".join(rows), min_code))
    return bytes(out + b";")


def pattern(width, height, seed, colours=8):
    return bytes((x * 3 + y * 5 + seed) % colours for y in range(height) for x in range(width))


def made_here(work):
    """Animations that cover every disposal on a 12 x 10 screen."""
    files = []

    def add(name, images, **kw):
        path = os.path.join(work, name + ".gif")
        with open(path, "wb") as f:
            f.write(build_gif(12, 10, images, **kw))
        files.append(path)

    full = {"left": 0, "top": 0, "width": 12, "height": 10, "indices": pattern(12, 10, 0)}
    for disposal in range(8):
        add("disposal-%d" % disposal, [
            dict(full, disposal=1),
            {"left": 2, "top": 1, "width": 6, "height": 5, "indices": pattern(6, 5, 3),
             "transparent": 4, "disposal": disposal},
            {"left": 5, "top": 3, "width": 7, "height": 7, "indices": pattern(7, 7, 1),
             "transparent": 2, "disposal": 1},
        ])
    # A first image smaller than the screen, then transparent images on a
    # transparent screen, disposals 2 and 3 after one another.
    add("transparent-start", [
        {"left": 3, "top": 2, "width": 5, "height": 4, "indices": pattern(5, 4, 2),
         "transparent": 0, "disposal": 3},
        {"left": 0, "top": 0, "width": 6, "height": 6, "indices": pattern(6, 6, 5),
         "transparent": 1, "disposal": 2},
        {"left": 4, "top": 4, "width": 8, "height": 6, "indices": pattern(8, 6, 7),
         "transparent": 3, "disposal": 1},
    ])
    # Images reaching past the right and bottom edges are clipped.
    add("clipped", [
        dict(full, disposal=1),
        {"left": 8, "top": 6, "width": 9, "height": 8, "indices": pattern(9, 8, 4),
         "transparent": 5, "disposal": 2},
        {"left": 10, "top": 0, "width": 6, "height": 12, "indices": pattern(6, 12, 6),
         "disposal": 1},
    ])
    # Local tables of other depths, and an interlaced later image.
    add("local-interlaced", [
        dict(full, disposal=1),
        {"left": 1, "top": 0, "width": 9, "height": 10, "indices": pattern(9, 10, 1, 4),
         "local": 2, "interlaced": True, "disposal": 3},
        {"left": 0, "top": 2, "width": 12, "height": 7, "indices": pattern(12, 7, 9, 32),
         "local": 5, "transparent": 6, "disposal": 1},
    ])
    return files


# ---------------------------------------------------------------------------
# The readers.

def pillow_frames(path):
    from PIL import Image
    frames = []
    with Image.open(path) as image:
        for n in range(getattr(image, "n_frames", 1)):
            image.seek(n)
            rgba = image.convert("RGBA")
            frames.append((rgba.size, rgba.tobytes()))
        # A frame that reaches past the screen grows Pillow's canvas from then on.
        return frames[0][0], frames


def magick_frames(path, size):
    run = subprocess.run(["convert", path, "-coalesce", "-depth", "8", "rgba:-"],
                         capture_output=True)
    if run.returncode != 0:
        return None
    n = size[0] * size[1] * 4
    return [run.stdout[i:i + n] for i in range(0, len(run.stdout), n)]


def few_open_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))


def ours(tool, path, work):
    out = os.path.join(work, "ours")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    # With few files open at once allowed: an animation of more images than
    # that (gifplayer-muybridge has 380) must still decode.
    run = subprocess.run([tool, "decode", path, os.path.join(out, "frame-%03d.png"), "--all"],
                         capture_output=True, text=True, preexec_fn=few_open_files)
    if run.returncode != 0:
        return None, run.stderr.strip()
    from PIL import Image
    frames = []
    for name in sorted(os.listdir(out)):
        with Image.open(os.path.join(out, name)) as image:
            rgba = image.convert("RGBA")
            frames.append((rgba.size, rgba.tobytes()))
    return frames, ""


def screen_and_images(tool, path):
    """The screen size, whether an image reaches past it, and the two colours
    the readers paint where browsers show nothing."""
    import json
    run = subprocess.run([tool, "info", "--json", path], capture_output=True, text=True)
    described = json.loads(run.stdout)
    screen = (described["screen"]["width"], described["screen"]["height"])
    past = any(f["left"] + f["width"] > screen[0] or f["top"] + f["height"] > screen[1]
               for f in described["frames"])
    with open(path, "rb") as f:
        head = f.read(13 + 768)
    fills = set()
    if len(head) > 13 and head[10] & 0x80:
        colours = head[13:13 + (3 << ((head[10] & 7) + 1))]
        transparent = [f["transparent"] for f in described["frames"] if f["transparent"] is not None]
        for index in [0, head[11]] + transparent:
            if 3 * index + 3 <= len(colours):
                fills.add(tuple(colours[3 * index:3 * index + 3]) + (255,))
    return screen, past, fills


def crop(rgba, size, screen):
    """The top-left screen-sized part of a larger RGBA picture."""
    rows = [rgba[4 * y * size[0]:4 * (y * size[0] + screen[0])] for y in range(screen[1])]
    return b"".join(rows)


def differences(a, b):
    """Pixels (as numbers) where two RGBA pictures differ; transparent pixels
    are equal whatever their colour."""
    found = []
    for i in range(0, len(a), 4):
        if a[i + 3] == 0 and b[i + 3] == 0:
            continue
        if a[i:i + 4] != b[i:i + 4]:
            found.append(i // 4)
    return found


def animation_for_pillow(tool, work):
    """Three pictures encoded into an animation: Pillow must read three frames,
    each shown 25 hundredths of a second, looping 4 times, the pictures as
    they were (the second with transparent pixels)."""
    from PIL import Image
    names, pictures = [], []
    for n in range(3):
        picture = Image.new("RGBA", (9, 7))
        picture.putdata([((x * 30 + n * 80) % 256, (y * 40) % 256, n * 100,
                          0 if n == 1 and x < 3 else 255) for y in range(7) for x in range(9)])
        names.append(os.path.join(work, "picture-%d.png" % n))
        picture.save(names[-1])
        pictures.append(picture)
    gif = os.path.join(work, "three.gif")
    run = subprocess.run([tool, "encode"] + names + [gif, "--delay", "25", "--loop", "4"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None, ["encoding three pictures failed: %s" % run.stderr.strip()]
    problems = []
    fills = screen_and_images(tool, gif)[2]
    with Image.open(gif) as image:
        if image.n_frames != 3:
            problems.append("Pillow reads %d frames, not 3" % image.n_frames)
        if image.info.get("loop") != 4:
            problems.append("Pillow reads the loop count %r, not 4" % image.info.get("loop"))
        for n in range(min(3, image.n_frames)):
            image.seek(n)
            if image.info.get("duration") != 250:
                problems.append("frame %d lasts %r ms, not 250" % (n, image.info.get("duration")))
            theirs, wanted = image.convert("RGBA").tobytes(), pictures[n].tobytes()
            # Where the picture is transparent Pillow may paint a table colour.
            if any(wanted[4 * p + 3] != 0 or tuple(theirs[4 * p:4 * p + 4]) not in fills
                   for p in differences(wanted, theirs)):
                problems.append("frame %d is not its picture" % n)
    print("%-45s %s" % ("three pictures as an animation",
                        "Pillow reads 3 frames of 250 ms, loop 4" if not problems else "differ"))
    return gif, problems


def photos_animation(tool, work):
    """Three true-colour pictures of many colours, opaque: reduced, each with a
    table of its own, kept from one to the next (disposal 1)."""
    from PIL import Image
    names = []
    for n in range(3):
        picture = Image.new("RGB", (40, 30))
        picture.putdata([((x * 6 + n * 50) % 256, (y * 8 + x) % 256, (x * y + n * 30) % 256)
                         for y in range(30) for x in range(40)])
        names.append(os.path.join(work, "photo-%d.png" % n))
        picture.save(names[-1])
    gif = os.path.join(work, "photos.gif")
    run = subprocess.run([tool, "encode"] + names + [gif], capture_output=True, text=True)
    return (gif, []) if run.returncode == 0 else (None, ["encoding three photos failed: %s" %
                                                         run.stderr.strip()])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("Pillow is not installed (python3-pil): skipped")
        return SKIP
    if shutil.which("convert") is None:
        print("ImageMagick is not installed: skipped")
        return SKIP
    os.makedirs(args.work, exist_ok=True)

    files = []
    for name in ("wuffs/muybridge.gif", "wuffs/gifplayer-muybridge.gif",
                 "wuffs/animated-red-blue.gif", "nsgif/waves.gif"):
        files.append(os.path.join(args.corpus, name))
    files += sorted(glob.glob(os.path.join(args.corpus, "wuffs", "artificial-gif", "*.gif")))
    files = [f for f in files if os.path.exists(f)] + made_here(args.work)
    failures = []
    # Animations written by rasgif encode are composited like the others.
    for encoded, problems in (animation_for_pillow(args.tool, args.work),
                              photos_animation(args.tool, args.work)):
        failures += problems
        files += [encoded] if encoded else []

    frames_compared = 0
    for path in files:
        name = os.path.relpath(path, args.corpus) if path.startswith(args.corpus) else \
            os.path.basename(path)
        mine, why = ours(args.tool, path, args.work)
        try:
            size, pillow = pillow_frames(path)
        except Exception as error:  # Pillow refuses the file: reported, not compared
            print("%-45s Pillow refuses it (%s); rasgif: %s" % (
                name, str(error).splitlines()[0] if str(error) else type(error).__name__,
                "%d frames" % len(mine) if mine else why))
            continue
        if mine is None:
            failures.append("%s: rasgif refuses it (%s); Pillow reads %d frames" % (
                name, why, len(pillow)))
            continue
        screen, past, fills = screen_and_images(args.tool, path)
        magick = magick_frames(path, size)
        problems = []
        if any(frame_size != screen for frame_size, _ in pillow) and not past:
            problems.append("Pillow's screen is %s, rasgif's %s" % (size, screen))
        pillow = [crop(f, frame_size, screen) for frame_size, f in pillow]
        if past:
            if magick is not None:
                print("%-45s an image reaches past the screen: ImageMagick not compared" % name)
                magick = None
        if len(mine) != len(pillow):
            problems.append("%d frames, Pillow %d" % (len(mine), len(pillow)))
        if magick is not None and len(mine) != len(magick):
            problems.append("%d frames, ImageMagick %d" % (len(mine), len(magick)))
        allowed = 0
        for n in range(min(len(mine), len(pillow))):
            our_size, our = mine[n]
            if our_size != screen:
                problems.append("frame %d: size %s, the screen is %s" % (n, our_size, screen))
                continue
            im = magick[n] if magick is not None and n < len(magick) else None
            for who, theirs in (("Pillow", pillow[n]), ("ImageMagick", im)):
                if theirs is None:
                    continue
                for p in differences(our, theirs):
                    if our[4 * p + 3] == 0 and tuple(theirs[4 * p:4 * p + 4]) in fills:
                        allowed += 1
                        continue
                    problems.append("frame %d: %s differs at x %d, y %d: %s against %s" % (
                        n, who, p % screen[0], p // screen[0], tuple(our[4 * p:4 * p + 4]),
                        tuple(theirs[4 * p:4 * p + 4])))
                    break
            frames_compared += 1
        if problems:
            failures += ["%s: %s" % (name, p) for p in problems]
        print("%-45s %2d frames %s%s" % (name, len(mine), "differ" if problems else "the same",
                                         " (%d pixels where a reader paints a table colour)"
                                         % allowed if allowed else ""))
    for failure in failures:
        print("FAIL " + failure)
    print("%d frames compared, %d failures" % (frames_compared, len(failures)))
    return 1 if failures or frames_compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
