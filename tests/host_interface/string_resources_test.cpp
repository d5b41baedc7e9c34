#include "host_interface/string_resources.h"

#include <dlfcn.h>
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

// A library without a string table, like the DVE's: every lookup is empty,
// though this program (which has the table) answers the same ids.
TEST(StringResources, LibraryWithoutATableGivesEmptyStrings) {
  void* library = ::dlopen(KORVO_NO_STRING_TABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using LoadMessage = int (*)(int16_t, int16_t, char*, int);
  auto load = reinterpret_cast<LoadMessage>(::dlsym(library, "korvo_test_load_message"));
  ASSERT_NE(load, nullptr);
  for (const int16_t number : {3, 5, 12, 15}) {
    char text[300] = "unchanged";
    EXPECT_EQ(load(420, number, text, sizeof text), 0) << number;
    EXPECT_STREQ(text, "") << number;
    EXPECT_NE(Load(420, number), "") << number;
  }
  ::dlclose(library);
}

TEST(StringResources, MissingStringsAreEmpty) {
  EXPECT_EQ(Load(420, 6), "");  // an id of the block without a message
  EXPECT_EQ(Load(1, 0), "");    // no such block
  EXPECT_EQ(Load(-1, -1), "");  // the id wraps modulo 65536
}

}  // namespace
}  // namespace korvo
