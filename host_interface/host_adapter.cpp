/*
 * Supplies the adapter base's non-pure parts: a live-adapter count kept by constructor and
 * destructor, FlattenDocument forwarding to the flattener SetDocumentFlattener stores, and the
 * host program's name taken from the running executable's path.
 */
#include "host_interface/host_adapter.h"

#include <cstring>
#include <unistd.h>

namespace korvo {
namespace {

int32_t g_liveAdapters = 0;
DocumentFlattener g_flattener = nullptr;

}  // namespace

HostAdapter::HostAdapter() noexcept { ++g_liveAdapters; }

HostAdapter::~HostAdapter() { --g_liveAdapters; }

bool HostAdapter::FlattenDocument(void*) {
  if (g_flattener) g_flattener();
  return true;
}

int32_t HostAdapter::LiveCount() noexcept { return g_liveAdapters; }

void HostAdapter::HostProgramName(uint8_t* name) noexcept {
  if (!name) return;
  name[0] = 0;
  char path[4096];
  // readlink writes no terminator; one byte is held back for path[n], and a failed read leaves the
  // empty name.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return;
  path[n] = '\0';
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  size_t length = std::strlen(base);
  // Cuts at the last dot: /opt/tool/render.exe.bak gives render.exe, length 10, and a name
  // starting with a dot gives length 0.
  if (const char* dot = std::strrchr(base, '.')) length = static_cast<size_t>(dot - base);
  if (length > 255) length = 255;
  name[0] = static_cast<uint8_t>(length);
  std::memcpy(name + 1, base, length);
}

void SetDocumentFlattener(DocumentFlattener flattener) noexcept { g_flattener = flattener; }

}  // namespace korvo
