/*
 * Reads a class roster from CSV, or derives one from the submissions of a Canvas or Moodle
 * download, and writes the class's points as CSV for the platform to import. read_roster hands a
 * file's text to parse_roster, which throws RosterError at the first fault, so a roster it returns
 * names no submission or student twice. download_roster makes the same kind of rows without those
 * checks. gradebook does not call roster_problem, so a caller has to ask it first when the
 * worksheet layout is wanted. gradebook then joins roster rows to results by submission name and
 * reports what stays unmatched on either side.
 */
#include "report/gradebook.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>

#include "model/policy.h"
#include "report/outputs.h"
#include "report/terminal_text.h"

namespace dbgrade {

namespace {

// The records of a CSV text, each a list of fields, with the line each
// began on.
struct Record {
  size_t line = 0;
  std::vector<std::string> fields;
};

// One pass over the bytes, RFC 4180's states in a few flags: it reads best
// whole.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::vector<Record> csv_records(std::string_view text, const std::string& name) {
  // Left in place, the mark would become part of the first column's name and parse_roster would
  // refuse the header.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Record> out;
  Record r;
  std::string field;
  size_t line = 1;
  r.line = 1;
  bool quoted = false;
  // Set when a field opens with a quote and kept until the field ends, so that only a comma or a
  // line end may follow the closing quote: "ab"c is an error, while in ab"c the quote is plain
  // text because the field did not start with it.
  bool was_quoted = false;
  const auto end_record = [&] {
    r.fields.push_back(field);
    field.clear();
    was_quoted = false;
    // A record of one empty field is a blank line and is skipped; a line holding just commas has
    // more fields and is kept.
    const bool blank = r.fields.size() == 1 && r.fields[0].empty();
    if (!blank) out.push_back(r);
    r = Record{};
    // The newline branch counts the line end before it calls this, so `line` is already where the
    // next record starts. A record with line ends inside quotes keeps its first line for messages.
    r.line = line;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote stands for one, and ++i steps over its second half. This must be tested
      // before the closing quote below, or "a""b" would close after the a instead of giving a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // A line end inside quotes is data but still counts, so that later messages name the right
        // line.
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == ',') {
      r.fields.push_back(field);
      field.clear();
      was_quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The CR of a CRLF is dropped and the LF ends the record on the next turn; a CR without an
      // LF is handled like other text.
      continue;
    } else if (c == '\n') {
      ++line;
      end_record();
    } else if (was_quoted) {
      throw RosterError(name + ":" + std::to_string(line) + ": text after a closing quote");
    } else {
      field += c;
    }
  }
  // The scan has run to the end of the text by now, so the message names the line the record began
  // on.
  if (quoted) throw RosterError(name + ":" + std::to_string(r.line) + ": a quote is never closed");
  // Keeps a last row that has no line end; after a final LF both are empty and nothing is added.
  if (!field.empty() || !r.fields.empty()) end_record();
  return out;
}

// The header names parse_roster accepts. Its error text spells them out again, so a new column
// needs a change here, in that text, in RosterEntry and in the initialiser that fills it.
const std::vector<std::string>& roster_columns() {
  static const std::vector<std::string> kAll = {"submission", "student",     "name",
                                                "email",      "sis_user_id", "sis_login_id",
                                                "section",    "canvas_id",   "moodle_participant"};
  return kAll;
}

}  // namespace

