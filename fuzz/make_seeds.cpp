// Writes the seed corpora of the fuzz targets into OUT/<target>/: the
// resources this program carries (as every plug-in carries them), bitmap
// files of every depth, the test card as PNG, and render inputs of a few
// sizes. The ELF seed is a small library that scripts/fuzz.sh compiles.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "host/png_io.h"
#include "host/test_card.h"
#include "platform/resources.h"
#include "host_interface/stream.h"
#include "tests/host/picture_setup.h"
#include "plugin_framework/media_dib.h"
#include "plugin_framework/media_file.h"

namespace {

namespace fs = std::filesystem;

void Save(const fs::path& dir, const std::string& name, const uint8_t* data, size_t size) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void Save(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  Save(dir, name, bytes.data(), bytes.size());
}

// Prepends a 14-byte file header to a DIB: "BM", the total size 14 + totalBytes, four zero bytes,
// then the pixel offset 14 + pixelOffset. It returns an empty vector for a null DIB or one
// DescribeDib rejects.
std::vector<uint8_t> DibFile(korvo::MemHandle* dib) {
  std::vector<uint8_t> out;
  korvo::DibFormat f;
  if (dib == nullptr || !korvo::DescribeDib(dib, &f)) return out;
  const uint32_t size = static_cast<uint32_t>(14 + f.totalBytes),
                 offset = static_cast<uint32_t>(14 + f.pixelOffset);
  // Only the low two bytes of the offset are filled; the top two are zero, which holds while the
  // offset stays below 65536.
  const uint8_t head[14] = {'B',
                            'M',
                            uint8_t(size),
                            uint8_t(size >> 8),
                            uint8_t(size >> 16),
                            uint8_t(size >> 24),
                            0,
                            0,
                            0,
                            0,
                            uint8_t(offset),
                            uint8_t(offset >> 8),
                            0,
                            0};
  out.assign(head, head + 14);
  const auto* bytes = static_cast<const uint8_t*>(dib->data);
  out.insert(out.end(), bytes, bytes + f.totalBytes);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvo-fuzz-seeds OUT\n");
    return 2;
  }
  const fs::path out = argv[1];
  using namespace korvo;

  // The program's own resource section is saved whole. Then each PiPL, string table and version
  // entry it lists goes to its reader's folder, named by its position among all entries.
  const ResourceView section = OwnResourceSection();
  Save(out / "resource_container", "own", section.data, section.size);
  std::vector<ResourceEntry> entries;
  if (ParseResourceContainer(section.data, section.size, &entries)) {
    int n = 0;
    for (const ResourceEntry& e : entries) {
      const std::string name = "entry" + std::to_string(n++);
      if (e.type == kResourceTypePiPL) Save(out / "pipl", name, e.bytes.data, e.bytes.size);
      if (e.type == kResourceTypeStringTable)
        Save(out / "string_table", name, e.bytes.data, e.bytes.size);
      if (e.type == kResourceTypeVersion)
        Save(out / "version_resource", name, e.bytes.data, e.bytes.size);
    }
  }

  int n = 0;
  // One 5-by-3 DIB per depth; n counts those created, and main returns 1 unless all six were.
  for (int16_t bits : {1, 4, 8, 16, 24, 32}) {
    MemHandle* dib = CreateDib(bits, 5, 3);
    if (dib) {
      DibFormat f;
      DescribeDib(dib, &f);
      auto* bytes = static_cast<uint8_t*>(dib->data);
      // Bytes from pixelOffset on are filled with i * 37 cut to a byte, a fixed, varied pattern.
      // The headers and colour table are left as CreateDib made them.
      for (size_t i = f.pixelOffset; i < f.totalBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 37);
      const auto file = DibFile(dib);
      Save(out / "bitmap_file", "depth" + std::to_string(bits), file);
      // Without the file header, and top-down.
      Save(out / "bitmap_file", "bare" + std::to_string(bits),
           std::vector<uint8_t>(file.begin() + 14, file.end()));
      auto topDown = file;
      // Bytes 22 to 25 are the info header's height (14 file-header bytes + 8). Writing -3 as FD
      // FF FF FF stores the three rows top-down.
      topDown[22] = static_cast<uint8_t>(-3);
      topDown[23] = topDown[24] = topDown[25] = 0xFF;
      Save(out / "bitmap_file", "topdown" + std::to_string(bits), topDown);
      // The 32-bit DIB, without a file header, also seeds the bitmap resource reader.
      if (bits == 32) Save(out / "bitmap_resource", "dib32", bytes, f.totalBytes);
      ++n;
    }
    DisposeHandle(dib);
  }
  MemHandle* alpha = CreateAlphaDib(4, 2);
  Save(out / "bitmap_file", "alpha_v4", DibFile(alpha));
  DisposeHandle(alpha);

  // File references as this library writes them, read at version 4, and an
  // older record at version 2.
  {
    FileRef ref;
    ref.SetPath("C:\\clips\\card.bmp");
    MemHandle* written = nullptr;
    {
      HandleStream stream(&written);
      stream << ref;
    }
    // Version byte 4 comes first, as MediaFileRef reads it, followed by the written record.
    std::vector<uint8_t> record = {4};
    const auto* bytes = static_cast<const uint8_t*>(written->data);
    record.insert(record.end(), bytes, bytes + GetHandleSize(written));
    Save(out / "media_file_ref", "kind2", record);
    DisposeHandle(written);
    std::vector<uint8_t> legacy = {2, 0, 1, 0, 0, 0, 2, 5, 'a', '.', 'b', 'm', 'p'};
    // A version-2 record is a word, a long and a 64-byte name field, zero-filled past the bytes
    // given.
    legacy.resize(1 + 6 + 64, 0);
    Save(out / "media_file_ref", "legacy", legacy);
  }

  fuzz::WriteDveSeeds(out);

  const host::HostImage card = host::MakeTestCard(16, 12);
  std::string error;
  fs::create_directories(out / "png_file");
  host::WritePngAtomically((out / "png_file" / "card.png").string(), card, &error);

  // Render inputs: size, flags, downsample, time, time step and scale, abort
  // row, then parameter values and pixels from a simple generator.
  uint32_t state = 12345;
  // Each render target gets one seed per row of shapes, five in all. The four numbers in a row are
  // width, height, flags byte and abort-row byte.
  for (const fuzz::RenderTarget& t : fuzz::kRenderTargets) {
    const uint8_t shapes[][4] = {
        {8, 6, 1, 255}, {1, 1, 0, 255}, {64, 33, 7, 3}, {0, 5, 1, 255}, {17, 9, 9, 1}};
    int k = 0;
    for (const auto& s : shapes) {
      // The layout follows RenderWithEntry: width, height, flags, two downsample bytes, a time of
      // 0, a time step of 1, a scale of 30, then two abort-row bytes. For s[3] = 255 the bytes are
      // FF FF, read as -1; for 3 they are 03 00, read as row 3.
      std::vector<uint8_t> bytes = {s[0],
                                    s[1],
                                    s[2],
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    1,
                                    0,
                                    0,
                                    0,
                                    30,
                                    0,
                                    0,
                                    0,
                                    s[3],
                                    s[3] == 255 ? uint8_t{255} : uint8_t{0}};
      for (int i = 0; i < 160; ++i) {
        // A linear congruential step that supplies 160 bytes of parameter values and pixels, one
        // from the top byte of each state. The state starts at 12345 and carries on across seeds,
        // so every run writes the same files.
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<uint8_t>(state >> 24));
      }
      Save(out / t.name, "seed" + std::to_string(k++), bytes);
    }
  }
  return n == 6 ? 0 : 1;
}
