// The learning platforms' download layouts: each recognised from its file
// names and split into its students' latest files; hostile names (control
// bytes, "..", ids that are no ids, names that fit two students) never
// become a submission's name or file, and are listed instead.
#include "grading/platform_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/identity.h"

namespace {

using dbgrade::PlatformSplit;
using dbgrade::split_platform_download;

// "id: file<-source, ..." for each student, "|" between them; then the
// sources left out.
std::string shape(const PlatformSplit& split) {
  // An empty platform leaves the text starting with a bare ":", so ": left out:" is how the tests
  // below write that no layout was recognised.
  std::string text = split.platform + ":";
  for (const auto& student : split.students) {
    // Each student adds a blank and id[name<source;...], then LATE and @attempt only where they
    // are set. The ";" closes every file, the last one too, and a student without files still
    // shows as "7[]".
    text += " " + student.origin.id + "[";
    for (const auto& file : student.files) text += file.name + "<" + file.source + ";";
    text += "]";
    if (student.origin.late) text += "LATE";
    if (!student.origin.attempt.empty()) text += "@" + student.origin.attempt;
  }
  text += " left out:";
  for (const auto& left : split.left_out) text += " " + left.source;
  return text;
}

// Whether what `split` takes passes the output's name checks: each id as a
// folder's name, each file's path component by component.
void expect_checked_names(const PlatformSplit& split, const std::string& label) {
  for (const auto& student : split.students) {
    EXPECT_EQ(dbgrade::name_problem(student.origin.id), "") << label;
    // The student's name is held only to a length here, while the id and the file names must pass
    // name_problem, since those become paths.
    EXPECT_LE(student.origin.name.size(), dbgrade::kMaxPlatformNameBytes) << label;
    for (const auto& file : student.files) {
      // Walks the components between slashes: "src/util.h", 10 bytes long, gives "src" at 0 to 3
      // and "util.h" at 4 to 10, then start is 11 and the loop ends. The "<=" matters: an empty
      // name, or the empty component after a trailing "/", is still handed to name_problem instead
      // of being skipped.
      for (size_t start = 0; start <= file.name.size();) {
        // find gives npos when no slash is left, and min turns that into the end of the name, so
        // the last component needs no case of its own.
        const size_t end = std::min(file.name.find('/', start), file.name.size());
        EXPECT_EQ(dbgrade::name_problem(file.name.substr(start, end - start)), "")
            << label << ": " << file.source;
        start = end + 1;
      }
    }
  }
}

// One download and the exact shape() text it must give. An empty expected text is used by the
// hostile names test alone, for a case it checks field by field.
struct LayoutCase {
  const char* label;
  std::vector<std::string> files;
  const char* expected;
};

TEST(PlatformLayout, EachDownloadGivesEachStudentTheirLatestFiles) {
  // Attachment numbers must be compared as numbers: 10 beats 9, though "9" sorts after "10" as
  // text. Students are expected in the text order of their ids, so 12345 comes before 777, and a.b
  // before jdoe whose files are listed first. Blackboard's latest attempt replaces the earlier one
  // whole: jdoe's database.h from the first attempt is neither graded nor listed as left out.
  const std::vector<LayoutCase> cases = {
      {"canvas, late and resubmitted",
       {"doejane_12345_900_database.cpp", "doejane_12345_900_database.h",
        "leeann_LATE_777_901_database.cpp", "leeann_LATE_777_950_database-2.cpp",
        "leeann_LATE_777_940_database-1.cpp"},
       "canvas: 12345[database.cpp<doejane_12345_900_database.cpp;database.h<doejane_12345_900_"
       "database.h;] 777[database.cpp<leeann_LATE_777_950_database-2.cpp;]LATE left out:"},
      {"canvas, the same name uploaded twice: the later attachment",
       {"ab_5_10_database.cpp", "ab_5_9_database.cpp"},
       "canvas: 5[database.cpp<ab_5_10_database.cpp;] left out:"},
      {"moodle flat, a name with blanks, underscores and accents",
       {"José Álvarez_100201_assignsubmission_file_database.cpp",
        "Jo_Ann Lee_100202_assignsubmission_file_database.h",
        "Jo_Ann Lee_100202_assignsubmission_file_database-1.h"},
       "moodle: 100201[database.cpp<José Álvarez_100201_assignsubmission_file_database.cpp;] "
       "100202[database.h<Jo_Ann Lee_100202_assignsubmission_file_database-1.h;] left out:"},
      {"moodle folders, nested files kept in their folders",
       {"José Álvarez_100201_assignsubmission_file_/database.cpp",
        "José Álvarez_100201_assignsubmission_file_/src/util.h",
        "B_7_assignsubmission_onlinetext_/onlinetext.html"},
       "moodle: 100201[database.cpp<José Álvarez_100201_assignsubmission_file_/database.cpp;src/"
       "util.h<José Álvarez_100201_assignsubmission_file_/src/util.h;] 7[] left out: "
       "B_7_assignsubmission_onlinetext_/onlinetext.html"},
      {"blackboard, the latest attempt alone, its receipt not graded",
       {"HW 1_jdoe_attempt_2027-01-01-10-00-00_database.cpp",
        "HW 1_jdoe_attempt_2027-01-01-10-00-00_database.h",
        "HW 1_jdoe_attempt_2027-01-02-09-30-00_database.cpp",
        "HW 1_jdoe_attempt_2027-01-02-09-30-00.txt", "HW 1_a.b_attempt_2027-01-01-00-00-00_x.h"},
       "blackboard: a.b[x.h<HW 1_a.b_attempt_2027-01-01-00-00-00_x.h;]@2027-01-01-00-00-00 "
       "jdoe[database.cpp<HW 1_jdoe_attempt_2027-01-02-09-30-00_database.cpp;]@2027-01-02-09-30-"
       "00 left out:"},
      {"a stray file is named, not dropped",
       {"ab_5_10_database.cpp", "ab_5_10_database.h", "notes.txt"},
       "canvas: 5[database.cpp<ab_5_10_database.cpp;database.h<ab_5_10_database.h;] left out: "
       "notes.txt"},
  };
  for (const LayoutCase& c : cases) {
    // Comparing the whole text pins the platform, the order of students and files, the suffixes
    // dropped from names and the left out list at once.
    EXPECT_EQ(shape(split_platform_download(c.files)), c.expected) << c.label;
  }
}

TEST(PlatformLayout, WhatIsNoDownloadFitsNone) {
  // When nothing is recognised the split is wholly empty: the strays are not listed as left out
  // either. One fitting name beside one plain file is not enough here, while two fitting names
  // beside notes.txt in the table above are.
  const std::vector<LayoutCase> cases = {
      {"a submission itself", {"database.cpp", "a_1_2_database.h"}, ": left out:"},
      {"a class of folders", {"s01/database.cpp", "s02/database.cpp"}, ": left out:"},
      {"more strays than students", {"a_1_2_x.cpp", "b.txt", "c.txt"}, ": left out:"},
      {"nothing", {}, ": left out:"},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(shape(split_platform_download(c.files)), c.expected) << c.label;
  }
}

TEST(PlatformLayout, HostileNamesNeverBecomeANameOrAFile) {
  const std::string long_name(300, 'x');
  // A \x escape takes in every hex digit that follows it, so the character after \x1b or \x01 must
  // not be one; "[" and "_" end it in these names. Most cases also hold a harmless file, which
  // shows that a bad name costs only itself and not the student beside it.
  const std::vector<LayoutCase> cases = {
      {"a control byte in the file's name, and a file named ..",
       {"ab_5_10_database.cpp", "ab_5_10_data\nbase.h", "ab_5_11_..", "ab_5_12_."},
       "canvas: 5[database.cpp<ab_5_10_database.cpp;] left out: ab_5_10_data\nbase.h ab_5_11_.. "
       "ab_5_12_."},
      {"a control byte in the student's name is only text",
       {"Eve\x1b[2J_9_assignsubmission_file_database.cpp"},
       "moodle: 9[database.cpp<Eve\x1b[2J_9_assignsubmission_file_database.cpp;] left out:"},
      {"a name that fits two students",
       {"A_1_assignsubmission_file_B_2_assignsubmission_file_database.cpp",
        "C_3_assignsubmission_file_database.cpp"},
       "moodle: 3[database.cpp<C_3_assignsubmission_file_database.cpp;] left out: "
       "A_1_assignsubmission_file_B_2_assignsubmission_file_database.cpp"},
      {"an overlong file name",
       {"ab_5_10_database.cpp", "ab_5_10_" + long_name},
       ""},  // checked below
      {"a blackboard username that is no username",
       {"HW_jdoe_attempt_2027-01-01-10-00-00_database.cpp",
        "HW_..evil_attempt_2027-01-01-10-00-00_database.cpp",
        "HW_a\x01_attempt_2027-01-01-10-00-00_database.cpp"},
       "blackboard: jdoe[database.cpp<HW_jdoe_attempt_2027-01-01-10-00-00_database.cpp;]@2027-01-"
       "01-10-00-00 left out: HW_..evil_attempt_2027-01-01-10-00-00_database.cpp "
       "HW_a\x01_attempt_2027-01-01-10-00-00_database.cpp"},
  };
  for (const LayoutCase& c : cases) {
    const PlatformSplit split = split_platform_download(c.files);
    // Run for each case before its text is compared, so the overlong name, which has no expected
    // text, is held to the same name rules.
    expect_checked_names(split, c.label);
    if (std::string(c.expected).empty()) {
      // The sizes are asserted, not just expected, because the lines after them index element 0; a
      // failure ends the whole test, later cases included.
      ASSERT_EQ(split.students.size(), 1U) << c.label;
      EXPECT_EQ(split.students[0].files.size(), 1U) << c.label;
      ASSERT_EQ(split.left_out.size(), 1U) << c.label;
      // The 300 byte name must be refused for its length, not for some other reason that would
      // also leave it out.
      EXPECT_NE(split.left_out[0].why.find("longer than 255"), std::string::npos);
      continue;
    }
    EXPECT_EQ(shape(split), c.expected) << c.label;
  }
  // A name is kept for the pages, cut short and without control bytes.
  const PlatformSplit split =
      split_platform_download({std::string(500, '\xC3') + "_9_assignsubmission_file_x.h",
                               "Eve\x1b_8_assignsubmission_file_x.h"});
  // Students come in the order of their ids, so index 0 is id 8 (Eve), though given second, and
  // index 1 is id 9 with the 500 byte name.
  ASSERT_EQ(split.students.size(), 2U);
  EXPECT_LE(split.students[1].origin.name.size(), dbgrade::kMaxPlatformNameBytes);
  // The escape byte turns into a blank and is not dropped, hence the blank at the end.
  EXPECT_EQ(split.students[0].origin.name, "Eve ");
}

TEST(PlatformLayout, ABlackboardReceiptNamesItsOwnStudentOnly) {
  struct Case {
    const char* label;
    std::string text;
    const char* name;
  };
  // The username in brackets decides: asked for jdoe, a line for root gives an empty name. Only
  // the control byte itself becomes a blank, so the printable "[2J" after it stays, and a carriage
  // return before the line's end does no harm.
  const std::vector<Case> cases = {
      {"its line", "Name: Jane Doe (jdoe)\nAssignment: HW 1\n", "Jane Doe"},
      {"a CRLF line, not the first", "Assignment: HW\r\nName: Jane Q. Doe (jdoe)\r\n",
       "Jane Q. Doe"},
      {"another student's name", "Name: Mallory (root)\n", ""},
      {"control bytes made blanks", "Name: J\x1b[2Jane (jdoe)\n", "J [2Jane"},
      {"no name line", "Date Submitted: today\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbgrade::blackboard_receipt_name(c.text, "jdoe"), c.name) << c.label;
  }
  // Both attempts have a receipt, the .txt name with nothing after the time; the one kept must
  // belong to the attempt that is graded, the later.
  const PlatformSplit split = split_platform_download(
      {"HW_jdoe_attempt_2027-01-01-10-00-00.txt", "HW_jdoe_attempt_2027-01-01-10-00-00_a.h",
       "HW_jdoe_attempt_2027-01-02-10-00-00.txt", "HW_jdoe_attempt_2027-01-02-10-00-00_a.h"});
  ASSERT_EQ(split.students.size(), 1U);
  EXPECT_EQ(split.students[0].receipt, "HW_jdoe_attempt_2027-01-02-10-00-00.txt");
}

// A download of up to 12 files in one layout (and a few strays), its free
// text made of the layouts' own pieces and hostile bytes, drawn from `next`.
std::vector<std::string> hostile_download(const std::function<uint32_t()>& next) {
  // Pieces are drawn by index, so adding, removing or moving one changes every download generated
  // after it from the same seed.
  static const std::vector<std::string> kPieces = {"_",
                                                   "12",
                                                   "0",
                                                   "LATE_",
                                                   "_assignsubmission_file_",
                                                   "_attempt_2027-01-01-10-00-00",
                                                   ".txt",
                                                   "..",
                                                   ".",
                                                   "/",
                                                   "\x01",
                                                   "\x7f",
                                                   "\xC3\xA9",
                                                   "\xFF",
                                                   "-1",
                                                   "-2",
                                                   "database.cpp",
                                                   "a",
                                                   "@",
                                                   "\n",
                                                   " "};
  const auto text = [&] {
    std::string t;
    for (size_t p = 1 + next() % 4; p > 0; --p) t += kPieces[next() % kPieces.size()];
    return t;
  };
  // Three ids in four are 0 to 4, so that several files often fall to one student and compete to
  // be the latest; the rest are free text.
  const auto id = [&] { return next() % 4 == 0 ? text() : std::to_string(next() % 5); };
  const uint32_t layout = next() % 4;
  std::vector<std::string> files;
  for (size_t f = 1 + next() % 12; f > 0; --f) {
    std::string name;
    // The layout is drawn once per download, and about one file in five goes to the default branch
    // as a stray, so most names still agree on one layout.
    switch (next() % 5 == 0 ? 4 : layout) {
      case 0:
        name = text() + (next() % 2 == 0 ? "_LATE_" : "_") + id() + "_" + id() + "_" + text();
        break;
      case 1:
      case 2:
        name = text() + "_" + id() + "_assignsubmission_file_" + (layout == 2 ? "/" : "");
        name += text();
        break;
      case 3:
        // Only three days are possible, so attempts of jdoe often repeat or supersede each other;
        // a third of the names take the receipt's form.
        name = text() + "_" + (next() % 2 == 0 ? "jdoe" : text()) + "_attempt_2027-01-0" +
               std::to_string(1 + next() % 3) + "-10-00-00" +
               (next() % 3 == 0 ? ".txt" : "_" + text());
        break;
      default:
        name = text();
    }
    files.push_back(name);
  }
  return files;
}

// Downloads of hostile names in a fixed pseudo-random order: whatever fits,
// what is taken passes the name checks, and no file is both taken and left
// out.
TEST(PlatformLayout, NamesOfHostilePiecesGiveOnlyCheckedNames) {
  uint32_t state = 12345;
  // The state is captured by reference: each call of hostile_download wraps a copy of this lambda
  // in a std::function, and the copies must all advance the one sequence, or rounds would repeat.
  const auto next = [&state] {
    state = state * 1664525U + 1013904223U;  // a linear congruential generator
    // The low bits of such a generator have short periods (the lowest just alternates), and the
    // callers take small remainders, so the low eight are dropped.
    return state >> 8U;
  };
  size_t students = 0;
  for (int round = 0; round < 200; ++round) {
    const PlatformSplit split = split_platform_download(hostile_download(next));
    students += split.students.size();
    expect_checked_names(split, "round " + std::to_string(round));
    std::set<std::string> taken;
    for (const auto& student : split.students) {
      for (const auto& file : student.files) taken.insert(file.source);
    }
    // This checks one direction only: a file superseded by a later upload is in neither list, so
    // the two need not add up to the download.
    for (const auto& left : split.left_out) EXPECT_EQ(taken.count(left.source), 0U) << left.source;
  }
  EXPECT_GT(students, 20U);  // the pieces make students, not only strays
}

TEST(PlatformLayout, IdsLongerThanANameMayBeAreLeftOut) {
  // Digits alone, one byte over the limit, so that length is the only thing wrong with the id; the
  // second file keeps the download recognisable as Canvas's.
  const std::string id(dbgrade::kMaxPlatformIdBytes + 1, '7');
  const PlatformSplit split =
      split_platform_download({"ab_" + id + "_1_database.cpp", "cd_5_2_database.cpp"});
  ASSERT_EQ(split.students.size(), 1U);
  EXPECT_EQ(split.students[0].origin.id, "5");
  ASSERT_EQ(split.left_out.size(), 1U);
}

}  // namespace
