// Seeds of the DVE document's record targets: every record as its writer
// writes it, saved under OUT/document_<record>/.
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dve/face_set.h"
#include "dve/face_source.h"
#include "dve/keyframe_list.h"
#include "dve/module_base.h"
#include "dve/ordered_list.h"
#include "dve/scene_filter.h"
#include "dve/shape.h"
#include "dve/source_file_ref.h"
#include "dve/track.h"
#include "host_interface/mem_handle.h"
#include "host_interface/param_descriptors.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/stream.h"

namespace korvo::fuzz {

namespace {

namespace fs = std::filesystem;

// What `write` puts into a fresh handle stream, after `prefix`.
std::vector<uint8_t> Written(const std::function<void(Stream&)>& write,
                             std::vector<uint8_t> prefix = {}) {
  // The handle starts null and is passed by address to the stream. Its bytes are read only after
  // Close and the end of the stream's scope. If the handle is still null, the result is just the
  // prefix.
  MemHandle* handle = nullptr;
  {
    HandleStream stream(&handle);
    write(stream);
    stream.Close();
  }
  const auto* bytes = static_cast<const uint8_t*>(handle ? handle->data : nullptr);
  // The prefix goes first, so a reader that takes a leading id or kind byte finds it ahead of the
  // written record. For example, prefix {10, 0} is followed by the slot's bytes.
  if (bytes) prefix.insert(prefix.end(), bytes, bytes + GetHandleSize(handle));
  DisposeHandle(handle);
  return prefix;
}

// Creates the folder when it is missing; an existing file of the same name is truncated and
// overwritten.
void Save(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void WriteDveSeeds(const std::filesystem::path& out) {
  ParamSnapshot defaults;
  defaults.SetDefaults();
  // Two keyframe seeds: one from a snapshot after SetDefaults, and one from a freshly built
  // snapshot.
  Save(out / "document_keyframe", "defaults", Written([&](Stream& s) { defaults.Write(s); }));
  Save(out / "document_keyframe", "new", Written([&](Stream& s) { ParamSnapshot().Write(s); }));

  for (int16_t id = 0; id < kParamIdCount; ++id) {
    // Only id 0, id 10 and the colour descriptors get a slot seed; every other id up to
    // kParamIdCount is skipped.
    if (id != 0 && id != 10 && !IsColorDescriptor(id)) continue;
    // The id goes first as two little-endian bytes; id 10 gives {10, 0}, and id 300 would give
    // {44, 1}.
    const std::vector<uint8_t> prefix = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    Save(out / "document_slot", "id" + std::to_string(id),
         Written([&](Stream& s) { defaults.Slot(id).Write(s, id); }, prefix));
  }

  {
    KeyframeList keys;
    keys.Reset();
    // Keyframe 2 gets a float value and linear interpolation on slot 10, so the written list
    // carries a changed slot beside the reset ones.
    keys.Keyframe(2)->SetSlotFloat(10, 4.0f);
    keys.Keyframe(2)->SetSlotKind(10, kInterpLinear);
    Save(out / "document_keyframe_list", "reset", Written([&](Stream& s) { keys.Write(s); }));
    Save(out / "document_keyframe_list", "empty",
         Written([&](Stream& s) { KeyframeList().Write(s); }));
  }

  {
    // Built with both pointers null; one flag and settings entry 3 are set so the record holds
    // non-zero fields.
    ModuleBase module(nullptr, nullptr);
    module.SetFlag(1);
    module.Settings()[3] = 7;
    Save(out / "document_module", "module", Written([&](Stream& s) { module.Write(s); }));
  }

  // Every kind from 0 to kShapeMask is tried, and kinds for which CreateShape returns null are
  // skipped. Each saved seed starts with its kind as one byte.
  for (int32_t kind = 0; kind <= kShapeMask; ++kind) {
    Track owner(3);
    std::unique_ptr<Shape> shape(CreateShape(kind, &owner, nullptr));
    if (!shape) continue;
    Save(out / "document_shape", "kind" + std::to_string(kind),
         Written([&](Stream& s) { shape->WriteSettings(s); }, {static_cast<uint8_t>(kind)}));
  }

  {
    FaceSource face(9, 0);
    for (uint8_t kind = 0; kind < 64; ++kind) {
      // Each kind gets a new filter. CreateNode can leave the filter with a different kind, so
      // only kinds the filter keeps are saved.
      Filter filter(1, &face);
      filter.CreateNode(kind, nullptr);
      if (filter.Kind() != kind) continue;
      Save(out / "document_filter", "kind" + std::to_string(kind),
           Written([&](Stream& s) { filter.Write(s); }));
    }
    // The "two" seed is written after one AddItem; the "default" seed writes a list built with a
    // null face.
    FilterList filters(&face);
    filters.AddItem(false);
    Save(out / "document_filter_list", "two", Written([&](Stream& s) { filters.Write(s); }));
    Save(out / "document_filter_list", "default",
         Written([&](Stream& s) { FilterList(nullptr).Write(s); }));
  }

  // Each track gets reset keys, a shape kind and a rebuilt shape before it is written, giving one
  // seed per kind from 0 to kShapeMask.
  for (uint8_t kind = 0; kind <= kShapeMask; ++kind) {
    Track track(3);
    track.Keys()->Reset();
    track.SetShapeKind(kind);
    track.RebuildShape(nullptr);
    Save(out / "document_track", "shape" + std::to_string(kind),
         Written([&](Stream& s) { track.Write(s); }));
  }
  {
    TrackList tracks;
    Save(out / "document_track_list", "default", Written([&](Stream& s) { tracks.Write(s); }));
    tracks.AddItem(false);
    Save(out / "document_track_list", "two", Written([&](Stream& s) { tracks.Write(s); }));
  }

  {
    FaceSource colour(4, 2);
    Save(out / "document_face", "colour", Written([&](Stream& s) { colour.Write(s); }));
    FaceSource layer(0, 1);
    Save(out / "document_face", "layer", Written([&](Stream& s) { layer.Write(s); }));
    FaceSet set;
    // Every index from 0 to kFaceSetSize - 1 is filled with a new FaceSource(9, i).
    for (int16_t i = 0; i < kFaceSetSize; ++i) set.ReplaceFace(new FaceSource(9, i), i);
    Save(out / "document_face_set", "six", Written([&](Stream& s) { set.Write(s); }));
  }

  {
    SourceFileRef ref;
    const uint8_t path[] =
        "\x12"
        "C:\\clips\\card.bmp";
    ref.SetPath(path);
    // Prefixed with 4, the face record version that DocumentFileRef takes from the first byte.
    Save(out / "document_file_ref", "form2", Written([&](Stream& s) { ref.Write(s); }, {4}));
    // Face record version 2: the legacy part (a word, a long, the 64-byte
    // name field).
    std::vector<uint8_t> legacy = {2, 0, 1, 0, 0, 0, 2, 5, 'a', '.', 'b', 'm', 'p'};
    // The result is the version byte, six bytes for the word and the long, and kLegacyNameBytes of
    // name field. The name field is zero-filled after the bytes given above.
    legacy.resize(1 + 6 + kLegacyNameBytes, 0);
    Save(out / "document_file_ref", "legacy", legacy);
    // Version 3: a 32-bit path, then the legacy part.
    const uint8_t v3Head[] = {3, 0, 0, 0, 3, 'x', '.', 'y'};
    std::vector<uint8_t> v3(std::begin(v3Head), std::end(v3Head));
    // Copies the legacy part without its version byte at index 0, so version3 is its own head
    // followed by bytes 1 onward of legacy.
    v3.reserve(v3.size() + legacy.size() - 1);
    for (size_t i = 1; i < legacy.size(); ++i) v3.push_back(legacy[i]);
    Save(out / "document_file_ref", "version3", v3);
  }
}

}  // namespace korvo::fuzz
