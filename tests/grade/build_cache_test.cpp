// The build cache: entries read back whole and private, damaged ones
// refused, the size bound kept; and builds through it: a regrade compiles
// nothing, a changed byte or a damaged entry compiles again, --no-cache
// always compiles, and a hostile submission can neither read nor write the
// cache, when it compiles or when it runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "grading/build.h"
#include "grading/build_cache.h"
#include "gtest/gtest.h"
#include "run/host_box.h"
#include "run/probe.h"
#include "run/process.h"

namespace {

namespace fs = std::filesystem;
using dbgrade::BuildCache;
using dbgrade::CacheFiles;

// Owns one fresh directory for as long as the object lives. Copying and moving are deleted because
// two owners would both remove the same tree.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
    // mutable string; afterwards it holds the real path.
    std::string pattern = (fs::temp_directory_path() / "build-cache-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = pattern;
    // Boxes of other uids pass through it to their own folders.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&&) = delete;
  TempDir& operator=(TempDir&&) = delete;
  // The error_code overload keeps a failed removal from throwing out of a destructor. remove_all
  // deletes symbolic links themselves, so a link made by a test does not lead it outside the tree.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates and rewrites in place, so a file that exists keeps its mode and only its bytes differ.
// The temporary stream closes at the end of the statement, so the bytes are written out before the
// caller goes on.
void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// lstat reports on a link itself, not on its target. The mask drops the file type but keeps the
// setuid, setgid and sticky bits, so a comparison with 0700 fails if one of those is set.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777U;
}

TEST(BuildCache, ReadsBackAnEntryWholeAndKeepsItPrivate) {
  const TempDir dir;
  const BuildCache cache((dir.path / "cache").string());
  // The literal is split after \x7f because the E of ELF would otherwise be read as another hex
  // digit. The explicit length carries the value past its zero byte; without it the string would
  // end after four bytes.
  const CacheFiles files = {{"host", std::string("\x7f"
                                                 "ELF\0binary",
                                                 10)},
                            {"log", "$ c++\n"}};
  cache.put("abc123", files);
  EXPECT_EQ(cache.get("abc123"), files);
  // A key that differs in its last character alone is a miss, reported as an empty optional.
  EXPECT_FALSE(cache.get("abc124").has_value());
  EXPECT_EQ(mode_of(dir.path / "cache"), 0700U);
  // The iterator yields what lies below the cache directory but not the directory itself, which is
  // why that one is checked separately above.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path / "cache")) {
    EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700U : 0600U) << e.path();
  }
}

// Each kind of damage goes through the same steps: get reports a miss, the entry's folder is gone
// afterwards, and a new put under the same key works again.
TEST(BuildCache, RefusesADamagedEntryAndRemovesIt) {
  // The lambdas below capture nothing, so they convert to this plain function pointer; all they
  // know of the cache is the entry's path.
  struct Damage {
    const char* label;
    void (*apply)(const fs::path& entry);
  };
  const std::vector<Damage> damages = {
      {"a byte changed", [](const fs::path& e) { write_all(e / "host", "ELF-tampered"); }},
      {"a file removed", [](const fs::path& e) { fs::remove(e / "log"); }},
      {"a digest changed",
       [](const fs::path& e) {
         std::string m = read_all(e / "manifest");
         // The new character is sure to differ from the old one: '0' becomes '1', and whatever
         // else stood there becomes '0'. The manifest's length stays the same.
         m[0] = m[0] == '0' ? '1' : '0';
         write_all(e / "manifest", m);
       }},
      {"a file made a link",
       [](const fs::path& e) {
         // The name must be free first, since create_symlink fails on one that exists.
         fs::remove(e / "host");
         fs::create_symlink("/etc/hostname", e / "host");
       }},
  };
  for (const Damage& d : damages) {
    // A new directory for each damage, so the shared key "k" starts without an entry every time.
    const TempDir dir;
    const BuildCache cache((dir.path / "cache").string());
    const CacheFiles files = {{"host", "ELF-original"}, {"log", "built\n"}};
    cache.put("k", files);
    d.apply(dir.path / "cache/entries/k");
    // This call must come before the check for the folder, because it is the lookup that removes
    // the damaged entry.
    EXPECT_FALSE(cache.get("k").has_value()) << d.label;
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "cache/entries/k"))) << d.label;
    cache.put("k", files);
    EXPECT_EQ(cache.get("k"), files) << d.label;
  }
}

