// The DVE record targets' own checks hold for every record as its writer
// writes it: the seeds pass their targets whole (a broken check aborts).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"

namespace korvo::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(DveRecordTargets, EveryWrittenRecordPassesItsTarget) {
  const fs::path dir =
      fs::temp_directory_path() / ("korvo-dve-seeds-" + std::to_string(::getpid()));
  WriteDveSeeds(dir);
  int checked = 0;
  for (const ReaderTarget& t : kReaderTargets) {
    const std::string name = t.name;
    if (name.rfind("document_", 0) != 0) continue;
    SCOPED_TRACE(name);
    std::error_code ec;
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir / name, ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      EXPECT_EQ(t.run(bytes.data(), bytes.size()), 0) << e.path();
      ++files;
    }
    EXPECT_GT(files, 0) << "no record written for " << name;
    ++checked;
  }
  EXPECT_EQ(checked, 12);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvo::fuzz
