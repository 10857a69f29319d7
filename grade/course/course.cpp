/*
 * Turns TOML text into a Course, or refuses it with a CourseError that names the file, line and
 * key. read_course loads the bytes and hands them to parse_course, which parses them and lets a
 * Reader walk the tables, each value going through a typed check before it is stored. The first
 * problem throws, so a caller gets a whole Course or none. Settings that are absent are not
 * touched, so the Course keeps its own initial values or empty optionals for them. default_course
 * goes the other way and writes a template from the program's defaults, and its keys must stay in
 * step with those Reader accepts.
 */
#include "course/course.h"

#include <toml++/toml.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "course/limits.h"

namespace dbgrade {

namespace {

constexpr size_t kMostWarningFlags = 32;
// Inclusive, and counts the leading "-W" too.
constexpr size_t kMostFlagBytes = 64;

// Holds only the name used in messages and the highest scenario number; the settings themselves go
// into the Course that read() builds. The value checks return only values that passed, and leave
// through fail() otherwise.
class Reader {
 public:
  Reader(std::string name, int scenario_count)
      : name_(std::move(name)), scenario_count_(scenario_count) {}

  // Sends each top-level key to the code for its table. A plain value under a table's name, such
  // as check = 3, is refused by table_of, and an empty table is accepted and sets nothing. A new
  // table needs both a branch here and its name in the last list, which feeds the suggestions.
  Course read(const toml::table& root) {
    Course c;
    for (auto&& [key, node] : root) {
      const std::string k(key.str());
      if (k == "scenario") {
        scenarios(table_of(node, k), c);
      } else if (k == "check") {
        check(table_of(node, k), c);
      } else if (k == "gradescope") {
        for (auto&& [sub, value] : table_of(node, k)) {
          const std::string path = k + "." + std::string(sub.str());
          if (sub.str() == "visibility") {
            c.visibility = choice(value, path, course_visibilities());
          } else {
            unknown(value, path, {"gradescope.visibility"});
          }
        }
      } else if (k == "limits") {
        limits(table_of(node, k), c);
      } else if (k == "build") {
        for (auto&& [sub, value] : table_of(node, k)) {
          const std::string path = k + "." + std::string(sub.str());
          if (sub.str() == "warnings") {
            c.warnings = warning_flags(value, path);
          } else {
            unknown(value, path, {"build.warnings"});
          }
        }
      } else {
        unknown(node, k, {"scenario", "check", "gradescope", "limits", "build"});
      }
    }
    return c;
  }

 private:
  // Being [[noreturn]] matters to the callers: they dereference pointers, optionals and iterators
  // right after a failed test has called this, with no else branch. The line is where `node`, the
  // value, begins.
  [[noreturn]] void fail(const toml::node& node, const std::string& key,
                         const std::string& what) const {
    throw CourseError(name_ + ":" + std::to_string(node.source().begin.line) + ": " + key + ": " +
                      what);
  }

  // Compares whole dotted paths, so `key` and `valid` must both carry the table's prefix. The
  // prefix also counts towards the length from which nearest() works out how many edits it allows.
  [[noreturn]] void unknown(const toml::node& node, const std::string& key,
                            const std::vector<std::string>& valid) const {
    const std::string near = nearest(key, valid);
    fail(node, key, "not a setting" + (near.empty() ? "" : "; did you mean " + near + "?"));
  }

  [[nodiscard]] const toml::table& table_of(const toml::node& node, const std::string& key) const {
    const toml::table* t = node.as_table();
    if (t == nullptr) fail(node, key, "must be a table ([" + key + "])");
    return *t;
  }

  // Both bounds are inclusive. The sign is tested before the lower bound, so for a timeout -5
  // "must not be negative" while 0 "must be at least 1". A float is refused even when it is whole,
  // such as 30.0. Callers cast the result to int, which is sound only while the upper bound they
  // pass fits one.
  [[nodiscard]] int64_t integer(const toml::node& node, const std::string& key,
                                const NumberBounds& b) const {
    const int64_t least = b.least;
    const int64_t most = b.most;
    const std::optional<int64_t> v = node.is_integer() ? node.value<int64_t>() : std::nullopt;
    if (!v) fail(node, key, "must be a whole number");
    if (*v < 0) fail(node, key, "must not be negative");
    if (*v < least) fail(node, key, "must be at least " + std::to_string(least));
    if (*v > most) fail(node, key, "must be at most " + std::to_string(most));
    return *v;
  }

