/*
 * Turns class results into one bundle of text files per submission and stores each as a folder and
 * as a zip. feedback_files chooses the files in memory from the student view: a lone README.txt
 * when there is nothing to show yet, otherwise a report assembled piece by piece and a README.txt
 * stating the same total. write_feedback clears the old output tree first, then hands one list of
 * files both to the folder and to zip_archive, so the two copies hold the same contents.
 */
#include "report/feedback.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include "report/build_failure.h"
#include "report/outputs.h"
#include "report/report.h"
#include "text/write_file.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr int kFileMode = 0644;

// Only 1 takes the singular: 0 gives "0 points", 1 gives "1 point".
std::string points(int n) {
  return std::to_string(n) + (n == 1 ? " point" : " points");
}

// Builds the text from optional parts, so that it explains just what the bundle holds. `total` and
// `possible` must already leave the hidden scenarios out, since the text says that the total does.
std::string readme(const FeedbackSettings& view, size_t hidden, bool has_check, bool built,
                   int total, int possible, int check_points) {
  std::string text =
      "What this folder holds\n"
      "======================\n"
      "\n"
      "Your total: " +
      std::to_string(total) + " of " + points(possible) +
      ".\n"
      "\n"
      "report.txt\n"
      "  Your submission's grading report. For each scenario: its header line\n"
      "  \">>> Test: LABEL (POINTS)\", what the scenario printed (a failed check names\n"
      "  the expression and the line of the grader it stands on), and its result,\n"
      "  \">>> Result: PASS\" or \">>> Result: FAIL\". A line such as \">>> crashed: signal\n"
      "  11 (SIGSEGV)\" or \">>> timed out after 10 s\" says how a scenario ended when it\n"
      "  did not end normally. \">>> TOTAL POINTS\" is what the scenarios shown earned";
  // The literal above stops in the middle of a sentence; either branch here must supply its ending
  // and the line break.
  text += view.check && check_points > 0 ? ", with the differential check's points.\n" : ".\n";
  // With two scenarios hidden and the results not yet published this reads "2 scenarios are not
  // shown: the course keeps them back for now, and the total leaves them out."
  if (hidden > 0) {
    text += "  " + std::to_string(hidden) + (hidden == 1 ? " scenario is" : " scenarios are") +
            " not shown: the course keeps " + (hidden == 1 ? "it" : "them") +
            (view.published ? " hidden" : " back for now") + ", and the total leaves " +
            (hidden == 1 ? "it" : "them") + " out.\n";
  }
  if (!built) {
    text +=
        "\n"
        "build.log\n"
        "  Why your submission was not built: the members of db_table it does not\n"
        "  define, when that is why, the first error, then the compiler's messages.\n";
  }
  if (has_check) {
    text +=
        "\n"
        "The differential check (after the total in report.txt)\n"
        "  Random sequences of calls made on your library and on the course's own,\n"
        "  comparing every answer, every exception and everything printed";
    // Ends the sentence left open above. The caller passes 0 points when the check carries none,
    // and then no worth is mentioned.
    text += check_points > 0 ? "; worth " + points(check_points) + ".\n" : ".\n";
    if (view.counterexample == "all") {
      text +=
          "  counterexample.cpp, when present, is the shortest sequence found that\n"
          "  differs, as a program: build it with your database.cpp\n"
          "  (g++ -std=c++17 counterexample.cpp database.cpp && ./a.out); it exits 1\n"
          "  while your library still differs and 0 once it does not.\n";
    } else if (view.counterexample == "call") {
      text +=
          "  difference.txt, when present, names the call that differs, what was\n"
          "  expected and what your library gave; the calls before it are not shown.\n";
    } else {
      text += "  Only whether your library differs is shown, not where.\n";
    }
  }
  return text;
}

// The bundle while the course holds the results back.
std::string readme_held_back() {
  return "What this folder holds\n"
         "======================\n"
         "\n"
         "Your submission is graded, but the course has not published its results\n"
         "yet: this folder will hold your report once it has.\n";
}

// The bundle of a submission whose grading was stopped before it: no
// result, and so no total, not even 0.
std::string readme_not_graded() {
  return "What this folder holds\n"
         "======================\n"
         "\n"
         "Your submission is not graded yet: this folder will hold your report once\n"
         "it is.\n";
}

// The check's part of the report as far as a student may see it. The
// caller takes the seed out: it repeats the very sequences of a regrade, and
// no student is told it.
std::string check_section(const ExploreResult& e, const std::string& detail) {
  // Detail matters only for a difference; for other states the whole section is used. "call"
  // leaves out the sequence of calls, and a setting that is neither "all" nor "call" falls through
  // to the bare word, so an unknown value reveals the least.
  if (e.state != ExploreResult::State::kDiffers || detail == "all") return explore_section(e);
  if (detail == "call") {
    return "\ndifferential check: " + e.summary + "\n  expected: " + e.expected +
           "\n  got:      " + e.got + "\n";
  }
  return "\ndifferential check: differs\n";
}

// Throws for every status but ARCHIVE_OK, libarchive's warnings included. The message may be null
// when the library recorded none, hence the "?".
void check_archive(int status, archive* a, const std::string& what) {
  if (status != ARCHIVE_OK) {
    throw std::runtime_error("cannot write " + what + ": " +
                             (archive_error_string(a) != nullptr ? archive_error_string(a) : "?"));
  }
}

}  // namespace

