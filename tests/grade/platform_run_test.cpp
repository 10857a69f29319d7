// dbtable-grade run whole on the learning platforms' downloads of one class:
// Canvas's zip, Moodle's flat files and folders, Blackboard's attempts. Each
// gives the grades of the class given as folders, each student's last
// upload graded, and a gradebook that fills the platform's assignment. The
// differential check is left out, so that gradings of the same sources
// agree.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  return parts;
}

// A directory of this test process's own under /tmp, which the boxes' uids
// can pass through, removed when the process ends.
class WorkRoot {
 public:
  WorkRoot() {
    std::string pattern = "/tmp/dbtable-grade-platform-run.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  WorkRoot(const WorkRoot&) = delete;
  WorkRoot& operator=(const WorkRoot&) = delete;
  WorkRoot(WorkRoot&&) = delete;
  WorkRoot& operator=(WorkRoot&&) = delete;
  ~WorkRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path fresh(const std::string& name) {
  static const WorkRoot kRoot;
  fs::path dir = kRoot.path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A file of a submission: its name and its text.
using Files = std::map<std::string, std::string>;

// The project's library; with `stub`, the stub's database.cpp, which
// implements nothing.
Files library(bool stub) {
  Files files;
  for (const fs::directory_entry& e : fs::directory_iterator(DBTABLE_TABLE_DIR)) {
    files[e.path().filename().string()] = read_file(e.path());
  }
  if (stub) files["database.cpp"] = read_file(DBTABLE_STUB_CPP);
  return files;
}

// The class: a good library, the stub, and a student whose first upload of
// database.cpp was the stub and whose later one is the good library's.
struct Student {
  std::string canvas;  // sortable name
  std::string canvas_id;
  std::string full_name;  // Moodle's
  std::string participant;
  std::string username;  // Blackboard's
  Files final_files;
  Files first_upload;  // earlier uploads of some files; empty for none
};

const std::vector<Student>& students() {
  static const std::vector<Student> kStudents = {
      {"alphaann", "101", "Ann Alpha", "201", "aalpha", library(false), {}},
      {"betabo", "102", "Bo_Beta Ñ", "202", "bbeta", library(true), {}},
      {"gammacy",
       "103",
       "Cy Gamma",
       "203",
       "cgamma",
       library(false),
       {{"database.cpp", read_file(DBTABLE_STUB_CPP)}}},
  };
  return kStudents;
}

int grade(std::vector<std::string> args, const fs::path& log) {
  static const bool kSandbox = [] {
    dbtest::Command check({DBTABLE_GRADE, "--check-sandbox"});
    check.out_file = "/dev/null";
    return dbtest::run(check).status() == 0;
  }();
  if (!kSandbox) args.insert(args.begin(), "--no-sandbox");
  args.insert(args.begin(), {DBTABLE_GRADE, "--no-explore"});
  fs::create_directories(log);
  dbtest::Command command(std::move(args));
  command.out_file = (log / "stdout.txt").string();
  command.err_file = (log / "stderr.txt").string();
  return dbtest::run(command).status();
}

// scores.csv: each submission's status, total and scenario points, by name.
std::map<std::string, std::string> grades(const fs::path& out) {
  std::map<std::string, std::string> by_name;
  const std::vector<std::string> rows = split(read_file(out / "scores.csv"), '\n');
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> fields = split(rows[i], ',');
    std::string row;
    for (size_t k = 1; k < fields.size() && fields[k] != "-"; ++k) row += fields[k] + ",";
    by_name[fields.at(0)] = row;
  }
  return by_name;
}

void write_zip(const fs::path& path, const Files& entries) {
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : entries) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                         archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK) << name;
    archive_write_data(a.get(), data.data(), data.size());
  }
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

void write_folder(const fs::path& dir, const Files& entries) {
  for (const auto& [name, data] : entries) write_file(dir / name, data);
}

// Each layout's download of the class: its entries (an earlier upload of a
// file first, under the platform's name for it), whether it is zipped, and
// the id each student gets.
struct Layout {
  const char* label;
  const char* recognised;  // as standard error says it
  bool zipped;
  Files (*entries)();
  std::string Student::*id;
};