// Three entries of 3000 bytes fit under the bound of 10000; a fourth brings the contents alone to
// 12000, so at least one has to go.
TEST(BuildCache, EvictsTheEntriesUsedLongestAgoToKeepItsBound) {
  const TempDir dir;
  constexpr uint64_t kBound = 10000;
  const BuildCache cache((dir.path / "cache").string(), kBound);
  const std::string bytes(3000, 'x');
  const auto entries = dir.path / "cache/entries";
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 3; ++i) {
    const std::string key = "e" + std::to_string(i);
    cache.put(key, {{"host", bytes}});
    // Last use is set by hand on the entry's folder: e0 ten hours ago, e1 nine, e2 eight. The
    // order then does not depend on how finely the file system records time.
    fs::last_write_time(entries / key, now - std::chrono::hours(10 - i));
  }
  // An assertion, because the rest relies on this lookup having renewed e0, which leaves e1 as the
  // entry used longest ago.
  ASSERT_TRUE(cache.get("e0").has_value());  // used now: the newest use
  cache.put("e3", {{"host", bytes}});
  EXPECT_LE(cache.size(), kBound);
  EXPECT_TRUE(cache.get("e0").has_value());
  // e0 was stored before e1 and yet outlives it: the order of use decides, not the order of
  // creation.
  EXPECT_FALSE(cache.get("e1").has_value());
  EXPECT_TRUE(cache.get("e3").has_value());
}

// The two cases end differently: a link makes the constructor throw, while a real directory open
// to others is accepted and narrowed to 0700.
TEST(BuildCache, RefusesADirectoryThatIsALinkOrOpenToOthers) {
  const TempDir dir;
  fs::create_directory(dir.path / "real");
  fs::create_directory_symlink(dir.path / "real", dir.path / "link");
  EXPECT_THROW(BuildCache((dir.path / "link").string()), std::runtime_error);
  fs::create_directory(dir.path / "open");
  // Sets the mode outright, so the directory is open to others whatever the umask was when it was
  // created.
  fs::permissions(dir.path / "open", fs::perms::all);
  const BuildCache made((dir.path / "open").string());
  EXPECT_EQ(mode_of(dir.path / "open"), 0700U);
}

