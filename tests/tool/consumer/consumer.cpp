// The same through the installed C++ layer, in memory.
#include <cstdio>
#include <vector>

#include "rasgif.hpp"

// Encodes six palette indices and a comment into a MemoryOutput, then decodes its bytes through a
// Reader and compares both; LINE_INDEX on each side makes the same index values come back. The
// exit code is 0 on a match, 1 on a mismatch or a rasgif::Error.
int main() {
  try {
    rasgif::MemoryOutput output;
    rasgif::Description description;
    description.width = 3;
    description.height = 2;
    description.bitsPerPixel = 2;
    const std::vector<uint8_t> rows = {0, 1, 2, 3, 2, 1};
    {
      rasgif::Writer writer(output, description);
      writer.SetLineFormat(LINE_INDEX);
      writer.SetComment("from the C++ consumer");
      writer.WriteRows(2, rows);
      writer.Close();
    }
    rasgif::MemoryInput input(output.bytes());
    rasgif::Reader reader(input);
    reader.SetLineFormat(LINE_INDEX);
    if (reader.ReadImage() != rows || reader.Comment() != "from the C++ consumer") return 1;
    reader.Close();
    std::printf("C++ consumer: %zu bytes, read back\n", output.bytes().size());
    return 0;
  } catch (const rasgif::Error &error) {
    std::fprintf(stderr, "C++ consumer: %s\n", error.what());
    return 1;
  }
}
