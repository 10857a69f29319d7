// Where a graded process runs: inside bubblewrap when it works here, or as a
// plain child process with the limits alone.
//
// Inside the sandbox a process has no network, a PID namespace of its own, a
// new session, no capabilities, the system's directories read-only (/usr and
// the /bin, /lib links or directories, and of /etc only what the dynamic
// loader and the compiler links need), an empty private /tmp as its working
// directory, and of everything else only the mounts it is given. It sees
// neither the other submissions nor the output directory, the working
// directory or the user's home.
#ifndef DBTABLE_GRADE_SANDBOX_H_
#define DBTABLE_GRADE_SANDBOX_H_

#include <cstdint>
#include <string>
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

  // Finds bubblewrap and checks that it can make a sandbox here. Returns an
  // inactive sandbox, and sets `notice` to say why, when it cannot; with
  // `disabled` (--no-sandbox) it does not look and leaves `notice` empty.
  static Sandbox detect(bool disabled, std::string& notice);

  [[nodiscard]] bool active() const { return !bwrap_.empty(); }

  // The path by which a process of this sandbox sees `mount`.
  [[nodiscard]] const std::string& view(const Mount& mount) const {
    return active() ? mount.inside : mount.host;
  }

  // The command line that runs `command` (paths as the process sees them)
  // in the sandbox with `mounts` and a private /tmp of at most `tmp_bytes`.
  // Without a sandbox it is `command` itself.
  [[nodiscard]] std::vector<std::string> wrap(const std::vector<std::string>& command,
                                              const std::vector<Mount>& mounts,
                                              uint64_t tmp_bytes) const;

 private:
  Sandbox(std::string bwrap, bool sized_tmp) : bwrap_(std::move(bwrap)), sized_tmp_(sized_tmp) {}

  std::string bwrap_;       // bubblewrap's path; empty when inactive
  bool sized_tmp_ = false;  // this bubblewrap takes --size for a tmpfs
};

// The directory on PATH that holds `program`, joined with it; `program`
// itself when it holds a '/'; "" when it is not found.
std::string find_program(const std::string& program);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_SANDBOX_H_
