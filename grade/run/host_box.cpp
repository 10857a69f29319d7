/*
 * Builds the request for a host's box and divides the pipe ends between the two sides. The scratch
 * directory and the program's location are settled first, then the pipes and the request, and the
 * sanitizer's changes come last, as they adjust limits already copied there. The ends the host
 * uses are moved into the request, while the opposite ends stay in the returned box.
 */
#include "run/host_box.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "protocol/codec.h"
#include "run/fork_lock.h"
#include "run/sanitizer.h"

namespace dbgrade {

namespace fs = std::filesystem;

namespace {

// The box's copy of its program: its own to read and run.
constexpr mode_t kProgramMode = 0500;

}  // namespace

HostBox host_box(const Runner& runner, const std::string& host_dir,
                 const std::vector<std::string>& hidden, const std::string& scratch,
                 const Limits& limits, bool sanitized) {
  HostBox box;
  fs::create_directories(scratch);
  fs::permissions(scratch, fs::perms::owner_all);
  std::string bin_dir = host_dir;
  if (runner.drops_root()) {
    // The box's uid may read its own copy, and no other box's.
    bin_dir = scratch + "/bin";
    // An existing directory is accepted here, but copy_for_boxes refuses an existing file: a
    // scratch directory that still holds bin/host makes this throw.
    fs::create_directories(bin_dir);
    // Written under the fork lock: it runs as soon as the box starts.
    copy_for_boxes(host_dir + "/" + kHostProgram, bin_dir + "/" + kHostProgram, kProgramMode);
    box.request.box_owned = {scratch};
  }
  Pipe calls = make_pipe();
  Pipe answers = make_pipe();
  Pipe output = make_pipe();

  const Mount bin{bin_dir, "/grade/bin", false};
  Request& request = box.request;
  request.command = {runner.sandbox().view(bin) + "/" + kHostProgram};
  request.mounts = {bin};
  for (const std::string& dir : hidden) request.mounts.push_back({"", dir, false});
  request.scratch = scratch;
  request.limits = limits;
  request.pass(wire::kHostCallsFd, std::move(calls.read));
  request.pass(wire::kHostAnswersFd, std::move(answers.write));
  request.pass(STDOUT_FILENO, std::move(output.write));
  box.calls = std::move(calls.write);
  box.answers = std::move(answers.read);
  box.output = std::move(output.read);
  if (sanitized) {
    request.limits.address_space = false;
    // The allowance and the environment below are both computed from the caller's limit, not from
    // the raised one.
    request.limits.memory_bytes += sanitizer_memory_allowance(limits.memory_bytes);
    const std::vector<std::string> env =
        sanitizer_environment(limits.memory_bytes, runner.cgroups().available());
    request.environment.insert(request.environment.end(), env.begin(), env.end());
    box.report = make_report_channel();
    // The request takes over the descriptor it is passed, so it gets a duplicate and box.report
    // stays with the caller.
    const int copy = fcntl(box.report.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw std::runtime_error("a sanitizer's report channel could not be passed");
    request.pass(kSanitizerReportFd, Fd(copy));
  }
  return box;
}

}  // namespace dbgrade
