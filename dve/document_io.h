// The records of the DVE document that are not an item's own: the document
// record and the track and filter list records.
#pragma once

#include <cstdint>

namespace korvo {

class FilterList;
class Stream;
class TrackList;

// The document record's version (there is no reader of the whole document).
inline constexpr uint16_t kDocumentRecordVersion = 8;

// The document name lives in a 64-byte field: at most 63 characters.
inline constexpr int kDocumentNameMaxChars = 63;

// The version, the name (length byte and at most 63 characters; null writes
// an empty name), then the track list record (none without a list).
void WriteDocument(Stream& stream, const uint8_t* name, TrackList* tracks) noexcept;

// The list records: version 1, count, current, then every item's record.
// Reading empties the list first (see OrderedList::ReadRecord).
void WriteTrackList(Stream& stream, TrackList& list) noexcept;
void ReadTrackList(Stream& stream, TrackList& list) noexcept;
void WriteFilterList(Stream& stream, FilterList& list) noexcept;
void ReadFilterList(Stream& stream, FilterList& list) noexcept;

}  // namespace korvo