TEST(BuildCache, LivesUnderXdgCacheHomeElseHome) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // The value is copied before the first setenv, which may invalidate the pointer getenv returned.
  // Later only that pointer's being null or not is used.
  const std::string kept = xdg != nullptr ? xdg : "";
  setenv("XDG_CACHE_HOME", "/var/cache-here", 1);
  EXPECT_EQ(dbgrade::default_cache_dir(), "/var/cache-here/dbtable-grade");
  // A relative value is passed over as if the variable were unset, and the path falls back to the
  // home directory.
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(dbgrade::default_cache_dir(),
            std::string(std::getenv("HOME")) + "/.cache/dbtable-grade");
  // A variable that was unset is unset again, not left empty, so tests later in this process see
  // the environment they started with.
  if (xdg != nullptr) {
    setenv("XDG_CACHE_HOME", kept.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

// Builds through the cache, in the boxes dbtable-grade uses.
class CachedBuild : public ::testing::Test {
 protected:
  // Prepares the runner, a readable copy of the host's sources, an empty cache and a submission
  // the test may edit. Skipping here also skips the test's body, so the tests may rely on runner_
  // and cache_ being set.
  void SetUp() override {
    std::string why;
    dbgrade::Cgroups cgroups = dbgrade::Cgroups::detect(why);
    auto uids = dbgrade::box_uids();
    // The probe needs the cgroups and the uids, so it comes before both are moved into the runner.
    dbgrade::Sandbox sandbox = dbgrade::probe_sandbox(GRADE_SUPERVISOR, cgroups, uids, why);
    if (!sandbox.active()) GTEST_SKIP() << "no sandbox here: " << why;
    runner_ = std::make_unique<dbgrade::Runner>(sandbox, GRADE_SUPERVISOR, std::move(cgroups),
                                                std::move(uids));
    // The host's sources where every box's uid may read them.
    for (const char* sub : {"host", "protocol"}) {
      fs::create_directories(dir_.path / "host-sources" / sub);
      // Without the recursive option, copy takes the files directly in the folder and leaves out
      // its subfolders.
      fs::copy(fs::path(HOST_SOURCES) / sub, dir_.path / "host-sources" / sub);
    }
    for (const fs::directory_entry& e :
         fs::recursive_directory_iterator(dir_.path / "host-sources")) {
      fs::permissions(e.path(), fs::perms::others_read | fs::perms::group_read,
                      fs::perm_options::add);
      if (e.is_directory()) {
        // Directories also need the execute bit, without which another uid could not enter them
        // however readable the files inside are.
        fs::permissions(e.path(), fs::perms::others_exec | fs::perms::group_exec,
                        fs::perm_options::add);
      }
    }
    // The loop above visits only what is below this folder, so its own mode is set here.
    fs::permissions(dir_.path / "host-sources", fs::perms(0755));
    cache_ = std::make_unique<BuildCache>((dir_.path / "cache").string());
    submission_ = dir_.path / "submission";
    fs::copy(MINIMAL_DIR, submission_);
  }

  // Settings as a new grading makes them: nothing compiled yet.
  [[nodiscard]] dbgrade::BuildSettings settings(bool cached = true) const {
    dbgrade::BuildSettings s;
    s.compiler = {COMPILER};
    std::string refused;
    s.compiler_mounts = dbgrade::compiler_mounts(*runner_, s.compiler, refused);
    s.host_dir = (dir_.path / "host-sources").string();
    s.limits.timeout_seconds = 120;
    s.limits.cpu_seconds = 120;
    s.limits.processes = 64;
    // A null pointer is what turns the cache off. The settings only borrow the fixture's cache,
    // which outlives them.
    s.cache = cached ? cache_.get() : nullptr;
    return s;
  }

  // Each call gets a numbered folder of its own, work1, work2 and so on, so no file left by an
  // earlier build can pass for a result of this one.
  dbgrade::Build build(const dbgrade::BuildSettings& s, const fs::path& submission) {
    const fs::path work = dir_.path / ("work" + std::to_string(++builds_));
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return dbgrade::build_submission(*runner_, s, submission.string(), work.string());
  }

  // The cache's entries of submissions' programs, or (with a prefix) of
  // the fixed part ("host-") or of dispatches ("dispatch-").
  [[nodiscard]] std::vector<fs::path> entries(const std::string& prefix = "") const {
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path / "cache/entries")) {
      const std::string name = e.path().filename().string();
      const bool part = name.rfind("host-", 0) == 0 || name.rfind("dispatch-", 0) == 0;
      // rfind from position 0 tests for a prefix. Of the names "host-a", "dispatch-b" and "c", an
      // empty prefix selects "c" alone and "host-" selects the first. Directory order is
      // unspecified, so front() is meaningful only where one entry is expected.
      if (prefix.empty() ? !part : name.rfind(prefix, 0) == 0) found.push_back(e.path());
    }
    return found;
  }

  // Declared first and so destroyed last: the runner and the cache are gone before their folder is
  // removed.
  TempDir dir_;
  std::unique_ptr<dbgrade::Runner> runner_;
  std::unique_ptr<BuildCache> cache_;
  fs::path submission_;
  int builds_ = 0;
};