  [[nodiscard]] double seconds(const toml::node& node, const std::string& key) const {
    std::optional<double> v;
    if (node.is_floating_point()) v = node.value<double>();
    // TOML keeps integers and floats apart, so seconds = 30 arrives here and seconds = 2.5 on the
    // line above. Any other type leaves `v` empty and is refused below.
    if (node.is_integer()) v = static_cast<double>(*node.value<int64_t>());
    // TOML can write inf and nan as floats. They have to go here, since nan would pass each of the
    // comparisons that follow.
    if (!v || !std::isfinite(*v)) fail(node, key, "must be a number of seconds");
    if (*v < 0) fail(node, key, "must not be negative");
    // Zero is excluded but fractions are not: 0.5 is accepted, and so is exactly 86400.
    if (*v == 0 || *v > static_cast<double>(bounds::kMostCheckSeconds)) {
      fail(node, key,
           "must be more than 0 and at most " + std::to_string(bounds::kMostCheckSeconds));
    }
    return *v;
  }

  [[nodiscard]] bool boolean(const toml::node& node, const std::string& key) const {
    if (!node.is_boolean()) fail(node, key, "must be true or false");
    return *node.value<bool>();
  }

  // The match is exact, case included. The choices are joined first because both messages list
  // them, in the order the vector has them.
  [[nodiscard]] std::string choice(const toml::node& node, const std::string& key,
                                   const std::vector<std::string>& choices) const {
    std::string all;
    for (const std::string& c : choices) all += (all.empty() ? "" : ", ") + c;
    if (!node.is_string()) fail(node, key, "must be one of " + all);
    std::string v = *node.value<std::string>();
    if (std::find(choices.begin(), choices.end(), v) == choices.end()) {
      const std::string near = nearest(v, choices);
      fail(node, key,
           "\"" + v + "\" is not one of " + all +
               (near.empty() ? "" : "; did you mean " + near + "?"));
    }
    return v;
  }

  // A list of warning flags: each begins with -W, holds printable ASCII
  // and no blank or comma (-Wl, -Wa, and -Wp, pass options to other
  // programs), and none makes a warning an error, which would change what
  // builds.
  [[nodiscard]] std::vector<std::string> warning_flags(const toml::node& node,
                                                       const std::string& key) const {
    const toml::array* list = node.as_array();
    if (list == nullptr) fail(node, key, R"(must be a list of flags, e.g. ["-Wall", "-Wextra"])");
    if (list->size() > kMostWarningFlags) {
      fail(node, key, "at most " + std::to_string(kMostWarningFlags) + " flags");
    }
    std::vector<std::string> flags;
    for (const toml::node& item : *list) {
      if (!item.is_string()) fail(item, key, "each flag must be a string");
      const std::string flag = *item.value<std::string>();
      // The size test refuses a bare "-W", and rfind with position 0 is a prefix test. The
      // character range also shuts out control characters and bytes beyond ASCII, whether char is
      // signed or not.
      const bool plain = flag.size() > 2 && flag.size() <= kMostFlagBytes &&
                         flag.rfind("-W", 0) == 0 &&
                         std::all_of(flag.begin(), flag.end(),
                                     [](char ch) { return ch > ' ' && ch <= '~' && ch != ','; });
      if (!plain) fail(item, key, "\"" + flag + "\" is not a warning flag (-W...)");
      // The prefix test covers -Werror=unused as well as -Werror, while -Wno-error does not begin
      // that way and passes.
      if (flag.rfind("-Werror", 0) == 0 || flag == "-Wfatal-errors") {
        fail(item, key, flag + " makes warnings errors: warnings here are information only");
      }
      flags.push_back(flag);
    }
    // An empty list is valid and gives an empty vector. The course's `warnings` is then set to no
    // flags, which differs from leaving the key out.
    return flags;
  }

