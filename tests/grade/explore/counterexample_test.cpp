// The counterexample program: the bytes of every argument and answer reach
// it exactly (NUL, bytes of 0x80 and above, quotes, backslashes, a hex
// escape followed by a digit), and it reports a match against the library
// that gave the expected answers. Also the report's text for answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "explore/counterexample.h"
#include "explore/describe.h"
#include "explore/oracle.h"
#include "protocol/operations.h"
#include "support.h"

namespace {

using dbgrade::explore::counterexample_program;
using dbgrade::explore::described;
using dbgrade::explore::Observed;
using dbgrade::explore::Oracle;
using dbgrade::explore::shown;
using dbgrade::explore::statements;
using dbgrade::wire::Call;
using dbgrade::wire::Op;

// Expected texts are raw strings, so R"("a\x00b")" is the visible escape of four characters, not a
// NUL. The input with a real NUL is built with an explicit length of 3, since building it from the
// bare literal would stop after the a.
TEST(Describe, ShowsEveryByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"\x80\xff", R"("\x80\xff")"},
      {"a | \n", R"("a | \n")"},
      {"\t\x7f", R"("\t\x7f")"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.in), c.out) << c.out;
  EXPECT_EQ(shown(std::vector<std::string>{"a", ""}), "{\"a\", \"\"}");
}

// Each Observed starts from defaults, and the checks change one thing at a time: a list answer,
// the same answer with printed text added, a thrown exception, and nothing at all.
TEST(Describe, WritesAnswersAsAReaderSaysThem) {
  Observed o;
  o.answer.kind = dbgrade::wire::Answer::Kind::kList;
  o.answer.list = {"a"};
  EXPECT_EQ(described(o), "returns {\"a\"}");
  o.printed = "x | \n";
  EXPECT_EQ(described(o), "returns {\"a\"}, prints \"x | \\n\"");
  // A fresh value drops the list and the printed text, which would otherwise carry over into the
  // next description.
  o = Observed{};
  o.answer.thrown = dbgrade::wire::Thrown::kInvalidIndex;
  EXPECT_EQ(described(o), "throws invalid_index");
  o = Observed{};
  EXPECT_EQ(described(o), "returns normally");
}

// Fills only the fields that most calls need. The result handle, the other table, the list and the
// split character keep their defaults, so a caller that needs one sets it on the returned call.
Call make(Op op, dbgrade::wire::Handle table, std::vector<std::string> text = {},
          uint64_t number = 0) {
  Call c;
  c.op = op;
  c.table = table;
  c.text = std::move(text);
  c.number = number;
  return c;
}

// The oracle's answers to `calls`.
std::vector<Observed> answers(const std::vector<Call>& calls) {
  // One oracle serves the whole list, because later calls name tables that earlier ones made.
  Oracle oracle;
  std::vector<Observed> out;
  out.reserve(calls.size());
  // The answer is dereferenced unchecked, so `calls` may hold only calls that the oracle can
  // answer, in an order where each table exists before it is used.
  for (const Call& c : calls) out.push_back(*oracle.call(c));
  return out;
}