Files canvas_entries() {
  Files files;
  int attachment = 900;
  for (const Student& s : students()) {
    std::string prefix = s.canvas + "_";
    if (s.canvas == "betabo") prefix += "LATE_";
    prefix += s.canvas_id + "_";
    // Each upload is an attachment of its own, numbered in turn.
    const auto entry = [&](const std::string& name) {
      std::string full = prefix + std::to_string(++attachment);
      full += "_" + name;
      return full;
    };
    for (const auto& [name, data] : s.first_upload) files[entry(name)] = data;
    for (const auto& [name, data] : s.final_files) {
      std::string uploaded = name;
      if (s.first_upload.count(name) != 0) uploaded.insert(uploaded.rfind('.'), "-1");
      files[entry(uploaded)] = data;
    }
  }
  // Hostile names of the download's own: fit no student, named on standard error.
  files["evil\x1b[2J_" + std::string(200, 'x') + "_1_2_database.cpp"] = "int x;\n";
  files["zz_999_3_" + std::string(250, 'y')] = "too long a name\n";
  return files;
}

Files moodle_entries(bool folders) {
  Files files;
  for (const Student& s : students()) {
    const std::string prefix =
        s.full_name + "_" + s.participant + "_assignsubmission_file_" + (folders ? "/" : "");
    for (const auto& [name, data] : s.first_upload) files[prefix + name] = data;
    for (const auto& [name, data] : s.final_files) {
      std::string uploaded = name;
      if (s.first_upload.count(name) != 0) uploaded.insert(uploaded.rfind('.'), "-2");
      files[prefix + uploaded] = data;
    }
  }
  return files;
}

Files moodle_flat_entries() {
  return moodle_entries(false);
}
Files moodle_folder_entries() {
  return moodle_entries(true);
}

Files blackboard_entries() {
  Files files;
  for (const Student& s : students()) {
    const std::string first = "Tables HW_" + s.username + "_attempt_2027-01-01-09-00-00_";
    const std::string last = "Tables HW_" + s.username + "_attempt_2027-01-02-17-45-10_";
    std::string receipt = "Name: " + s.full_name;
    receipt += " (" + s.username + ")\n";
    if (!s.first_upload.empty()) {
      // The first attempt: the whole library, the stub's database.cpp in it.
      Files attempt = s.final_files;
      for (const auto& [name, data] : s.first_upload) attempt[name] = data;
      for (const auto& [name, data] : attempt) files[first + name] = data;
      files[first.substr(0, first.size() - 1) + ".txt"] = receipt;
    }
    for (const auto& [name, data] : s.final_files) files[last + name] = data;
    files[last.substr(0, last.size() - 1) + ".txt"] = receipt;
  }
  return files;
}

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> kLayouts = {
      {"canvas", "Canvas", true, canvas_entries, &Student::canvas_id},
      {"moodle-flat", "Moodle (flat files)", false, moodle_flat_entries, &Student::participant},
      {"moodle-folders", "Moodle (folders)", true, moodle_folder_entries, &Student::participant},
      {"blackboard", "Blackboard", false, blackboard_entries, &Student::username},
  };
  return kLayouts;
}

// The class given as folders, graded once: what every download must give.
const std::map<std::string, std::string>& folder_grades() {
  static const std::map<std::string, std::string> kGrades = [] {
    const fs::path dir = fresh("folders");
    for (const Student& s : students()) write_folder(dir / "class" / s.canvas, s.final_files);
    const int status = grade({"--out", (dir / "out").string(), (dir / "class").string()}, dir);
    if (status != 0) throw std::runtime_error(read_file(dir / "stderr.txt"));
    return grades(dir / "out");
  }();
  return kGrades;
}

TEST(PlatformDownloads, EachGivesTheGradesOfTheClassAsFoldersAndItsLastUploads) {
  const std::map<std::string, std::string>& expected = folder_grades();
  ASSERT_EQ(expected.size(), 3U);
  // The good library and the student whose last upload is the good one
  // score alike, and the stub does not.
  EXPECT_EQ(expected.at("alphaann"), expected.at("gammacy"));
  EXPECT_NE(expected.at("alphaann"), expected.at("betabo"));
  for (const Layout& layout : layouts()) {
    const fs::path dir = fresh(layout.label);
    const fs::path download = dir / (layout.zipped ? "download.zip" : "download");
    if (layout.zipped) {
      write_zip(download, layout.entries());
    } else {
      write_folder(download, layout.entries());
    }
    const fs::path out = dir / "out";
    ASSERT_EQ(
        grade({"--out", out.string(), "--gradebook-assignment", "Tables (4321)", download.string()},
              dir),
        0)
        << layout.label << ": " << read_file(dir / "stderr.txt");
    const std::string said = read_file(dir / "stderr.txt");
    EXPECT_NE(said.find(std::string("taken as a ") + layout.recognised + " download: 3 students"),
              std::string::npos)
        << layout.label << ": " << said;
    const std::map<std::string, std::string> got = grades(out);
    ASSERT_EQ(got.size(), 3U) << layout.label;
    for (const Student& s : students()) {
      EXPECT_EQ(got.at(s.*layout.id), expected.at(s.canvas)) << layout.label << ": " << s.canvas;
    }
    // The pages keep the student's name: Canvas's sortable one, Moodle's
    // and Blackboard's (from its receipt) full one.
    EXPECT_NE(read_file(out / "index.html")
                  .find(layout.id == &Student::canvas_id ? "gammacy" : "Cy Gamma"),
              std::string::npos)
        << layout.label;
  }
}

