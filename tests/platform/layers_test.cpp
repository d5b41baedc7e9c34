// The layers include only what lies below them: the platform nothing above
// it, the engine nothing of the host glue, filters, DVE or framework, and so
// on, as the README's layout says. A header that crosses a layer builds fine
// and fails only here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvo {
namespace {

bool IsSource(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".c";
}

// The folders named by the project-relative includes of every source and
// header in `folder` (its subfolders included), with the file that has each.
std::vector<std::pair<std::string, std::string>> IncludedFolders(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::filesystem::path root = std::filesystem::path(KORVO_SOURCE_DIR) / folder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::string directive = "#include \"";
      if (line.rfind(directive, 0) != 0) continue;
      const size_t slash = line.find('/', directive.size());
      const size_t quote = line.find('"', directive.size());
      if (slash == std::string::npos || slash > quote) continue;  // a file beside it
      found.emplace_back(line.substr(directive.size(), slash - directive.size()),
                         entry.path().string());
    }
  }
  return found;
}

// The folders of the source tree that hold sources: every one but the build
// folders (those with a CMakeCache.txt) and the hidden ones.
std::vector<std::string> SourceFolders() {
  std::vector<std::string> folders;
  for (const auto& top : std::filesystem::directory_iterator(KORVO_SOURCE_DIR)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name[0] == '.' ||
        std::filesystem::exists(top.path() / "CMakeCache.txt"))
      continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top.path())) {
      if (entry.is_regular_file() && IsSource(entry.path())) {
        folders.push_back(name);
        break;
      }
    }
  }
  return folders;
}

TEST(Layers, EachFolderIncludesOnlyTheLayersBelowIt) {
  const std::vector<std::string> product = {
      "platform",         "engine", "filters", "host_interface",
      "plugin_framework", "dve",    "plugins", "host"};
  auto productAnd = [&](std::initializer_list<const char*> more) {
    std::vector<std::string> all = product;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const struct {
    const char* folder;
    std::vector<std::string> allowed;
  } layers[] = {
      {"platform", {"platform"}},
      {"engine", {"engine", "platform"}},
      {"filters", {"filters", "engine", "platform"}},
      {"host_interface", {"host_interface", "engine", "platform"}},
      {"plugin_framework", {"plugin_framework", "host_interface", "filters", "engine", "platform"}},
      {"dve", {"dve", "host_interface", "filters", "engine", "platform"}},
      {"plugins",
       {"plugins", "plugin_framework", "dve", "host_interface", "filters", "engine", "platform"}},
      // The host runs the plug-ins and takes none of their code but the
      // framework's media library, for bitmap files.
      {"host", {"host", "plugin_framework", "platform"}},
      {"compiler_faults", {"platform"}},
      {"bench", productAnd({"bench"})},
      {"fuzz", productAnd({"fuzz", "tests"})},
      {"tests", productAnd({"tests", "fuzz"})},
  };
  for (const std::string& folder : SourceFolders()) {
    EXPECT_TRUE(std::any_of(std::begin(layers), std::end(layers),
                            [&](const auto& layer) { return folder == layer.folder; }))
        << folder << "/ holds sources but has no place among the layers";
  }
  for (const auto& layer : layers) {
    const auto includes = IncludedFolders(layer.folder);
    EXPECT_FALSE(includes.empty()) << layer.folder;
    for (const auto& [included, file] : includes) {
      EXPECT_NE(std::find(layer.allowed.begin(), layer.allowed.end(), included),
                layer.allowed.end())
          << file << " includes from " << included << "/";
    }
  }
}

}  // namespace
}  // namespace korvo
