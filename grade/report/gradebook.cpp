#include "report/gradebook.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "report/outputs.h"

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
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Record> out;
  Record r;
  std::string field;
  size_t line = 1;
  r.line = 1;
  bool quoted = false;
  bool was_quoted = false;
  const auto end_record = [&] {
    r.fields.push_back(field);
    field.clear();
    was_quoted = false;
    const bool blank = r.fields.size() == 1 && r.fields[0].empty();
    if (!blank) out.push_back(r);
    r = Record{};
    r.line = line;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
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
  if (quoted) throw RosterError(name + ":" + std::to_string(r.line) + ": a quote is never closed");
  if (!field.empty() || !r.fields.empty()) end_record();
  return out;
}

const std::vector<std::string>& roster_columns() {
  static const std::vector<std::string> kAll = {"submission",  "student",      "name",   "email",
                                                "sis_user_id", "sis_login_id", "section"};
  return kAll;
}

}  // namespace

std::vector<RosterEntry> parse_roster(std::string_view text, const std::string& name) {
  const std::vector<Record> records = csv_records(text, name);
  if (records.empty()) throw RosterError(name + ": no header line");
  const Record& header = records.front();
  std::map<std::string, size_t> column;
  for (size_t i = 0; i < header.fields.size(); ++i) {
    const std::string& c = header.fields[i];
    const auto& known = roster_columns();
    if (std::find(known.begin(), known.end(), c) == known.end()) {
      throw RosterError(name + ":" + std::to_string(header.line) + ": \"" + printable(c) +
                        "\" is not a roster column (submission, student, name, email, "
                        "sis_user_id, sis_login_id, section)");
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
    if (r.fields.size() != header.fields.size()) {
      throw RosterError(where + std::to_string(r.fields.size()) + " fields where the header has " +
                        std::to_string(header.fields.size()));
    }
    const auto get = [&](const char* c) {
      const auto it = column.find(c);
      return it == column.end() ? std::string() : r.fields[it->second];
    };
    RosterEntry e{get("submission"),  get("student"),      get("name"),   get("email"),
                  get("sis_user_id"), get("sis_login_id"), get("section")};
    if (e.submission.empty() || e.student.empty()) {
      throw RosterError(where + "the submission and the student must not be empty");
    }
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
  if (!in) throw RosterError(path + ": cannot be read");
  return parse_roster(text.str(), path);
}

GradebookLayout gradebook_layout(const std::string& word) {
  if (word == "canvas") return GradebookLayout::kCanvas;
  if (word == "moodle") return GradebookLayout::kMoodle;
  throw std::invalid_argument("not a gradebook layout: " + word + " (canvas or moodle)");
}

Gradebook gradebook(const ClassResults& results, const std::vector<RosterEntry>& roster,
                    GradebookLayout layout, const std::string& assignment) {
  Gradebook g;
  std::map<std::string, const SubmissionResult*> by_name;
  for (const SubmissionResult& s : results.submissions) by_name.emplace(s.name, &s);
  std::set<std::string> listed;
  const auto row = [](const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ",";
      line += csv_field(fields[i]);
    }
    return line + "\n";
  };
  g.csv = layout == GradebookLayout::kCanvas
              ? row({"Student", "ID", "SIS User ID", "SIS Login ID", "Section", assignment})
              : row({"ID number", "Email address", "Full name", assignment});
  for (const RosterEntry& e : roster) {
    listed.insert(e.submission);
    const auto it = by_name.find(e.submission);
    if (it == by_name.end()) g.absent.push_back(e.student);
    // A submission not graded (a grading stopped before it) has no points:
    // its cell is left empty, so that an upload keeps the grade there.
    std::string points = "0";
    if (it != by_name.end()) {
      points = it->second->status == Status::kNotGraded ? "" : std::to_string(it->second->total);
    }
    g.csv += layout == GradebookLayout::kCanvas
                 ? row({e.name, e.student, e.sis_user_id, e.sis_login_id, e.section, points})
                 : row({e.student, e.email, e.name, points});
  }
  for (const SubmissionResult& s : results.submissions) {
    if (listed.count(s.name) == 0) g.unlisted.push_back(s.name);
  }
  return g;
}

}  // namespace dbgrade
