// The similarity hints of a graded class, for its outputs: which pairs of
// submissions' database.cpp files are near copies (similarity/similarity.h),
// and similarity.csv.
#ifndef DBTABLE_GRADE_SIMILARITY_REPORT_H_
#define DBTABLE_GRADE_SIMILARITY_REPORT_H_

#include <string>

#include "model/results.h"

namespace dbgrade {

// The default share of fingerprints at which a pair is listed.
inline constexpr double kDefaultSimilarityThreshold = 0.5;

// Compares the sources of every submission of `results` that has one, with
// `starter` (the code handed out to all, "" for none) left out, and lists
// the pairs whose share of shared fingerprints is at least `threshold`.
SimilarityResults compare_sources(const ClassResults& results, const std::string& starter,
                                  double threshold = kDefaultSimilarityThreshold);

// similarity.csv: `submission_a,submission_b,share,share_a,share_b,shared`, one
// row per listed pair, most similar first; shares as percentages.
std::string similarity_csv(const ClassResults& results);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_SIMILARITY_REPORT_H_
