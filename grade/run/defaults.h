// The default of every limit, each under one name: the command line's
// options and a box's request both start from these.
#ifndef DBTABLE_GRADE_RUN_DEFAULTS_H_
#define DBTABLE_GRADE_RUN_DEFAULTS_H_

namespace dbgrade {

// --timeout, and a run's wall clock and CPU time when its request sets none.
inline constexpr int kDefaultTimeoutSeconds = 10;
// --processes: processes and threads of a box.
inline constexpr int kDefaultProcesses = 16;
// A box's open files.
inline constexpr int kDefaultOpenFiles = 256;
// --memory: memory of a box.
inline constexpr int kDefaultMemoryMib = 1024;
// --output-limit: output kept of a scenario.
inline constexpr int kDefaultOutputLimitKib = 1024;
// --build-memory: the memory of one build, its compiler's processes together.
inline constexpr int kDefaultBuildMemoryMib = 2048;

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_RUN_DEFAULTS_H_
