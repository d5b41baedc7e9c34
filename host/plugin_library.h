// Finding a plug-in, reading what its resources declare, and loading it.
#pragma once

#include <string>
#include <vector>

#include "platform/pf.h"
#include "platform/resources.h"

namespace korvo::host {

// A path, or a deliverable name ("KorvoFXChroma", "KorvoFXChroma.so", or
// just "Chroma") looked up in $KORVO_PLUGIN_DIR, the plug-in folder beside
// this program's folder (build/plugins for build/host/korvo-host), then
// ./build/plugins. The answer is an absolute path.
bool ResolvePluginPath(const std::string& argument, std::string* path, std::string* error);

struct PluginResources {
  PiPLInfo pipl;
  uint32_t piplSize = 0;
  bool hasStringTable = false;
  int32_t messageCount = 0;  // non-empty strings of the message block
  bool hasVersion = false;
  VersionInfo version;
};

// Reads the resource section from the file itself (nothing of the library
// runs) and validates the PiPL. False with a one-line reason.
bool ReadPluginResources(const std::string& path, PluginResources* out, std::string* error);

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads the library and finds its entry point.
  bool Open(const std::string& path, const std::string& entryPoint, std::string* error);
  PF_EntryFunc Entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  PF_EntryFunc entry_ = nullptr;
};

}  // namespace korvo::host
