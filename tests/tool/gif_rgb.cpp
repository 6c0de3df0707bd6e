// giflib as an independent reader for the corpus comparison: writes the
// first image of a GIF as raw red, green, blue bytes in display order and
// prints its width and height. Exit 1 when giflib cannot read the image.
#include <gif_lib.h>

#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gif_rgb IN.gif OUT.rgb\n");
    return 2;
  }
  int error = 0;
  GifFileType *gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr) {
    std::fprintf(stderr, "gif_rgb: %s: %s\n", argv[1], GifErrorString(error));
    return 1;
  }
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  int status = 1;
  do {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) break;
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) break;
      const GifImageDesc &desc = gif->Image;
      const ColorMapObject *map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
      const auto width = static_cast<size_t>(desc.Width);
      const auto height = static_cast<size_t>(desc.Height);
      std::vector<GifPixelType> indices(width * height);
      // Stored rows go to their display rows: four passes when interlaced.
      std::vector<size_t> order;
      if (desc.Interlace) {
        const size_t passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        for (const auto &pass : passes) {
          for (size_t y = pass[0]; y < height; y += pass[1]) order.push_back(y);
        }
      } else {
        for (size_t y = 0; y < height; ++y) order.push_back(y);
      }
      bool rowsRead = true;
      for (size_t y : order) {
        if (DGifGetLine(gif, &indices[y * width], desc.Width) == GIF_ERROR) {
          rowsRead = false;
          break;
        }
      }
      if (!rowsRead || map == nullptr) break;
      std::vector<unsigned char> rgb;
      for (GifPixelType index : indices) {
        const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
        rgb.insert(rgb.end(), {c.Red, c.Green, c.Blue});
      }
      std::FILE *out = std::fopen(argv[2], "wb");
      if (out == nullptr) break;
      const bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
      if (std::fclose(out) != 0 || !written) break;
      std::printf("%d %d\n", desc.Width, desc.Height);
      status = 0;
      break;
    }
  } while (type != TERMINATE_RECORD_TYPE);
  if (status != 0) std::fprintf(stderr, "gif_rgb: %s: no image giflib can read\n", argv[1]);
  DGifCloseFile(gif, &error);
  return status;
}
