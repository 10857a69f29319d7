// The grader's checks stand on fixed lines of grader/main.cpp, so that its
// failure lines read the same as every other build's. These tests pin main's
// first line and every check's line and operand text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Loads the file named by the GRADER_MAIN_CPP macro. If it cannot be opened, no line is read and
// the result holds just the placeholder, so every pinned-line test fails its size assertion.
std::vector<std::string> grader_source() {
  std::ifstream in(GRADER_MAIN_CPP);
  // The empty element takes index 0, which lets pins use the line numbers an editor shows without
  // subtracting one.
  std::vector<std::string> lines{""};  // lines[n] is line n
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Strips leading spaces and tabs only, so re-indenting the grader keeps a pin valid, while a
// trailing blank or an added end-of-line comment breaks it. A blank line gives an empty string.
std::string trimmed(const std::string& s) {
  size_t first = s.find_first_not_of(" \t");
  return first == std::string::npos ? "" : s.substr(first);
}

// One expected line: its number counted from 1, and its entire text without the indentation.
struct PinnedLine {
  int line;
  const char* text;
};

// clang-format off
const std::vector<PinnedLine> kPinned = {
    {82, "int main(int argc, char* argv[]) {"},
    {104, "CHECK_EQ(cn, st);"},
    {109, R"(CHECK_THROW(t.add_column("i'm invalid"), invalid_column_name);)"},
    {110, R"(CHECK_THROW(t.add_column("=lllll"), invalid_column_name);)"},
    {111, R"(CHECK_THROW(t.add_column(",kkkk"), invalid_column_name);)"},
    {112, R"(CHECK_THROW(t.add_column(""), invalid_column_name);)"},
    {113, R"(t.add_column("a");)"},
    {114, R"(CHECK_THROW(t.add_column("a"), invalid_column_name);)"},
    {121, "CHECK_EQ(2, t.row_count());"},
    {124, "CHECK_EQ(3, t.row_count());"},
    {135, R"(CHECK_EQ("", t.get("col2", 0));)"},
    {136, R"(CHECK_EQ("", t.get("col1", 1));)"},
    {137, R"(CHECK_EQ("a", t.get("col1", 0));)"},
    {138, R"(CHECK_EQ("a+b", t.get("col2", 1));)"},
    {140, R"(CHECK_EQ("x", t.get("col1", 0));)"},
    {142, R"(CHECK_EQ("", t.get("col3", 0));)"},
    {143, R"(CHECK_EQ("", t.get("col3", 1));)"},
    {151, R"(CHECK_THROW(t.set("col2", 0, "e"), invalid_index);)"},
    {152, R"(CHECK_THROW(t.get("col2", 0), invalid_index);)"},
    {153, R"(CHECK_THROW(t.set("col1", 10, "e"), invalid_index);)"},
    {154, R"(CHECK_THROW(t.get("col1", 10), invalid_index);)"},
    {155, R"(CHECK_THROW(t.set("col+", 0, "e"), invalid_index);)"},
    {156, R"(CHECK_THROW(t.get("col+", 0), invalid_index);)"},
    {166, R"(CHECK_THROW(t.set("col1", 0, str), invalid_value);)"},
    {190, "CHECK_EQ(4, t3.column_names().size());"},
    {191, "CHECK_EQ(1, t3.row_count());"},
    {192, R"(CHECK_EQ("a", t3.get("1col1", 0));)"},
    {193, R"(CHECK_EQ("b", t3.get("1col2", 0));)"},
    {194, R"(CHECK_EQ("b", t3.get("2col1", 0));)"},
    {195, R"(CHECK_EQ("b", t3.get("2col2", 0));)"},
    {198, "CHECK_EQ(4, t4.column_names().size());"},
    {199, "CHECK_EQ(1, t4.row_count());"},
    {200, R"(CHECK_EQ("a", t4.get("1col1", 0));)"},
    {201, R"(CHECK_EQ("b", t4.get("1col2", 0));)"},
    {202, R"(CHECK_EQ("b", t4.get("2col1", 0));)"},
    {203, R"(CHECK_EQ("b", t4.get("2col2", 0));)"},
    {206, "CHECK_EQ(4, t5.column_names().size());"},
    {207, "CHECK_EQ(0, t5.row_count());"},
    {252, "CHECK_EQ(6, c.column_names().size());"},
    {253, "CHECK_EQ(3, c.row_count());"},
    {266, "CHECK_EQ(true, ok1);"},
    {279, "CHECK_EQ(true, ok2);"},
    {292, "CHECK_EQ(true, ok3);"},
    {309, "CHECK_EQ(0, t3.row_count());"},
    {320, R"(CHECK_THROW(t1.join(t2, "a=b,"), invalid_condition);)"},
    {321, R"(CHECK_THROW(t1.join(t2, "a=d"), invalid_condition);)"},
    {322, R"(CHECK_THROW(t1.join(t2, "c=a"), invalid_condition);)"},
    {323, R"(CHECK_THROW(t1.join(t2, "a=c,b"), invalid_condition);)"},
    {324, R"(CHECK_THROW(t1.join(t2, "a=c,,b=c"), invalid_condition);)"},
    {325, R"(CHECK_THROW(t1.join(t2, "a==c"), invalid_condition);)"},
    {326, R"(CHECK_THROW(t1.join(t2, "a,a=c"), invalid_condition);)"},
    {327, R"(CHECK_THROW(t1.join(t3, "a=d,b=a"), invalid_condition);)"},
};
// clang-format on

void PrintTo(const PinnedLine& pin, std::ostream* os) {
  *os << pin.line << ": " << pin.text;
}

class GraderLayout : public ::testing::TestWithParam<PinnedLine> {};

TEST_P(GraderLayout, LineHoldsItsCheck) {
  // Static, so the file is read once per process and shared by the tests of all pins.
  static const std::vector<std::string> source = grader_source();
  const PinnedLine& pin = GetParam();
  ASSERT_LT(static_cast<size_t>(pin.line), source.size()) << GRADER_MAIN_CPP << " is too short";
  EXPECT_EQ(pin.text, trimmed(source[pin.line])) << "line " << pin.line;
}

// Makes one test per pin, named after its line, such as line104. GoogleTest needs these names to
// be unique, so a line can be pinned only once.
INSTANTIATE_TEST_SUITE_P(Pinned, GraderLayout, ::testing::ValuesIn(kPinned),
                         [](const ::testing::TestParamInfo<PinnedLine>& info) {
                           return "line" + std::to_string(info.param.line);
                         });

// Every check of the grader is one of the pinned ones: a check added or moved
// elsewhere would print a line number that no other build prints.
TEST(GraderLayout, NoCheckOutsideThePinnedLines) {
  const std::vector<std::string> source = grader_source();
  std::vector<int> pinned;
  pinned.reserve(kPinned.size());
  for (const PinnedLine& pin : kPinned) pinned.push_back(pin.line);
  // Starts at the line pinned for main, leaving anything above it unexamined; this number has to
  // move together with that pin.
  for (size_t n = 82; n < source.size(); ++n) {
    const std::string line = trimmed(source[n]);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: a
    // mention of a macro later in a line does not count.
    const bool is_check = line.rfind("CHECK_EQ(", 0) == 0 || line.rfind("CHECK_THROW(", 0) == 0;
    // Compares numbers only; the text is left to the parameterized test. If a line were inserted
    // after 104, the check on 114 would land on 115, which has no pin, and be reported here.
    const bool is_pinned =
        std::find(pinned.begin(), pinned.end(), static_cast<int>(n)) != pinned.end();
    // An EXPECT, so the scan goes on and one run lists every unpinned check.
    EXPECT_FALSE(is_check && !is_pinned) << "unpinned check on line " << n << ": " << line;
  }
}

}  // namespace
