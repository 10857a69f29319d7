// Helpers of the differential check's tests: libraries in this process, and
// a compiler run for the counterexample programs.
#ifndef DBTABLE_TESTS_EXPLORE_SUPPORT_H_
#define DBTABLE_TESTS_EXPLORE_SUPPORT_H_

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "explore/constants.h"
#include "explore/library.h"
#include "explore/oracle.h"
#include "grading/source_constants.h"
#include "model/results.h"
#include "support/spawn.h"

namespace explore_test {

using dbgrade::explore::Ending;
using dbgrade::explore::Library;
using dbgrade::explore::LibraryFactory;
using dbgrade::explore::Observed;
namespace wire = dbgrade::wire;

// The project's own library, in this process, as a subject.
inline LibraryFactory own_library() {
  return [] { return std::make_unique<dbgrade::explore::Oracle>(); };
}

// A library that answers as `inner` does, except where `change` says
// otherwise: given a call and the inner answer, it may change the answer or
// return an ending that breaks the library there.
class Altered : public Library {
 public:
  using Change = std::function<std::optional<Ending>(const wire::Call&, Observed&)>;
  Altered(std::unique_ptr<Library> inner, Change change)
      : inner_(std::move(inner)), change_(std::move(change)) {}

  Ending run(const std::vector<wire::Call>& calls,
             const std::function<bool(size_t, const Observed&)>& seen) override {
    std::optional<Ending> broke;
    const Ending inner = inner_->run(calls, [&](size_t i, const Observed& got) {
      Observed changed = got;
      broke = change_(calls[i], changed);
      if (broke) return false;
      return seen(i, changed);
    });
    return broke ? *broke : inner;
  }

 private:
  std::unique_ptr<Library> inner_;
  Change change_;
};

inline LibraryFactory altered(LibraryFactory inner, Altered::Change change) {
  return [inner = std::move(inner), change = std::move(change)] {
    return std::make_unique<Altered>(inner(), change);
  };
}

// The constants of the sources in `dir` (its database.cpp and database.h),
// as dbtable-grade reads them for the check.
inline std::shared_ptr<const dbgrade::explore::Constants> constants_of(const std::string& dir) {
  const std::string source =
      dbgrade::read_source(dir + "/database.cpp", dbgrade::kMaxSimilaritySourceBytes);
  const std::string header =
      dbgrade::read_source(dir + "/database.h", dbgrade::kMaxSimilaritySourceBytes);
  return std::make_shared<const dbgrade::explore::Constants>(
      dbgrade::source_constants({source, header}));
}

// The words of `text`, split at blanks: a compiler and its flags.
inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The exit status of `command`, or -1 if it did not exit.
inline int run_command(const dbtest::Command& command) {
  return dbtest::run(command).exit_code;
}

// Writes `program` to DIR/counterexample.cpp, builds it with the library
// given (its database.cpp, or an archive) and the headers of `include_dir`,
// and returns the program's exit status; -2 if it does not build.
inline int build_and_run(const std::string& program, const std::string& dir,
                         const std::string& include_dir, const std::string& library) {
  std::filesystem::create_directories(dir);
  const std::string source = dir + "/counterexample.cpp";
  std::ofstream(source) << program;
  const std::string binary = dir + "/counterexample";
  dbtest::Command build(words(EXPLORE_COMPILER));
  for (const std::string& arg :
       {std::string("-std=c++17"), std::string("-O0"), std::string("-Wall"), std::string("-Wextra"),
        std::string("-Wpedantic"), std::string("-Werror"), "-I" + include_dir, source, library,
        std::string("-o"), binary}) {
    build.argv.push_back(arg);
  }
  build.err_file = dir + "/build.log";
  if (run_command(build) != 0) return -2;
  dbtest::Command run({binary});
  run.out_file = dir + "/output.txt";
  return run_command(run);
}

}  // namespace explore_test

#endif  // DBTABLE_TESTS_EXPLORE_SUPPORT_H_