TEST(PlatformDownloads, CanvasNamesItsStrayFilesAndFillsTheAssignmentWithoutARoster) {
  folder_grades();
  const fs::path dir = fresh("canvas-gradebook");
  write_zip(dir / "submissions.zip", canvas_entries());
  const fs::path out = dir / "out";
  ASSERT_EQ(grade({"--out", out.string(), "--gradebook-assignment", "Tables (4321)",
                   (dir / "submissions.zip").string()},
                  dir),
            0);
  const std::string said = read_file(dir / "stderr.txt");
  EXPECT_NE(said.find("3 students, 1 late"), std::string::npos) << said;
  EXPECT_NE(said.find("evil?[2J_xxx"), std::string::npos) << said;
  EXPECT_NE(said.find("zz_999_3_yyy"), std::string::npos) << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos);
  const std::vector<std::string> book = split(read_file(out / "gradebook.csv"), '\n');
  ASSERT_EQ(book.size(), 5U);
  EXPECT_EQ(book[0], "Student,ID,SIS User ID,SIS Login ID,Section,Tables (4321)");
  EXPECT_EQ(book[1], "\"    Points Possible\",,,,,100");
  const std::string alpha_total = split(folder_grades().at("alphaann"), ',').at(1);
  EXPECT_EQ(book[2], "alphaann,101,,,," + alpha_total);
  EXPECT_EQ(book[4], "gammacy,103,,,," + alpha_total);
  EXPECT_NE(read_file(out / "102" / "report.html").find(">LATE<"), std::string::npos);
  const std::string scores = read_file(out / "scores.json");
  EXPECT_NE(scores.find("\"id\": \"102\",\n        \"name\": \"betabo\",\n        \"late\": true"),
            std::string::npos)
      << scores;
}

TEST(PlatformDownloads, MoodleGivesItsGradingWorksheetWithoutARoster) {
  folder_grades();
  const fs::path dir = fresh("moodle-gradebook");
  write_folder(dir / "download", moodle_flat_entries());
  const fs::path out = dir / "out";
  ASSERT_EQ(grade({"--out", out.string(), (dir / "download").string()}, dir), 0);
  const std::vector<std::string> book = split(read_file(out / "gradebook.csv"), '\n');
  ASSERT_EQ(book.size(), 4U) << read_file(out / "gradebook.csv");
  EXPECT_EQ(book[0],
            "Identifier,Full name,Email address,Status,Grade,Maximum grade,Grade can be "
            "changed,Last modified (submission),Last modified (grade),Feedback comments");
  const std::string alpha_total = split(folder_grades().at("alphaann"), ',').at(1);
  EXPECT_EQ(
      book[1].rfind(
          "Participant 201,Ann Alpha,,Submitted for grading," + alpha_total + ",100,Yes,-,\"", 0),
      0U)
      << book[1];
  EXPECT_EQ(book[2].rfind("Participant 202,Bo_Beta Ñ,", 0), 0U) << book[2];

  // The grader report's layout needs ID numbers, which the download lacks:
  // no gradebook, and standard error says why.
  const fs::path other = dir / "other";
  ASSERT_EQ(
      grade({"--out", other.string(), "--gradebook-layout", "moodle", (dir / "download").string()},
            dir / "other-log"),
      0);
  EXPECT_FALSE(fs::exists(other / "gradebook.csv"));
  EXPECT_NE(read_file(dir / "other-log" / "stderr.txt")
                .find("gradebook.csv not written: the moodle layout needs each student's ID"),
            std::string::npos);
}

}  // namespace
