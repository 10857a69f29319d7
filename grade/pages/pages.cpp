/*
 * Turns graded results into HTML files. The functions that return a string build one page each, as
 * frame, contents and end through a single Writer, with a nonce from the caller; the write_
 * functions draw that nonce, make the folder and save the string. A submission's name becomes a
 * folder name, so it is checked before a path is built from it. write_report_page() and
 * write_index_page() allow a grading to be written piece by piece, while write_pages() writes it
 * all in one call. is_check_failure_line() stands apart from this: the report page uses it to pick
 * the output lines to style.
 */
#include "pages/pages.h"

#include <random>
#include <stdexcept>
#include <system_error>

#include "pages/page_frame.h"
#include "text/html.h"
#include "text/write_file.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

std::string fresh_nonce() {
  std::random_device device;
  constexpr std::string_view kHex = "0123456789abcdef";
  // Both bounds are inclusive, hence size() - 1: the draw is 0 to 15, which is 4 bits a digit, and
  // 32 digits make the 128 bits.
  std::uniform_int_distribution<size_t> hex_digit(0, kHex.size() - 1);
  constexpr int kDigits = 32;  // 128 bits
  std::string nonce;
  for (int i = 0; i < kDigits; ++i) nonce += kHex[hex_digit(device)];
  return nonce;
}

void make_folder(const fs::path& folder) {
  make_folders(folder);
}

// The name must be exactly one step below the output directory. An empty name or "." would mean
// that directory itself and ".." its parent, a '/' would lead to a deeper or an absolute path, and
// a NUL byte would end the path early in a system call.
void check_folder_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw std::runtime_error("not usable as a folder name: \"" + name + "\"");
  }
}

}  // namespace

namespace {

// The pages of the similarity hints' pairs, those of an earlier grading
// gone first: their numbers name other pairs now. Written only where the
// class was compared, so that a grading that compared nothing leaves them.
void write_similarity_pages(const fs::path& out_dir, const ClassResults& results) {
  if (!results.similarity.checked) return;
  // The whole folder goes, not just the files about to be rewritten: after a grading with five
  // pairs, one with two would otherwise leave pair-3 to pair-5 behind. With no pairs the folder is
  // not made again.
  remove_tree(out_dir / "similarity");
  if (!results.similarity.pairs.empty()) make_folder(out_dir / "similarity");
  for (size_t i = 0; i < results.similarity.pairs.size(); ++i) {
    write_file(out_dir / page::similarity_page_name(i),
               similarity_pair_page(results, i, fresh_nonce()));
  }
}

}  // namespace

bool is_check_failure_line(std::string_view line) {
  // Both tests below look at the end of the line, so a '\r' left there would defeat them.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (const std::string_view notice : {">>> expected exception", ">>> unexpected exception"}) {
    if (line.size() >= notice.size() &&
        line.compare(line.size() - notice.size(), notice.size(), notice) == 0) {
      return true;
    }
  }
  // "... failed at 104" (equality check) or "... failed at114" (throw check).
  size_t digits = 0;
  // Counts the digits at the end: 3 for both "failed at 104" and "failed at114". What precedes
  // them, less one space if there is one, must then end in " failed at".
  while (digits < line.size() && line[line.size() - 1 - digits] >= '0' &&
         line[line.size() - 1 - digits] <= '9') {
    ++digits;
  }
  // A line that ends in "failed at" without a number, or with other text after the number, is not
  // a failure line.
  if (digits == 0) return false;
  std::string_view rest = line.substr(0, line.size() - digits);
  if (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  constexpr std::string_view kFailedAt = " failed at";
  // The size test comes first because the subtraction is unsigned: for a shorter rest it would
  // wrap round, and compare() would throw std::out_of_range. A line of digits alone leaves rest
  // empty and gives false here.
  return rest.size() >= kFailedAt.size() &&
         rest.compare(rest.size() - kFailedAt.size(), kFailedAt.size(), kFailedAt) == 0;
}

std::string index_page(const ClassResults& results, std::string_view nonce) {
  html::Writer w;
  page::begin_page(w, "Class results \u2014 " + std::string(page::kProgram), nonce);
  // The contents get the nonce too, since this page has a script that must carry it. The report
  // and pair pages need it for their style sheet alone.
  page::class_contents(w, results, nonce);
  page::end_page(w);
  return w.finish();
}

std::string report_page(const ClassResults& results, const SubmissionResult& submission,
                        std::string_view nonce) {
  html::Writer w;
  page::begin_page(w, submission.name + " \u2014 " + std::string(page::kProgram) + " report",
                   nonce);
  page::report_contents(w, results, submission);
  page::end_page(w);
  return w.finish();
}

void write_report_page(const fs::path& out_dir, const ClassResults& results,
                       const SubmissionResult& submission) {
  check_folder_name(submission.name);
  const fs::path folder = out_dir / submission.name;
  make_folder(folder);
  write_file(folder / "report.html", report_page(results, submission, fresh_nonce()));
}

void write_index_page(const fs::path& out_dir, const ClassResults& results) {
  make_folder(out_dir);
  write_similarity_pages(out_dir, results);
  // The index follows the pair pages it links to, so an exception while writing one of those
  // leaves no new index that points at it.
  write_file(out_dir / "index.html", index_page(results, fresh_nonce()));
}

std::string similarity_pair_page(const ClassResults& results, size_t pair, std::string_view nonce) {
  html::Writer w;
  // at() throws std::out_of_range for a pair number, or below for a submission index, that does
  // not exist.
  const SimilarPair& p = results.similarity.pairs.at(pair);
  page::begin_page(w,
                   results.submissions.at(p.a).name + " and " + results.submissions.at(p.b).name +
                       " \u2014 " + std::string(page::kProgram) + " similarity",
                   nonce);
  page::similarity_pair_contents(w, results, pair);
  page::end_page(w);
  return w.finish();
}

void write_pages(const fs::path& out_dir, const ClassResults& results) {
  // All names are checked before the disk is touched, so a bad name at the end of the list does
  // not leave half of the pages written or the old pair pages removed.
  for (const SubmissionResult& s : results.submissions) check_folder_name(s.name);
  make_folder(out_dir);
  write_similarity_pages(out_dir, results);
  write_file(out_dir / "index.html", index_page(results, fresh_nonce()));
  for (const SubmissionResult& s : results.submissions) {
    const fs::path folder = out_dir / s.name;
    make_folder(folder);
    write_file(folder / "report.html", report_page(results, s, fresh_nonce()));
  }
}

}  // namespace dbgrade
