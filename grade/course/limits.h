// The bounds of every number that shapes a grading, whichever way it is
// given: the command line's options and the course file's settings both read
// them from here, so that a value one of them accepts the other accepts too.
#ifndef DBTABLE_GRADE_COURSE_LIMITS_H_
#define DBTABLE_GRADE_COURSE_LIMITS_H_

#include <array>
#include <cstdint>

namespace dbgrade {

// One number's bounds, both inclusive, and where it is set: its option and
// its course setting, "" where there is none.
struct NumberBounds {
  const char* option;   // "--timeout"
  const char* setting;  // "limits.timeout"
  int64_t least;
  int64_t most;
};

namespace bounds {

// A day: the longest wall clock, CPU time or check's cap in seconds.
inline constexpr int64_t kDaySeconds = 24 * 60 * 60;
// 1 TiB in MiB, 1 GiB in KiB: far above any machine's, far below overflow.
inline constexpr int64_t kMostSize = int64_t{1} << 20U;

inline constexpr NumberBounds kTimeout{"--timeout", "limits.timeout", 1, kDaySeconds};
inline constexpr NumberBounds kCpu{"--cpu", "limits.cpu", 1, kDaySeconds};
// A box of less than 16 MiB cannot load the C++ runtime.
inline constexpr NumberBounds kMemory{"--memory", "limits.memory", 16, kMostSize};
inline constexpr NumberBounds kProcesses{"--processes", "limits.processes", 1, 4096};
inline constexpr NumberBounds kOutputLimit{"--output-limit", "limits.output_limit", 1, kMostSize};
// The compiler alone needs more than 64 MiB for the smallest submission.
inline constexpr NumberBounds kBuildMemory{"--build-memory", "limits.build_memory", 64, kMostSize};
// A hundred million sequences take days on one core: past any use.
inline constexpr NumberBounds kSequences{"--explore-sequences", "check.sequences", 1, 100000000};
// The check's cap (--explore-seconds, check.seconds) is a number of seconds,
// fractions allowed, above 0 and at most this.
inline constexpr int64_t kMostCheckSeconds = kDaySeconds;
inline constexpr NumberBounds kJobs{"--jobs", "", 1, 1024};
inline constexpr NumberBounds kPoints{"", "points", 0, 1000000};

// Every whole number set by both an option and a course setting.
inline constexpr std::array<NumberBounds, 7> kShared = {
    kTimeout, kCpu, kMemory, kProcesses, kOutputLimit, kBuildMemory, kSequences,
};

}  // namespace bounds
}  // namespace dbgrade

#endif  // DBTABLE_GRADE_COURSE_LIMITS_H_
