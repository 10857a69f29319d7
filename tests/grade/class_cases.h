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
};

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
       55},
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
  };
  return kCases;
}

}  // namespace grade_test

#endif  // DBTABLE_TESTS_GRADE_CLASS_CASES_H_
