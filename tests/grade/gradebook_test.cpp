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

const char* const kRoster =
    "\xEF\xBB\xBFsubmission,student,name,email,sis_user_id,sis_login_id,section\r\n"
    "s01,1001,\"Doe, Jane\",jane@example.edu,J1001,jdoe,Section A\r\n"
    "s02,1002,Ann \"Q\" Lee,ann@example.edu,J1002,alee,Section B\r\n"
    "s03,1003,Nobody Yet,no@example.edu,J1003,nyet,Section A\r\n";

TEST(Roster, ReadsQuotedFieldsAByteOrderMarkAndCrlf) {
  const auto roster = dbgrade::parse_roster(kRoster, "roster.csv");
  ASSERT_EQ(roster.size(), 3U);
  EXPECT_EQ(roster[0].name, "Doe, Jane");
  EXPECT_EQ(roster[0].section, "Section A");
  EXPECT_EQ(roster[1].name, "Ann \"Q\" Lee");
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
  EXPECT_EQ(g.csv,
            "Student,ID,SIS User ID,SIS Login ID,Section,Tables (dbtable)\n"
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

}  // namespace
