// dbtable_grade_bench: what grading a class costs. A class of copies of a
// submission is graded by dbtable-grade (every scenario a judge and a
// library's host in two sandboxed processes) and, side by side in the same
// iteration, by building and running the plain grader for each copy, as many
// at a time as dbtable-grade's --jobs. Both compile with the same compiler
// and flags. The submissions: the project's own library (grade/class,
// grade/one) and a typical one, bench/typical/ (grade/typical).
//
//   dbtable_grade_bench [benchmark flags]   classes of 30 copies, and one alone
//   dbtable_grade_bench --smoke [flags]     classes of 2 copies, once
//
// Counters: grade_s and plain_s (seconds per class), grade_per_plain (their
// ratio) and, for the class, no_sandbox_s (dbtable-grade --no-sandbox),
// no_explore_s (--no-explore: without the differential check),
// no_explore_per_plain (the scenarios' cost against the plain way),
// grade_per_no_explore (what the check costs the class, as a ratio), and
// regrade_s (the unchanged class graded again, --no-explore, all from the
// build cache) with regrade_per_first (against its first grading). Before
// each grading every copy's database.cpp gets a comment of its own, and
// their shared database.h one of the grading's, so that no build but the
// regrade's is in the cache (the host's fixed part is), and the copies of
// one class share their dispatch as submissions given one header do.
// grade/floor: one submission alone, --no-explore and with the defaults,
// against compiling its database.cpp alone (compile_s), side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool g_smoke = false;

// Runs `argv` to its end with its output in `log` (or discarded); throws
// when it fails.
void run_ok(const std::vector<std::string>& argv, const std::string& what,
            const std::string& log = "/dev/null") {
  dbtest::Command command(argv);
  command.out_file = log;
  command.err_file = log;
  if (dbtest::run(command).status() != 0) throw std::runtime_error(what + " failed");
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int cores() {
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

// A class of `n` copies of the submission in `source` under a fresh directory.
struct Class {
  fs::path root;
  std::vector<std::string> submissions;

  fs::path source;

  explicit Class(int n, fs::path from = TABLE_DIR) : source(std::move(from)) {
    std::string pattern = "/tmp/dbtable-grade-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root = pattern;
    for (int i = 0; i < n; ++i) {
      const fs::path dir = root / "class" / ("student" + std::to_string(i + 1));
      fs::create_directories(dir);
      // The library's whole directory: database.cpp includes the join's
      // internal headers beside the three files every submission holds.
      for (const fs::directory_entry& file : fs::directory_iterator(source)) {
        if (file.is_regular_file()) fs::copy_file(file.path(), dir / file.path().filename());
      }
      submissions.push_back(dir.string());
    }
  }
  // Every copy's database.cpp, with a comment of its own, `tag`'s; and
  // every copy's database.h with `tag`'s alone, so that the class's copies
  // share their headers, as a class given its database.h does, but no
  // grading finds the dispatch of an earlier one in the cache.
  void vary(const std::string& tag) const {
    const std::string text = read(source / "database.cpp");
    const std::string header = read(source / "database.h");
    for (size_t i = 0; i < submissions.size(); ++i) {
      std::ofstream(fs::path(submissions[i]) / "database.cpp", std::ios::binary | std::ios::trunc)
          << text << "\n// " << tag << " " << i << "\n";
      std::ofstream(fs::path(submissions[i]) / "database.h", std::ios::binary | std::ios::trunc)
          << header << "\n// " << tag << "\n";
    }
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;
  Class(Class&&) = delete;
  Class& operator=(Class&&) = delete;
  ~Class() { fs::remove_all(root); }
};

// Each grading's copies differ from every other's, unless `again`.
double time_grade(const Class& c, int jobs, bool sandbox, bool explore = true, bool again = false) {
  static int gradings = 0;
  if (!again) c.vary("grading " + std::to_string(++gradings));
  std::vector<std::string> argv = {GRADE_PROGRAM,
                                   "--jobs",
                                   std::to_string(jobs),
                                   "--out",
                                   (c.root / "grades").string(),
                                   "--cache-dir",
                                   (c.root / "cache").string()};
  if (!sandbox) argv.emplace_back("--no-sandbox");
  if (!explore) argv.emplace_back("--no-explore");
  argv.insert(argv.end(), c.submissions.begin(), c.submissions.end());
  const Clock::time_point t = Clock::now();
  run_ok(argv, "dbtable-grade", (c.root / "grade.log").string());
  return seconds_since(t);
}

// Builds the plain grader against each submission and runs it, `jobs` at a
// time, as a script over the class would.
double time_plain(const Class& c, int jobs) {
  const Clock::time_point t = Clock::now();
  std::vector<pid_t> running;
  auto one = [&](size_t i) {
    const std::string& dir = c.submissions[i];
    const std::string program = (c.root / ("grader" + std::to_string(i))).string();
    run_ok({COMPILER, "-std=c++17", "-O2", "-I" + dir, "-o", program, GRADER_MAIN,
            dir + "/database.cpp"},
           "compiling the grader");
    run_ok({program}, "the grader", program + ".txt");
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(jobs));
  std::atomic<size_t> next{0};
  for (int w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < c.submissions.size();) one(i);
    });
  }
  for (std::thread& w : workers) w.join();
  return seconds_since(t);
}

