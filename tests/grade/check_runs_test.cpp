// The differential check's verdict is a fact about the code: two gradings
// of the same faulty libraries with one seed, one as usual and one in the
// other order on a single core beside busy processes, give every submission
// the same check, counts, counterexample program and report section, byte
// for byte; and none of these faulty libraries passes the check.
//
// AS_USUAL_DIR and LOADED_DIR are the work directories of the two
// grade_class_fixture runs (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kAsUsual = AS_USUAL_DIR;
const fs::path kLoaded = LOADED_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each submission's "explore" object in scores.json, by name.
std::map<std::string, nlohmann::json> checks_of(const fs::path& work) {
  const nlohmann::json doc = nlohmann::json::parse(read_file(work / "out" / "scores.json"));
  std::map<std::string, nlohmann::json> checks;
  for (const nlohmann::json& s : doc.at("submissions")) {
    checks[s.at("submission").get<std::string>()] = s.at("explore");
  }
  return checks;
}

// The report from the differential check's section on.
std::string check_section(const fs::path& report) {
  const std::string text = read_file(report);
  const size_t at = text.find("\ndifferential check: ");
  return at == std::string::npos ? "" : text.substr(at);
}

TEST(CheckRuns, BothGradingsEndNormally) {
  for (const fs::path& work : {kAsUsual, kLoaded}) {
    EXPECT_EQ(read_file(work / "status.txt"), "0")
        << work << ": " << read_file(work / "stderr.txt");
  }
}

TEST(CheckRuns, EveryFaultyLibraryDiffersTheSameWayUnderLoad) {
  const auto usual = checks_of(kAsUsual);
  const auto loaded = checks_of(kLoaded);
  ASSERT_GE(usual.size(), 8U);
  ASSERT_EQ(usual.size(), loaded.size());
  for (const auto& [name, check] : usual) {
    SCOPED_TRACE(name);
    ASSERT_EQ(loaded.count(name), 1U);
    EXPECT_EQ(check.at("state"), "differs") << check;
    EXPECT_EQ(loaded.at(name), check);
    EXPECT_TRUE(check.at("seed").is_string());
    const fs::path program = fs::path("out") / name / "counterexample.cpp";
    ASSERT_TRUE(fs::exists(kAsUsual / program));
    EXPECT_EQ(read_file(kLoaded / program), read_file(kAsUsual / program));
    const fs::path report = fs::path("out") / name / "report.txt";
    EXPECT_FALSE(check_section(kAsUsual / report).empty());
    EXPECT_EQ(check_section(kLoaded / report), check_section(kAsUsual / report));
  }
}

}  // namespace
