// The feedback bundles: a student's own report and no more, hidden
// scenarios left out, the check shown as far as the course allows, and the
// zip holding the same files as the folder.
#include "report/feedback.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "sample_class.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::ClassResults;
using dbgrade::FeedbackFile;
using dbgrade::FeedbackSettings;
using dbgrade::SubmissionResult;

// Builds the feedback bundles of one sample class and checks what each student would receive.
// sample() makes the class on first use and hands out one constant object, so the tests may run in
// any order and the references from named() stay valid. files_of() turns a bundle into a map from
// file name to content, and unzipped() does the same for a zip, so the two can be compared file by
// file. Only the last test writes bundles to disk.
const ClassResults& sample() {
  static const ClassResults results = dbgrade::sample::sample_class();
  return results;
}

const SubmissionResult& named(const std::string& name) {
  for (const SubmissionResult& s : sample().submissions) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no submission " + name);
}

std::map<std::string, std::string> files_of(const std::vector<FeedbackFile>& files) {
  std::map<std::string, std::string> out;
  for (const FeedbackFile& f : files) out[f.name] = f.content;
  return out;
}

std::map<std::string, std::string> unzipped(const std::string& zip) {
  std::map<std::string, std::string> out;
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  EXPECT_EQ(archive_read_open_memory(a.get(), zip.data(), zip.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  // The loop stops at the end of the archive and also on an error; a damaged zip can thus give
  // fewer entries, which the caller's size comparison reports.
  while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
    std::string content;
    std::array<char, 4096> buffer{};
    // archive_read_data returns the bytes read, 0 at the end of the entry and a negative value on
    // an error, so a file of more than 4096 bytes is gathered over several turns.
    for (la_ssize_t n; (n = archive_read_data(a.get(), buffer.data(), buffer.size())) > 0;) {
      content.append(buffer.data(), static_cast<size_t>(n));
    }
    out[archive_entry_pathname(entry)] = content;
  }
  return out;
}

TEST(Feedback, HoldsNoOtherStudentsNameOrData) {
  for (const SubmissionResult& s : sample().submissions) {
    for (const FeedbackFile& f : dbgrade::feedback_files(sample(), s, {})) {
      for (const SubmissionResult& other : sample().submissions) {
        // Names under four characters, such as bob, are skipped because they could turn up by
        // chance inside ordinary text.
        if (other.name == s.name || other.name.size() < 4) continue;
        EXPECT_EQ(f.content.find(other.name), std::string::npos)
            << other.name << " in " << s.name << "/" << f.name;
      }
    }
  }
}

TEST(Feedback, LeavesOutHiddenScenariosAndTheirPoints) {
  const SubmissionResult& alice = named("alice");
  FeedbackSettings settings;
  // Scenario numbers start at 1 while the vectors start at 0, so hiding 1 and 11 concerns entries
  // 0 and 10.
  settings.hidden = {1, 11};
  const auto files = files_of(dbgrade::feedback_files(sample(), alice, settings));
  const std::string& report = files.at("report.txt");
  EXPECT_EQ(report.find(">>> Test: " + sample().scenarios[0].label), std::string::npos);
  EXPECT_EQ(report.find(">>> Test: " + sample().scenarios[10].label), std::string::npos);
  EXPECT_NE(report.find(">>> Test: " + sample().scenarios[1].label), std::string::npos);
  // The hidden points must leave the total too, or a student could work them out by subtraction:
  // with 100 in total and 5 earned in each hidden scenario, 90 is shown.
  const int shown = alice.total - alice.runs[0].points - alice.runs[10].points;
  EXPECT_NE(report.find(">>> TOTAL POINTS: " + std::to_string(shown) + "\n"), std::string::npos);
  EXPECT_NE(files.at("README.txt").find("2 scenarios are not shown"), std::string::npos);
}

TEST(Feedback, ShowsTheCheckOnlyAsFarAsTheCourseAllows) {
  const SubmissionResult& bob = named("bob");  // its check differs
  const auto all = files_of(dbgrade::feedback_files(sample(), bob, {}));
  EXPECT_EQ(all.count("counterexample.cpp"), 1U);
  EXPECT_NE(all.at("report.txt").find(bob.explore.expected), std::string::npos);

  FeedbackSettings call;
  call.counterexample = "call";
  const auto some = files_of(dbgrade::feedback_files(sample(), bob, call));
  EXPECT_EQ(some.count("counterexample.cpp"), 0U);
  EXPECT_NE(some.at("difference.txt").find(bob.explore.got), std::string::npos);
  // The first call of the sequence stands for the setup: this setting gives the answer but not the
  // way to reach it.
  EXPECT_EQ(some.at("report.txt").find(bob.explore.sequence.front()), std::string::npos);

  FeedbackSettings word;
  word.counterexample = "differs";
  for (const auto& [name, content] : files_of(dbgrade::feedback_files(sample(), bob, word))) {
    EXPECT_NE(name, "counterexample.cpp");
    EXPECT_EQ(content.find(bob.explore.expected), std::string::npos) << name;
    EXPECT_EQ(content.find(bob.explore.got), std::string::npos) << name;
  }
}

TEST(Feedback, WritesAFolderAndAZipOfTheSameFilesForEverySubmission) {
  const fs::path out = fs::temp_directory_path() / ("dbtable-feedback-" + std::to_string(getpid()));
  fs::remove_all(out);
  // A leftover folder is planted to prove that write_feedback clears what an earlier run left
  // behind.
  fs::create_directories(out / "feedback" / "stale");
  dbgrade::write_feedback(out, sample(), {});
  EXPECT_FALSE(fs::exists(out / "feedback" / "stale"));
  for (const SubmissionResult& s : sample().submissions) {
    const auto files = files_of(dbgrade::feedback_files(sample(), s, {}));
    std::ifstream zip(out / "feedback" / (s.name + ".zip"), std::ios::binary);
    std::ostringstream bytes;
    bytes << zip.rdbuf();
    const auto inside = unzipped(bytes.str());
    // Equal sizes here, plus finding each expected name below, prove that the zip has no extra
    // file.
    ASSERT_EQ(inside.size(), files.size()) << s.name;
    for (const auto& [name, content] : files) {
      EXPECT_EQ(inside.at(s.name + "/" + name), content) << s.name << "/" << name;
      std::ifstream on_disk(out / "feedback" / s.name / name, std::ios::binary);
      std::ostringstream text;
      text << on_disk.rdbuf();
      EXPECT_EQ(text.str(), content) << s.name << "/" << name;
    }
  }
  fs::remove_all(out);
}

}  // namespace
