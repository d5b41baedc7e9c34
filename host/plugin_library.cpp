#include "host/plugin_library.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/elf_reader.h"
#include "host/file_node.h"
#include "host/message_text.h"

namespace korvo::host {

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Absolute(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}

std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// dl_iterate_phdr's search for the loaded object at `base`: whether
// `address` lies in one of its executable segments.
struct CodeSearch {
  ElfW(Addr) base;
  ElfW(Addr) address;
  bool found;
};

int FindCodeSegment(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<CodeSearch*>(data);
  if (info->dlpi_addr != search->base) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
    if (search->address >= start && search->address - start < ph.p_memsz) search->found = true;
  }
  return search->found ? 1 : 0;
}

// Whether `symbol` is a function symbol lying in the code of the library
// `map` describes: a `main` that is data would crash the host when called.
bool IsFunctionInCode(void* symbol, const struct link_map* map) {
  Dl_info info{};
  void* extra = nullptr;
  const bool known = ::dladdr1(symbol, &info, &extra, RTLD_DL_SYMENT) != 0;
  const auto* entry = static_cast<const ElfW(Sym)*>(extra);
  if (!known || entry == nullptr || ELF64_ST_TYPE(entry->st_info) != STT_FUNC) return false;
  CodeSearch search{map->l_addr, reinterpret_cast<ElfW(Addr)>(symbol), false};
  ::dl_iterate_phdr(&FindCodeSegment, &search);
  return search.found;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWithSo(const std::string& name) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

// What `path` leads to when that is not a regular file, as the end of a
// sentence that starts with the path (" is a FIFO, not a library"); empty
// for a regular file, whose status is left in `st`.
std::string NotALibrary(const std::string& path, struct stat* st) {
  if (::stat(path.c_str(), st) == 0)
    return S_ISREG(st->st_mode)
               ? std::string()
               : std::string(" is a ") + NodeKindName(st->st_mode) + ", not a library";
  const int error = errno;
  struct stat link {};
  if (error == ENOENT && ::lstat(path.c_str(), &link) == 0)
    return " is a symbolic link to a file that does not exist";
  if (error == ENOENT) return " not found";
  if (error == ELOOP) return " is a symbolic link that loops";
  return ": " + SystemWords(error);
}

// A name in a folder that looks like a library, and the file it leads to.
struct LibraryEntry {
  std::string name;
  std::string notALibrary;  // what it leads to instead of a file; empty for a file
  dev_t device = 0;
  ino_t inode = 0;
};

// The names of a folder that end in ".so", whatever they lead to, by name.
std::vector<LibraryEntry> LibraryEntries(const std::string& dir) {
  std::vector<LibraryEntry> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    LibraryEntry e;
    e.name = it->path().filename().string();
    if (!EndsWithSo(e.name)) continue;
    struct stat st {};
    e.notALibrary = NotALibrary(dir + "/" + e.name, &st);
    e.device = st.st_dev;
    e.inode = st.st_ino;
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(),
            [](const LibraryEntry& a, const LibraryEntry& b) { return a.name < b.name; });
  return entries;
}

// The names among `entries` that lead to distinct files, the first name of
// each: a link beside its file is the file once more.
std::vector<const LibraryEntry*> DistinctFiles(const std::vector<const LibraryEntry*>& entries) {
  std::vector<const LibraryEntry*> files;
  for (const LibraryEntry* e : entries) {
    if (!e->notALibrary.empty()) continue;
    if (std::none_of(files.begin(), files.end(), [&](const LibraryEntry* f) {
          return f->device == e->device && f->inode == e->inode;
        }))
      files.push_back(e);
  }
  return files;
}

// The one file `found` leads to, or an error naming the files, or, when
// none of it is a file, saying what the first name leads to.
bool OnlyMatch(const std::string& argument, const std::string& dir,
               const std::vector<const LibraryEntry*>& found, std::string* path,
               std::string* error) {
  const std::vector<const LibraryEntry*> files = DistinctFiles(found);
  if (files.size() == 1) {
    *path = Absolute(dir + "/" + files[0]->name);
    return true;
  }
  if (files.empty()) {
    *error = "plug-in " + Shown(argument) + ": " + Shown(dir + "/" + found[0]->name) +
             found[0]->notALibrary;
    return false;
  }
  std::string names;
  for (const LibraryEntry* f : files) names += (names.empty() ? "" : ", ") + Shown(f->name);
  *error = "plug-in " + Shown(argument) + " is ambiguous in " + Shown(dir) + " (" + names + ")";
  return false;
}

