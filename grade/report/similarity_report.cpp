/*
 * Finds pairs of submissions with similar source and writes them as CSV. compare_sources gives the
 * non-empty sources to similar_pairs and translates the answers back to positions in
 * results.submissions. similarity_csv looks names up by those positions in results.similarity, so
 * the comparison must be stored there first and the submissions must keep their order.
 */
#include "report/similarity_report.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "report/outputs.h"
#include "similarity/similarity.h"

namespace dbgrade {

namespace {

// A share as a whole percentage, rounded down so that 99.6% of a copy with
// one changed line never reads as 100.
std::string percent(double share) {
  constexpr double kPercent = 100;
  return std::to_string(static_cast<int>(std::floor(share * kPercent)));
}

}  // namespace

SimilarityResults compare_sources(const ClassResults& results, const std::string& starter,
                                  double threshold) {
  SimilarityResults out;
  out.checked = true;
  out.threshold = threshold;
  out.starter = starter;
  // Only submissions with a source take part; `index` maps back.
  std::vector<std::string_view> files;
  std::vector<size_t> index;
  for (size_t i = 0; i < results.submissions.size(); ++i) {
    if (results.submissions[i].source.empty()) continue;
    files.push_back(results.submissions[i].source);
    // If submission 1 of 0 to 3 has no source, index is {0, 2, 3}, and the pair (1, 2) of files
    // means submissions 2 and 3.
    index.push_back(i);
  }
  similarity::Settings settings;
  settings.threshold = threshold;
  settings.max_bytes = kMaxSimilaritySourceBytes;
  for (const similarity::Pair& p : similarity::similar_pairs(files, starter, settings)) {
    SimilarPair pair;
    pair.a = index[p.a];
    pair.b = index[p.b];
    pair.shared = p.shared;
    pair.share = p.share();
    // With 30 shared, 40 counted in one file and 120 in the other, the shares are 0.75 and 0.25; a
    // count of zero gives 0 instead of a division by zero.
    pair.share_a =
        p.counted_a == 0 ? 0 : static_cast<double>(p.shared) / static_cast<double>(p.counted_a);
    pair.share_b =
        p.counted_b == 0 ? 0 : static_cast<double>(p.shared) / static_cast<double>(p.counted_b);
    out.pairs.push_back(pair);
  }
  return out;
}

std::string similarity_csv(const ClassResults& results) {
  std::string out = "submission_a,submission_b,share,share_a,share_b,shared\n";
  for (const SimilarPair& p : results.similarity.pairs) {
    out += csv_field(results.submissions[p.a].name) + "," +
           csv_field(results.submissions[p.b].name) + "," + percent(p.share) + "," +
           percent(p.share_a) + "," + percent(p.share_b) + "," + std::to_string(p.shared) + "\n";
  }
  return out;
}

}  // namespace dbgrade
