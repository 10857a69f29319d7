#include "report/feedback.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include "report/outputs.h"
#include "report/report.h"
#include "text/write_file.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr int kFileMode = 0644;

std::string readme(const FeedbackSettings& settings, size_t hidden, bool has_check) {
  std::string text =
      "What this folder holds\n"
      "======================\n"
      "\n"
      "report.txt\n"
      "  Your submission's grading report. For each scenario: its header line\n"
      "  \">>> Test: LABEL (POINTS)\", what the scenario printed (a failed check names\n"
      "  the expression and the line of the grader it stands on), and its result,\n"
      "  \">>> Result: PASS\" or \">>> Result: FAIL\". A line such as \">>> crashed: signal\n"
      "  11 (SIGSEGV)\" or \">>> timed out after 10 s\" says how a scenario ended when it\n"
      "  did not end normally. \">>> TOTAL POINTS\" is what the scenarios shown earned.\n";
  if (hidden > 0) {
    text += "  " + std::to_string(hidden) + (hidden == 1 ? " scenario is" : " scenarios are") +
            " not shown: the course keeps " + (hidden == 1 ? "it" : "them") +
            " hidden, and the total leaves " + (hidden == 1 ? "it" : "them") + " out.\n";
  }
  if (has_check) {
    text +=
        "\n"
        "The differential check (after the total in report.txt)\n"
        "  Random sequences of calls made on your library and on the course's own,\n"
        "  comparing every answer, every exception and everything printed.\n";
    if (settings.counterexample == "all") {
      text +=
          "  counterexample.cpp, when present, is the shortest sequence found that\n"
          "  differs, as a program: build it with your database.cpp\n"
          "  (g++ -std=c++17 counterexample.cpp database.cpp && ./a.out); it exits 1\n"
          "  while your library still differs and 0 once it does not.\n";
    } else if (settings.counterexample == "call") {
      text +=
          "  difference.txt, when present, names the call that differs, what was\n"
          "  expected and what your library gave; the calls before it are not shown.\n";
    } else {
      text += "  Only whether your library differs is shown, not where.\n";
    }
  }
  return text;
}

// The check's part of the report as far as a student may see it.
std::string check_section(const ExploreResult& e, const std::string& detail) {
  if (e.state != ExploreResult::State::kDiffers || detail == "all") return explore_section(e);
  if (detail == "call") {
    return "\ndifferential check: " + e.summary + "\n  expected: " + e.expected +
           "\n  got:      " + e.got + "\n";
  }
  return "\ndifferential check: differs\n";
}

void check_archive(int status, archive* a, const std::string& what) {
  if (status != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + what + ": " +
                             (archive_error_string(a) != nullptr ? archive_error_string(a) : "?"));
  }
}

}  // namespace

std::vector<FeedbackFile> feedback_files(const ClassResults& results,
                                         const SubmissionResult& submission,
                                         const FeedbackSettings& settings) {
  std::string report;
  int total = 0;
  size_t hidden = 0;
  for (const Scenario& s : results.scenarios) hidden += settings.hidden.count(s.number);
  for (size_t i = 0; i < submission.runs.size() && i < results.scenarios.size(); ++i) {
    if (settings.hidden.count(results.scenarios[i].number) == 0) {
      total += submission.runs[i].points;
    }
  }
  total += check_points(results.course, submission.explore);
  for (const ReportPiece& piece : report_pieces(results.scenarios, submission)) {
    if (piece.scenario != 0 && settings.hidden.count(piece.scenario) != 0) continue;
    switch (piece.kind) {
      case ReportPiece::Kind::kTotal:
        report += ">>> TOTAL POINTS: " + std::to_string(total) + "\n";
        break;
      case ReportPiece::Kind::kExplore:
        report += check_section(submission.explore, settings.counterexample);
        break;
      default:
        report += piece.text;
    }
  }
  const bool has_check = submission.explore.state != ExploreResult::State::kNotRun;
  std::vector<FeedbackFile> files = {{"report.txt", report},
                                     {"README.txt", readme(settings, hidden, has_check)}};
  if (submission.explore.state == ExploreResult::State::kDiffers) {
    if (settings.counterexample == "all" && !submission.explore.counterexample.empty()) {
      files.push_back({"counterexample.cpp", submission.explore.counterexample});
    } else if (settings.counterexample == "call") {
      files.push_back({"difference.txt", submission.explore.summary +
                                             "\nexpected: " + submission.explore.expected +
                                             "\ngot:      " + submission.explore.got + "\n"});
    }
  }
  return files;
}

std::string zip_archive(const std::string& folder, const std::vector<FeedbackFile>& files) {
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  if (!a) throw std::runtime_error("cannot make a zip archive");
  std::string out;
  check_archive(archive_write_set_format_zip(a.get()), a.get(), "a zip archive");
  // Written into memory through a callback: the size is not known ahead.
  const auto write = [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  check_archive(archive_write_set_bytes_in_last_block(a.get(), 1), a.get(), "a zip archive");
  check_archive(archive_write_open(a.get(), &out, nullptr, write, nullptr), a.get(),
                "a zip archive");
  for (const FeedbackFile& f : files) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                         archive_entry_free);
    archive_entry_set_pathname(entry.get(), (folder + "/" + f.name).c_str());
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(f.content.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), kFileMode);
    check_archive(archive_write_header(a.get(), entry.get()), a.get(), f.name);
    if (archive_write_data(a.get(), f.content.data(), f.content.size()) !=
        static_cast<la_ssize_t>(f.content.size())) {
      check_archive(ARCHIVE_FATAL, a.get(), f.name);
    }
  }
  check_archive(archive_write_close(a.get()), a.get(), "a zip archive");
  return out;
}

void write_feedback(const fs::path& out, const ClassResults& results,
                    const FeedbackSettings& settings) {
  const fs::path root = out / "feedback";
  remove_tree(root);
  make_folders(root);
  for (const SubmissionResult& s : results.submissions) {
    const std::vector<FeedbackFile> files = feedback_files(results, s, settings);
    const fs::path folder = root / s.name;
    make_folders(folder);
    for (const FeedbackFile& f : files) write_file(folder / f.name, f.content);
    write_file(root / (s.name + ".zip"), zip_archive(s.name, files));
  }
}

}  // namespace dbgrade
