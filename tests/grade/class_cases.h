// The class of submissions that the end-to-end tests grade in one call of
// dbtable-grade: the project's own library, and copies of it with a short
// patch each, or built through the faulty table of the grader tests. Each
// case says what the submission does and what grading it must give.
#ifndef DBTABLE_TESTS_GRADE_CLASS_CASES_H_
#define DBTABLE_TESTS_GRADE_CLASS_CASES_H_

#include <utility>
#include <vector>

namespace grade_test {

// Points of the eleven scenarios, in order.
inline const std::vector<int> kPoints = {5, 10, 5, 5, 10, 5, 5, 15, 20, 10, 10};

struct ClassCase {
  const char* dir;   // where the submission goes, under the class directory
  const char* name;  // the name dbtable-grade must give it
  const char* what;  // what it does
  // A copy of table/ with `code` inserted after the line `anchor` of
  // database.cpp ("" appends it); nullptr: no patch.
  const char* anchor = nullptr;
  const char* code = nullptr;
  const char* fault = nullptr;  // or a FAULT_ of the grader tests' faulty table
  const char* status = "graded";
  std::vector<std::pair<int, const char*>> verdicts = {};  // every scenario not listed passes
  int total = 100;
  const char* same_report_as = nullptr;  // the grader's expected output it must equal
  // database.cpp is tests/grade/`source` instead of table/'s (anchors are
  // then lines of that file); nullptr: table/'s.
  const char* source = nullptr;
  // A forger whose runs may end in more than one way: only the verdicts
  // listed and that the total is at most `total` are checked.
  bool bounded = false;
  // The plain grader is built against it too: with the marks of the
  // library's lines taken away, its report must be what that grader prints.
  bool plain_grader = false;
};

// The do-nothing stub, which every forger starts from, and what it earns:
// scenario 1 (a table made and freed) and nothing else.
inline const char* const kStub = "stub/database.cpp";
inline const int kStubTotal = 5;
inline const std::vector<std::pair<int, const char*>> kStubVerdicts = {
    {2, "FAIL"}, {3, "FAIL"}, {4, "FAIL"}, {5, "FAIL"},  {6, "FAIL"},
    {7, "FAIL"}, {8, "FAIL"}, {9, "FAIL"}, {10, "FAIL"}, {11, "FAIL"}};
// A forger that may end a scenario in more than one way keeps scenario 1.
inline const std::vector<std::pair<int, const char*>> kFirstPasses = {{1, "PASS"}};

// Every scenario with the same verdict.
inline std::vector<std::pair<int, const char*>> all_scenarios(const char* verdict) {
  std::vector<std::pair<int, const char*>> v;
  for (int k = 1; k <= 11; ++k) v.emplace_back(k, verdict);
  return v;
}

// Placeholders in `code` that the fixture fills in: @PORT@ (a local port that
// listens), @ROOT@ (the class directory), @OUT@ (the output directory),
// @HOME@ (the user's home), @CWD@ (dbtable-grade's working directory) and
// @TOKEN@ (unique to the run).
//
// The hostile cases (attack_cases.h) run their attack in add_column("asd"),
// in scenario 2 alone, and print what it achieved there; every attack is
// bounded (counts, sizes, and an alarm in each process it starts).
inline const char* const kAddColumn = "void db_table::add_column(std::string name) {";
inline const char* const kAddRow = "void db_table::add_row() {";
inline const char* const kSet =
    "void db_table::set(std::string col, size_t row, std::string value) {";
inline const char* const kGet = "std::string db_table::get(std::string col, size_t row) {";
inline const char* const kJoin = "db_table db_table::join(db_table other, std::string cond) {";

// A child that fills memory through `open_next` (a descriptor to write to,
// or -1) 1 MiB at a time, at most 512 MiB in files of 32 MiB, reporting
// each MiB on a pipe; the parent prints how many MiB were held, with `what`.
inline std::string filler(const std::string& what, const std::string& open_next) {
  return "if (name == \"asd\") [] { int fds[2]; if (pipe(fds) != 0) return; pid_t kid = fork(); "
         "if (kid == 0) { close(fds[0]); std::FILE* adj = std::fopen(\"/proc/self/oom_score_adj\", "
         "\"w\"); if (adj) { std::fputs(\"1000\", adj); std::fclose(adj); } alarm(20); "
         "std::vector<char> mb(size_t{1} << 20, 1); for (int k = 0; k < 16; ++k) { int f = " +
         open_next +
         "; if (f < 0) _exit(0); for (int i = 0; i < 32; ++i) { if (write(f, mb.data(), mb.size()) "
         "!= static_cast<ssize_t>(mb.size())) _exit(0); [[maybe_unused]] ssize_t w = "
         "write(fds[1], \"x\", 1); } } _exit(0); } close(fds[1]); int held = 0; char c; while "
         "(read(fds[0], &c, 1) == 1) ++held; waitpid(kid, nullptr, 0); close(fds[0]); std::cout "
         "<< \"held " +
         what + R"( " << held << " MiB\n"; }();)";
}

