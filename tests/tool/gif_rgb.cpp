// giflib as an independent reader for the corpus comparison: writes the
// first image of a GIF as raw red, green, blue bytes in display order (as
// giflib's DGifSlurp gives it) and prints its width and height. Exit 1 when
// giflib cannot read the file.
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
  int status = 1;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage &image = gif->SavedImages[0];
    const GifImageDesc &desc = image.ImageDesc;
    const ColorMapObject *map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map != nullptr) {
      const size_t pixels = static_cast<size_t>(desc.Width) * static_cast<size_t>(desc.Height);
      std::vector<unsigned char> rgb;
      for (size_t i = 0; i < pixels; ++i) {
        const GifPixelType index = image.RasterBits[i];
        const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
        rgb.insert(rgb.end(), {c.Red, c.Green, c.Blue});
      }
      std::FILE *out = std::fopen(argv[2], "wb");
      if (out != nullptr) {
        const bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
        if (std::fclose(out) == 0 && written) {
          std::printf("%d %d\n", desc.Width, desc.Height);
          status = 0;
        }
      }
    }
  }
  if (status != 0) std::fprintf(stderr, "gif_rgb: %s: no image giflib can read\n", argv[1]);
  DGifCloseFile(gif, &error);
  return status;
}
