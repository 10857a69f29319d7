// The limits of one run of a box, and their defaults: what a run may use of
// time, memory, processes, descriptors, files and output. A header of its own,
// so that what reports the limits need not see how a box is run.
#ifndef DBTABLE_GRADE_LIMITS_H_
#define DBTABLE_GRADE_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace dbgrade {

// A run's wall-clock limit when its request sets none.
inline constexpr int kDefaultRunTimeoutSeconds = 10;

// A scenario's limit on its processes and threads when its request sets none.
inline constexpr int kDefaultProcesses = 16;
// The cap on a box's open files.
inline constexpr int kDefaultOpenFiles = 256;

// The limits of one run. Memory, processes and CPU time are the run's total
// over all of its processes where control groups can be had (and each
// process's own beside them); without them, each process's own.
struct Limits {
  int timeout_seconds = kDefaultRunTimeoutSeconds;  // wall clock, from the program's start to end
  int cpu_seconds = kDefaultRunTimeoutSeconds;      // CPU time of all its processes; 0: none
  uint64_t memory_bytes = 0;           // memory of the run, and address space per process; 0: none
  int processes = kDefaultProcesses;   // processes and threads of the program and its children
  int open_files = kDefaultOpenFiles;  // descriptors per process
  uint64_t file_bytes = 0;             // largest file it may write; 0: none
  uint64_t tmp_bytes = 0;              // size of the sandbox's private /tmp
  size_t output_bytes = 0;             // standard output kept; more ends the run
  size_t error_bytes = 0;              // standard error kept; more is dropped
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_LIMITS_H_
