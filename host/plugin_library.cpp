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
  if (!known || entry == nullptr ||
      ELF64_ST_TYPE(entry->st_info) != STT_FUNC)
    return false;
  CodeSearch search{map->l_addr, reinterpret_cast<ElfW(Addr)>(symbol), false};
  ::dl_iterate_phdr(&FindCodeSegment, &search);
  return search.found;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWithSo(const std::string& name) { return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0; }

// The libraries of a folder ("*.so" regular files, links to them included),
// by name.
std::vector<std::string> LibraryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (EndsWithSo(name) && IsFile(dir + "/" + name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The one match among `found`, or an error naming them all.
bool OnlyMatch(const std::string& argument, const std::string& dir, const std::vector<std::string>& found,
               std::string* path, std::string* error) {
  if (found.size() == 1) {
    *path = Absolute(dir + "/" + found[0]);
    return true;
  }
  std::string names;
  for (const std::string& f : found) names += (names.empty() ? "" : ", ") + f;
  *error = "plug-in " + argument + " is ambiguous in " + dir + " (" + names + ")";
  return false;
}

// The prefix of every deliverable's display name, which a name may leave out.
constexpr char kDisplayPrefix[] = "Korvo FX ";

}  // namespace

std::vector<std::string> PluginSearchPath() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("KORVO_PLUGIN_DIR"); env && *env) dirs.emplace_back(env);
  if (const std::string exeDir = ExecutableDirectory(); !exeDir.empty()) dirs.push_back(exeDir + "/../plugins");
  dirs.emplace_back("build/plugins");
  return dirs;
}

bool ResolvePluginPath(const std::string& argument, std::string* path, std::string* error) {
  if (argument.empty()) {
    *error = "no plug-in given";
    return false;
  }
  if (argument.find('/') != std::string::npos) {
    struct stat st {};
    if (::stat(argument.c_str(), &st) != 0) {
      if (errno == ENOENT) *error = "plug-in " + argument + " not found";
      else if (errno == ELOOP) *error = "plug-in " + argument + " is a symbolic link that loops";
      else *error = "plug-in " + argument + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "plug-in " + argument + " is a " + NodeKindName(st.st_mode) + ", not a library";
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
  std::string looked;
  for (const std::string& dir : PluginSearchPath()) {
    // The exact name first, then a deliverable's name in any case, then a
    // display name ("Page Turn" or "Korvo FX Page Turn", in any case).
    for (const std::string& name : names) {
      const std::string candidate = dir + "/" + name;
      if (IsFile(candidate)) {
        *path = Absolute(candidate);
        return true;
      }
    }
    const std::vector<std::string> libraries = LibraryNames(dir);
    std::vector<std::string> found;
    for (const std::string& library : libraries)
      if (std::find(lowerNames.begin(), lowerNames.end(), Lower(library)) != lowerNames.end())
        found.push_back(library);
    if (!found.empty()) return OnlyMatch(argument, dir, found, path, error);
    for (const std::string& library : libraries) {
      PluginResources resources;
      std::string ignored;
      if (!ReadPluginResources(dir + "/" + library, &resources, &ignored)) continue;
      const std::string display = Lower(resources.pipl.name);
      if (display == lowerArgument || display == Lower(kDisplayPrefix + argument)) found.push_back(library);
    }
    if (!found.empty()) return OnlyMatch(argument, dir, found, path, error);
    looked += (looked.empty() ? "" : ", ") + dir;
  }
  *error = "plug-in " + argument + " not found (looked in " + looked + ")";
  return false;
}

std::vector<FoundPlugin> ListPlugins() {
  std::vector<FoundPlugin> plugins;
  std::vector<std::string> seen;
  for (const std::string& dir : PluginSearchPath()) {
    // The program's own folder and ./build/plugins are often one folder.
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr) continue;
    if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
    seen.emplace_back(real);
    for (const std::string& library : LibraryNames(real)) {
      FoundPlugin p;
      p.path = seen.back() + "/" + library;
      std::string ignored;
      if (ReadPluginResources(p.path, &p.resources, &ignored)) plugins.push_back(std::move(p));
    }
  }
  return plugins;
}

bool ReadPluginResources(const std::string& path, PluginResources* out, std::string* error) {
  ElfSection section;
  std::string why;
  const ElfResult read = ReadElfSection(path, kResourceSectionName, &section, &why);
  // Loading a library of another machine fails with a misleading "No such
  // file or directory": say what it was built for instead.
  if (read != ElfResult::kBadFile && section.machine != HostElfMachine()) {
    *error = path + " is built for " + ElfMachineName(section.machine) + ", not " +
             ElfMachineName(HostElfMachine());
    return false;
  }
  switch (read) {
    case ElfResult::kOk: break;
    case ElfResult::kNoSection:
      *error = path + " has no resources (no PiPL): it is not a Korvo FX plug-in";
      return false;
    case ElfResult::kBadFile:
      *error = path + ": " + why;
      return false;
  }
  const uint8_t* data = section.bytes.data();
  const size_t size = section.bytes.size();
  std::vector<ResourceEntry> entries;
  if (!ParseResourceContainer(data, size, &entries)) {
    *error = path + ": the resource section is damaged";
    return false;
  }
  PluginResources r;
  ResourceView view;
  if (!FindResourceIn(data, size, kResourceTypePiPL, kPiPLResourceId, kLanguageUSEnglish, &view)) {
    *error = path + " has no PiPL resource";
    return false;
  }
  PiPL pipl;
  if (!ParsePiPL(view.data, view.size, &pipl)) {
    *error = path + ": the PiPL is damaged";
    return false;
  }
  if (!DecodePiPL(pipl, &r.pipl, &why)) {
    *error = path + ": invalid PiPL: " + why;
    return false;
  }
  r.piplSize = static_cast<uint32_t>(view.size);
  if (FindResourceIn(data, size, kResourceTypeStringTable, StringBlockId(kMessageStringBase), kLanguageUSEnglish,
                     &view)) {
    std::array<std::u16string, 16> texts;
    r.hasStringTable = ParseStringBlock(view.data, view.size, &texts);
    for (const auto& t : texts) r.messageCount += t.empty() ? 0 : 1;
  }
  if (FindResourceIn(data, size, kResourceTypeVersion, kVersionResourceId, kLanguageUSEnglish, &view))
    r.hasVersion = ParseVersionResource(view.data, view.size, &r.version);
  *out = std::move(r);
  return true;
}

PluginLibrary::~PluginLibrary() {
  if (handle_) ::dlclose(handle_);
}

bool PluginLibrary::Open(const std::string& path, const std::string& entryPoint, std::string* error) {
  // A path without a slash would be searched for; ours are absolute.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    *error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle_, entryPoint.c_str());
  if (!symbol) {
    *error = path + " has no entry point " + entryPoint;
    return false;
  }
  // The entry point must be the library's own, not one of a library it uses.
  Dl_info where{};
  struct link_map* map = nullptr;
  if (::dladdr(symbol, &where) == 0 || ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      where.dli_fname == nullptr || map->l_name == nullptr || std::string(where.dli_fname) != map->l_name) {
    *error = path + " has no entry point " + entryPoint;
    return false;
  }
  if (!IsFunctionInCode(symbol, map)) {
    *error = path + " has no entry point " + entryPoint;
    return false;
  }
  entry_ = reinterpret_cast<PF_EntryFunc>(symbol);
  return true;
}

}  // namespace korvo::host