// A class of state.range(0) copies of `source`.
void grade_class(benchmark::State& state, const fs::path& source) {
  const Class c(static_cast<int>(state.range(0)), source);
  const int jobs = cores();
  double grade = 0;
  double plain = 0;
  double no_sandbox = 0;
  double no_explore = 0;
  double regrade = 0;
  for (auto _ : state) {
    // Alternately, so that the machine's drift falls on both alike.
    const double p = time_plain(c, jobs);
    const double g = time_grade(c, jobs, true);
    const double n = time_grade(c, jobs, false);
    const double e = time_grade(c, jobs, true, false);
    const double r = time_grade(c, jobs, true, false, true);
    regrade += r;
    plain += p;
    grade += g;
    no_sandbox += n;
    no_explore += e;
    state.SetIterationTime(g);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["grade_s"] = grade / iterations;
  state.counters["plain_s"] = plain / iterations;
  state.counters["no_sandbox_s"] = no_sandbox / iterations;
  state.counters["no_explore_s"] = no_explore / iterations;
  state.counters["grade_per_no_explore"] = grade / no_explore;
  state.counters["grade_per_plain"] = grade / plain;
  state.counters["no_explore_per_plain"] = no_explore / plain;
  state.counters["regrade_s"] = regrade / iterations;
  state.counters["regrade_per_first"] = regrade / no_explore;
  state.counters["jobs"] = jobs;
}

// Compiles the first copy's database.cpp alone, as a student would.
double time_compile(const Class& c) {
  const std::string& dir = c.submissions.front();
  const Clock::time_point t = Clock::now();
  run_ok({COMPILER, "-std=c++17", "-O2", "-I" + dir, "-c", dir + "/database.cpp", "-o",
          (c.root / "database.o").string()},
         "compiling database.cpp");
  return seconds_since(t);
}

void BM_GradeFloor(benchmark::State& state) {
  const Class c(1);
  double compile = 0;
  double no_explore = 0;
  double grade = 0;
  for (auto _ : state) {
    c.vary("compile");
    compile += time_compile(c);
    no_explore += time_grade(c, cores(), true, false);
    grade += time_grade(c, cores(), true);
    state.SetIterationTime(grade);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["compile_s"] = compile / iterations;
  state.counters["no_explore_s"] = no_explore / iterations;
  state.counters["grade_s"] = grade / iterations;
  state.counters["no_explore_per_compile"] = no_explore / compile;
  state.counters["grade_per_compile"] = grade / compile;
}

void BM_GradeClass(benchmark::State& state) {
  grade_class(state, TABLE_DIR);
}

void BM_GradeTypical(benchmark::State& state) {
  grade_class(state, TYPICAL_DIR);
}

void BM_GradeOne(benchmark::State& state) {
  const Class c(1);
  double grade = 0;
  double plain = 0;
  for (auto _ : state) {
    const double p = time_plain(c, 1);
    const double g = time_grade(c, cores(), true);
    plain += p;
    grade += g;
    state.SetIterationTime(g);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["grade_s"] = grade / iterations;
  state.counters["plain_s"] = plain / iterations;
  state.counters["grade_per_plain"] = grade / plain;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_smoke = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  // One pass: every figure of a row is measured side by side in it.
  const int iterations = 1;
  benchmark::RegisterBenchmark("grade/class", BM_GradeClass)
      ->Arg(g_smoke ? 2 : 30)
      ->ArgName("copies")
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("grade/typical", BM_GradeTypical)
      ->Arg(g_smoke ? 2 : 30)
      ->ArgName("copies")
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("grade/floor", BM_GradeFloor)
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("grade/one", BM_GradeOne)
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