TEST(Counterexample, CarriesEveryByteAndMatchesTheLibraryItCameFrom) {
  // The literal is cut into pieces because a hex escape takes in every hex digit after it: the 1
  // after \x80 and the a after \xff would join the escape. The length is given because the sixth
  // byte is a NUL: 5 bytes before it, the NUL, z, \xff and the four of "a|,=" make 12.
  const std::string tricky = std::string(
      "\x80"
      "1\"\\?\0z\xff"
      "a|,=",
      12);
  Call t1;
  t1.op = Op::kNew;
  t1.result = 1;
  Call copy;
  copy.op = Op::kCopy;
  copy.table = 1;
  copy.result = 2;
  // Table 1 is freed after the copy is made, so the final call of each case works on table 2
  // alone.
  Call freed = make(Op::kFree, 1);
  Call split = make(Op::kSplit, 2, {"a,\x80,"});
  // The separator is itself a byte of 0x80 and above, a negative value where char is signed.
  split.character = '\x80';
  Call printed = make(Op::kPrintVector, 2);
  printed.list = {"x", std::string("\xc3\xa9"), ""};
  struct Case {
    const char* label;
    std::vector<Call> calls;
  };
  // The order fixes the indices used at the end of the test: 2 is the add_column that throws, 6
  // the copy, 7 the free, and the call that `with` appends becomes 8.
  const std::vector<Call> setup = {t1,
                                   make(Op::kAddColumn, 1, {"a"}),
                                   make(Op::kAddColumn, 1, {"b c"}),  // throws
                                   make(Op::kAddRow, 1),
                                   make(Op::kSet, 1, {"a", tricky}, 0),
                                   make(Op::kSet, 1, {"a", std::string("\0", 1)}, 0),  // throws
                                   copy,
                                   freed};
  // Copies the setup for each case, so that no case sees the last call of another.
  const auto with = [&setup](const Call& last) {
    std::vector<Call> calls = setup;
    calls.push_back(last);
    return calls;
  };
  const std::vector<Case> cases = {
      {"get", with(make(Op::kGet, 2, {"a"}, 0))},
      {"get_row past the end", with(make(Op::kGetRow, 2, {}, UINT64_MAX))},
      {"split", with(split)},
      {"print_vector", with(printed)},
      {"print_table", with(make(Op::kPrintTable, 2))},
      {"get_column_id", with(make(Op::kGetColumnId, 2, {"a"}))},
  };
  for (const Case& c : cases) {
    const std::vector<Observed> expected = answers(c.calls);
    // The expected answers come from the oracle and the program is linked with the project's own
    // library, so both sides should agree and the exit status should be 0.
    const std::string program = counterexample_program(c.calls, expected, 1, "");
    // The case's position in the vector names its directory, so each program is built apart from
    // the others. This works because `c` is a reference to the element itself; a copy would have
    // an unrelated address.
    const std::string dir =
        std::string(EXPLORE_WORK_DIR) + "/bytes/" + std::to_string(&c - cases.data());
    EXPECT_EQ(explore_test::build_and_run(program, dir, EXPLORE_TABLE_DIR, EXPLORE_OWN_LIBRARY), 0)
        << c.label << "\n"
        << program;
  }
  const std::vector<std::string> lines =
      statements(with(make(Op::kRowCount, 2)), answers(with(make(Op::kRowCount, 2))));
  // Table 1 is written as an optional because a later call frees it: reset() ends its life in the
  // middle of the program, and its uses go through -> and *. Table 2 is not freed and stays a
  // plain db_table.
  EXPECT_EQ(lines[0], "std::optional<db_table> t1(std::in_place);");
  EXPECT_EQ(
      lines[2],
      "try { t1->add_column(\"b c\"); } catch (const invalid_column_name&) {}  // throws here too");
  EXPECT_EQ(lines[6], "db_table t2 = *t1;");
  EXPECT_EQ(lines[7], "t1.reset();");
  EXPECT_EQ(lines[8], "t2.row_count();");
}

// Goes through the operation table instead of a list written here, so a member added to that table
// is tested too.
TEST(Counterexample, WritesEveryMemberOfTheTableAsItsCall) {
  for (const dbgrade::wire::Operation& o : dbgrade::wire::kOperations) {
    if (o.form != dbgrade::wire::Form::kMember) continue;
    Call t1;
    t1.op = Op::kNew;
    t1.result = 1;
    Call t2 = t1;
    t2.result = 2;
    // Two texts are given whatever the operation takes. The comma count below shows that unused
    // ones are not written as arguments.
    Call c = make(o.op, 1, {"a", "b"});
    if (takes(o, dbgrade::wire::Arg::kOther)) c.other = 2;
    if (o.creates) c.result = 3;
    const std::vector<Call> calls = {t1, t2, c};
    const std::vector<std::string> lines = statements(calls, answers(calls));
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_NE(lines[2].find("t1." + std::string(o.name) + "("), std::string::npos) << lines[2];
    // Neither "a" nor "b" holds a comma, so the commas in the line separate arguments: three
    // arguments show two commas. Arity 0 is handled apart because subtracting 1 from it makes no
    // sense as a count.
    const size_t commas = static_cast<size_t>(std::count(lines[2].begin(), lines[2].end(), ','));
    EXPECT_EQ(commas, o.arity == 0 ? 0 : o.arity - 1) << lines[2];
  }
}

}  // namespace

