/*
 * Gives the result records their printed names and two derived values: the points a check earns
 * and the seed that stands for the class. The name functions map each enumerator to a fixed
 * string. The other two read the check's state first, since a check that did not run has neither
 * points nor a seed to count.
 */
#include "model/results.h"

#include <algorithm>
#include <map>
#include <utility>

namespace dbgrade {

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return "PASS";
    case Verdict::kFail:
      return "FAIL";
    case Verdict::kCrash:
      return "CRASH";
    case Verdict::kExit:
      return "EXIT";
    case Verdict::kTimeout:
      return "TIMEOUT";
    case Verdict::kOutputLimit:
      return "OUTPUT_LIMIT";
    case Verdict::kNotBuilt:
      return "NOT_BUILT";
    case Verdict::kError:
      return "ERROR";
  }
  return "NOT_BUILT";
}

std::string_view status_name(Status status) {
  switch (status) {
    case Status::kGraded:
      return "graded";
    case Status::kBuildFailed:
      return "build-failed";
    case Status::kMissingFiles:
      return "missing-files";
    case Status::kNotGraded:
      return "not-graded";
  }
  return "graded";
}

std::string_view explore_state_name(ExploreResult::State state) {
  switch (state) {
    case ExploreResult::State::kOk:
      return "ok";
    case ExploreResult::State::kDiffers:
      return "differs";
    case ExploreResult::State::kUnfinished:
      return "unfinished";
    case ExploreResult::State::kError:
      return "error";
    case ExploreResult::State::kNotRun:
      return "-";
  }
  return "-";
}

int check_points(const CoursePolicy& policy, const ExploreResult& explore) {
  switch (explore.state) {
    case ExploreResult::State::kOk:
      return policy.check_points;
    case ExploreResult::State::kDiffers: {
      // Besides the all-or-nothing rule, this keeps a difference that was never replayed away from
      // the division below.
      if (policy.check_all_or_nothing || explore.replays == 0) return 0;
      // The share of replays that did not show the difference again, rounded
      // down: a difference that always reproduces costs everything.
      const size_t missed = explore.replays - std::min(explore.reproduced, explore.replays);
      // Multiplies before dividing, or the share would round to 0: 10 points with 1 of 4 replays
      // reproduced give 10 * 3 / 4 = 7.
      return static_cast<int>(static_cast<size_t>(policy.check_points) * missed / explore.replays);
    }
    case ExploreResult::State::kNotRun:
    case ExploreResult::State::kUnfinished:
    case ExploreResult::State::kError:
      return 0;
  }
  return 0;
}

std::optional<uint64_t> class_check_seed(const ClassResults& results) {
  // seed -> submissions checked under it, and the latest of their gradings
  std::map<uint64_t, std::pair<size_t, std::string>> count;
  for (const SubmissionResult& s : results.submissions) {
    if (s.explore.state == ExploreResult::State::kNotRun) continue;
    auto& [n, latest] = count[s.explore.seed];
    ++n;
    latest = std::max(latest, s.mark.graded_at);
  }
  std::optional<uint64_t> best;
  std::pair<size_t, std::string> most{0, ""};
  for (const auto& [seed, tally] : count) {
    // Pairs compare by count first, then by time, and UTC stamps of this form sort as text in date
    // order. On a full tie the smaller seed stays, as the map is walked upwards.
    if (tally > most) {
      most = tally;
      best = seed;
    }
  }
  return best;
}

}  // namespace dbgrade
