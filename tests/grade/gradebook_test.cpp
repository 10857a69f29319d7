// The roster and the two gradebook layouts: every student of the roster has
// a row (0 without a submission), every submission not on it is listed, and
// the columns are those each platform's import documents.
#include "report/gradebook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dbgrade::ClassResults;
using dbgrade::GradebookLayout;
using dbgrade::RosterError;
using dbgrade::SubmissionResult;

// Feeds small rosters and made-up results to the gradebook code and compares the CSV text with
// what is expected, so that column order, quoting and empty cells are fixed. graded() makes
// submissions that have only a name and a total, and course_class() adds scenarios, check points
// and a grading time. parse_roster() turns text into the rows that gradebook() joins to the
// results by submission name. What finds no partner is listed by student id in absent or by
// submission name in unlisted.
ClassResults graded(const std::vector<std::pair<std::string, int>>& totals) {
  ClassResults c;
  for (const auto& [name, total] : totals) {
    SubmissionResult s;
    s.name = name;
    s.total = total;
    c.submissions.push_back(s);
  }
  return c;
}

// The \xBF escape takes in every hex digit that follows it, so a header starting with a to f would
// need the literal split after it. The inner quotes in Ann's unquoted field are plain text.
const char* const kRoster =
    "\xEF\xBB\xBFsubmission,student,name,email,sis_user_id,sis_login_id,section\r\n"
    "s01,1001,\"Doe, Jane\",jane@example.edu,J1001,jdoe,Section A\r\n"
    "s02,1002,Ann \"Q\" Lee,ann@example.edu,J1002,alee,Section B\r\n"
    "s03,1003,Nobody Yet,no@example.edu,J1003,nyet,Section A\r\n";

TEST(Roster, ReadsQuotedFieldsAByteOrderMarkAndCrlf) {
  const auto roster = dbgrade::parse_roster(kRoster, "roster.csv");
  // A byte order mark kept on the first header would make it an unknown column, and a carriage
  // return kept on a row would show in section, the last field.
  ASSERT_EQ(roster.size(), 3U);
  EXPECT_EQ(roster[0].name, "Doe, Jane");
  EXPECT_EQ(roster[0].section, "Section A");
  EXPECT_EQ(roster[1].name, "Ann \"Q\" Lee");
  // Columns are found by header name, so their order is free.
  EXPECT_EQ(dbgrade::parse_roster("student,submission\n7,s9\n", "r.csv")[0].submission, "s9");
}

struct RosterCase {
  const char* label;
  const char* text;
  const char* message;
};

TEST(Roster, RefusesWhatCannotBeAGradebook) {
  const std::vector<RosterCase> cases = {
      {"empty", "", "r.csv: no header line"},
      {"no student", "submission,name\ns1,A\n", "r.csv:1: no student column"},
      {"a misspelt column", "submission,studnet\n", "r.csv:1: \"studnet\" is not a roster column"},
      {"a short row", "submission,student\ns1\n", "r.csv:2: 1 fields where the header has 2"},
      {"an empty student", "submission,student\ns1,\n", "r.csv:2: the submission and the student"},
      {"a student twice", "submission,student\ns1,7\ns2,7\n", "r.csv:3: student \"7\" is named"},
      {"an open quote", "submission,student\n\"s1,7\n", "r.csv:2: a quote is never closed"},
  };
  for (const auto& c : cases) {
    try {
      dbgrade::parse_roster(c.text, "r.csv");
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const RosterError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0U) << c.label << ": " << e.what();
    }
  }
}

TEST(Gradebook, CanvasLayoutHasItsImportColumnsAndARowPerStudent) {
  const auto roster = dbgrade::parse_roster(kRoster, "roster.csv");
  const auto g = dbgrade::gradebook(graded({{"s01", 85}, {"s02", 100}, {"late", 40}}), roster,
                                    GradebookLayout::kCanvas, "Tables (dbtable)");
  // graded() sets no scenarios, so 0 points are possible. With no canvas_id column the ID is the
  // student column; s03 has no submission and gets 0, while late has no student and gets no row.
  EXPECT_EQ(g.csv,
            "Student,ID,SIS User ID,SIS Login ID,Section,Tables (dbtable)\n"
            "\"    Points Possible\",,,,,0\n"
            "\"Doe, Jane\",1001,J1001,jdoe,Section A,85\n"
            "\"Ann \"\"Q\"\" Lee\",1002,J1002,alee,Section B,100\n"
            "Nobody Yet,1003,J1003,nyet,Section A,0\n");
  EXPECT_EQ(g.absent, std::vector<std::string>{"1003"});
  EXPECT_EQ(g.unlisted, std::vector<std::string>{"late"});
}

TEST(Gradebook, MoodleLayoutHasItsImportColumnsAndARowPerStudent) {
  const auto roster = dbgrade::parse_roster(kRoster, "roster.csv");
  const auto g = dbgrade::gradebook(graded({{"s01", 85}, {"s02", 100}}), roster,
                                    GradebookLayout::kMoodle, "Tables");
  EXPECT_EQ(g.csv,
            "ID number,Email address,Full name,Tables\n"
            "1001,jane@example.edu,\"Doe, Jane\",85\n"
            "1002,ann@example.edu,\"Ann \"\"Q\"\" Lee\",100\n"
            "1003,no@example.edu,Nobody Yet,0\n");
  EXPECT_EQ(g.absent, std::vector<std::string>{"1003"});
  EXPECT_TRUE(g.unlisted.empty());
}