// A folder of the search path as it is: absolute, with links and ".."
// resolved as far as it exists.
std::string Resolved(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  if (ec) return dir;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The prefix of every deliverable's display name, which a name may leave out.
constexpr char kDisplayPrefix[] = "Korvo FX ";

}  // namespace

std::vector<std::string> PluginSearchPath() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("KORVO_PLUGIN_DIR"); env && *env) dirs.emplace_back(env);
  if (const std::string exeDir = ExecutableDirectory(); !exeDir.empty())
    dirs.push_back(exeDir + "/../plugins");
  dirs.emplace_back("build/plugins");
  // The program's own folder and ./build/plugins are often one folder.
  std::vector<std::string> resolved;
  for (const std::string& dir : dirs)
    if (const std::string r = Resolved(dir);
        std::find(resolved.begin(), resolved.end(), r) == resolved.end())
      resolved.push_back(r);
  return resolved;
}

std::string ShownFolders(const std::vector<std::string>& folders) {
  std::string shown;
  for (const std::string& folder : folders) shown += (shown.empty() ? "" : ", ") + Shown(folder);
  return shown;
}

bool ResolvePluginPath(const std::string& argument, std::string* path, std::string* error) {
  if (argument.empty()) {
    *error = "the plug-in name is empty";
    return false;
  }
  if (argument.find('/') != std::string::npos) {
    struct stat st {};
    if (const std::string notALibrary = NotALibrary(argument, &st); !notALibrary.empty()) {
      *error = "plug-in " + Shown(argument) + notALibrary;
      return false;
    }
    *path = Absolute(argument);
    return true;
  }
  std::vector<std::string> names = {argument};
  if (!EndsWithSo(argument)) {
    names.push_back(argument + ".so");
    names.push_back("KorvoFX" + argument + ".so");
    names.push_back("KorvoFX_" + argument + ".so");
  }
  std::vector<std::string> lowerNames;
  for (const std::string& name : names) lowerNames.push_back(Lower(name));
  const std::string lowerArgument = Lower(argument);
  const std::vector<std::string> folders = PluginSearchPath();
  for (const std::string& dir : folders) {
    // The exact name first, then a deliverable's name in any case, then a
    // display name ("Page Turn" or "Korvo FX Page Turn", in any case).
    for (const std::string& name : names) {
      const std::string candidate = dir + "/" + name;
      if (IsFile(candidate)) {
        *path = Absolute(candidate);
        return true;
      }
    }
    // A library name that leads to no file (a FIFO, a broken link) is
    // found all the same, and refused as what it is.
    const std::vector<LibraryEntry> libraries = LibraryEntries(dir);
    std::vector<const LibraryEntry*> found;
    for (const LibraryEntry& library : libraries)
      if (std::find(lowerNames.begin(), lowerNames.end(), Lower(library.name)) != lowerNames.end())
        found.push_back(&library);
    if (!found.empty()) return OnlyMatch(argument, dir, found, path, error);
    for (const LibraryEntry& library : libraries) {
      PluginResources resources;
      std::string ignored;
      if (!library.notALibrary.empty() ||
          !ReadPluginResources(dir + "/" + library.name, &resources, &ignored))
        continue;
      const std::string display = Lower(resources.pipl.name);
      if (display == lowerArgument || display == Lower(kDisplayPrefix + argument))
        found.push_back(&library);
    }
    if (!found.empty()) return OnlyMatch(argument, dir, found, path, error);
  }
  *error = "plug-in " + Shown(argument) + " not found (looked in " + ShownFolders(folders) + ")";
  return false;
}

PluginListing ListPlugins() {
  PluginListing listing;
  struct File {
    dev_t device;
    ino_t inode;
    std::string path;
  };
  std::vector<File> files;
  for (const std::string& dir : PluginSearchPath()) {
    for (const LibraryEntry& library : LibraryEntries(dir)) {
      const std::string path = dir + "/" + library.name;
      if (!library.notALibrary.empty()) {
        listing.skipped.push_back(Shown(path) + library.notALibrary);
        continue;
      }
      const auto same = std::find_if(files.begin(), files.end(), [&](const File& f) {
        return f.device == library.device && f.inode == library.inode;
      });
      if (same != files.end()) {
        listing.skipped.push_back(Shown(path) + " is the same file as " + Shown(same->path));
        continue;
      }
      files.push_back({library.device, library.inode, path});
      FoundPlugin p;
      p.path = path;
      std::string error;
      if (ReadPluginResources(p.path, &p.resources, &error))
        listing.plugins.push_back(std::move(p));
      else
        listing.skipped.push_back(error);
    }
  }
  // Names compare as lookups do, ignoring case; ties keep the search order,
  // the order folders are looked in.
  std::stable_sort(listing.plugins.begin(), listing.plugins.end(),
                   [](const FoundPlugin& a, const FoundPlugin& b) {
                     return Lower(a.resources.pipl.name) < Lower(b.resources.pipl.name);
                   });
  return listing;
}

