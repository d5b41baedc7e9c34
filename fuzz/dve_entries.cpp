// The record readers of the DVE document, each over the input as a borrowed
// block of bytes, with no effect bound (the readers then use their
// fallbacks: 30 frames, 640 x 480). Beyond surviving the bytes, each entry
// checks what its record promises a reader once it is done; a broken promise
// aborts, so the fuzzer reports it like a crash.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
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
#include "fuzz/fuzz_entries.h"
#include "host_interface/mem_handle.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/stream.h"

namespace korvo::fuzz {

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// The stream over the input; a size beyond 32 bits is cut (the readers
// take 32-bit sizes; no input of the fuzzer comes near).
int32_t StreamSize(size_t size) {
  return size > static_cast<size_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(size);
}

void RequireInside(const MemoryReadStream& in) {
  Require(in.position() >= 0 && in.position() <= in.size(), "the stream stays inside its bytes");
}

void RequireList(const OrderedList& list) {
  const int16_t count = list.Count();
  Require(count >= 0, "list count not negative");
  Require(count == 0 ? list.Current() == 0 : list.Current() >= 1 && list.Current() <= count,
          "list current in 1..count (0 when empty)");
  for (int32_t i = 1; i <= count; ++i) {
    Require(list.ItemAt(static_cast<int16_t>(i)) != nullptr, "every list item present");
  }
}

void RequireKeys(KeyframeList& keys) {
  const int32_t count = keys.Count();
  Require(count >= 0, "keyframe count not negative");
  Require(count == 0 ? keys.Current() == 0 : keys.Current() >= 1 && keys.Current() <= count,
          "current keyframe in 1..count (0 when empty)");
  for (int32_t i = 1; i <= count; ++i)
    Require(keys.Keyframe(i) != nullptr, "every keyframe present");
}

void RequireFaceSet(const FaceSet& set, bool whole) {
  Require(set.FaceCount() >= 0 && set.FaceCount() <= kFaceSetSize, "face count in 0..6");
  Require(set.CurrentFace() >= 0 && set.CurrentFace() <= set.FaceCount(),
          "current face in 0..count");
  if (whole) {
    for (int16_t i = 0; i < kFaceSetSize; ++i)
      Require(set.Face(i) != nullptr, "every face of a whole set");
  }
}

// The bytes `write` puts into a fresh handle stream; empty when the write
// failed.
std::vector<uint8_t> Written(const std::function<void(Stream&)>& write) {
  MemHandle* handle = nullptr;
  int16_t status = 0;
  {
    HandleStream stream(&handle);
    write(stream);
    status = stream.Close();
  }
  std::vector<uint8_t> bytes;
  const auto* data = static_cast<const uint8_t*>(handle ? handle->data : nullptr);
  if (status == 0 && data) bytes.assign(data, data + GetHandleSize(handle));
  DisposeHandle(handle);
  return bytes;
}

// A record read whole keeps what it read: written, read back and written
// again, it gives the same bytes (nothing is lost or changed by a save).
// `write` writes the object read from the input; `reread(stream, out)` makes
// a new object from the stream and writes it to `out`.
template <typename Reread>
void RequireRoundTrip(const MemoryReadStream& in, const std::function<void(Stream&)>& write,
                      Reread reread, const char* what) {
  if (!in.ok()) return;
  const std::vector<uint8_t> first = Written(write);
  if (first.empty()) return;
  MemoryReadStream again(first.data(), static_cast<int32_t>(first.size()));
  bool readWhole = false;
  const std::vector<uint8_t> second = Written([&](Stream& out) {
    reread(again, out);
    readWhole = again.ok() && again.position() == again.size();
  });
  if (!readWhole || second != first) {
    std::fprintf(stderr, "%s: read back %s, %zu bytes written first, %zu after\n", what,
                 readWhole ? "whole" : "short", first.size(), second.size());
    Require(false, "a record read whole is written back as it reads");
  }
}

}  // namespace

int DocumentKeyframe(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  ParamSnapshot snapshot;
  snapshot.Read(in);
  RequireInside(in);
  RequireRoundTrip(
      in, [&](Stream& out) { snapshot.Write(out); },
      [](Stream& again, Stream& out) {
        ParamSnapshot copy;
        copy.Read(again);
        copy.Write(out);
      },
      "keyframe");
  return 0;
}

int DocumentSlot(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The engine id (which decides colour or number) from the first two bytes.
  const auto id = static_cast<int16_t>(data[0] | (data[1] << 8));
  MemoryReadStream in(data + 2, StreamSize(size - 2));
  ParamValueSlot slot;
  slot.Read(in, id);
  RequireInside(in);
  return 0;
}

int DocumentKeyframeList(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  KeyframeList keys(in);
  RequireInside(in);
  RequireKeys(keys);
  RequireRoundTrip(
      in, [&](Stream& out) { keys.Write(out); },
      [](Stream& again, Stream& out) { KeyframeList(again).Write(out); }, "keyframe list");
  ParamSnapshot out;
  keys.Evaluate(0, out);
  keys.Evaluate(29, out);
  return 0;
}

