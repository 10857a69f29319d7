// A submission's library as the differential check sees it: its host (the
// submission built with the server) in a box of its own, started through the
// Runner, and a wire::Session over the pipes to it. One RemoteLibrary is one
// host process; the factory starts a new one each time it is called.
#ifndef DBTABLE_GRADE_EXPLORE_REMOTE_LIBRARY_H_
#define DBTABLE_GRADE_EXPLORE_REMOTE_LIBRARY_H_

#include <cstddef>
#include <string>
#include <vector>

#include "explore/library.h"
#include "run/process.h"

namespace dbgrade::explore {

struct HostSettings {
  const Runner* runner = nullptr;   // outlives every library made
  std::string host_dir;             // host path of the built host's directory
  std::vector<std::string> hidden;  // directories the host must not see
  std::string scratch;              // a directory of the check's own; one folder per process here
  Limits limits;                    // for each host process
  double seconds = 0;               // each process answers everything within this, from its start
  size_t output_per_call = 0;       // what one call may print; more is a flood
  // Calls travel in batches ahead of the answers: fast, but what a call
  // prints may come with an earlier answer (Library::exact_output is
  // false). Otherwise each call waits for the answer before it.
  bool pipelined = true;
  // The host was built with the sanitizers: its box is a sanitized host's
  // (run/host_box.h), and a report of theirs that ended it is a memory
  // fault, its frames the submission's own when under one of `own_roots`.
  bool sanitized = false;
  std::vector<std::string> own_roots;
};

// A factory of hosts of the submission that `settings` name. A host whose
// process could not be started at all (after the runner's own retries) is
// the grader's failure: the factory, or run(), throws GraderFault. Each
// host's `seconds` count from the start of its program.
LibraryFactory remote_library(const HostSettings& settings);

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_REMOTE_LIBRARY_H_