  void scenarios(const toml::table& all, Course& c) {
    for (auto&& [key, node] : all) {
      const std::string k(key.str());
      const std::string path = "scenario." + k;
      int number = 0;
      // At most three digits, so that stoi below can neither throw nor overflow. Keys such as
      // "one", "-1" or "1000" fail this test and are refused without being converted.
      const bool digits =
          !k.empty() && k.size() < 4 &&
          std::all_of(k.begin(), k.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      if (digits) number = std::stoi(k);
      if (!digits || number < 1 || number > scenario_count_) {
        fail(node, path,
             "not a scenario: scenarios are numbered from 1 to " + std::to_string(scenario_count_));
      }
      // Creates the entry, so a scenario whose table is empty is still in the map, with both of
      // its optionals unset.
      CourseScenario& s = c.scenarios[number];
      for (auto&& [sub, value] : table_of(node, path)) {
        const std::string setting = path + "." + std::string(sub.str());
        if (sub.str() == "points") {
          s.points = static_cast<int>(integer(value, setting, bounds::kPoints));
        } else if (sub.str() == "visibility") {
          s.visibility = choice(value, setting, course_visibilities());
        } else {
          unknown(value, setting, {path + ".points", path + ".visibility"});
        }
      }
    }
  }

  // The names in the last branch serve only the suggestions; what is accepted is decided by the
  // comparisons. A new setting needs both, or a misspelling of it will not be led back to it.
  void check(const toml::table& t, Course& c) {
    for (auto&& [key, node] : t) {
      const std::string k(key.str());
      const std::string path = "check." + k;
      if (k == "points") {
        c.check_points = static_cast<int>(integer(node, path, bounds::kPoints));
      } else if (k == "all_or_nothing") {
        c.check_all_or_nothing = boolean(node, path);
      } else if (k == "memory_fault_points") {
        c.memory_fault_points = static_cast<int>(integer(node, path, bounds::kPoints));
      } else if (k == "visibility") {
        c.check_visibility = choice(node, path, course_visibilities());
      } else if (k == "counterexample") {
        c.counterexample = choice(node, path, counterexample_details());
      } else if (k == "sequences") {
        c.check_sequences = static_cast<uint64_t>(integer(node, path, bounds::kSequences));
      } else if (k == "seconds") {
        c.check_seconds = seconds(node, path);
      } else {
        unknown(node, path,
                {"check.points", "check.all_or_nothing", "check.visibility", "check.counterexample",
                 "check.sequences", "check.seconds", "check.memory_fault_points"});
      }
    }
  }

  // Driven by one table that ties each key to its Course field and its bounds. A new limit takes
  // one more row and a larger array size, and the suggestions follow from the rows.
  void limits(const toml::table& t, Course& c) {
    struct Limit {
      const char* key;
      std::optional<int> Course::*field;
      const NumberBounds& range;
    };
    const std::array<Limit, 6> all = {{
        {"timeout", &Course::timeout, bounds::kTimeout},
        {"cpu", &Course::cpu, bounds::kCpu},
        {"memory", &Course::memory, bounds::kMemory},
        {"processes", &Course::processes, bounds::kProcesses},
        {"output_limit", &Course::output_limit, bounds::kOutputLimit},
        {"build_memory", &Course::build_memory, bounds::kBuildMemory},
    }};
    std::vector<std::string> valid;
    valid.reserve(all.size());
    for (const Limit& l : all) valid.push_back(std::string("limits.") + l.key);
    for (auto&& [key, node] : t) {
      const std::string name(key.str());
      const std::string path = "limits." + name;
      const auto* const it =
          std::find_if(all.begin(), all.end(), [&name](const Limit& l) { return name == l.key; });
      if (it == all.end()) unknown(node, path, valid);
      // `it` is valid here because unknown() does not return. The cast loses nothing: the largest
      // upper bound among these rows is 2^20, or 1048576.
      c.*(it->field) = static_cast<int>(integer(node, path, it->range));
    }
  }

  std::string name_;
  int scenario_count_;
};

// A number of seconds as TOML writes it: "30", "2.5".
std::string number(double v) {
  // Stream formatting drops trailing zeros, where std::to_string would write 30.000000. "30" reads
  // back as a TOML integer, which Reader::seconds takes too.
  std::ostringstream out;
  out << v;
  return out.str();
}

// Levenshtein distance with a single row kept: before round i, row[j] is the distance from the
// first i - 1 bytes of `a` to the first j bytes of `b`. For "al" and "all" the row goes from 0 1 2
// 3 to 1 0 1 2 to 2 1 0 1, so the answer is 1. Swapped neighbours cost two edits.
size_t distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs the previous round's value
      // as its diagonal.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// The order is the one messages show. The vector is built on the first call and lives until the
// program ends, so callers may hold the reference.
const std::vector<std::string>& course_visibilities() {
  static const std::vector<std::string> kAll = {"hidden", "after_due_date", "after_published",
                                                "visible"};
  return kAll;
}

const std::vector<std::string>& counterexample_details() {
  static const std::vector<std::string> kAll = {"all", "call", "differs"};
  return kAll;
}

std::string nearest(std::string_view word, const std::vector<std::string>& choices) {
  std::string best;
  // One more than the edits allowed, as the test below is strict. A word of 2 bytes allows 1 edit,
  // so "al" finds "all"; one of 17 bytes allows 5. Being strict also means that the earlier choice
  // wins a tie.
  size_t best_distance = std::max<size_t>(1, word.size() / 3) + 1;
  for (const std::string& c : choices) {
    const size_t d = distance(word, c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

Course parse_course(std::string_view text, const std::string& name, int scenario_count) {
  toml::table root;
  try {
    root = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    // Syntax errors get the same type and the same file and line prefix as refused settings, so
    // callers have one exception to catch. There is no key to name at this point.
    throw CourseError(name + ":" + std::to_string(e.source().begin.line) +
                      ": not a TOML file: " + std::string(e.description()));
  }
  Course c = Reader(name, scenario_count).read(root);
  c.path = name;
  return c;
}

Course read_course(const std::string& path, int scenario_count) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that could not be opened leaves `in` failed. An empty file sets the fail state on
  // `text` only, so it passes this test and parses as a course with no settings.
  if (!in) throw CourseError(path + ": cannot be read");
  return parse_course(text.str(), path, scenario_count);
}

// Each table's header is commented out along with its keys. Uncommenting a key without its header
// would put it in whichever table is open above it, or at the top level, where it may be refused.
std::string default_course(const std::vector<DefaultScenario>& scenarios,
                           const CourseDefaults& defaults) {
  std::string out =
      "# dbtable-grade course settings (--course FILE). Every setting is optional: each is\n"
      "# shown here commented out, at its default. Uncomment and change what the course\n"
      "# needs; a key that is not a setting is refused before anything is graded.\n"
      "\n"
      "# The points of each scenario, and its visibility on Gradescope: hidden,\n"
      "# after_due_date, after_published or visible (default: [gradescope] visibility).\n";
  // A label must be a single line, since only its start gets a "#".
  for (const DefaultScenario& s : scenarios) {
    out += "\n# " + s.label + "\n# [scenario." + std::to_string(s.number) +
           "]\n# points = " + std::to_string(s.points) + "\n# visibility = \"visible\"\n";
  }
  // The check's points, switches and words are written out literally here, so a changed initial
  // value in Course has to be changed here too. `cpu` shows the timeout's value, because it
  // follows the timeout by default and CourseDefaults has no field for it.
  out +=
      "\n# The differential check, as a test of its own.\n"
      "# [check]\n"
      "# points = 0                 # earned when no call differs\n"
      "# all_or_nothing = true      # false: a difference that reproduces in only some\n"
      "#                            # replays costs that share of the points\n"
      "# memory_fault_points = 0    # what a scenario loses when its run built with the\n"
      "#                            # sanitizers reports a memory fault (always shown)\n"
      "# visibility = \"after_published\"\n"
      "# counterexample = \"all\"     # what a student sees: all, call (the differing call\n"
      "#                            # with expected and got) or differs (that word alone)\n"
      "# sequences = " +
      std::to_string(defaults.check_sequences) +
      "          # call sequences tried per submission\n"
      "# seconds = " +
      number(defaults.check_seconds) +
      "               # a safety cap of wall-clock time; a check that reaches it is unfinished\n"
      "\n"
      "# [gradescope]\n"
      "# visibility = \"visible\"      # of the results and of every test\n"
      "\n"
      "# The limits, as the options of the same names set them.\n"
      "# [limits]\n"
      "# timeout = " +
      std::to_string(defaults.timeout) +
      "  # seconds of wall clock per scenario\n"
      "# cpu = " +
      std::to_string(defaults.timeout) +
      "      # seconds of CPU time per box (default: timeout)\n"
      "# memory = " +
      std::to_string(defaults.memory) +
      "  # MiB per box\n"
      "# processes = " +
      std::to_string(defaults.processes) +
      "  # processes and threads per box\n"
      "# output_limit = " +
      std::to_string(defaults.output_limit) +
      "  # KiB of output kept per scenario\n"
      "# build_memory = " +
      std::to_string(defaults.build_memory) +
      "  # MiB per build\n"
      "\n"
      "# [build]\n"
      "# warnings = [\"-Wall\", \"-Wextra\"]  # database.cpp's warning flags: its warnings\n"
      "#                                # are shown, and cost nothing\n";
  return out;
}

}  // namespace dbgrade
