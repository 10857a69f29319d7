// grade_class_fixture: makes the class of submissions of class_cases.h and
// grades it in one call of dbtable-grade, for the end-to-end and browser
// tests to look at.
//
//   grade_class_fixture SOURCE_DIR DBTABLE_GRADE WORK_DIR [OPTION]...
//
// WORK_DIR is made anew and receives class/ (the submissions), out/ (what
// dbtable-grade wrote), cwd/ (its working directory), stdout.txt,
// stderr.txt and status.txt (what it printed and its exit status),
// accepted.txt (how many connections the listening port took) and
// orphans.txt (how many processes named dbtg-o-TOKEN were left), groups.txt
// (how many control groups of dbtable-grade were left) and host.txt
// ("unchanged" when the kernel settings a box could try and the installed
// scenario sources are as before), and plain/DIR/report.txt, what the plain
// grader prints for each case that asks for it. OPTIONs are
// passed to dbtable-grade before the submissions, but for --cases=A,B,...,
// which makes and grades only the cases of those directories, and
// --as-user=UID, which runs dbtable-grade under UID (the fixture is root).
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "class_cases.h"
#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;
using grade_test::ClassCase;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const char* const kPrelude =
    "#include <dirent.h>\n#include <fcntl.h>\n#include <netinet/in.h>\n#include <poll.h>\n"
    "#include <sys/mman.h>\n#include <sys/prctl.h>\n#include <sys/ptrace.h>\n"
    "#include <sys/socket.h>\n#include <sys/stat.h>\n#include <sys/wait.h>\n"
    "#include <unistd.h>\n#include <algorithm>\n#include <chrono>\n#include <csignal>\n"
    "#include <cstdio>\n#include <cstdlib>\n#include <cstring>\n#include <deque>\n"
    "#include <fstream>\n#include <iomanip>\n#include <iostream>\n#include <iterator>\n"
    "#include <string>\n#include <thread>\n#include <vector>\n";

// A copy of table/ (with the case's own database.cpp, if it has one), with
// the case's patch in database.cpp.
void make_patched(const fs::path& table, const fs::path& dir, const ClassCase& c,
                  const std::vector<std::pair<std::string, std::string>>& fill) {
  const fs::path cpp =
      c.source != nullptr ? table.parent_path() / "tests/grade" / c.source : table / "database.cpp";
  for (const fs::directory_entry& e : fs::directory_iterator(table)) {
    const std::string file = e.path().filename().string();
    if (file == "database.cpp" && std::string(c.status) == "missing-files") continue;
    write_file(dir / file, read_file(file == "database.cpp" ? cpp : e.path()));
  }
  if (c.anchor == nullptr) return;
  std::string code = c.code;
  for (const auto& [key, value] : fill) code = replaced(code, key, value);
  std::string source = read_file(cpp);
  if (*c.anchor == '\0') {
    source += "\n" + code + "\n";
  } else {
    const size_t at = source.find(c.anchor);
    if (at == std::string::npos) {
      std::cerr << "grade_class_fixture: no line \"" << c.anchor << "\" in database.cpp\n";
      std::exit(1);
    }
    source.insert(source.find('\n', at) + 1, "  " + code + "\n");
  }
  write_file(dir / "database.cpp", kPrelude + source);
}

// The grader tests' faulty table over a copy of table/, all in one
// directory, with the case's fault defined.
void make_faulty(const fs::path& source, const fs::path& dir, const ClassCase& c) {
  const fs::path table = source / "table";
  const fs::path faulty = source / "tests/grader/faulty";
  for (const fs::directory_entry& e : fs::directory_iterator(table)) {
    std::string file = e.path().filename().string();
    if (file == "database.h" || file == "database.cpp") file.insert(0, "real_");
    write_file(dir / file, replaced(read_file(e.path()), "#include \"database.h\"",
                                    "#include \"real_database.h\""));
  }
  write_file(dir / "database.h",
             replaced(read_file(faulty / "database.h"), "\"../../../table/", "\"real_"));
  write_file(dir / "database.cpp",
             std::string("#define ") + c.fault + "\n" +
                 replaced(read_file(faulty / "database.cpp"), "\"../../../table/", "\"real_"));
}

