// Writes the animation cases of animation_cases.h into a folder for the
// readers outside the test program (animations_check.py hands them to
// Pillow and ImageMagick): NAME.gif through the default file procedures,
// NAME-K.rgba with the colours that image K must show (transparent pixels
// as 0, 0, 0, 0), and manifest.json with what each file holds.
//
//   write_animations FOLDER
#include <cstdio>
#include <string>

#include "tests/animation_cases.h"

namespace {

bool WriteBytes(const std::string &path, const anim::Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The colours of an image's pixels by its table, transparent ones clear.
anim::Bytes Colours(const anim::Expected &e) {
  anim::Bytes out;
  for (const uint8_t index : e.rows) {
    if (index == e.transparent) {
      out.insert(out.end(), {0, 0, 0, 0});
      continue;
    }
    const size_t at = 3 * static_cast<size_t>(index);
    out.insert(out.end(), {e.table[at], e.table[at + 1], e.table[at + 2], 255});
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: write_animations FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::string manifest = "[\n";
  bool firstCase = true;
  for (const anim::Animation &a : anim::Cases()) {
    const std::string path = folder + "/" + a.name + ".gif";
    const int32_t rc = anim::Write(a, path.c_str(), IFFM_WRITE);
    if (rc != IFF_OK) {
      fprintf(stderr, "%s: writing gave %d\n", a.name.c_str(), rc);
      return 1;
    }
    const std::vector<anim::Expected> images = anim::ExpectedImages(a);
    manifest += std::string(firstCase ? "" : ",\n") + "{\"name\": \"" + a.name +
                "\", \"width\": " + std::to_string(images[0].width) +
                ", \"height\": " + std::to_string(images[0].height) +
                ", \"loop\": " + std::to_string(anim::LoopCountOf(a)) + ", \"images\": [";
    firstCase = false;
    for (size_t k = 0; k < images.size(); ++k) {
      const anim::Expected &e = images[k];
      if (!WriteBytes(folder + "/" + a.name + "-" + std::to_string(k) + ".rgba", Colours(e))) {
        fprintf(stderr, "%s: cannot write the colours of image %zu\n", a.name.c_str(), k);
        return 1;
      }
      manifest += std::string(k > 0 ? ", " : "") + "{\"left\": " + std::to_string(e.left) +
                  ", \"top\": " + std::to_string(e.top) +
                  ", \"width\": " + std::to_string(e.width) +
                  ", \"height\": " + std::to_string(e.height) +
                  ", \"control\": " + (e.control ? "true" : "false") +
                  ", \"transparent\": " + std::to_string(e.transparent) +
                  ", \"delay\": " + std::to_string(e.delay) +
                  ", \"disposal\": " + std::to_string(e.disposal) + "}";
    }
    manifest += "]}";
  }
  manifest += "\n]\n";
  if (!WriteBytes(folder + "/manifest.json", anim::Bytes(manifest.begin(), manifest.end()))) {
    fprintf(stderr, "cannot write the manifest\n");
    return 1;
  }
  return 0;
}
