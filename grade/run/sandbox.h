// Where a graded process runs: inside bubblewrap when it works here, or as a
// plain child process with the limits alone.
//
// Inside the sandbox a process has no network (a network namespace of its
// own, and the network filter of network_filter.h), a PID namespace of its own
// (with dbtable-grade-run as its process 1), a user namespace of its own in
// which no further one can be made, a new session, no capabilities, /dev
// (the null, zero, random and tty devices, no /dev/shm) and /proc/sys
// read-only, the system's directories read-only (/usr and
// the /bin, /lib links or directories, and of /etc only what the dynamic
// loader and the compiler links need), an empty private /tmp as its working
// directory, and of everything else only the mounts it is given. It sees
// neither the other submissions nor the output directory, the working
// directory or the user's home.
#ifndef DBTABLE_GRADE_SANDBOX_H_
#define DBTABLE_GRADE_SANDBOX_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dbgrade {

// A host directory or file made visible inside the sandbox; with an empty
// `host`, an empty directory put over `inside`, to hide what the system's
// directories hold there.
struct Mount {
  std::string host;    // absolute path on the host; "": an empty directory
  std::string inside;  // where the sandboxed process sees it
  bool writable = false;
};

class Sandbox {
 public:
  // No sandbox: processes run with the limits alone.
  Sandbox() = default;

  // A sandbox of the bubblewrap at `bwrap`, with or without a size for a
  // tmpfs and nested user namespaces turned off (features an older one
  // lacks); whether it works here is for a probe to find (see probe.h).
  Sandbox(std::string bwrap, bool sized_tmp, bool no_nested_userns)
      : bwrap_(std::move(bwrap)), sized_tmp_(sized_tmp), no_nested_userns_(no_nested_userns) {}

  [[nodiscard]] bool active() const { return !bwrap_.empty(); }
  [[nodiscard]] const std::string& bwrap() const { return bwrap_; }
  [[nodiscard]] bool sized_tmp() const { return sized_tmp_; }
  [[nodiscard]] bool no_nested_userns() const { return no_nested_userns_; }

  // The path by which a process of this sandbox sees `mount`.
  [[nodiscard]] const std::string& view(const Mount& mount) const {
    return active() ? mount.inside : mount.host;
  }

  // The command line that runs `command` (paths as the process sees them)
  // in the sandbox with `mounts` and a private /tmp of at most `tmp_bytes`,
  // and, when `seccomp_fd` is not -1, the BPF program bubblewrap reads from
  // that descriptor loaded over it. Without a sandbox it is `command` itself.
  [[nodiscard]] std::vector<std::string> wrap(const std::vector<std::string>& command,
                                              const std::vector<Mount>& mounts, uint64_t tmp_bytes,
                                              int seccomp_fd = -1) const;

 private:
  std::string bwrap_;              // bubblewrap's path; empty when inactive
  bool sized_tmp_ = false;         // this bubblewrap takes --size for a tmpfs
  bool no_nested_userns_ = false;  // and --disable-userns
};

// The directory on PATH that holds `program`, joined with it; `program`
// itself when it holds a '/'; "" when it is not found.
std::string find_program(const std::string& program);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_SANDBOX_H_