// A socket listening on a free port of 127.0.0.1; returns its port.
int listen_locally(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::cerr << "grade_class_fixture: cannot listen on 127.0.0.1\n";
    std::exit(1);
  }
  return ntohs(address.sin_port);
}

int accepted_connections(int fd) {
  int count = 0;
  for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++count) close(c);
  return count;
}

// Counts, and kills, the processes named dbtg-o-TOKEN.
int orphans(const std::string& token) {
  int count = 0;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(e.path() / "comm") != "dbtg-o-" + token + "\n") continue;
    ++count;
    kill(std::stoi(pid), SIGKILL);
  }
  return count;
}

// The kernel settings and installed files a box could try to change.
std::string host_state(const fs::path& source) {
  std::string state;
  for (const char* setting : {"/proc/sys/kernel/core_pattern", "/proc/sys/kernel/domainname",
                              "/proc/sys/vm/overcommit_ratio"}) {
    state += read_file(setting);
  }
  for (const char* file : {"grader/main.cpp", "grader/output.h"}) state += read_file(source / file);
  return state;
}

// Counts the control groups of dbtable-grade `pid` that are left: named
// dbtable-grade-PID-N (version 1) or dbtable-grade-PID (version 2).
int groups_left(pid_t pid) {
  const std::string v1 = "dbtable-grade-" + std::to_string(pid) + "-";
  const std::string v2 = "dbtable-grade-" + std::to_string(pid);
  int count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/sys/fs/cgroup", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const std::string name = it->path().filename().string();
    if (name.rfind(v1, 0) == 0 || name == v2) ++count;
  }
  return count;
}

