// grader: runs eleven scored scenarios against a db_table implementation and
// prints the grading report, worth 100 points, on standard output.
// Every check stands on a fixed line (main begins on line 82) and its failure
// line carries that number, so reports stay comparable line for line with
// other builds of this grader. Do not move a check: the grader tests pin them.
#include <climits>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database.h"
#include "exceptions.h"
#include "output.h"

// The throw check catches its type by value; the table's exceptions carry no
// data, so nothing is sliced and g++'s advice to catch by reference is moot.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wcatch-value"
#endif

// One scenario's verdict; if enabled, it prints its header, then scores and prints its result.
struct test_controller {
  bool enabled;       // selected: prints header and result, and scores
  std::string label;  // the scenario's name in the report
  int points;         // earned when no check fails
  bool ok = true;     // no check has failed so far
  bool run = true;    // the body has not run yet
  int& out;           // the points total of main

  test_controller(bool _enabled, std::string&& _label, int _points, int& _out)
      : enabled(_enabled), label(std::move(_label)), points(_points), out(_out) {
    if (enabled && !grader::kBatch)
      grader::write_own_line(">>> Test: " + label + " (" + std::to_string(points) + ")");
  }
  ~test_controller() {
    if (!enabled) return;
    if (ok) out += points;
    grader::write_result(ok);
  }
};

// clang-format off
// Equality check: once a check of the scenario has failed, it evaluates nothing.
#define CHECK_EQ(expected, expr) do { if (cntr.ok) { \
    try { cntr.ok = ((expected) == (expr)); } \
    catch (...) { cntr.ok = false; grader::write_own_line(">>> unexpected exception"); } \
    if (!cntr.ok) \
      grader::write_own_line(">>> " #expected " == " #expr " failed at " + std::to_string(__LINE__)); \
  } } while (0)
// Throw check: `expr` must throw `type`; its failure line has no prefix.
#define CHECK_THROW(expr, type) do { if (cntr.ok) { \
    try { (void)(expr); cntr.ok = false; grader::write_own_line(">>> expected exception"); } \
    catch (type) {} \
    catch (...) { grader::write_own_line(">>> unexpected exception"); cntr.ok = false; } \
    if (!cntr.ok) grader::write_own_line(#expr " failed at" + std::to_string(__LINE__)); \
  } } while (0)
// Scenario frame: SCENARIO(label, points) { body } SCENARIO_END runs the body once under
// `cntr`; its objects die first. An exception escaping the body fails the scenario.
#define SCENARIO(label, points) ++counter; \
  for (test_controller cntr(test_no == 0 || counter == test_no, label, points, total); \
       cntr.run && grader::body_runs(cntr.enabled); cntr.run = false) try
#define SCENARIO_END \
  catch (...) { cntr.ok = false; grader::write_own_line(">>> unexpected exception"); }
// clang-format stays off through main, where it would split "} SCENARIO_END" in two.

