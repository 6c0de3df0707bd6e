"""Animations written by the module, read by Pillow and ImageMagick.

write_animations puts each case of tests/animation_cases.h into a folder with the colours
each image must show and a manifest. Both readers must find every image, at its place and
size, with its delay, disposal and transparency, the file's loop count, and inside each
image's rectangle the colours of its table (Pillow shows the animation composed, so only
the pixels that are not transparent are held to a colour there). Exit 77 (a skip for
CTest) when Pillow is absent; without ImageMagick only Pillow reads.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

SKIP = 77
DISPOSALS = {0: "Undefined", 1: "None", 2: "Background", 3: "Previous"}


def pillow_problems(path, case, work):
    from PIL import Image
    problems = []
    images = case["images"]
    with Image.open(path) as im:
        if im.n_frames != len(images):
            return ["Pillow finds %d frames, want %d" % (im.n_frames, len(images))]
        want_loop = case["loop"] if case["loop"] >= 0 else None
        if im.info.get("loop") != want_loop:
            problems.append("Pillow's loop %r, want %r" % (im.info.get("loop"), want_loop))
        disposal = 0
        for k, e in enumerate(images):
            im.seek(k)
            where = "Pillow, frame %d" % k
            if e["control"]:
                if im.info.get("duration") != 10 * e["delay"]:
                    problems.append("%s: duration %r, want %d" % (where, im.info.get("duration"),
                                                                  10 * e["delay"]))
                # Pillow keeps the last disposal other than 0 for a frame that stores 0.
                disposal = e["disposal"] or disposal
                if im.disposal_method != disposal:
                    problems.append("%s: disposal %r, want %d (stored %d)" % (
                        where, im.disposal_method, disposal, e["disposal"]))
            # The first frame keeps its transparency in info; later frames, shown composed,
            # keep theirs beside it.
            shown = im.info.get("transparency") if k == 0 else getattr(
                im, "_frame_transparency", None)
            want = e["transparent"] if e["transparent"] >= 0 else None
            if shown != want:
                problems.append("%s: transparency %r, want %r" % (where, shown, want))
            box = (e["left"], e["top"], e["left"] + e["width"], e["top"] + e["height"])
            got = im.convert("RGBA").crop(box).tobytes()
            colours = open(os.path.join(work, "%s-%d.rgba" % (case["name"], k)), "rb").read()
            for i in range(0, len(colours), 4):
                expected = colours[i:i + 4]
                if expected[3] == 0:
                    if k == 0 and got[i + 3] != 0:
                        problems.append("%s: transparent pixel %d shows" % (where, i // 4))
                        break
                    continue
                if got[i:i + 4] != expected:
                    problems.append("%s: pixel %d is %s, want %s" % (
                        where, i // 4, tuple(got[i:i + 4]), tuple(expected)))
                    break
    return problems


def magick_problems(tools, path, case, work):
    identify, convert = tools
    problems = []
    images = case["images"]
    run = subprocess.run([identify, "-format", "%W %H %w %h %X %Y %T %D\n", path],
                         capture_output=True, text=True)
    lines = run.stdout.splitlines()
    if run.returncode != 0 or len(lines) != len(images):
        return ["ImageMagick finds %d frames (%s), want %d" % (len(lines), run.stderr.strip(),
                                                              len(images))]
    # ImageMagick counts plays: a loop block's count plus the first, 0 forever.
    verbose = subprocess.run([identify, "-verbose", path + "[0]"], capture_output=True,
                             text=True).stdout
    iterations = [line.split(":")[1].strip() for line in verbose.splitlines()
                  if line.strip().startswith("Iterations:")]
    loop = case["loop"]
    want_iterations = [] if loop < 0 else [str(0 if loop == 0 else loop + 1)]
    if iterations != want_iterations:
        problems.append("ImageMagick's iterations %s, want %s" % (iterations, want_iterations))
    delay, disposal = 0, 0
    for k, (line, e) in enumerate(zip(lines, images)):
        where = "ImageMagick, frame %d" % k
        # A frame without a graphic control block shows the delay and disposal of the last
        # frame that had one.
        if e["control"]:
            delay, disposal = e["delay"], e["disposal"]
        want = "%d %d %d %d +%d +%d %d %s" % (case["width"], case["height"], e["width"],
                                              e["height"], e["left"], e["top"], delay,
                                              DISPOSALS.get(disposal, "Unrecognized"))
        if line != want:
            problems.append("%s: %r, want %r" % (where, line, want))
        # A gray table is taken for linear gray; labelled sRGB it gives its values as they stand.
        run = subprocess.run([convert, "%s[%d]" % (path, k), "-set", "colorspace", "sRGB",
                              "-depth", "8", "rgba:-"], capture_output=True)
        colours = open(os.path.join(work, "%s-%d.rgba" % (case["name"], k)), "rb").read()
        got = run.stdout
        if len(got) != len(colours):
            problems.append("%s: %d bytes of pixels, want %d" % (where, len(got), len(colours)))
            continue
        for i in range(0, len(colours), 4):
            expected = colours[i:i + 4]
            same = got[i + 3] == 0 if expected[3] == 0 else got[i:i + 4] == expected
            if not same:
                problems.append("%s: pixel %d is %s, want %s" % (
                    where, i // 4, tuple(got[i:i + 4]), tuple(expected)))
                break
    return problems


def magick_tools():
    identify = shutil.which("identify-im6.q16") or shutil.which("identify-im6")
    convert = shutil.which("convert-im6.q16") or shutil.which("convert-im6")
    return (identify, convert) if identify and convert else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--writer", required=True, help="the write_animations program")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("Pillow is not installed (python3-pil): skipped")
        return SKIP
    tools = magick_tools()
    if tools is None:
        print("ImageMagick is not installed: reading with Pillow only")

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    subprocess.run([args.writer, args.work], check=True)
    cases = json.load(open(os.path.join(args.work, "manifest.json")))
    failed = 0
    for case in cases:
        path = os.path.join(args.work, case["name"] + ".gif")
        problems = pillow_problems(path, case, args.work)
        if tools is not None:
            problems += magick_problems(tools, path, case, args.work)
        state = "read back" if not problems else "DIFFERS"
        print("%-50s %d images, %s" % (case["name"], len(case["images"]), state))
        for problem in problems:
            print("    " + problem)
        failed += 1 if problems else 0
    print("%d of %d animations differ" % (failed, len(cases)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
