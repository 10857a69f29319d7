// What Gradescope's autograder results format asks of a results.json, as
// dbtable-grade writes it: the fields and their types, a status of
// "passed" or "failed" per test, every visibility the one asked for (the
// differential check's may be one of its own), and a score that is the sum
// of the tests' scores.
#ifndef DBTABLE_TESTS_GRADE_GRADESCOPE_FORMAT_H_
#define DBTABLE_TESTS_GRADE_GRADESCOPE_FORMAT_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace grade_test {

// The differential check's test has `check_visibility` ("": `visibility`).
inline void expect_gradescope_format(const nlohmann::json& doc, const std::string& visibility,
                                     const std::string& check_visibility = "") {
  ASSERT_TRUE(doc.is_object());
  ASSERT_TRUE(doc.at("score").is_number());
  EXPECT_TRUE(doc.at("execution_time").is_number_integer());
  EXPECT_GE(doc.at("execution_time").get<double>(), 0);
  EXPECT_TRUE(doc.at("output").is_string());
  EXPECT_EQ(doc.at("visibility"), visibility);
  EXPECT_TRUE(doc.at("stdout_visibility").is_string());
  ASSERT_TRUE(doc.at("tests").is_array());
  double sum = 0;
  for (const nlohmann::json& t : doc.at("tests")) {
    EXPECT_TRUE(t.at("name").is_string()) << t;
    EXPECT_TRUE(t.at("number").is_string()) << t;
    EXPECT_TRUE(t.at("score").is_number()) << t;
    EXPECT_TRUE(t.at("max_score").is_number()) << t;
    EXPECT_TRUE(t.at("status") == "passed" || t.at("status") == "failed") << t;
    EXPECT_TRUE(t.at("output").is_string()) << t;
    const bool check = t.at("name") == "differential check";
    EXPECT_EQ(t.at("visibility"),
              check && !check_visibility.empty() ? check_visibility : visibility)
        << t;
    EXPECT_LE(t.at("score").get<double>(), t.at("max_score").get<double>()) << t;
    sum += t.at("score").get<double>();
  }
  EXPECT_EQ(doc.at("score").get<double>(), sum);
}

}  // namespace grade_test

#endif  // DBTABLE_TESTS_GRADE_GRADESCOPE_FORMAT_H_
