// One output directory is one class. Its submissions, their order and
// names are in class.json; each submission's folder NAME/ holds its files
// and, last, result.json, the complete record of its result. A folder is
// replaced whole: written under .dbtable-grade/, then swapped in, so that
// no file of an earlier grading survives in it and a grading cut short
// (a crash, SIGKILL) leaves the earlier folder. Every class-level output is
// rebuilt from the records of all the class's submissions.
#ifndef DBTABLE_GRADE_CLASS_DIR_H_
#define DBTABLE_GRADE_CLASS_DIR_H_

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "model/results.h"
#include "report/class_record.h"

namespace dbgrade {

// Whether an output can be written into `dir`: made when missing, then a
// probe file created in it and removed. "" when it can, else why not.
std::string output_problem(const std::filesystem::path& dir);

// The submissions the command line's operands stand for.
struct FoundSubmissions {
  std::vector<std::string> paths;  // absolute
  std::vector<Origin> origins;     // one per path: the platform's student, or empty
};

class ClassDir {
 public:
  // Opens `out`, which exists, as a class: takes its lock (throws
  // std::runtime_error while another dbtable-grade holds it), removes what a
  // grading cut short left staged, and reads class.json and every complete
  // record. A record that cannot be read counts as none.
  explicit ClassDir(std::filesystem::path out);

  // Starts the class over: removes class.json, the class-level files and
  // folders and the folder of every submission of the class (one that holds
  // its result.json), and nothing else: no link, and nothing through one.
  void start_over();

  // What reading the class found to say on standard error: entries of
  // class.json renamed, since their names could not name a folder.
  [[nodiscard]] const std::vector<std::string>& said() const { return said_; }
  // The submissions `operands` stand for, as submission_paths() finds
  // them, made absolute; but a single operand that is a learning platform's
  // download (grading/platform_layout.h), a folder or an archive, is split:
  // each student's latest files are copied, following no link and within the
  // limits of a submission's files, into a folder of their own,
  // .dbtable-grade/split/ID (a student whose one file is an archive: into
  // .dbtable-grade/split/.archives/ID.zip, say), which is the student's
  // submission, kept until another download is split. `said` gets lines for standard error: the
  // layout taken, and every file of the download graded for no student, and why. Throws
  // std::runtime_error as submission_paths() does, or when the split cannot
  // be written.
  FoundSubmissions find_submissions(const std::vector<std::string>& operands,
                                    std::vector<std::string>& said);

  // The submissions `paths` (absolute, in the order given) as entries of
  // the class. A path the class has (an entry with that path not yet taken
  // by an earlier path) keeps its entry; else a path whose name (as
  // unique_names names it alone) is an entry's takes that entry; else it
  // gets a new name, free in the class and in the directory, and a place
  // right after the entry of the path given before it (the first path:
  // right before the first entry of a later path, else last), and never one
  // of `reserved`. The entries' paths become the ones given.
  // Each entry's origin becomes the one of `origins` at its path's place
  // (none when `origins` is shorter).
  std::vector<ClassEntry> admit(const std::vector<std::string>& paths,
                                const std::vector<std::string>& reserved = {},
                                const std::vector<Origin>& origins = {});

  // The complete record of the entry `name`, or null.
  [[nodiscard]] const Record* record(const std::string& name) const;

  // The seed the class was graded under: the one most of its complete
  // results have (the latest's on a tie), else class.json's.
  [[nodiscard]] std::optional<uint64_t> seed() const;

  // The calls.json of the entry `name`'s folder as it is now, before the
  // folder is replaced: the earlier counterexample's calls, for grading it
  // again to replay first. At most one byte more than a calls.json may
  // hold (explore/earlier.h); "" when there is none or it cannot be read.
  [[nodiscard]] std::string earlier_calls(const std::string& name) const;

  // Records the seed of the grading that begins and how its boxes apply
  // the limits, and writes class.json.
  void begin(std::optional<uint64_t> seed, const std::optional<Enforcement>& enforcement = {});

  // How the class's last grading applied the limits; none before it.
  [[nodiscard]] std::optional<Enforcement> enforcement() const { return manifest_.enforcement; }

  // Writes the folder of `graded`, one of the class's entries, with its
  // entry's origin: its files, its report page (with `results`' scenarios)
  // and result.json, then swaps it in. Throws std::runtime_error; the earlier folder then stays.
  void commit(const ClassResults& results, const SubmissionResult& graded);

  // The class: `scenarios`, and every entry in order, its record or, when it
  // has none, a not-graded result.
  [[nodiscard]] ClassResults results(const std::vector<Scenario>& scenarios) const;

 private:
  void write_manifest() const;
  void check_names();
  bool split_download(const std::string& operand, FoundSubmissions& found,
                      std::vector<std::string>& said);
  [[nodiscard]] Origin origin_of(const std::string& name) const;

  std::filesystem::path out_;
  std::filesystem::path own_;  // out_/.dbtable-grade
  Fd lock_;
  Manifest manifest_;
  std::map<std::string, Record> records_;  // by name
  int staged_ = 0;
  std::vector<std::string> said_;
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_CLASS_DIR_H_
