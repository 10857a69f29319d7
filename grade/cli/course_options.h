// A course file (course/course.h) applied to a grading: its limits and the
// check's budget where the command line set none, its points on the
// scenarios, and the record of the settings in force for the outputs.
#ifndef DBTABLE_GRADE_COURSE_OPTIONS_H_
#define DBTABLE_GRADE_COURSE_OPTIONS_H_

#include <vector>

#include "cli/options.h"
#include "course/course.h"
#include "model/results.h"

namespace dbgrade {

// `options` with each of the course's settings that the command line did
// not give (Options::given).
Options with_course(Options options, const Course& course);

// The scenarios with the points the course gives them.
std::vector<Scenario> with_points(std::vector<Scenario> scenarios, const Course& course);

// The settings in force, for scores.json, the pages and Gradescope.
CoursePolicy course_policy(const Course& course, const std::vector<Scenario>& scenarios);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_COURSE_OPTIONS_H_