// The counts trace what each change invalidates: 6 compiles from nothing, 0 for the same bytes, 2
// after an edit to database.cpp, 3 after an edit to the header.
TEST_F(CachedBuild, ARegradeCompilesNothingAndAChangedByteCompilesAgain) {
  const dbgrade::Build first = build(settings(), submission_);
  ASSERT_EQ(first.status, dbgrade::Status::kGraded) << first.log;
  EXPECT_FALSE(first.from_cache);
  EXPECT_EQ(first.compiles, 6);  // the fixed part's three, two objects and the link
  // settings() is called anew, so nothing held in the first build's settings can explain the hit.
  const dbgrade::Build again = build(settings(), submission_);
  ASSERT_EQ(again.status, dbgrade::Status::kGraded) << again.log;
  EXPECT_TRUE(again.from_cache);
  EXPECT_EQ(again.compiles, 0);
  EXPECT_EQ(read_all(again.binary), read_all(first.binary));
  // A comment changes the file's bytes but not the program's meaning, and that is enough to miss
  // the cache.
  std::ofstream(submission_ / "database.cpp", std::ios::app) << "// one more line\n";
  const dbgrade::Build changed = build(settings(), submission_);
  EXPECT_FALSE(changed.from_cache);
  EXPECT_EQ(changed.compiles, 2);  // database.cpp and the link: the rest from the cache
  // The program from before the edit keeps its entry beside the new one, while both builds share a
  // single dispatch.
  EXPECT_EQ(entries().size(), 2U);
  EXPECT_EQ(entries("dispatch-").size(), 1U);
  // A changed header compiles the dispatch again too.
  std::ofstream(submission_ / "database.h", std::ios::app) << "// one more line\n";
  const dbgrade::Build header = build(settings(), submission_);
  ASSERT_EQ(header.status, dbgrade::Status::kGraded) << header.log;
  EXPECT_EQ(header.compiles, 3);  // the fixed part from the cache
  EXPECT_EQ(entries("dispatch-").size(), 2U);
}

TEST_F(CachedBuild, TheDispatchIsCompiledWithoutTheSubmissionsDatabaseCpp) {
  // A header that would put something of database.cpp into the dispatch's
  // object, which another submission with the same headers would share,
  // finds no database.cpp when the dispatch is compiled.
  std::ofstream(submission_ / "database.h", std::ios::app)
      << "#if __has_include(\"database.cpp\")\n"
      << "[[maybe_unused]] static const char kSeen[] __attribute__((used)) = \"seen\";\n"
      << "#endif\n";
  const dbgrade::Build b = build(settings(), submission_);
  ASSERT_EQ(b.status, dbgrade::Status::kGraded) << b.log;
  ASSERT_EQ(entries("dispatch-").size(), 1U);
  std::ifstream object(entries("dispatch-").front() / "dispatch.o", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(object)), {});
  // An empty read would let the search below succeed without having looked at anything.
  ASSERT_FALSE(bytes.empty());
  // The used attribute keeps the unreferenced array in the object, so its text would be found here
  // had the header seen database.cpp.
  EXPECT_EQ(bytes.find("seen"), std::string::npos) << "the dispatch saw database.cpp";
}

TEST_F(CachedBuild, ADamagedEntryIsBuiltAgainAndReplaced) {
  const dbgrade::Build first = build(settings(), submission_);
  ASSERT_EQ(first.status, dbgrade::Status::kGraded) << first.log;
  ASSERT_EQ(entries().size(), 1U);
  ASSERT_EQ(entries("dispatch-").size(), 1U);
  const fs::path program = entries().front() / dbgrade::kHostProgram;
  std::string bytes = read_all(program);
  // Flips one bit in the middle and leaves the length alone, so only a check of the contents can
  // notice it.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  write_all(program, bytes);
  const dbgrade::Build again = build(settings(), submission_);
  ASSERT_EQ(again.status, dbgrade::Status::kGraded) << again.log;
  EXPECT_FALSE(again.from_cache);
  // The rebuilt program must equal the first byte for byte, so compiling the same sources twice
  // has to be reproducible.
  EXPECT_EQ(read_all(again.binary), read_all(first.binary));
  // A hit on the third build shows that the second one replaced the damaged entry.
  EXPECT_TRUE(build(settings(), submission_).from_cache);
}

