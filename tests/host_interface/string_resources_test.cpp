#include "host_interface/string_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_interface/pstring.h"

namespace korvo {
namespace {

std::string Load(int16_t group, int16_t number, int16_t maximum = 255) {
  PString text;
  std::memset(text, 0xEE, sizeof text);
  LoadResString(group, number, text, maximum);
  std::string out;
  PStringToCString(text, out);
  return out;
}

#ifdef KORVO_TEST_HAS_STRING_TABLE

TEST(StringResources, MessagesOfTheLibrarysTable) {
  EXPECT_EQ(Load(420, 3), "Memory Allocation Failure!");
  EXPECT_EQ(Load(420, 15), "Sorry, Korvo Effects only supports editing one effect at a time.");
  EXPECT_EQ(Load(420, 12), "Only numbers from %d to %d are accepted!");
  PString text;
  GetIndexedString(420, 5, text, 255);
  std::string out;
  PStringToCString(text, out);
  EXPECT_EQ(out, "Settings not compatible with this version of plug-in.");
}

TEST(StringResources, CutAtTheMaximum) { EXPECT_EQ(Load(420, 3, 6), "Memory"); }

#else

// A library without a string table, like the DVE's: every lookup is empty.
TEST(StringResources, LibraryWithoutATableGivesEmptyStrings) {
  EXPECT_EQ(Load(420, 3), "");
  EXPECT_EQ(Load(420, 15), "");
}

#endif

TEST(StringResources, MissingStringsAreEmpty) {
  EXPECT_EQ(Load(420, 6), "");   // an id of the block without a message
  EXPECT_EQ(Load(1, 0), "");     // no such block
  EXPECT_EQ(Load(-1, -1), "");   // the id wraps modulo 65536
}

}  // namespace
}  // namespace korvo