namespace {

// The program as it is written for a short failing sequence: a table, a
// column, a row, a run of equal calls, a copy and the checked get. Compared
// byte for byte with golden/program.txt.
TEST(Counterexample, IsWrittenAsTheGoldenFileShowsIt) {
  Call t1;
  t1.op = Op::kNew;
  t1.result = 1;
  Call copy;
  copy.op = Op::kCopy;
  copy.table = 1;
  copy.result = 2;
  // The copy is made before "b" is set in row 2 of table 1, and the last call reads row 2 of table
  // 2. The text "returns \"b\"" passed below thus stands for a library whose copy still shares its
  // cells with the original.
  const std::vector<Call> calls = {t1,
                                   make(Op::kAddColumn, 1, {"a"}),
                                   make(Op::kAddRow, 1),
                                   make(Op::kAddRow, 1),
                                   make(Op::kAddRow, 1),
                                   copy,
                                   make(Op::kSet, 1, {"a", "b"}, 2),
                                   make(Op::kGet, 2, {"a"}, 2)};
  const std::string program =
      counterexample_program(calls, answers(calls), 17, "", "returns \"b\"");
  // Binary mode keeps line ends as they are on every platform. If the file can't be opened, `want`
  // is empty and the comparison fails.
  std::ifstream golden(std::string(EXPLORE_GOLDEN_DIR) + "/program.txt", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string want((std::istreambuf_iterator<char>(golden)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(program, want);
  const std::string dir = std::string(EXPLORE_WORK_DIR) + "/golden";
  // The golden text must also compile and report a match, so a wrong program can't be accepted
  // just by updating the file.
  EXPECT_EQ(explore_test::build_and_run(program, dir, EXPLORE_TABLE_DIR, EXPLORE_OWN_LIBRARY), 0);
}

}  // namespace

namespace {

// Each line's label says what its code does: a join's result, declared
// before the calls, is assigned where it is made, and its label reads as
// that assignment, not as a declaration.
TEST(Counterexample, LabelsAJoinAsTheAssignmentItMakes) {
  std::vector<Call> calls;
  for (const dbgrade::wire::Handle h : {1U, 2U}) {
    Call t;
    t.op = Op::kNew;
    t.result = h;
    calls.push_back(t);
  }
  calls.push_back(make(Op::kAddColumn, 1, {"a"}));
  calls.push_back(make(Op::kAddColumn, 2, {"b"}));
  // The left name of the condition is a column of table 1 and the right name one of table 2, so
  // the join succeeds and makes table 3.
  Call join = make(Op::kJoin, 1, {"a=b"});
  join.other = 2;
  join.result = 3;
  calls.push_back(join);
  calls.push_back(make(Op::kRowCount, 3));
  const std::string program = counterexample_program(calls, answers(calls), 1, "");
  EXPECT_NE(program.find("  db_table t3;\n"), std::string::npos) << program;
  // The label is a string literal inside the generated program, so its inner quotes appear there
  // with backslashes. The check after this one looks for the statement itself, where they are
  // plain.
  EXPECT_NE(program.find("\"t3 = t1.join(t2, \\\"a=b\\\"): \""), std::string::npos) << program;
  EXPECT_NE(program.find("t3 = t1.join(t2, \"a=b\");"), std::string::npos) << program;
  EXPECT_EQ(program.find("db_table t3 ="), std::string::npos) << program;
}

}  // namespace