std::vector<RosterEntry> parse_roster(std::string_view text, const std::string& name) {
  const std::vector<Record> records = csv_records(text, name);
  if (records.empty()) throw RosterError(name + ": no header line");
  const Record& header = records.front();
  // From a column's name to its position, which lets the header order columns freely: with
  // "student,submission", get("submission") reads field 1.
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < header.fields.size(); ++i) {
    const std::string& c = header.fields[i];
    const auto& known = roster_columns();
    if (std::find(known.begin(), known.end(), c) == known.end()) {
      throw RosterError(name + ":" + std::to_string(header.line) + ": \"" + printable(c) +
                        "\" is not a roster column (submission, student, name, email, "
                        "sis_user_id, sis_login_id, section, canvas_id, moodle_participant)");
    }
    if (!column.emplace(c, i).second) {
      std::string message = name;
      message += ":" + std::to_string(header.line) + ": column ";
      message += c;
      message += " twice";
      throw RosterError(message);
    }
  }
  for (const char* required : {"submission", "student"}) {
    if (column.count(required) == 0) {
      throw RosterError(name + ":" + std::to_string(header.line) + ": no " + required + " column");
    }
  }
  std::vector<RosterEntry> out;
  std::set<std::string> submissions;
  std::set<std::string> students;
  for (size_t k = 1; k < records.size(); ++k) {
    const Record& r = records[k];
    const std::string where = name + ":" + std::to_string(r.line) + ": ";
    // Equal lengths make the positions taken from the header valid indexes into this row, which
    // `get` relies on.
    if (r.fields.size() != header.fields.size()) {
      throw RosterError(where + std::to_string(r.fields.size()) + " fields where the header has " +
                        std::to_string(header.fields.size()));
    }
    // A column the header lacks reads as an empty string, the same as an empty cell.
    const auto get = [&](const char* c) {
      const auto it = column.find(c);
      return it == column.end() ? std::string() : r.fields[it->second];
    };
    // The struct is filled by position, so the values must follow the order in which RosterEntry
    // declares its fields; they are all strings, and a swap would still compile.
    RosterEntry e{get("submission"), get("student"),     get("name"),
                  get("email"),      get("sis_user_id"), get("sis_login_id"),
                  get("section"),    get("canvas_id"),   get("moodle_participant")};
    // Moodle shows the participant as "Participant N": either is taken.
    const std::string shown = "Participant ";
    // Stored without the prefix because student_row puts it back: "Participant 12" and "12" both
    // become "12". A cell with nothing after the prefix becomes empty, which roster_problem
    // reports for the worksheet.
    if (e.moodle_participant.rfind(shown, 0) == 0) e.moodle_participant.erase(0, shown.size());
    if (e.submission.empty() || e.student.empty()) {
      throw RosterError(where + "the submission and the student must not be empty");
    }
    // A submission named twice would give one grade to two rows; a student named twice, checked
    // below, would give the import two rows for one person.
    if (!submissions.insert(e.submission).second) {
      throw RosterError(where + "submission \"" + printable(e.submission) + "\" is named twice");
    }
    if (!students.insert(e.student).second) {
      throw RosterError(where + "student \"" + printable(e.student) + "\" is named twice");
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<RosterEntry> read_roster(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves `in` failed. An empty file does not, as inserting its
  // empty buffer marks `text` instead, and so ends in parse_roster's "no header line".
  if (!in) throw RosterError(path + ": cannot be read");
  return parse_roster(text.str(), path);
}

GradebookLayout gradebook_layout(const std::string& word) {
  if (word == "canvas") return GradebookLayout::kCanvas;
  if (word == "moodle") return GradebookLayout::kMoodle;
  if (word == "moodle-worksheet") return GradebookLayout::kMoodleWorksheet;
  throw std::invalid_argument("not a gradebook layout: " + word +
                              " (canvas, moodle or moodle-worksheet)");
}

std::string roster_problem(const std::vector<RosterEntry>& roster, GradebookLayout layout) {
  if (layout != GradebookLayout::kMoodleWorksheet) return "";
  for (const RosterEntry& e : roster) {
    if (e.moodle_participant.empty()) {
      return "the moodle-worksheet layout needs a moodle_participant for every student (" +
             printable(e.student) + " has none)";
    }
  }
  return "";
}

std::vector<RosterEntry> download_roster(const ClassResults& results) {
  std::vector<RosterEntry> roster;
  for (const SubmissionResult& s : results.submissions) {
    const Origin& o = s.origin;
    // Blackboard's usernames fill neither Canvas's nor Moodle's columns.
    if (o.platform != "canvas" && o.platform != "moodle") continue;
    RosterEntry e;
    e.submission = s.name;
    // The platform's id goes into `student` as well as the platform's own column below; the email,
    // section and SIS fields stay empty.
    e.student = o.id;
    e.name = o.name;
    if (o.platform == "canvas") e.canvas_id = o.id;
    if (o.platform == "moodle") e.moodle_participant = o.id;
    roster.push_back(std::move(e));
  }
  return roster;
}

GradebookLayout download_layout(const ClassResults& results) {
  // One Moodle submission decides for the whole class; with none, an empty class included, the
  // layout is canvas.
  for (const SubmissionResult& s : results.submissions) {
    if (s.origin.platform == "moodle") return GradebookLayout::kMoodleWorksheet;
  }
  return GradebookLayout::kCanvas;
}

namespace {

int course_maximum(const ClassResults& results) {
  return possible_points(results);
}

// "2027-01-04T18:03:54Z" as Moodle writes a date: "Monday, 4 January 2027,
// 6:03 PM"; "-" for none.
std::string moodle_date(const std::string& utc) {
  std::tm t{};
  std::istringstream in(utc);
  in >> std::get_time(&t, "%Y-%m-%dT%H:%M:%SZ");
  if (in.fail()) return "-";
  // The parsed text holds no weekday. timegm reads the fields as UTC whatever the local time zone,
  // and gmtime_r turns the result back into fields with the weekday worked out.
  const std::time_t when = timegm(&t);
  std::tm norm{};
  gmtime_r(&when, &norm);
  static const std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
  static const std::array<const char*, 12> kMonths = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  constexpr int kNoon = 12;
  constexpr int kYearBase = 1900;
  // Hour 18 gives 6, while 0 and 12 both leave a remainder of 0 and are shown as 12; AM and PM are
  // told apart below by tm_hour itself.
  const int hour = norm.tm_hour % kNoon == 0 ? kNoon : norm.tm_hour % kNoon;
  std::ostringstream text;
  text << kDays.at(static_cast<size_t>(norm.tm_wday)) << ", " << norm.tm_mday << " "
       << kMonths.at(static_cast<size_t>(norm.tm_mon)) << " " << norm.tm_year + kYearBase << ", "
       << hour << ":" << std::setw(2) << std::setfill('0') << norm.tm_min
       << (norm.tm_hour < kNoon ? " AM" : " PM");
  return text.str();
}

std::string csv_row(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ",";
    line += csv_field(fields[i]);
  }
  return line + "\n";
}

// The header lines of `layout`.
std::string header_rows(GradebookLayout layout, const std::string& assignment,
                        const std::string& maximum) {
  switch (layout) {
    case GradebookLayout::kCanvas:
      // Both rows have six cells, so that the maximum stands under the assignment's column.
      // student_row must keep the same columns in the same order, here and in the other layouts.
      return csv_row({"Student", "ID", "SIS User ID", "SIS Login ID", "Section", assignment}) +
             csv_row({"    Points Possible", "", "", "", "", maximum});
    case GradebookLayout::kMoodle:
      return csv_row({"ID number", "Email address", "Full name", assignment});
    case GradebookLayout::kMoodleWorksheet:
      break;
  }
  return csv_row({"Identifier", "Full name", "Email address", "Status", "Grade", "Maximum grade",
                  "Grade can be changed", "Last modified (submission)", "Last modified (grade)",
                  "Feedback comments"});
}

// The row of the student `e`, whose submission is `s` (null for none).
std::string student_row(GradebookLayout layout, const RosterEntry& e, const SubmissionResult* s,
                        const std::string& maximum) {
  // Any status but kNotGraded counts as graded, so the total is printed even when the status is
  // not kGraded.
  const bool graded = s != nullptr && s->status != Status::kNotGraded;
  // Not graded is no number: the cell is left for the platform's own.
  std::string points;
  if (s == nullptr) {
    points = "0";
  } else if (graded) {
    points = std::to_string(s->total);
  }
  switch (layout) {
    case GradebookLayout::kCanvas:
      return csv_row({e.name, e.canvas_id.empty() ? e.student : e.canvas_id, e.sis_user_id,
                      e.sis_login_id, e.section, points});
    case GradebookLayout::kMoodle:
      return csv_row({e.student, e.email, e.name, points});
    case GradebookLayout::kMoodleWorksheet:
      break;
  }
  return csv_row({"Participant " + e.moodle_participant, e.name, e.email,
                  s == nullptr ? "No submission" : "Submitted for grading", points, maximum, "Yes",
                  "-", graded ? moodle_date(s->mark.graded_at) : "-", ""});
}

}  // namespace

Gradebook gradebook(const ClassResults& results, const std::vector<RosterEntry>& roster,
                    GradebookLayout layout, const std::string& assignment) {
  Gradebook g;
  std::map<std::string, const SubmissionResult*> by_name;
  // The pointers refer into results.submissions, which must outlive the map and does, as `results`
  // is not changed here. Of two submissions with the same name, emplace keeps the first.
  for (const SubmissionResult& s : results.submissions) by_name.emplace(s.name, &s);
  std::set<std::string> listed;
  const std::string maximum = std::to_string(course_maximum(results));
  g.csv = header_rows(layout, assignment, maximum);
  for (const RosterEntry& e : roster) {
    // Noted whether or not a submission is found, so that the loop below is left with the
    // submissions no row named.
    listed.insert(e.submission);
    const auto it = by_name.find(e.submission);
    // A submission not graded (a grading stopped before it) has no points:
    // its cell is left empty, so that an upload keeps the grade there.
    const SubmissionResult* s = it == by_name.end() ? nullptr : it->second;
    if (s == nullptr) g.absent.push_back(e.student);
    g.csv += student_row(layout, e, s, maximum);
  }
  for (const SubmissionResult& s : results.submissions) {
    if (listed.count(s.name) == 0) g.unlisted.push_back(s.name);
  }
  return g;
}

}  // namespace dbgrade
