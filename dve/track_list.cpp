/*
 * Keeps the scene's tracks in the ordered item list, reading and writing them through the
 * ReadTrack and WriteTrack adapters passed to the base record code. A new list holds one default
 * track at position 1, which is also the current position. AddItem inserts either a fresh track or
 * a copy of the current one right after the current track, moves the current position onto it, and
 * renumbers.
 */
#include <new>

#include "dve/document_io.h"
#include "dve/keyframe_list.h"
#include "dve/ordered_list.h"
#include "dve/track.h"
#include "host_interface/pstring.h"
#include "host_interface/read_budget.h"
#include "host_interface/stream.h"

namespace korvo {
namespace {

// The context pointer from ReadRecord is unused; a track that can't be allocated comes back null.
SceneItem* ReadTrack(Stream& stream, void*) noexcept { return new (std::nothrow) Track(stream); }

void WriteTrack(SceneItem& item, Stream& stream) noexcept {
  static_cast<Track&>(item).Write(stream);
}

}  // namespace

TrackList::TrackList() noexcept {
  // The default scene's track keeps id 0 and has no keyframes.
  Track* track = new (std::nothrow) Track(0, nullptr);
  // Positions start at 1. If inserting the default track fails, the track is deleted and the list
  // starts empty.
  if (track && InsertItem(track, 1)) {
    current_ = 1;
  } else {
    delete track;
  }
}

// The reading constructor and Read both go through ReadTrackList, so the read budget is set up
// either way.
TrackList::TrackList(Stream& stream) noexcept { ReadTrackList(stream, *this); }

void TrackList::Read(Stream& stream) noexcept { ReadTrackList(stream, *this); }

void TrackList::Write(Stream& stream) noexcept { WriteTrackList(stream, *this); }

Track* TrackList::TrackAt(int16_t index) noexcept { return static_cast<Track*>(ItemAt(index)); }

void TrackList::AddItem(bool duplicate) noexcept {
  Track* track = nullptr;
  if (duplicate) {
    Track* original = TrackAt(current_);
    if (!original) return;
    // A deep copy by serialisation: every owned part of the track is
    // rebuilt from its record.
    MemHandle* copy = nullptr;
    bool written = false;
    {
      // The output stream goes out of scope at the end of its block, before the handle is read
      // back; a failed write skips the copy, and a copy whose read failed is dropped below, so
      // AddItem then adds nothing.
      HandleStream out(&copy, HandleStream::kTrackCopyGrowth);
      original->Write(out);
      written = out.ok();
    }
    if (written) {
      MemoryReadStream in(copy);
      track = new (std::nothrow) Track(in);
      if (track && !in.ok()) {
        delete track;
        track = nullptr;
      }
    }
    DisposeHandle(copy);
  } else {
    track = new (std::nothrow) Track(count_, nullptr);
    if (track && track->Keys()) track->Keys()->Reset();
  }
  if (!track) return;
  if (!InsertItem(track, current_ + 1)) {
    delete track;
    return;
  }
  current_ = static_cast<int16_t>(current_ + 1);
  Renumber();
}

void TrackList::Name(uint8_t* out) noexcept { CToPString("Tracks:", out, kPStringMaxChars); }

void WriteTrackList(Stream& stream, TrackList& list) noexcept {
  list.WriteRecord(stream, WriteTrack);
}

void ReadTrackList(Stream& stream, TrackList& list) noexcept {
  // A document read: what it may build is kept in proportion to its bytes.
  ScopedReadBudget budget(stream.ReadableBytes());
  list.ReadRecord(stream, ReadTrack, nullptr);
}

}  // namespace korvo
