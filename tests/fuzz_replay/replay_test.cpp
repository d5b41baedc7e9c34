// Every input a fuzzer ever found a fault with is kept under
// fuzz/regressions/<target>/ and replayed here, under the same sanitizers as
// the other tests, through the entry its target fuzzes: the readers directly,
// the renders through the built plug-in's `main`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "tests/support/fake_host.h"

namespace korvo::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(KORVO_FUZZ_REGRESSIONS) / target;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzReplay, EveryRegressionFolderNamesATarget) {
  std::set<std::string> known;
  for (const ReaderTarget& t : kReaderTargets) known.insert(t.name);
  for (const RenderTarget& t : kRenderTargets) known.insert(t.name);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(KORVO_FUZZ_REGRESSIONS, ec))
    if (e.is_directory()) {
      EXPECT_TRUE(known.count(e.path().filename().string())) << e.path();
    }
}

TEST(FuzzReplay, ReaderInputs) {
  for (const ReaderTarget& t : kReaderTargets) {
    for (const fs::path& file : InputsOf(t.name)) {
      SCOPED_TRACE(file.string());
      const std::vector<uint8_t> bytes = Slurp(file);
      EXPECT_EQ(t.run(bytes.data(), bytes.size()), 0);
    }
  }
}

TEST(FuzzReplay, RenderInputs) {
  for (const RenderTarget& t : kRenderTargets) {
    const auto inputs = InputsOf(t.name);
    if (inputs.empty()) continue;
    korvo::testing::PluginModule module(korvo::testing::DefaultPluginDir(), t.deliverable);
    ASSERT_TRUE(module.Loaded()) << module.Error();
    for (const fs::path& file : inputs) {
      SCOPED_TRACE(file.string());
      const std::vector<uint8_t> bytes = Slurp(file);
      EXPECT_EQ(RenderWithEntry(module.Entry(), bytes.data(), bytes.size()), 0);
    }
  }
}

// The entries themselves stand up to empty and tiny inputs.
TEST(FuzzReplay, EmptyAndOneByteInputs) {
  const uint8_t one = 0x42;
  for (const ReaderTarget& t : kReaderTargets) {
    EXPECT_EQ(t.run(nullptr, 0), 0) << t.name;
    EXPECT_EQ(t.run(&one, 1), 0) << t.name;
  }
}

// The render driver itself, through every plug-in's main: a small layer
// with an abort at row 2, and an input that ends at once.
TEST(FuzzReplay, RenderDriverRunsEveryPlugin) {
  const uint8_t input[] = {9, 7, 0x0F, 1, 2, 0,   0, 0, 0, 1, 0, 0, 0, 30,
                           0, 0, 0,    2, 0, 200, 1, 2, 3, 4, 5, 6, 7};
  for (const RenderTarget& t : kRenderTargets) {
    SCOPED_TRACE(t.name);
    korvo::testing::PluginModule module(korvo::testing::DefaultPluginDir(), t.deliverable);
    ASSERT_TRUE(module.Loaded()) << module.Error();
    EXPECT_EQ(RenderWithEntry(module.Entry(), input, sizeof input), 0);
    EXPECT_EQ(RenderWithEntry(module.Entry(), input, 1), 0);
  }
}

}  // namespace
}  // namespace korvo::fuzz
