// The limits of one run of a box, and their defaults: what a run may use of
// time, memory, processes, descriptors, files and output. A header of its own,
// so that what reports the limits need not see how a box is run.
#ifndef DBTABLE_GRADE_LIMITS_H_
#define DBTABLE_GRADE_LIMITS_H_

#include <cstddef>
#include <cstdint>

#include "run/defaults.h"

namespace dbgrade {

// The limits of one run. Memory, processes and CPU time are the run's total
// over all of its processes where control groups can be had (and each
// process's own beside them); without them, each process's own.
struct Limits {
  int timeout_seconds = kDefaultTimeoutSeconds;  // wall clock, from the program's start to end
  int cpu_seconds = kDefaultTimeoutSeconds;      // CPU time of all its processes; 0: none
  uint64_t memory_bytes = 0;  // memory of the run, and address space per process; 0: none
  // Whether memory_bytes caps each process's address space too; false: the
  // run's total alone, held by its control group (none without one).
  bool address_space = true;
  int processes = kDefaultProcesses;   // processes and threads of the program and its children
  int open_files = kDefaultOpenFiles;  // descriptors per process
  uint64_t file_bytes = 0;             // largest file it may write; 0: none
  uint64_t tmp_bytes = 0;              // size of the sandbox's private /tmp
  size_t output_bytes = 0;             // standard output kept; more ends the run
  size_t error_bytes = 0;              // standard error kept; more is dropped
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_LIMITS_H_
