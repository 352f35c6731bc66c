// Letter case and trailing blanks: only a..z change, only blanks are trimmed.
#include "common/text.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace std::string_literals;

TEST(UpperCase, OnlyLettersAToZChange) {
  // The s suffix keeps the NUL inside the literal; without it "a\0b" would end after the "a" and
  // the last case would say nothing about bytes past a NUL.
  const struct {
    std::string in, out;
  } cases[] = {{"Local", "LOCAL"},
               {"abc xyz 09", "ABC XYZ 09"},
               {"`{}@[", "`{}@["},                // neighbours of the letter ranges
               {"\x81\xe1\xa4", "\x81\xe1\xa4"},  // PC characters stay
               {"a\0b"s, "A\0B"s}};
  for (const auto& c : cases) {
    EXPECT_EQ(upper_case(c.in), c.out) << c.in;
  }
}

TEST(TrimRight, RemovesTrailingBlanksOnly) {
  // In "a \t " only the last blank goes: the tab stops the trimming, so the blank before it stays.
  const struct {
    std::string in, out;
  } cases[] = {{"ab  ", "ab"}, {" ab", " ab"},    {"   ", ""},      {"", ""},
               {"a\t", "a\t"}, {"a \t ", "a \t"}, {"a\0"s, "a\0"s}, {"a b ", "a b"}};
  for (const auto& c : cases) {
    EXPECT_EQ(trim_right(c.in), c.out) << '"' << c.in << '"';
  }
}

TEST(TrimLeft, RemovesLeadingBlanksOnly) {
  // trim_left gives a view into c.in, which lives as long as the array, so the comparison reads
  // valid bytes.
  const struct {
    std::string in, out;
  } cases[] = {{"  ab", "ab"}, {"ab ", "ab "},    {"   ", ""},       {"", ""},
               {"\ta", "\ta"}, {" \t a", "\t a"}, {" \0a"s, "\0a"s}, {" a b", "a b"}};
  for (const auto& c : cases) {
    EXPECT_EQ(trim_left(c.in), c.out) << '"' << c.in << '"';
  }
}

}  // namespace
}  // namespace tolvane
