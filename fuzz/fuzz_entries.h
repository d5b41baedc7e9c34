// The fuzz entries: each runs one input through a reader of outside bytes
// (or, for the renders, through a plug-in's `main`). The libFuzzer targets
// are thin wrappers of these, and the ordinary test run replays every saved
// regression input through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/pf.h"

namespace korvo::fuzz {

using EntryFunction = int (*)(const uint8_t* data, size_t size);

// Readers. Each answers 0 (libFuzzer's convention) whatever the input.
int ResourceContainer(const uint8_t* data, size_t size);
int PiPLResource(const uint8_t* data, size_t size);
int StringTable(const uint8_t* data, size_t size);
int VersionResource(const uint8_t* data, size_t size);
int BitmapResourceDib(const uint8_t* data, size_t size);
int ElfSection(const uint8_t* data, size_t size);
int PngFile(const uint8_t* data, size_t size);
int BitmapFile(const uint8_t* data, size_t size);
// The media library's stream operators: a file reference record at the
// version the first byte gives, then a handle.
int MediaFileRef(const uint8_t* data, size_t size);
// The DVE document's record readers (fuzz/dve_entries.cpp). The slot takes
// its engine id from the first two bytes, the shape its kind from the first
// byte, the file reference its face record version from the first byte.
int DocumentKeyframe(const uint8_t* data, size_t size);
int DocumentSlot(const uint8_t* data, size_t size);
int DocumentKeyframeList(const uint8_t* data, size_t size);
int DocumentModule(const uint8_t* data, size_t size);
int DocumentShape(const uint8_t* data, size_t size);
int DocumentFilter(const uint8_t* data, size_t size);
int DocumentFilterList(const uint8_t* data, size_t size);
int DocumentTrack(const uint8_t* data, size_t size);
int DocumentTrackList(const uint8_t* data, size_t size);
int DocumentFace(const uint8_t* data, size_t size);
int DocumentFaceSet(const uint8_t* data, size_t size);
int DocumentFileRef(const uint8_t* data, size_t size);
// Every DVE record as its writer writes it, as seeds under
// out/document_<record>/ (fuzz/dve_seeds.cpp).
void WriteDveSeeds(const std::filesystem::path& out);

struct ReaderTarget {
  const char* name;  // also the folder of its regression inputs
  EntryFunction run;
};

// Every reader target. The record readers of the DVE document are added
// here (and in fuzz/CMakeLists.txt's KORVO_FUZZ_READERS) when they are
// fuzzed: one entry per record reader, named document_<record>.
inline constexpr ReaderTarget kReaderTargets[] = {
    {"resource_container", &ResourceContainer},
    {"pipl", &PiPLResource},
    {"string_table", &StringTable},
    {"version_resource", &VersionResource},
    {"bitmap_resource", &BitmapResourceDib},
    {"elf_section", &ElfSection},
    {"png_file", &PngFile},
    {"bitmap_file", &BitmapFile},
    {"media_file_ref", &MediaFileRef},
    {"document_keyframe", &DocumentKeyframe},
    {"document_slot", &DocumentSlot},
    {"document_keyframe_list", &DocumentKeyframeList},
    {"document_module", &DocumentModule},
    {"document_shape", &DocumentShape},
    {"document_filter", &DocumentFilter},
    {"document_filter_list", &DocumentFilterList},
    {"document_track", &DocumentTrack},
    {"document_track_list", &DocumentTrackList},
    {"document_face", &DocumentFace},
    {"document_face_set", &DocumentFaceSet},
    {"document_file_ref", &DocumentFileRef},
};

// Render: takes the layer size (0 to 64 a side), the downsample, quality,
// time, the row at which the host answers stop, every parameter value and
// the input pixels from the bytes, then runs global set-up, parameter set-up,
// render and global set-down through the recording fake host.
int RenderWithEntry(PF_EntryFunc entry, const uint8_t* data, size_t size);

// The single-effect deliverables that have a render target render_<name>.
struct RenderTarget {
  const char* name;
  const char* deliverable;
};
inline constexpr RenderTarget kRenderTargets[] = {
    {"render_sphere", "KorvoFXSphere"},
    {"render_cylinder", "KorvoFXCylinder"},
    {"render_page_turn", "KorvoFXPageTurn"},
    {"render_ripple", "KorvoFXRipple"},
    {"render_bulge", "KorvoFXBulge"},
    {"render_wave", "KorvoFXWave"},
    {"render_brightness_contrast", "KorvoFX_BC"},
    {"render_chroma", "KorvoFXChroma"},
    {"render_dve", "KorvoFXDVE"},
    {"render_cube", "KorvoFXCube"},
};

}  // namespace korvo::fuzz
