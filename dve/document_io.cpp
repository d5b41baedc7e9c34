#include "dve/document_io.h"

#include <algorithm>

#include "dve/ordered_list.h"
#include "host_interface/stream.h"

namespace korvo {

void WriteDocument(Stream& stream, const uint8_t* name, TrackList* tracks) noexcept {
  stream.WriteU16(kDocumentRecordVersion);
  // Never more characters than the name's field holds, whatever its length
  // byte says.
  const uint8_t length = name ? std::min<uint8_t>(name[0], kDocumentNameMaxChars) : 0;
  stream.WriteU8(length);
  if (length > 0) stream.WriteBytes(name + 1, length);
  if (tracks) tracks->Write(stream);
}

}  // namespace korvo
