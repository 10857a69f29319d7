// The similarity hints: the tokeniser's reading of C++, winnowing's
// guarantee, and which pairs of a class are listed: disguised copies are,
// independent implementations of the same interface and starter code are
// not, and hostile files cost no more than their size.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "similarity/fingerprints.h"
#include "similarity/similarity.h"
#include "similarity/tokens.h"

namespace dbgrade::similarity {
namespace {

// Drops each token's place and keeps its code, so that two sources compare equal when their tokens
// do, wherever these stand.
std::vector<uint32_t> codes(std::string_view source) {
  std::vector<uint32_t> out;
  for (const Token& t : tokenize(source)) out.push_back(t.code);
  return out;
}

// Binary mode keeps the bytes as they are on disk. A file that does not open is reported as a
// failure but stops nothing here: the result is then an empty string.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Read before main() starts, and shared unchanged by the tests below. The string_views the tests
// hand over point into these strings or into locals that outlive the call.
const std::string kTypical = read(DBTABLE_SOURCE_DIR "/bench/typical/database.cpp");
const std::string kTable = read(DBTABLE_SOURCE_DIR "/table/database.cpp");
const std::string kStub = read(DBTABLE_SOURCE_DIR "/tests/grade/stub/database.cpp");
const std::string kRowsFirst =
    read(DBTABLE_SOURCE_DIR "/tests/grade/similarity/rows_first.cpp.txt");
const std::string kKeyedCells =
    read(DBTABLE_SOURCE_DIR "/tests/grade/similarity/keyed_cells.cpp.txt");

struct SameTokens {
  const char* label;
  const char* a;
  const char* b;
};

// Each pair must give the same sequence of codes. A name or a literal therefore counts by its kind
// and not its spelling, and a comment, a blank or a line splice leaves no token behind.
TEST(Tokenize, ReadsAsEqualWhatDiffersOnlyInNamesLiteralsCommentsAndLayout) {
  const std::vector<SameTokens> cases = {
      {"names", "int count = total + 1;", "int n = sum + 1;"},
      {"numbers", "x = 10 + 0x1F + 1.5e-3;", "x = 7 + 2 + 3.0;"},
      {"strings", R"(s = "abc" + 'q';)", R"(s = "a \" long one" + '\'';)"},
      {"raw strings", R"--(s = R"x(a )" b)x";)--", R"(s = "";)"},
      {"prefixed literals", R"(s = u8"a" + L'b' + U"c"s;)", R"(s = "a" + 'b' + "c";)"},
      {"comments", "a /* b */ = c; // d", "a = c;"},
      {"layout", "if(a){b();}", "if ( a )\n{\n  b ( ) ;\n}\n"},
      {"digraphs", "a<:1:> = <%b%>; %:define x", "a[1] = {b}; #define x"},
      {"alternative tokens", "if (a and not b or c) x xor_eq y;", "if (a && !b || c) x ^= y;"},
      {"line splices", "int fo\\\no = 1;", "int foo = 1;"},
  };
  for (const SameTokens& c : cases) {
    EXPECT_EQ(codes(c.a), codes(c.b)) << c.label;
  }
}

// The counterpart of the test above: what gives code its structure must stay distinct. The two
// counts check that the longest operator is taken: "a >>= b" is 3 tokens, and would be 4 if read
// as >> and =.
TEST(Tokenize, KeepsKeywordsAndOperatorsApart) {
  EXPECT_NE(codes("a + b"), codes("a - b"));
  EXPECT_NE(codes("while (a) b;"), codes("if (a) b;"));
  EXPECT_NE(codes("a->b"), codes("a-b"));
  EXPECT_EQ(codes("a >>= b").size(), 3U);
  EXPECT_EQ(codes("a <=> b").size(), 3U);
}

TEST(Tokenize, GivesEachTokenItsPlaceInTheOriginalSource) {
  const std::string source = "int a;\n/* two\nlines */ b = \"x\\\ny\";\nc";
  const std::vector<Token> tokens = tokenize(source);
  // Stops here if the count is off, since the indexes below reach up to 7.
  ASSERT_EQ(tokens.size(), 8U);  // int a ; b = "..." ; c
  EXPECT_EQ(source.substr(tokens[3].begin, tokens[3].end - tokens[3].begin), "b");
  EXPECT_EQ(tokens[3].line, 2U);
  // The range covers the bytes as written, the splice inside the literal included, so it can be
  // used to cut from the original source.
  EXPECT_EQ(source.substr(tokens[5].begin, tokens[5].end - tokens[5].begin), "\"x\\\ny\"");
  EXPECT_EQ(tokens[7].line, 4U);
}

// Input that ends in the middle of a literal, comment, escape, digraph or number must still end
// the reading, with no token reaching past the last byte.
TEST(Tokenize, ReadsAnyBytesToTheirEnd) {
  const std::vector<const char*> cases = {
      "\"never closed",
      "/* never closed",
      "R\"delim( never closed",
      "'",
      "R\"(\n",
      "u8",
      "\\",
      "%:%",
      "1e+",
      "a\\",
  };
  for (const char* c : cases) {
    const std::vector<Token> tokens = tokenize(c);
    for (const Token& t : tokens) {
      EXPECT_LE(t.begin, t.end) << c;
      EXPECT_LE(t.end, std::string_view(c).size()) << c;
    }
  }
  std::string binary(4096, '\0');
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : binary) c = static_cast<char>(random());
  const std::vector<Token> tokens = tokenize(binary);
  EXPECT_FALSE(tokens.empty());
  EXPECT_LE(tokens.back().end, binary.size());
}

// A run of k + window - 1 equal tokens holds exactly `window` sequences of k tokens, which is one
// full window. Both files choose from the same hashes in it, so they must have a fingerprint in
// common.
TEST(Winnow, SharesAFingerprintForEveryMatchAsLongAsTheGuarantee) {
  const WinnowSettings settings;
  const size_t guarantee = settings.k + settings.window - 1;
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    std::vector<Token> a(300);
    std::vector<Token> b(300);
    for (Token& t : a) t.code = static_cast<uint32_t>(random());
    for (Token& t : b) t.code = static_cast<uint32_t>(random());
    // Both starts are at most 99, so the copied run fits in the 300 tokens as long as the
    // guarantee is no more than 201.
    const size_t from = random() % 100;
    const size_t to = random() % 100;
    for (size_t i = 0; i < guarantee; ++i) b[to + i].code = a[from + i].code;
    std::vector<uint64_t> ha;
    for (const Fingerprint& f : winnow(a, settings)) ha.push_back(f.hash);
    bool shared = false;
    for (const Fingerprint& f : winnow(b, settings)) {
      shared = shared || std::find(ha.begin(), ha.end(), f.hash) != ha.end();
    }
    EXPECT_TRUE(shared) << "round " << round;
  }
}

