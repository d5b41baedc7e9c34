// Finding a plug-in, reading what its resources declare, and loading it.
#pragma once

#include <string>
#include <vector>

#include "platform/pf.h"
#include "platform/resources.h"

namespace korvo::host {

// The folders plug-ins are looked up in: $KORVO_PLUGIN_DIR, the plug-in
// folder beside this program's folder (build/plugins for
// build/host/korvo-host), then ./build/plugins.
std::vector<std::string> PluginSearchPath();

// A path (which must be a regular file), or a name looked up in the search
// path's folders in turn: a deliverable name ("KorvoFXChroma",
// "KorvoFXChroma.so", or just "Chroma") in any case, else a display name with
// or without its "Korvo FX " ("Page Turn"), in any case. The answer is an
// absolute path.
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

struct FoundPlugin {
  std::string path;  // absolute
  PluginResources resources;
};

// Every plug-in in the search path's folders (each folder once, its
// libraries by name) whose resources read; nothing of them runs.
std::vector<FoundPlugin> ListPlugins();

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