// A class of two scenarios worth 30 and a check worth 10; "b" was not graded.
ClassResults course_class() {
  // The points possible are 10 + 20 + 10 = 40. b's total of 0 must come out as an empty cell
  // because of its status, unlike the 0 of a student who handed in nothing.
  ClassResults c = graded({{"a", 35}, {"b", 0}});
  c.scenarios = {{1, "one", 10}, {2, "two", 20}};
  c.course.check_points = 10;
  c.submissions[0].mark.graded_at = "2027-01-04T18:03:54Z";
  c.submissions[1].status = dbgrade::Status::kNotGraded;
  return c;
}

TEST(Gradebook, CanvasFillsTheNamedAssignmentWithThePointsPossibleFirst) {
  const auto roster = dbgrade::parse_roster(
      "submission,student,canvas_id,moodle_participant,name\n"
      "a,S1,12345,100201,Ann\nb,S2,12346,100202,Bo\n",
      "r.csv");
  const auto g =
      dbgrade::gradebook(course_class(), roster, GradebookLayout::kCanvas, "Tables (4321)");
  // Canvas's user id, not the student column; not graded is an empty cell.
  EXPECT_EQ(g.csv,
            "Student,ID,SIS User ID,SIS Login ID,Section,Tables (4321)\n"
            "\"    Points Possible\",,,,,40\n"
            "Ann,12345,,,,35\n"
            "Bo,12346,,,,\n");
  // The same roster serves Moodle's grader report with the student column.
  EXPECT_EQ(dbgrade::gradebook(course_class(), roster, GradebookLayout::kMoodle, "T").csv,
            "ID number,Email address,Full name,T\nS1,,Ann,35\nS2,,Bo,\n");
}

TEST(Gradebook, MoodleWorksheetHasTheOfflineGradingColumnsAndParticipants) {
  // A participant may be given as a bare number or with the word Participant; both come out in the
  // second form.
  const auto roster = dbgrade::parse_roster(
      "submission,student,moodle_participant,name,email\n"
      "a,S1,100201,\"Álvarez, José\",j@example.edu\n"
      "b,S2,Participant 100202,Bo,b@example.edu\n"
      "gone,S3,100203,Cy,c@example.edu\n",
      "r.csv");
  EXPECT_EQ(dbgrade::roster_problem(roster, GradebookLayout::kMoodleWorksheet), "");
  const auto g =
      dbgrade::gradebook(course_class(), roster, GradebookLayout::kMoodleWorksheet, "ignored");
  // 18:03:54Z becomes 6:03 PM, and the date is quoted for its commas. b has no grading time and
  // gets a dash; Cy has no submission and gets 0. The title passed as "ignored" does not appear.
  EXPECT_EQ(g.csv,
            "Identifier,Full name,Email address,Status,Grade,Maximum grade,Grade can be "
            "changed,Last modified (submission),Last modified (grade),Feedback comments\n"
            "Participant 100201,\"Álvarez, José\",j@example.edu,Submitted for "
            "grading,35,40,Yes,-,\"Monday, 4 January 2027, 6:03 PM\",\n"
            "Participant 100202,Bo,b@example.edu,Submitted for grading,,40,Yes,-,-,\n"
            "Participant 100203,Cy,c@example.edu,No submission,0,40,Yes,-,-,\n");
  EXPECT_EQ(g.absent, std::vector<std::string>{"S3"});
  // A roster without Moodle's participants cannot make the worksheet.
  EXPECT_NE(dbgrade::roster_problem(dbgrade::parse_roster("submission,student\na,S1\n", "r"),
                                    GradebookLayout::kMoodleWorksheet),
            "");
}

TEST(Gradebook, ADownloadsStudentsAreItsRowsWithoutARoster) {
  ClassResults c = course_class();
  c.submissions[0].origin = {"moodle", "100201", "José Álvarez", true, ""};
  EXPECT_TRUE(dbgrade::download_roster(graded({{"x", 1}})).empty());
  const auto roster = dbgrade::download_roster(c);
  // Only a has an origin, so it is the one row, and b ends up in unlisted below.
  ASSERT_EQ(roster.size(), 1U);
  EXPECT_EQ(dbgrade::download_layout(c), GradebookLayout::kMoodleWorksheet);
  const auto g = dbgrade::gradebook(c, roster, dbgrade::download_layout(c), "T");
  EXPECT_NE(g.csv.find("\nParticipant 100201,José Álvarez,,Submitted for grading,35,40,"),
            std::string::npos)
      << g.csv;
  EXPECT_EQ(g.unlisted, std::vector<std::string>{"b"});
  // The platform picks the layout: the same number 100201 that was a Moodle participant now fills
  // Canvas's ID column.
  c.submissions[0].origin.platform = "canvas";
  EXPECT_EQ(dbgrade::download_layout(c), GradebookLayout::kCanvas);
  EXPECT_NE(dbgrade::gradebook(c, dbgrade::download_roster(c), GradebookLayout::kCanvas, "T (1)")
                .csv.find("\nJosé Álvarez,100201,,,,35\n"),
            std::string::npos);
}

}  // namespace