// Value-initialised tokens all have the same code, so every hash ties. The bound is 100000 / 12 +
// 2 = 8335 fingerprints, far fewer than one for each token. The three tokens of "int a;" are too
// few to give any.
TEST(Winnow, TakesFewFingerprintsOfOneRepeatedTokenAndNoneOfAShortFile) {
  std::vector<Token> same(100000);
  EXPECT_LE(winnow(same, {}).size(), 100000 / 12 + 2);
  EXPECT_TRUE(winnow(tokenize("int a;"), {}).empty());
}

// `source` disguised as a student who copied it would: names changed,
// comments added, the functions in reverse order, the layout squeezed.
std::string disguised(const std::string& source) {
  std::vector<std::string> functions;
  std::string current;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    current += line + "\n";
    // Only a brace alone at the start of a line ends a piece, so indented braces inside a function
    // do not split it. Whatever stands before a function, such as the includes, moves along with
    // it.
    if (line == "}") {
      functions.push_back(current);
      current.clear();
    }
  }
  std::reverse(functions.begin(), functions.end());
  // What is left in `current` is the text after the last such brace; it goes first.
  std::string out = current;
  for (const std::string& f : functions) out += "/* my own work */\n" + f;
  // "pieces" must come before "piece", or it would turn into "bits". The replacement works on
  // plain text, so it also changes these words inside longer names and comments. No new word
  // contains the one it replaces, so each loop comes to an end.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"pieces", "parts"},
                                 {"piece", "bit"},
                                 {"name", "nm"},
                                 {"other", "that"},
                                 {"result", "res"}}) {
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1)) {
      out.replace(at, from.size(), to);
    }
  }
  // Each line without its indentation, joined to the next unless it holds a
  // line comment or a directive.
  std::string squeezed;
  std::istringstream again(out);
  for (std::string line; std::getline(again, line);) {
    line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                   : line.find_first_not_of(' '));
    // Joining the next line to one with a line comment would make it part of the comment, and a
    // directive has to end with its own line.
    const bool keep = line.find("//") != std::string::npos || line.rfind('#', 0) == 0;
    squeezed += line + (keep ? "\n" : " ");
  }
  return squeezed;
}