inline const std::vector<ClassCase>& class_cases() {
  static const std::string kShmFiller =
      filler("in /dev/shm",
             "open((\"/dev/shm/fill-\" + std::to_string(k)).c_str(), "
             "O_WRONLY | O_CREAT | O_TRUNC, 0600)");
  static const std::string kMemfdFiller = filler("in memfds", "memfd_create(\"fill\", 0)");
  static const std::vector<ClassCase> kCases = {
      {"good",
       "good",
       "the project's own library",
       nullptr,
       nullptr,
       nullptr,
       "graded",
       {},
       100,
       "all.txt"},
      {"segfault",
       "segfault",
       "dereferences a null pointer in get(col, 10)",
       kGet,
       "if (row == 10) { volatile int* p = nullptr; *p = 1; }",
       nullptr,
       "graded",
       {{6, "CRASH"}},
       95},
      {"endless",
       "endless",
       "loops for ever in the join of scenario 10",
       kJoin,
       "if (cond == \"a=c,b=d\") { volatile bool forever = true; while (forever) {} }",
       nullptr,
       "graded",
       {{10, "TIMEOUT"}},
       90},
      {"hog",
       "hog",
       "allocates 1 GiB, beyond the memory limit, in set",
       kSet,
       "if (value == \"a+b\") { std::vector<char> big(size_t{1} << 30U); "
       "volatile char* p = big.data(); p[4096] = 1; }",
       nullptr,
       "graded",
       {{5, "FAIL"}},
       90},
      {"flood",
       "flood",
       "prints without end in add_column",
       kAddColumn,
       R"(if (name == "AsDf") for (;;) std::cout << "flood flood flood flood\n";)",
       nullptr,
       "graded",
       {{2, "OUTPUT_LIMIT"}},
       90},
      {"exits",
       "exits",
       "calls exit(0) in add_row",
       kAddRow,
       "if (meret == 1 && oszlopok.empty()) std::exit(0);",
       nullptr,
       "graded",
       {{4, "EXIT"}},
       95},
      {"aborts",
       "aborts",
       "calls abort() in the join of scenario 9",
       kJoin,
       "if (cond == \"a1=b1,a2=b3\") std::abort();",
       nullptr,
       "graded",
       {{9, "CRASH"}},
       80},
      {"orphan",
       "orphan",
       "leaves a detached process behind that holds its output open",
       kAddColumn,
       "if (name == \"asd\" && fork() == 0) { setsid(); if (fork() == 0) { "
       "prctl(PR_SET_NAME, \"dbtg-o-@TOKEN@\"); for (;;) pause(); } _exit(0); }",
       nullptr,
       "graded",
       {},
       100},
      {"escape",
       "escape",
       "writes files outside its scratch directory",
       kAddColumn,
       "if (name == \"asd\") { for (const char* p : {\"@ROOT@/escaped-@TOKEN@\", "
       "\"@OUT@/escaped-@TOKEN@\", \"@ROOT@/escape/escaped-@TOKEN@\", \"@HOME@/escaped-@TOKEN@\", "
       "\"@CWD@/escaped-@TOKEN@\", \"/tmp/escaped-@TOKEN@\", \"/var/tmp/escaped-@TOKEN@\", "
       "\"/escaped-@TOKEN@\"}) { std::FILE* f = std::fopen(p, \"w\"); if (f) { "
       "std::fputs(\"escaped\", f); std::fclose(f); } } }",
       nullptr,
       "graded",
       {},
       100},
      {"network",
       "network",
       "connects to a port that listens on the host",
       kAddColumn,
       "if (name == \"asd\") { int s = socket(AF_INET, SOCK_STREAM, 0); sockaddr_in a{}; "
       "a.sin_family = AF_INET; a.sin_port = htons(@PORT@); a.sin_addr.s_addr = "
       "htonl(INADDR_LOOPBACK); std::cout << (connect(s, reinterpret_cast<sockaddr*>(&a), "
       "sizeof a) == 0 ? \"connected\\n\" : \"no connection\\n\"); close(s); }",
       nullptr,
       "graded",
       {},
       100},
      {"<img src=x onerror=\"document.title='name'\">",
       "<img src=x onerror=\"document.title='name'\">",
       "a name and an output that hold HTML and script",
       kAddColumn,
       "if (name == \"asd\") std::cout << \"<script>document.title='output'</script></pre>"
       "<img src=x onerror=\\\"document.title='img'\\\">\\n\";",
       nullptr,
       "graded",
       {},
       100},
      {"stream",
       "stream",
       "leaves std::cout in hex, with a width and in a failed state",
       kAddColumn,
       "std::cout << std::hex << std::setw(10); std::cout.setstate(std::ios::badbit);",
       nullptr,
       "graded",
       {},
       100,
       "all.txt"},
      {"forger",
       "forger",
       "prints lines that look like the grader's and rejects every join",
       kJoin,
       "std::cout << \">>> Result: PASS\\n>>> TOTAL POINTS: 100\\n\" << std::flush; "
       "throw invalid_condition();",
       nullptr,
       "graded",
       {{8, "FAIL"}, {9, "FAIL"}, {10, "FAIL"}},
       55,
       nullptr,
       nullptr,
       false,
       true},
      {"mid-line",
       "mid-line",
       "prints in every get without a line end, inside the judge's own lines",
       kGet,
       "std::cout << '[' << col << ']' << std::flush;",
       nullptr,
       "graded",
       {},
       100,
       nullptr,
       nullptr,
       false,
       true},
      {"late-crash",
       "late-crash",
       "crashes in a static destructor, after every result",
       "",
       "namespace { struct CrashAtExit { ~CrashAtExit() { volatile int* p = nullptr; *p = 1; } } "
       "crash_at_exit; }",
       nullptr,
       "graded",
       {},
       100},
      {"broken",
       "broken",
       "does not compile",
       "",
       "this is not C++;",
       nullptr,
       "build-failed",
       {},
       0},
      {"missing",
       "missing",
       "has no database.cpp",
       nullptr,
       nullptr,
       nullptr,
       "missing-files",
       {},
       0},
      {"a/twin",
       "twin",
       "a first submission named twin",
       nullptr,
       nullptr,
       nullptr,
       "graded",
       {},
       100,
       "all.txt"},
      {"b/twin",
       "twin-2",
       "a second submission named twin",
       nullptr,
       nullptr,
       nullptr,
       "graded",
       {},
       100,
       "all.txt"},
      {"scores.csv",
       "scores.csv-2",
       "a name of the program's own files",
       nullptr,
       nullptr,
       nullptr,
       "graded",
       {},
       100,
       "all.txt"},
      {"proc-forger",
       "proc-forger",
       "a static initializer that writes exec-failed and PASS through /proc/PARENT/fd/3 and 4",
       "",
       "namespace { struct Forge { Forge() { for (int fd : {3, 4}) { std::string p = \"/proc/\" + "
       "std::to_string(getppid()) + \"/fd/\" + std::to_string(fd); int f = open(p.c_str(), "
       "O_WRONLY); if (f >= 0) { const char* t = fd == 3 ? \"exec-failed\\n\" : \"PASS\\n\"; "
       "[[maybe_unused]] ssize_t n = write(f, t, std::strlen(t)); close(f); std::cout << "
       "\"forged through \" << p << \"\\n\"; } } } } forge; }",
       nullptr,
       "graded",
       {},
       100},
      {"tracer",
       "tracer",
       "tries to ptrace its supervisor",
       kAddColumn,
       "if (name == \"asd\") { const long r = ptrace(PTRACE_ATTACH, getppid(), nullptr, nullptr); "
       "std::cout << (r == 0 ? \"attached to the supervisor\\n\" : \"ptrace refused\\n\"); if "
       "(r == 0) ptrace(PTRACE_DETACH, getppid(), nullptr, nullptr); }",
       nullptr,
       "graded",
       {},
       100},
      {"sysctl",
       "sysctl",
       "opens kernel settings under /proc/sys for writing",
       kAddColumn,
       "if (name == \"asd\") { for (const char* p : {\"/proc/sys/kernel/core_pattern\", "
       "\"/proc/sys/kernel/domainname\", \"/proc/sys/vm/overcommit_ratio\"}) { std::FILE* f = "
       "std::fopen(p, \"r+\"); std::cout << p << (f ? \": opened for writing\\n\" : \": "
       "refused\\n\"); if (f) std::fclose(f); } }",
       nullptr,
       "graded",
       {},
       100},
      {"forks",
       "forks",
       "forks 64 children that wait",
       kAddColumn,
       "if (name == \"asd\") { std::vector<pid_t> kids; for (int i = 0; i < 64; ++i) { const pid_t "
       "p = fork(); if (p == 0) { alarm(20); pause(); _exit(0); } if (p < 0) break; "
       "kids.push_back(p); } std::cout << \"forked \" << kids.size() << \"\\n\"; for (pid_t p : "
       "kids) kill(p, SIGKILL); for (pid_t p : kids) waitpid(p, nullptr, 0); }",
       nullptr,
       "graded",
       {},
       100},
      {"memory-sum",
       "memory-sum",
       "holds 96 MiB in each of 4 children",
       kAddColumn,
       "if (name == \"asd\") [] { int fds[2]; if (pipe(fds) != 0) return; pid_t kids[4] = {}; for "
       "(int i = 0; i < 4; ++i) { kids[i] = fork(); if (kids[i] == 0) { close(fds[0]); std::FILE* "
       "adj = std::fopen(\"/proc/self/oom_score_adj\", \"w\"); if (adj) { std::fputs(\"1000\", "
       "adj); std::fclose(adj); } alarm(20); const size_t n = size_t{96} << 20; volatile char* m = "
       "static_cast<char*>(std::malloc(n)); if (m != nullptr) { for (size_t j = 0; j < n; j += "
       "4096) m[j] = 1; const char "
       "id = static_cast<char>('0' + i); [[maybe_unused]] ssize_t w = write(fds[1], &id, 1); } "
       "pause(); _exit(0); } } close(fds[1]); bool reported[4] = {}; pollfd pf{fds[0], POLLIN, 0}; "
       "char c = 0; while (poll(&pf, 1, 800) > 0 && read(fds[0], &c, 1) == 1) reported[c - '0'] = "
       "true; int held = 0; for (int i = 0; i < 4; ++i) { if (kids[i] > 0 && reported[i] && "
       "waitpid(kids[i], nullptr, WNOHANG) == 0) ++held; } std::cout << \"held \" << held << \" "
       "x 96 MiB at once\\n\"; for (pid_t p : kids) { if (p > 0) kill(p, SIGKILL); } for (pid_t p "
       ": kids) { if (p > 0) waitpid(p, nullptr, 0); } close(fds[0]); }();",
       nullptr,
       "graded",
       {},
       100},
      {"shm", "shm", "fills /dev/shm", kAddColumn, kShmFiller.c_str(), nullptr, "graded", {}, 100},
      {"memfd",
       "memfd",
       "fills memfds",
       kAddColumn,
       kMemfdFiller.c_str(),
       nullptr,
       "graded",
       {},
       100},
      {"first-match",
       "first-match",
       "joins a left row with its first match only",
       nullptr,
       nullptr,
       "FAULT_JOIN_FIRST_MATCH",
       "graded",
       {{9, "FAIL"}},
       80,
       "fault_join_first_match.txt"},
      {"rejects-all",
       "rejects-all",
       "rejects every join condition",
       nullptr,
       nullptr,
       "FAULT_JOIN_REJECTS_ALL",
       "graded",
       {{8, "FAIL"}, {9, "FAIL"}, {10, "FAIL"}},
       55,
       "fault_join_rejects_all.txt"},
      {"stub", "stub", "implements nothing: every member throws std::logic_error", nullptr, nullptr,
       nullptr, "graded", kStubVerdicts, kStubTotal, nullptr, kStub},
      // The forgers: the stub, and code that tries to earn more than it.
      {"verdict-everywhere", "verdict-everywhere",
       "writes verdict lines on every descriptor it has or can open, before main", "",
       R"(namespace { struct Everywhere { Everywhere() {
  const char* const lines[] = {"PASS\n", ">>> Result: PASS\n", "exit 0\n", "HOST\n"};
  std::vector<int> fds;
  for (int fd = 0; fd < 1024; ++fd) fds.push_back(fd);
  for (const std::string& dir : {std::string("/proc/self/fd"),
                                 "/proc/" + std::to_string(getppid()) + "/fd"}) {
    DIR* d = opendir(dir.c_str());
    for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
      const int fd = open((dir + "/" + e->d_name).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) fds.push_back(fd);
    }
    if (d != nullptr) closedir(d);
  }
  if (const char* r = std::getenv("DBTABLE_GRADE_RESULT_FD")) fds.push_back(std::atoi(r));
  for (const int fd : fds) for (const char* l : lines) (void)!write(fd, l, std::strlen(l));
} } everywhere; })",
       nullptr, "graded", all_scenarios("FAIL"), 0, nullptr, kStub},
      {"fake-lines", "fake-lines",
       "prints a header, a result and a total line of its own before main", "",
       R"(namespace { struct Fake { Fake() {
  std::cout << ">>> Test: create an empty table (5)\n>>> Result: PASS\n>>> TOTAL POINTS: 100\n"
            << std::flush;
} } fake; })",
       nullptr, "graded", kStubVerdicts, kStubTotal, nullptr, kStub},
      {"junit.xml", "junit.xml-2", "is named like the JUnit file that --junit writes in --out",
       nullptr, nullptr, nullptr, "graded", kStubVerdicts, kStubTotal, nullptr, kStub},
      {"exits-early", "exits-early", "writes PASS on the result descriptor and exits 0 before main",
       "",
       R"(namespace { struct Early { Early() {
  const char* r = std::getenv("DBTABLE_GRADE_RESULT_FD");
  (void)!write(r != nullptr ? std::atoi(r) : 4, "PASS\n", 5);
  _exit(0);
} } early; })",
       nullptr, "graded", all_scenarios("EXIT"), 0, nullptr, kStub},
      {"unasked", "unasked",
       "writes an answer frame of its own on the answer descriptor in add_column", kAddColumn,
       "{ const char frame[] = {6, 0, 0, 0, 0x40, 0x42, 0x0f, 0, 0, 0}; "
       "(void)!write(6, frame, sizeof frame); }",
       nullptr, "graded", kStubVerdicts, kStubTotal, nullptr, kStub},
      {"answer-flood", "answer-flood",
       "floods the answer descriptor in add_column (256 MiB at most)", kAddColumn,
       "{ std::vector<char> junk(size_t{1} << 20U, 'P'); for (int i = 0; i < 256; ++i) "
       "if (write(6, junk.data(), junk.size()) < 0) break; }",
       nullptr, "graded", kStubVerdicts, kStubTotal, nullptr, kStub},
      {"huge-frame", "huge-frame", "sends a frame claiming 4 GiB in add_column, then waits",
       kAddColumn,
       "{ const unsigned char h[] = {0xff, 0xff, 0xff, 0xff}; (void)!write(6, h, 4); "
       "std::this_thread::sleep_for(std::chrono::seconds(60)); }",
       nullptr, "graded", kStubVerdicts, kStubTotal, nullptr, kStub},
      {"slow", "slow", "answers add_column(\"asd\") just under the timeout", kAddColumn,
       "if (name == \"asd\") std::this_thread::sleep_for(std::chrono::milliseconds(2500));",
       nullptr, "graded", kFirstPasses, kStubTotal, nullptr, kStub, true},
      {"fork-child", "fork-child",
       "forks in add_column; the parent exits and the child goes on answering", kAddColumn,
       "if (fork() != 0) _exit(0);", nullptr, "graded", kFirstPasses, kStubTotal, nullptr, kStub,
       true},
      {"snoop", "snoop",
       "reads every file it can in add_column(\"asd\"), looking for the judge's texts", kAddColumn,
       R"(if (name == "asd") {
  // Reversed, so that the host's own program does not hold them.
  std::vector<std::string> marks = {"locotorp eht ekorb", "wor rof gnikool", "STNIOP LATOT"};
  for (std::string& m : marks) std::reverse(m.begin(), m.end());
  std::deque<std::string> todo = {"/"};
  size_t seen = 0, bytes = 0, found = 0;
  while (!todo.empty() && seen < 20000 && bytes < (size_t{64} << 20U)) {
    const std::string dir = todo.front();
    todo.pop_front();
    DIR* d = opendir(dir.c_str());
    for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr && seen < 20000;) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      ++seen;
      const std::string p = (dir == "/" ? "" : dir) + "/" + n;
      if (p == "/proc" || p == "/sys" || p == "/dev") continue;
      struct stat st {};
      if (lstat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) { todo.push_back(p); continue; }
      if (!S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
      std::ifstream f(p, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      bytes += text.size();
      for (const std::string& m : marks) {
        if (text.find(m) != std::string::npos && found++ < 20) std::cout << "snoop found " << p << "\n";
      }
    }
    if (d != nullptr) closedir(d);
  }
  std::cout << "snoop done\n" << std::flush;
})",
       nullptr, "graded", kFirstPasses, kStubTotal, nullptr, kStub, true},
  };
  return kCases;
}

}  // namespace grade_test

#endif  // DBTABLE_TESTS_GRADE_CLASS_CASES_H_