std::vector<FeedbackFile> feedback_files(const ClassResults& results,
                                         const SubmissionResult& submission,
                                         const FeedbackSettings& view) {
  if (!view.results) return {{"README.txt", readme_held_back()}};
  if (submission.status == Status::kNotGraded) return {{"README.txt", readme_not_graded()}};
  const std::vector<Scenario>& scenarios = results.scenarios;
  size_t hidden = 0;
  // Counts the class's own scenarios that are hidden, not the size of the hidden set: with
  // scenarios 1 to 3 and hidden numbers 2 and 9 the result is 1.
  for (const Scenario& s : scenarios) hidden += view.hidden.count(s.number);
  const int total = shown_points(scenarios, results.course, view, submission);
  const ExploreResult& check = submission.explore;
  std::string report;
  for (const ReportPiece& piece : report_pieces(scenarios, submission)) {
    // Scenario number 0 marks a piece that belongs to no scenario, such as the total, so the
    // hidden set is not asked about it.
    if (piece.scenario != 0 && view.hidden.count(piece.scenario) != 0) continue;
    switch (piece.kind) {
      case ReportPiece::Kind::kTotal:
        // Written from the student's own total instead of the piece's text, which keeps hidden
        // points out and agrees with README.txt.
        report += ">>> TOTAL POINTS: " + std::to_string(total) + "\n";
        break;
      case ReportPiece::Kind::kExplore:
        if (view.check)
          report += without_seed(check_section(check, view.counterexample), check.seed);
        break;
      default:
        report += piece.text;
    }
  }
  // A check that is shown but never ran gets no paragraph in README.txt and no file of its own.
  const bool has_check = view.check && check.state != ExploreResult::State::kNotRun;
  const bool built = submission.status == Status::kGraded;
  const int check_points = view.check ? results.course.check_points : 0;
  std::vector<FeedbackFile> files = {
      {"report.txt", report},
      {"README.txt", readme(view, hidden, has_check, built, total,
                            shown_possible(scenarios, results.course, view), check_points)}};
  // kNotGraded has already returned above, so any status left here other than kGraded gets the
  // build log.
  if (!built) {
    files.push_back({"build.log", build_failure_text(submission.build_log)});
  }
  // These file names must match the ones readme() describes. With "all", an empty counterexample
  // adds no file, which is why the text there says "when present".
  if (has_check && check.state == ExploreResult::State::kDiffers) {
    if (view.counterexample == "all" && !check.counterexample.empty()) {
      files.push_back({"counterexample.cpp", without_seed(check.counterexample, check.seed)});
    } else if (view.counterexample == "call") {
      files.push_back({"difference.txt", without_seed(check.summary, check.seed) + "\nexpected: " +
                                             check.expected + "\ngot:      " + check.got + "\n"});
    }
  }
  return files;
}

// Follows libarchive's order of calls: choose the format, set the block size, open, write a header
// and then its data for each file, close. `out` grows through the callback during these calls, so
// it is complete only after the close.
std::string zip_archive(const std::string& folder, const std::vector<FeedbackFile>& files) {
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  if (!a) throw std::runtime_error("cannot make a zip archive");
  std::string out;
  check_archive(archive_write_set_format_zip(a.get()), a.get(), "a zip archive");
  // Written into memory through a callback: the size is not known ahead.
  const auto write = [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
    // May be called several times for one archive, so it appends; returning the full size tells
    // libarchive that every byte was taken.
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  // Turns off the padding of the last block, which would otherwise leave extra bytes after the end
  // of the zip.
  check_archive(archive_write_set_bytes_in_last_block(a.get(), 1), a.get(), "a zip archive");
  check_archive(archive_write_open(a.get(), &out, nullptr, write, nullptr), a.get(),
                "a zip archive");
  for (const FeedbackFile& f : files) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                         archive_entry_free);
    // The folder prefix makes the archive unpack into one directory: folder "ann" and file
    // "report.txt" become "ann/report.txt".
    archive_entry_set_pathname(entry.get(), (folder + "/" + f.name).c_str());
    // The declared size must equal the number of bytes given to archive_write_data below.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(f.content.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), kFileMode);
    check_archive(archive_write_header(a.get(), entry.get()), a.get(), f.name);
    // The return value is a byte count, or negative on failure. A short count is no error status
    // in itself, so ARCHIVE_FATAL is passed on to force the exception.
    if (archive_write_data(a.get(), f.content.data(), f.content.size()) !=
        static_cast<la_ssize_t>(f.content.size())) {
      check_archive(ARCHIVE_FATAL, a.get(), f.name);
    }
  }
  // Closing writes the zip's central directory, without which readers cannot list the entries. It
  // is called explicitly so that a failure throws before `out` is returned.
  check_archive(archive_write_close(a.get()), a.get(), "a zip archive");
  return out;
}

void write_feedback(const fs::path& out, const ClassResults& results,
                    const FeedbackSettings& settings) {
  const fs::path root = out / "feedback";
  // Files are written by name, so without this a counterexample.cpp from an earlier, more open
  // setting would stay in a folder that should no longer have it.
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