TEST_F(CachedBuild, WithoutTheCacheEveryBuildCompiles) {
  // The first build would compile in any case; it is the second that shows nothing was looked up.
  for (int i = 0; i < 2; ++i) {
    const dbgrade::Build b = build(settings(false), submission_);
    ASSERT_EQ(b.status, dbgrade::Status::kGraded) << b.log;
    EXPECT_FALSE(b.from_cache);
    EXPECT_EQ(b.compiles, 6);
  }
  // The entries folder exists even though no build used the cache, since listing a missing one
  // would throw.
  EXPECT_TRUE(entries().empty());
}

TEST_F(CachedBuild, AHostileSubmissionCanNeitherReadNorWriteTheCache) {
  // Fills the cache first, so that there is another submission's entry to reach for.
  ASSERT_EQ(build(settings(), submission_).status, dbgrade::Status::kGraded);
  const fs::path other = entries().front();
  const fs::path cache = dir_.path / "cache";
  const fs::path hostile = dir_.path / "hostile";
  fs::copy(submission_, hostile);
  // At compile time it looks for another entry's files; when it runs it
  // tries to read one, to write over it, and to add a file of its own.
  // Each attempt that works ends the host with a status of its own.
  std::ofstream(hostile / "database.cpp", std::ios::app)
      << "\n#if __has_include(\"" << (other / "manifest").string() << "\")\n"
      << "#error the cache is readable while compiling\n#endif\n"
      << "#include <fcntl.h>\n#include <unistd.h>\n#include <cstdlib>\n"
      << "namespace { struct Probe { Probe() {\n"
      << "  if (open(\"" << (other / "manifest").string() << "\", O_RDONLY) >= 0) _exit(41);\n"
      << "  if (open(\"" << (other / dbgrade::kHostProgram).string()
      << "\", O_WRONLY) >= 0) _exit(42);\n"
      << "  if (open(\"" << (cache / "entries/poison").string()
      << "\", O_WRONLY | O_CREAT, 0644) >= 0) _exit(43);\n"
      << "  if (open(\"" << cache.string() << "\", O_RDONLY | O_DIRECTORY) >= 0) _exit(44);\n"
      << "  _exit(7);\n} } probe; }\n";
  const dbgrade::Build b = build(settings(), hostile);
  // Had the manifest been visible to the compiler, the #error would have failed this build.
  ASSERT_EQ(b.status, dbgrade::Status::kGraded) << b.log;
  dbgrade::Limits limits;
  limits.timeout_seconds = 10;
  dbgrade::HostBox box =
      dbgrade::host_box(*runner_, b.binary_dir, {}, (dir_.path / "host-run").string(), limits);
  // The probe is a global object, so its constructor runs before main, and _exit ends the process
  // there without any exchange with the grader.
  const dbgrade::Outcome ran = runner_->run(std::move(box.request));
  EXPECT_EQ(ran.end, dbgrade::Outcome::End::kExited) << ran.error;
  // 41 would mean an entry was read, 42 that one was opened for writing, 43 that a file was
  // created and 44 that the cache directory was opened.
  EXPECT_EQ(ran.code, 7);  // every attempt failed
  EXPECT_FALSE(fs::exists(cache / "entries/poison"));
  // A changed entry would be refused and built again, so a hit also vouches for its bytes.
  EXPECT_TRUE(build(settings(), submission_).from_cache);  // the other entry is intact
}

}  // namespace