// The scenario number an argument selects, read as atoi reads it (0 when it holds no
// number), except that a number outside int gives -1, which selects none.
int scenario_number(const char* arg) {
  while (*arg == ' ' || (*arg >= '\t' && *arg <= '\r')) ++arg;
  const bool negative = *arg == '-';
  if (*arg == '-' || *arg == '+') ++arg;
  long long value = 0;
  for (; *arg >= '0' && *arg <= '9'; ++arg) {
    value = value * 10 + (negative ? '0' - *arg : *arg - '0');
    if (value < INT_MIN || value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

int main(int argc, char* argv[]) {
  int test_no = 0;  // the selected scenario; 0 selects every one
  int counter = 0;  // the number of the scenario being started
  int total = 0;    // points earned by enabled scenarios that passed

  // Exactly one argument selects a scenario by number; none, or two and
  // more, select them all. No argument is rejected.
  if (argc == 2) {
    test_no = scenario_number(argv[1]);
  }

  SCENARIO("create an empty table", 5) {
    db_table t;
  } SCENARIO_END

  SCENARIO("add good columns", 10) {
    db_table t;
    std::set<std::string> cn{"asd", "AsDf"};
    t.add_column("asd");
    t.add_column("AsDf");
    std::vector<std::string> vec = t.column_names();
    std::set<std::string> st(vec.begin(), vec.end());
    CHECK_EQ(cn, st);
  } SCENARIO_END

  SCENARIO("add bad columns", 5) {
    db_table t;
    CHECK_THROW(t.add_column("i'm invalid"), invalid_column_name);
    CHECK_THROW(t.add_column("=lllll"), invalid_column_name);
    CHECK_THROW(t.add_column(",kkkk"), invalid_column_name);
    CHECK_THROW(t.add_column(""), invalid_column_name);
    t.add_column("a");
    CHECK_THROW(t.add_column("a"), invalid_column_name);
  } SCENARIO_END

  SCENARIO("add rows", 5) {
    db_table t;
    t.add_row();
    t.add_row();
    CHECK_EQ(2, t.row_count());
    t.add_column("aaa");
    t.add_row();
    CHECK_EQ(3, t.row_count());
  } SCENARIO_END

  SCENARIO("set/get values with good index", 10) {
    db_table t;
    t.add_column("col1");
    t.add_column("col2");
    t.add_row();
    t.add_row();
    t.set("col1", 0, "a");
    t.set("col2", 1, "a+b");
    CHECK_EQ("", t.get("col2", 0));
    CHECK_EQ("", t.get("col1", 1));
    CHECK_EQ("a", t.get("col1", 0));
    CHECK_EQ("a+b", t.get("col2", 1));
    t.set("col1", 0, "x");
    CHECK_EQ("x", t.get("col1", 0));
    t.add_column("col3");
    CHECK_EQ("", t.get("col3", 0));
    CHECK_EQ("", t.get("col3", 1));
  } SCENARIO_END

  SCENARIO("set/get values with bad index", 5) {
    db_table t;
    t.add_column("col1");
    t.add_row();
    t.add_row();
    CHECK_THROW(t.set("col2", 0, "e"), invalid_index);
    CHECK_THROW(t.get("col2", 0), invalid_index);
    CHECK_THROW(t.set("col1", 10, "e"), invalid_index);
    CHECK_THROW(t.get("col1", 10), invalid_index);
    CHECK_THROW(t.set("col+", 0, "e"), invalid_index);
    CHECK_THROW(t.get("col+", 0), invalid_index);
  } SCENARIO_END

  SCENARIO("set bad value", 5) {
    db_table t;
    t.add_column("col1");
    t.add_row();
    std::string str = "asd";
    str += '\0';
    str += "asd";
    CHECK_THROW(t.set("col1", 0, str), invalid_value);
  } SCENARIO_END

  SCENARIO("simple join", 15) {
    db_table t1;
    t1.add_column("1col1");
    t1.add_column("1col2");
    t1.add_row();
    t1.add_row();
    t1.set("1col1", 0, "a");
    t1.set("1col2", 0, "b");
    t1.set("1col1", 1, "c");
    t1.set("1col2", 1, "d");

    db_table t2;
    t2.add_column("2col1");
    t2.add_column("2col2");
    t2.add_row();
    t2.add_row();
    t2.set("2col1", 0, "b");
    t2.set("2col2", 0, "b");
    t2.set("2col1", 1, "y");
    t2.set("2col2", 1, "z");
    db_table t3 = t1.join(t2, "1col2=2col2");
    CHECK_EQ(4, t3.column_names().size());
    CHECK_EQ(1, t3.row_count());
    CHECK_EQ("a", t3.get("1col1", 0));
    CHECK_EQ("b", t3.get("1col2", 0));
    CHECK_EQ("b", t3.get("2col1", 0));
    CHECK_EQ("b", t3.get("2col2", 0));

    db_table t4 = t1.join(t2, "1col2=2col2,1col2=2col1");
    CHECK_EQ(4, t4.column_names().size());
    CHECK_EQ(1, t4.row_count());
    CHECK_EQ("a", t4.get("1col1", 0));
    CHECK_EQ("b", t4.get("1col2", 0));
    CHECK_EQ("b", t4.get("2col1", 0));
    CHECK_EQ("b", t4.get("2col2", 0));

    db_table t5 = t1.join(t2, "1col1=2col2,1col2=2col2,1col1=2col1");
    CHECK_EQ(4, t5.column_names().size());
    CHECK_EQ(0, t5.row_count());
  } SCENARIO_END

  SCENARIO("more complex join", 20) {
    db_table a;
    db_table b;
    a.add_column("a1");
    a.add_column("a2");
    a.add_column("a3");
    b.add_column("b1");
    b.add_column("b2");
    b.add_column("b3");
    a.add_row();
    a.add_row();
    a.add_row();
    a.add_row();
    b.add_row();
    b.add_row();
    b.add_row();
    b.add_row();
    a.set("a1", 0, "pata");
    a.set("a2", 0, "kapa");
    a.set("a3", 0, "papa");
    a.set("a1", 1, "pata");
    a.set("a2", 1, "pete");
    a.set("a3", 1, "teve");
    a.set("a1", 2, "teve");
    a.set("a2", 2, "tele");
    a.set("a3", 2, "fele");
    a.set("a1", 3, "tere");
    a.set("a2", 3, "fere");
    a.set("a3", 3, "fele");
    b.set("b1", 0, "pata");
    b.set("b2", 0, "tot\xC4\x82\xC5\x82");  // "totĂł", as UTF-8 bytes
    b.set("b3", 0, "kapa");
    b.set("b1", 1, "pata");
    b.set("b2", 1, "moh\xC4\x82\xC5\x82");
    b.set("b3", 1, "kapa");
    b.set("b1", 2, "tere");
    b.set("b2", 2, "joj\xC4\x82\xC5\x82");
    b.set("b3", 2, "fere");
    b.set("b1", 3, "hoh\xC4\x82\xC5\x82");
    b.set("b2", 3, "hihi");
    b.set("b3", 3, "hehe");
    db_table c = a.join(b, "a1=b1,a2=b3");
    CHECK_EQ(6, c.column_names().size());
    CHECK_EQ(3, c.row_count());
    bool ok1 = false, ok2 = false, ok3 = false;  // NOLINT(readability-isolate-declaration)
    grader::write_own("looking for row 1... ");
    for (size_t i = 0; i < 3; ++i) {
      bool match = true;
      match = c.get("a1", i) == "pata" && match;
      match = c.get("a2", i) == "kapa" && match;
      match = c.get("a3", i) == "papa" && match;
      match = c.get("b1", i) == "pata" && match;
      match = c.get("b2", i) == "tot\xC4\x82\xC5\x82" && match;
      match = c.get("b3", i) == "kapa" && match;
      if (match) ok1 = true;
    }
    CHECK_EQ(true, ok1);
    grader::write_own("ok\n");
    grader::write_own("looking for row 2... ");
    for (size_t i = 0; i < 3; ++i) {
      bool match = true;
      match = c.get("a1", i) == "pata" && match;
      match = c.get("a2", i) == "kapa" && match;
      match = c.get("a3", i) == "papa" && match;
      match = c.get("b1", i) == "pata" && match;
      match = c.get("b2", i) == "moh\xC4\x82\xC5\x82" && match;
      match = c.get("b3", i) == "kapa" && match;
      if (match) ok2 = true;
    }
    CHECK_EQ(true, ok2);
    grader::write_own("ok\n");
    grader::write_own("looking for row 3... ");
    for (size_t i = 0; i < 3; ++i) {
      bool match = true;
      match = c.get("a1", i) == "tere" && match;
      match = c.get("a2", i) == "fere" && match;
      match = c.get("a3", i) == "fele" && match;
      match = c.get("b1", i) == "tere" && match;
      match = c.get("b2", i) == "joj\xC4\x82\xC5\x82" && match;
      match = c.get("b3", i) == "fere" && match;
      if (match) ok3 = true;
    }
    CHECK_EQ(true, ok3);
    grader::write_own("ok\n");
  } SCENARIO_END

  SCENARIO("simple yet tricky join", 10) {
    db_table t1, t2;  // NOLINT(readability-isolate-declaration)
    t1.add_column("a");
    t1.add_column("b");
    t1.add_row();
    t2.add_column("c");
    t2.add_column("d");
    t2.add_row();
    t1.set("a", 0, "q");
    t1.set("b", 0, "qq");
    t2.set("c", 0, "qq");
    t2.set("d", 0, "q");
    db_table t3 = t1.join(t2, "a=c,b=d");
    CHECK_EQ(0, t3.row_count());
  } SCENARIO_END

  SCENARIO("bad join conditions", 10) {
    db_table t1, t2, t3;  // NOLINT(readability-isolate-declaration)
    t1.add_column("a");
    t1.add_column("b");
    t2.add_column("c");
    t3.add_column("a");
    t3.add_column("d");
    // No table has a row: each rejection must come from the condition alone.
    CHECK_THROW(t1.join(t2, "a=b,"), invalid_condition);
    CHECK_THROW(t1.join(t2, "a=d"), invalid_condition);
    CHECK_THROW(t1.join(t2, "c=a"), invalid_condition);
    CHECK_THROW(t1.join(t2, "a=c,b"), invalid_condition);
    CHECK_THROW(t1.join(t2, "a=c,,b=c"), invalid_condition);
    CHECK_THROW(t1.join(t2, "a==c"), invalid_condition);
    CHECK_THROW(t1.join(t2, "a,a=c"), invalid_condition);
    CHECK_THROW(t1.join(t3, "a=d,b=a"), invalid_condition);
  } SCENARIO_END

  grader::write_own_line(">>> TOTAL POINTS: " + std::to_string(total));
  return 0;
}
// clang-format on
