/*
 * Tests of helpers for length-prefixed strings, where bytes[0] holds the count and up to 255
 * characters follow it. Each test writes into a Buffer whose bytes past kPStringBytes hold 0xAB,
 * so any write beyond the string's storage breaks the guard. Set fills a buffer through
 * CToPString, so the other helpers are checked against that conversion.
 */
#include "host_interface/pstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace korvo {
namespace {

// A length-prefixed buffer with a guard byte pattern after its 256 bytes.
struct Buffer {
  // kPStringBytes of string storage followed by 16 guard bytes.
  uint8_t bytes[kPStringBytes + 16];
  Buffer() {
    std::memset(bytes, 0xAB, sizeof bytes);
    // A count of 0 makes the buffer start as an empty string.
    bytes[0] = 0;
  }
  uint8_t* p() { return bytes; }
  std::string Text() const {
    return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
  }
  bool GuardIntact() const {
    // Only the bytes past the storage are checked; the string's own unused bytes may change.
    for (size_t i = kPStringBytes; i < sizeof bytes; ++i)
      if (bytes[i] != 0xAB) return false;
    return true;
  }
};

void Set(Buffer& b, const std::string& text) { CToPString(text.c_str(), b.p(), 255); }

TEST(PString, AppendStopsAt255Characters) {
  Buffer dest, src;
  Set(dest, std::string(100, 'a'));
  Set(src, std::string(200, 'b'));
  // 100 + 200 would exceed 255, so only 155 of src's characters fit.
  AppendPString(dest.p(), src.p());
  EXPECT_EQ(dest.bytes[0], 255);
  EXPECT_EQ(dest.Text(), std::string(100, 'a') + std::string(155, 'b'));
  EXPECT_TRUE(dest.GuardIntact());

  // A full string takes nothing more.
  AppendPString(dest.p(), src.p());
  EXPECT_EQ(dest.bytes[0], 255);
  EXPECT_TRUE(dest.GuardIntact());
}

TEST(PString, AppendToItself) {
  Buffer b;
  Set(b, "abc");
  // Source and destination are the same buffer; exactly the original three characters are
  // appended.
  AppendPString(b.p(), b.p());
  EXPECT_EQ(b.Text(), "abcabc");
}

TEST(PString, ToCCutsAtTheCapacity) {
  Buffer src;
  Set(src, "abcdefghijklmnopqrst");  // 20 characters
  char out[12];
  std::memset(out, 'x', sizeof out);
  // The capacity counts the terminating zero, so 10 allows 9 characters.
  PStringToC(src.p(), out, 10);
  EXPECT_STREQ(out, "abcdefghi");
  EXPECT_EQ(out[10], 'x');  // nothing past the capacity

  char one[2] = {'x', 'x'};
  // A capacity of 1 has room only for the zero.
  PStringToC(src.p(), one, 1);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(one[1], 'x');
  PStringToC(src.p(), one, 0);  // no room even for the zero: untouched
  EXPECT_EQ(one[1], 'x');
}

TEST(PString, FromCTakesAtMostTheMaximum) {
  struct Case {
    int16_t maximum;
    size_t expected;
  } cases[] = {{5, 5}, {255, 255}, {300, 255}, {0, 0}, {-3, 0}};
  const std::string text(400, 'z');
  for (const Case& c : cases) {
    Buffer b;
    CToPString(text.c_str(), b.p(), c.maximum);
    EXPECT_EQ(b.bytes[0], c.expected) << c.maximum;
    EXPECT_TRUE(b.GuardIntact()) << c.maximum;
  }
  Buffer b;
  CToPString("hi", b.p(), 255);
  EXPECT_EQ(b.Text(), "hi");
  // A null source gives a count of 0.
  CToPString(nullptr, b.p(), 255);
  EXPECT_EQ(b.bytes[0], 0);
}

TEST(PString, CopyAndCString) {
  Buffer a, b;
  Set(a, "Korvo FX");
  CopyPString(a.p(), b.p());
  EXPECT_EQ(b.Text(), "Korvo FX");
  std::string s = "old";
  PStringToCString(a.p(), s);
  EXPECT_EQ(s, "Korvo FX");
}

TEST(PString, IntToPString) {
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{-42, "-42"}, {0, "0"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}};
  for (const Case& c : cases) {
    Buffer b;
    IntToPString(c.value, b.p());
    EXPECT_EQ(b.Text(), c.text);
  }
}

TEST(PString, PStringToInt) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {"  17a", 17},
      {"-42", -42},
      {"+8", 8},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"\t 9 9", 9},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"99999999999999999999", INT32_MAX},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    Buffer b;
    Set(b, c.text);
    // v starts nonzero so the cases giving 0 show that a result was written.
    int32_t v = 12345;
    PStringToInt(b.p(), &v);
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
}

TEST(PString, PStringToIntReadsOnlyTheCountedCharacters) {
  Buffer b;
  Set(b, "123");
  b.bytes[0] = 1;  // the string is "1"; "23" lies beyond it
  int32_t v = 0;
  PStringToInt(b.p(), &v);
  EXPECT_EQ(v, 1);
  PStringToInt(b.p(), nullptr);  // no result pointer: nothing happens
}

}  // namespace
}  // namespace korvo