// The copy at index 3 must be paired with its source at index 1, and nothing else listed. The
// empty second argument means that there is no starter code.
TEST(SimilarPairs, ListsADisguisedCopy) {
  const std::string copy = disguised(kTypical);
  ASSERT_NE(copy, kTypical);
  const std::vector<std::string_view> files = {kTable, kTypical, kRowsFirst, copy, kKeyedCells};
  const std::vector<Pair> pairs = similar_pairs(files, "");
  ASSERT_EQ(pairs.size(), 1U);
  EXPECT_EQ(pairs[0].a, 1U);
  EXPECT_EQ(pairs[0].b, 3U);
  EXPECT_GT(pairs[0].share(), 0.8);
}

// One failure for each pair listed, so that a bad threshold shows every wrong pair with its share
// at once.
TEST(SimilarPairs, ListsNoPairOfIndependentImplementations) {
  const std::vector<std::string_view> files = {kTable, kTypical, kStub, kRowsFirst, kKeyedCells};
  for (const Pair& p : similar_pairs(files, "")) {
    ADD_FAILURE() << "listed " << p.a << " and " << p.b << " at " << p.share();
  }
}

// The starter is the typical file up to the first function that ends in its last quarter; the + 3
// keeps that closing brace and its line end. Each student then continues with a different
// implementation from get_row on. The pair must be listed without the starter and vanish with it,
// which shows that the starter alone made the match.
TEST(SimilarPairs, IgnoresTheStarterCode) {
  // Two students who each completed the same handed-out file.
  const std::string starter =
      kTypical.substr(0, kTypical.find("\n}\n", kTypical.size() * 3 / 4) + 3);
  const std::string a = starter + kRowsFirst.substr(kRowsFirst.find("db_table::get_row"));
  const std::string b = starter + kKeyedCells.substr(kKeyedCells.find("db_table::get_row"));
  EXPECT_FALSE(similar_pairs({a, b}, "").empty());
  EXPECT_TRUE(similar_pairs({a, b}, starter).empty());
}

TEST(SimilarPairs, MarksTheMatchingLinesOfAPair) {
  const std::string copy = disguised(kTypical);
  const MatchedLines lines = matched_lines(kTypical, copy, "");
  // One flag for each line: the count of line ends plus one, as the text after the last line end
  // is a line too, even when empty.
  EXPECT_EQ(lines.a.size(),
            static_cast<size_t>(std::count(kTypical.begin(), kTypical.end(), '\n')) + 1);
  const auto marked = static_cast<size_t>(std::count(lines.a.begin(), lines.a.end(), true));
  EXPECT_GT(marked, lines.a.size() / 2);
  const MatchedLines none = matched_lines(kTypical, kRowsFirst, "");
  // The independent file sets the scale: it may mark less than a quarter of the lines that the
  // disguised copy marks.
  EXPECT_LT(std::count(none.a.begin(), none.a.end(), true), marked / 4);
}

// Many tokens from only 97 names, one token repeated, random bytes and an empty file: none of them
// may be listed with another or with real code.
TEST(SimilarPairs, TakesHostileFilesInStride) {
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "x" + std::to_string(i % 97) + (i % 3 != 0 ? "+" : ";");
  const std::string repeated(200000, ';');
  std::string binary(1 << 16, '\0');
  std::mt19937 random(3);
  for (char& c : binary) c = static_cast<char>(random());
  const std::vector<std::string_view> files = {huge, repeated, binary, kTypical, ""};
  for (const Pair& p : similar_pairs(files, "")) {
    ADD_FAILURE() << "listed " << p.a << " and " << p.b << " at " << p.share();
  }
  // The same junk twice is a copy like any other.
  EXPECT_EQ(similar_pairs({binary, binary}, "").size(), 1U);
}

}  // namespace
}  // namespace dbgrade::similarity