int DocumentModule(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  ModuleBase module(&in, nullptr);
  RequireInside(in);
  RequireRoundTrip(
      in, [&](Stream& out) { module.Write(out); },
      [](Stream& again, Stream& out) { ModuleBase(&again, nullptr).Write(out); }, "module");
  return 0;
}

int DocumentShape(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The shape kind from the first byte; the owner is a plain track.
  Track owner(3);
  MemoryReadStream in(data + 1, StreamSize(size - 1));
  const int32_t kind = data[0] % 6;
  Shape* shape = CreateShape(kind, &owner, &in);
  RequireInside(in);
  Require(shape != nullptr, "every kind 0..5 has a shape");
  RequireRoundTrip(
      in, [&](Stream& out) { shape->WriteSettings(out); },
      [&](Stream& again, Stream& out) {
        std::unique_ptr<Shape> copy(CreateShape(kind, &owner, &again));
        if (copy) copy->WriteSettings(out);
      },
      "shape");
  owner.AdoptShape(shape);
  Require(owner.GetShape() == shape, "the track keeps the shape read");
  return 0;
}

int DocumentFilter(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  FaceSource owner(9, 0);
  Filter filter(in, &owner);
  RequireInside(in);
  RequireRoundTrip(
      in, [&](Stream& out) { filter.Write(out); },
      [&](Stream& again, Stream& out) { Filter(again, &owner).Write(out); }, "filter");
  Require(filter.Node() != nullptr || !in.ok(), "a filter read whole has a node");
  return 0;
}

int DocumentFilterList(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  FilterList list(in, nullptr);
  RequireInside(in);
  RequireList(list);
  RequireRoundTrip(
      in, [&](Stream& out) { list.Write(out); },
      [](Stream& again, Stream& out) { FilterList(again, nullptr).Write(out); }, "filter list");
  return 0;
}

int DocumentTrack(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  Track track(in);
  RequireInside(in);
  Require(track.Faces() != nullptr, "a track has its face set");
  RequireFaceSet(*track.Faces(), true);
  Require(track.GetShape() != nullptr, "a track has a shape");
  Require(track.Kind() <= kShapeMask, "the shape kind is one of the six");
  if (track.Keys()) RequireKeys(*track.Keys());
  RequireRoundTrip(
      in, [&](Stream& out) { track.Write(out); },
      [](Stream& again, Stream& out) { Track(again).Write(out); }, "track");
  return 0;
}

int DocumentTrackList(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  TrackList list(in);
  RequireInside(in);
  RequireList(list);
  RequireRoundTrip(
      in, [&](Stream& out) { list.Write(out); },
      [](Stream& again, Stream& out) { TrackList(again).Write(out); }, "track list");
  return 0;
}

int DocumentFace(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  FaceSource face(in);
  RequireInside(in);
  if (in.status() == 0) {
    Require(face.Filters() != nullptr, "a face read whole has a filter list");
    RequireList(*face.Filters());
  }
  RequireRoundTrip(
      in, [&](Stream& out) { face.Write(out); },
      [](Stream& again, Stream& out) { FaceSource(again).Write(out); }, "face");
  return 0;
}

int DocumentFaceSet(const uint8_t* data, size_t size) {
  MemoryReadStream in(data, StreamSize(size));
  FaceSet set;
  set.Read(in);
  RequireInside(in);
  RequireFaceSet(set, in.status() == 0);
  RequireRoundTrip(
      in, [&](Stream& out) { set.Write(out); },
      [](Stream& again, Stream& out) {
        FaceSet copy;
        copy.Read(again);
        copy.Write(out);
      },
      "face set");
  return 0;
}

int DocumentFileRef(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MemoryReadStream in(data + 1, StreamSize(size - 1));
  // The enclosing face record's version from the first byte.
  in.set_version(data[0] % 8);
  SourceFileRef ref;
  ref.Read(in);
  RequireInside(in);
  const int32_t handleSize = GetHandleSize(ref.PathHandle());
  Require(handleSize >= 0 && handleSize <= static_cast<int32_t>(kMaxFilePathBytes),
          "path handle size");
  uint8_t path[256];
  ref.Path(path);
  Require(path[0] == 0 || path[0] <= handleSize - 1, "the path's length within its handle");
  uint8_t name[256];
  ref.FileName(name);
  // Written in the newest form whatever form was read, so read back at
  // face record version 4.
  RequireRoundTrip(
      in, [&](Stream& out) { ref.Write(out); },
      [](Stream& again, Stream& out) {
        again.set_version(4);
        SourceFileRef copy;
        copy.Read(again);
        copy.Write(out);
        copy.Dispose();
      },
      "file reference");
  ref.Dispose();
  return 0;
}

}  // namespace korvo::fuzz
