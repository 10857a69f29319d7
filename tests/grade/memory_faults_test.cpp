// Memory faults are faults: each faulty library of explore/faults/ whose
// fault is in its memory (a read past the end, a reference kept across a
// reallocation, a member never set, a signed overflow) scores 100 built
// plainly, and its check, run on the host built with the sanitizers, differs
// with the sanitizers' report, shrunk to a short program that the
// sanitizers still stop when it is built as its opening says; the project's
// own library passes the same check.
//
// MEMORY_OUT_DIR is what one call of dbtable-grade wrote for them (see
// CMakeLists.txt); MEMORY_FAULTS_DIR holds their submission directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run/sanitizer.h"
#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;

const fs::path kOut = MEMORY_OUT_DIR;
const fs::path kFaults = MEMORY_FAULTS_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each submission's entry of scores.json, by name.
std::map<std::string, nlohmann::json> submissions() {
  const nlohmann::json doc = nlohmann::json::parse(read_file(kOut / "scores.json"));
  std::map<std::string, nlohmann::json> by_name;
  for (const nlohmann::json& s : doc.at("submissions")) {
    by_name[s.at("submission").get<std::string>()] = s;
  }
  return by_name;
}

struct MemoryFault {
  const char* name;
  const char* title;  // what the check's answer names
  // What it names instead where the compiler inlined the faulty function
  // into its caller, whose frame is then the submission's first; "" when
  // the title holds either way.
  const char* inlined_title = "";

  [[nodiscard]] bool named_in(const std::string& text) const {
    return text.find(title) != std::string::npos ||
           (*inlined_title != '\0' && text.find(inlined_title) != std::string::npos);
  }
};

const std::vector<MemoryFault>& memory_faults() {
  static const std::vector<MemoryFault> all = {
      {"count_char_reads_past_end", "heap-buffer-overflow in `db_table::count_char`"},
      {"add_column_reads_moved_column", "heap-use-after-free in `db_table::add_column`"},
      {"get_reads_uninitialised_member", "load of an invalid bool"},
      {"exist_column_hash_overflows", "signed integer overflow in `name_hash`",
       "signed integer overflow in `db_table::exist_column`"},
  };
  return all;
}

// The most calls a counterexample may write, as the other faults' tests
// allow.
constexpr size_t kMostStatements = 9;

TEST(MemoryFaults, EachScores100AndIsFoundShrunkAsAMemoryFault) {
  const std::map<std::string, nlohmann::json> graded = submissions();
  for (const MemoryFault& f : memory_faults()) {
    ASSERT_EQ(graded.count(f.name), 1U) << f.name;
    const nlohmann::json& s = graded.at(f.name);
    EXPECT_EQ(s.at("total").get<int>(), 100) << f.name;
    const nlohmann::json& check = s.at("explore");
    EXPECT_EQ(check.at("state"), "differs") << f.name;
    const std::string got = check.value("got", "");
    EXPECT_NE(got.find("memory fault"), std::string::npos) << f.name << ": " << got;
    EXPECT_TRUE(f.named_in(got)) << f.name << ": " << got;
    EXPECT_FALSE(check.value("memory_fault", "").empty()) << f.name;
    EXPECT_LE(check.at("sequence").size(), kMostStatements) << f.name << ": " << check.dump(1);
    // Every fresh replay showed it again.
    EXPECT_EQ(check.at("reproduced"), check.at("replays")) << f.name;
  }
}

TEST(MemoryFaults, TheProjectsOwnLibraryPassesTheSanitizedCheck) {
  const std::map<std::string, nlohmann::json> graded = submissions();
  ASSERT_EQ(graded.count("table"), 1U);
  EXPECT_EQ(graded.at("table").at("explore").at("state"), "ok")
      << graded.at("table").at("explore").dump(1);
}

TEST(MemoryFaults, AScenarioRunTheSanitizersStopIsShownAndKeepsItsPoints) {
  const std::map<std::string, nlohmann::json> graded = submissions();
  const nlohmann::json& faulty = graded.at("add_column_reads_moved_column").at("scenarios");
  const nlohmann::json& own = graded.at("table").at("scenarios");
  ASSERT_EQ(faulty.size(), own.size());
  size_t faults = 0;
  for (size_t k = 0; k < faulty.size(); ++k) {
    EXPECT_EQ(faulty[k].at("points"), own[k].at("points")) << "scenario " << k + 1;
    EXPECT_FALSE(own[k].contains("memory_fault")) << own[k].dump();
    if (!faulty[k].contains("memory_fault")) continue;
    ++faults;
    EXPECT_EQ(faulty[k].at("memory_fault"), "heap-use-after-free in `db_table::add_column`");
  }
  EXPECT_GT(faults, 0U) << "no scenario's sanitized run reported the fault";
  const std::string report = read_file(kOut / "add_column_reads_moved_column" / "report.txt");
  EXPECT_NE(report.find(">>> Memory fault, in the run built with the sanitizers: "
                        "heap-use-after-free in `db_table::add_column`\n"
                        ">>>   AddressSanitizer: heap-use-after-free"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(">>> TOTAL POINTS: 100\n"), std::string::npos);
}

TEST(MemoryFaults, EachCounterexampleIsStoppedBuiltWithTheSanitizersAsItSays) {
  std::vector<std::future<std::string>> runs;
  for (const MemoryFault& f : memory_faults()) {
    runs.push_back(std::async(std::launch::async, [&f]() -> std::string {
      const std::string program = read_file(kOut / f.name / "counterexample.cpp");
      const std::string flags = dbgrade::kSanitizerFlags;
      if (program.find("-fsanitize=address,undefined") == std::string::npos ||
          !f.named_in(program)) {
        return "its opening does not say how to see the fault";
      }
      const fs::path work = kOut.parent_path() / "replays" / f.name;
      fs::remove_all(work);
      fs::create_directories(work);
      for (const fs::directory_entry& e : fs::directory_iterator(kFaults / f.name)) {
        fs::copy_file(e.path(), work / e.path().filename());
      }
      std::ofstream(work / "counterexample.cpp", std::ios::binary) << program;
      std::vector<std::string> argv = {MEMORY_COMPILER};
      std::istringstream words(flags);
      for (std::string w; words >> w;) argv.push_back(w);
      argv.insert(argv.end(), {"counterexample.cpp", "database.cpp", "-o", "counterexample"});
      dbtest::Command build(argv);
      build.cwd = work.string();
      const dbtest::Result built = dbtest::run(build);
      if (built.status() != 0) return "does not build: " + built.err;
      dbtest::Command run({(work / "counterexample").string()});
      run.cwd = work.string();
      run.env = {"ASAN_OPTIONS=detect_leaks=0"};
      run.timeout = std::chrono::seconds(60);
      const dbtest::Result ran = dbtest::run(run);
      const bool reported = ran.err.find("AddressSanitizer") != std::string::npos ||
                            ran.err.find("runtime error:") != std::string::npos;
      if (ran.status() == 0 || !reported) return "not stopped by the sanitizers:\n" + ran.err;
      return "";
    }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].get(), "") << memory_faults()[i].name;
  }
}

}  // namespace
