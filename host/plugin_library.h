// Finding a plug-in, reading what its resources declare, and loading it.
#pragma once

#include <string>
#include <vector>

#include "platform/pf.h"
#include "platform/resources.h"

namespace korvo::host {

// The folders plug-ins are looked up in: $KORVO_PLUGIN_DIR, the plug-in
// folder beside this program's folder (build/plugins for
// build/host/korvo-host), then ./build/plugins; each absolute and resolved
// (links and ".." taken out as far as the folder exists), and each once.
std::vector<std::string> PluginSearchPath();
// Folders as messages name them: each Shown, with ", " between them.
std::string ShownFolders(const std::vector<std::string>& folders);

// A path (which must be a regular file), or a name looked up in the search
// path's folders in turn: a deliverable name ("KorvoFXChroma",
// "KorvoFXChroma.so", or just "Chroma") in any case, else a display name with
// or without its "Korvo FX " ("Page Turn"), in any case. Names that lead to
// one file (links to it) count as one; a library name that leads to no file
// (a FIFO, a folder, a broken link) is refused as what it is. The answer is
// an absolute path.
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

struct PluginListing {
  std::vector<FoundPlugin> plugins;  // by display name, then in search order
  std::vector<std::string> skipped;  // each library left out, with why, one line each
};

// Every plug-in in the search path's folders whose resources read, each file
// once however many names lead to it; nothing of them runs. Every other
// library ("*.so") is named in `skipped`.
PluginListing ListPlugins();

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads the library, for as long as the process runs, and finds its entry
  // point.
  bool Open(const std::string& path, const std::string& entryPoint, std::string* error);
  PF_EntryFunc Entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  PF_EntryFunc entry_ = nullptr;
};

}  // namespace korvo::host
