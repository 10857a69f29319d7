// dbtable_similarity_bench: what the similarity hints cost for a course.
//   - similarity/class: 200 submissions of 500 lines each, every pair
//     compared (tokenising, winnowing and the index over the class);
//   - similarity/tokenize: one 500-line file tokenised, for scale.
// The submissions are made up here: functions of random statements over
// random names, each file its own, so that few pairs share much.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "similarity/similarity.h"
#include "similarity/tokens.h"

namespace {

constexpr int kSubmissions = 200;
constexpr int kLines = 500;

// One made-up submission of `lines` lines, from its own seed.
std::string submission(uint32_t seed, int lines) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto name = [&] {
    return std::string(1, static_cast<char>('a' + pick(26))) + std::to_string(pick(50));
  };
  std::string out = "#include \"database.h\"\n\n";
  int written = 2;
  while (written < lines) {
    out += "std::string db_table::" + name() + "(std::string " + name() + ", size_t " + name() +
           ") {\n";
    const int body = 3 + pick(12);
    for (int i = 0; i < body; ++i) {
      switch (pick(5)) {
        case 0:
          out += "  if (" + name() + " < " + std::to_string(pick(100)) + ") " + name() +
                 " += " + name() + ";\n";
          break;
        case 1:
          out += "  for (size_t " + name() + " = 0; " + name() + " < " + name() + ".size(); ++" +
                 name() + ") " + name() + ".push_back(" + name() + ");\n";
          break;
        case 2:
          out += "  " + name() + " = " + name() + "(" + name() + ", \"" + name() + "\");\n";
          break;
        case 3:
          out += "  while (!" + name() + ".empty()) " + name() + ".pop_back();\n";
          break;
        default:
          out += "  auto " + name() + " = " + name() + " * " + name() + " - " +
                 std::to_string(pick(9)) + ";\n";
          break;
      }
    }
    out += "  return " + name() + ";\n}\n\n";
    written += body + 4;
  }
  return out;
}

void BM_Class(benchmark::State& state) {
  std::vector<std::string> files;
  files.reserve(kSubmissions);
  for (int i = 0; i < kSubmissions; ++i)
    files.push_back(submission(static_cast<uint32_t>(i), kLines));
  const std::vector<std::string_view> views(files.begin(), files.end());
  size_t listed = 0;
  for (auto _ : state) {
    const auto pairs = dbgrade::similarity::similar_pairs(views, "");
    listed = pairs.size();
    benchmark::DoNotOptimize(pairs.data());
  }
  state.counters["pairs_listed"] = static_cast<double>(listed);
  state.counters["submissions"] = kSubmissions;
  state.counters["lines_each"] = kLines;
}
BENCHMARK(BM_Class)->Name("similarity/class")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tokenize(benchmark::State& state) {
  const std::string file = submission(1, kLines);
  for (auto _ : state) {
    auto tokens = dbgrade::similarity::tokenize(file);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_Tokenize)->Name("similarity/tokenize")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