bool ReadPluginResources(const std::string& path, PluginResources* out, std::string* error) {
  const std::string shown = Shown(path);
  ElfSection section;
  std::string why;
  const ElfResult read = ReadElfSection(path, kResourceSectionName, &section, &why);
  // Loading a library of another machine fails with a misleading "No such
  // file or directory": say what it was built for instead.
  if (read != ElfResult::kBadFile && section.machine != HostElfMachine()) {
    *error = shown + " is built for " + ElfMachineName(section.machine) + ", not " +
             ElfMachineName(HostElfMachine());
    return false;
  }
  switch (read) {
    case ElfResult::kOk: break;
    case ElfResult::kNoSection:
      *error = shown + " has no resources (no PiPL): it is not a Korvo FX plug-in";
      return false;
    case ElfResult::kBadFile: *error = shown + ": " + why; return false;
  }
  const uint8_t* data = section.bytes.data();
  const size_t size = section.bytes.size();
  std::vector<ResourceEntry> entries;
  if (!ParseResourceContainer(data, size, &entries)) {
    *error = shown + ": the resource section is damaged";
    return false;
  }
  PluginResources r;
  ResourceView view;
  if (!FindResourceIn(data, size, kResourceTypePiPL, kPiPLResourceId, kLanguageUSEnglish, &view)) {
    *error = shown + " has no PiPL resource";
    return false;
  }
  PiPL pipl;
  if (!ParsePiPL(view.data, view.size, &pipl)) {
    *error = shown + ": the PiPL is damaged";
    return false;
  }
  if (!DecodePiPL(pipl, &r.pipl, &why)) {
    *error = shown + ": invalid PiPL: " + why;
    return false;
  }
  r.piplSize = static_cast<uint32_t>(view.size);
  if (FindResourceIn(data, size, kResourceTypeStringTable, StringBlockId(kMessageStringBase),
                     kLanguageUSEnglish, &view)) {
    std::array<std::u16string, 16> texts;
    r.hasStringTable = ParseStringBlock(view.data, view.size, &texts);
    for (const auto& t : texts) r.messageCount += t.empty() ? 0 : 1;
  }
  if (FindResourceIn(data, size, kResourceTypeVersion, kVersionResourceId, kLanguageUSEnglish,
                     &view))
    r.hasVersion = ParseVersionResource(view.data, view.size, &r.version);
  *out = std::move(r);
  return true;
}

// The handle goes, the library stays (it is loaded RTLD_NODELETE).
PluginLibrary::~PluginLibrary() {
  if (handle_) ::dlclose(handle_);
}

bool PluginLibrary::Open(const std::string& path, const std::string& entryPoint,
                         std::string* error) {
  // A path without a slash would be searched for; ours are absolute.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Never unloaded: a thread the plug-in leaves running (a worker pool
  // winding down after global set-down) may run its code until the process
  // ends, and the host ends once its one job is done. Its static objects go
  // as the process ends.
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) {
    const char* why = ::dlerror();
    *error = "cannot load " + Shown(path) + ": " + (why ? why : "unknown error");
    return false;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle_, entryPoint.c_str());
  if (!symbol) {
    *error = Shown(path) + " has no entry point " + Shown(entryPoint);
    return false;
  }
  // The entry point must be the library's own, not one of a library it uses.
  Dl_info where{};
  struct link_map* map = nullptr;
  if (::dladdr(symbol, &where) == 0 || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 ||
      map == nullptr || where.dli_fname == nullptr || map->l_name == nullptr ||
      std::string(where.dli_fname) != map->l_name) {
    *error = Shown(path) + " has no entry point " + Shown(entryPoint);
    return false;
  }
  if (!IsFunctionInCode(symbol, map)) {
    *error = Shown(path) + " has no entry point " + Shown(entryPoint);
    return false;
  }
  entry_ = reinterpret_cast<PF_EntryFunc>(symbol);
  return true;
}

}  // namespace korvo::host
