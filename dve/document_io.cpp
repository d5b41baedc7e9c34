#include "dve/document_io.h"

#include "dve/ordered_list.h"
#include "host_interface/stream.h"

namespace korvo {

void WriteDocument(Stream& stream, const uint8_t* name, TrackList* tracks) noexcept {
  stream.WriteU16(kDocumentRecordVersion);
  stream.WritePString(name);
  if (tracks) tracks->Write(stream);
}

}  // namespace korvo
