// The layers include only what lies below them: the platform nothing above
// it, the engine nothing of the host glue, filters, DVE or framework, and so
// on. A header that crosses a layer builds fine and fails only here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvo {
namespace {

// The folders named by the project-relative includes of every source and
// header in `folder` (its subfolders included), with the file that has each.
std::vector<std::pair<std::string, std::string>> IncludedFolders(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> found;
  const std::filesystem::path root = std::filesystem::path(KORVO_SOURCE_DIR) / folder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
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

TEST(Layers, EachFolderIncludesOnlyTheLayersBelowIt) {
  const struct {
    const char* folder;
    std::vector<std::string> allowed;
  } layers[] = {
      {"platform", {"platform"}},
      {"engine", {"engine", "platform"}},
      {"filters", {"filters", "engine", "platform"}},
      {"host_interface", {"host_interface", "engine", "platform"}},
      {"plugin_framework", {"plugin_framework", "host_interface", "filters", "engine", "platform"}},
  };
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