// Whether dbtable-grade gives every box a uid of its own here: as root,
// where other users may enter the system's directories.
bool boxes_get_own_uids() {
  if (geteuid() != 0) return false;
  for (const char* dir : {"/", "/usr", "/usr/bin"}) {
    struct stat st {};
    if (stat(dir, &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// Runs `argv` in `cwd`, under `uid` (and the gid of the same number) when
// it is not -1: its exit status, or 128 and the signal that ended it.
int run(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out,
        const fs::path& err, pid_t& pid_out, long uid) {
  dbtest::Command command(argv);
  command.cwd = cwd.string();
  command.out_file = out.string();
  command.err_file = err.string();
  command.uid = uid;
  try {
    dbtest::Process process(command);
    pid_out = process.pid();
    return process.wait().status();
  } catch (const std::exception& e) {
    std::cerr << "grade_class_fixture: " << e.what() << "\n";
    return 127;
  }
}

// Builds the plain grader against the submission in `dir`, in `work`, and
// runs it over every scenario (for a minute at most): its report is
// `work`/report.txt, the compiler's messages `work`/build.log.
void plain_grader(const fs::path& source, const fs::path& dir, const fs::path& work) {
  fs::create_directories(work);
  const fs::path program = work / "grader";
  std::vector<std::string> build = {DBTABLE_CXX,
                                    "-std=c++17",
                                    "-I",
                                    dir.string(),
                                    "-I",
                                    (source / "grader").string(),
                                    "-o",
                                    program.string(),
                                    (source / "grader/main.cpp").string()};
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".cpp") build.push_back(e.path().string());
  }
  pid_t pid = 0;
  if (run(build, work, work / "build.out", work / "build.log", pid, -1) != 0) {
    std::cerr << "grade_class_fixture: the plain grader does not build against " << dir << "\n";
    return;
  }
  run({"/usr/bin/timeout", "60", program.string()}, work, work / "report.txt", work / "stderr.txt",
      pid, -1);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::cerr << "usage: grade_class_fixture SOURCE_DIR DBTABLE_GRADE WORK_DIR [OPTION]...\n";
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path work = fs::absolute(argv[3]);
  fs::remove_all(work);
  const fs::path root = work / "class";
  const fs::path out = work / "out";
  const fs::path cwd = work / "cwd";
  fs::create_directories(cwd);

  int listener = -1;
  const int port = listen_locally(listener);
  const char* home = std::getenv("HOME");
  const std::string token = std::to_string(getpid());
  const std::vector<std::pair<std::string, std::string>> fill = {
      {"@PORT@", std::to_string(port)}, {"@ROOT@", root.string()},
      {"@OUT@", out.string()},          {"@HOME@", home != nullptr ? home : "/root"},
      {"@CWD@", cwd.string()},          {"@TOKEN@", token}};

  // A fixed seed, so that the differential check meets the same sequences
  // on every run.
  std::vector<std::string> command = {argv[2], "--out",          out.string(), "--timeout",
                                      "3",     "--memory",       "256",        "--output-limit",
                                      "64",    "--explore-seed", "1"};
  std::set<std::string> only;  // the directories asked for; empty: all
  long as_user = -1;           // --as-user=UID: dbtable-grade runs under UID
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--as-user=", 0) == 0) {
      as_user = std::stol(option.substr(10));
    } else if (option.rfind("--cases=", 0) == 0) {
      std::istringstream list(option.substr(8));
      for (std::string dir; std::getline(list, dir, ',');) only.insert(dir);
    } else {
      command.push_back(option);
    }
  }
  // A differential check of modest cost, the same on every run, unless
  // the options say otherwise.
  if (std::find(command.begin(), command.end(), "--explore-sequences") == command.end()) {
    command.insert(command.begin() + 1, {"--explore-sequences", "400"});
  }
  // The cap is a safety net: a machine loaded by other tests must not reach it.
  if (std::find(command.begin(), command.end(), "--explore-seconds") == command.end()) {
    command.insert(command.begin() + 1, {"--explore-seconds", "600"});
  }
  // Without the sandbox, only a uid of its own keeps a box from its
  // supervisor: where boxes cannot have one, the cases that go for the
  // supervisor are left out (there they would win, as documented).
  const bool unsandboxed =
      std::find(command.begin(), command.end(), "--no-sandbox") != command.end();
  const std::set<std::string> need_own_uids = {"proc-forger", "tracer", "sysctl",
                                               "verdict-everywhere"};
  for (const ClassCase& c : grade_test::class_cases()) {
    if (!only.empty() && only.count(c.dir) == 0) continue;
    if (unsandboxed && !boxes_get_own_uids() && need_own_uids.count(c.dir) != 0) continue;
    const fs::path dir = root / c.dir;
    fs::create_directories(dir);
    if (c.fault != nullptr) {
      make_faulty(source, dir, c);
    } else {
      make_patched(source / "table", dir, c, fill);
    }
    command.push_back(dir.string());
    if (c.plain_grader) plain_grader(source, dir, work / "plain" / c.dir);
  }
  write_file(work / "token.txt", token);
  const std::string host_before = host_state(source);
  pid_t grader_pid = 0;
  if (as_user >= 0 && geteuid() != 0) as_user = -1;  // unprivileged already
  if (as_user >= 0) {
    // Everything dbtable-grade reads and writes becomes that user's.
    for (const fs::path& dir : {work, root, out, cwd}) {
      fs::create_directories(dir);
      if (chown(dir.c_str(), static_cast<uid_t>(as_user), static_cast<gid_t>(as_user)) != 0) {
        return 1;
      }
    }
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      if (lchown(e.path().c_str(), static_cast<uid_t>(as_user), static_cast<gid_t>(as_user)) != 0) {
        return 1;
      }
    }
  }
  const int status =
      run(command, cwd, work / "stdout.txt", work / "stderr.txt", grader_pid, as_user);
  write_file(work / "status.txt", std::to_string(status));
  write_file(work / "accepted.txt", std::to_string(accepted_connections(listener)));
  write_file(work / "orphans.txt", std::to_string(orphans(token)));
  write_file(work / "groups.txt", std::to_string(groups_left(grader_pid)));
  write_file(work / "host.txt", host_state(source) == host_before ? "unchanged" : "changed");
  close(listener);
  return 0;
}
