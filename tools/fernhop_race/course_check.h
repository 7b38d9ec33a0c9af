// The course check: autopilot runners on every trail map at every difficulty
// and on endless runs over many seeds, summed up in a table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/fernhop_autopilot.h"

namespace fernhop::race_tool {

struct CourseCheckOptions {
  std::int64_t first_seed = 1;
  int endless_seeds = 10;
  double endless_distance = 40000.0;  // well past where the speed curve flattens
  std::int64_t trail_seed = 1;        // first trail seed
  int trail_seeds = 1;                // seeds per trail course (phases of flyers and lifts differ)
  bool trails = true;
  bool endless = true;
};

struct CourseCheckRow {
  std::string course;  // "trail/meadow/standard" or "endless/meadow/standard"
  std::int64_t seed = 0;
  bool passed = false;  // trail completed without a crash; endless distance reached alive
  AutopilotRaceSummary summary;
};

// Runs every course the options name; `on_row`, when given, hears of each run
// as soon as it ends (a long check shows its progress that way).
std::vector<CourseCheckRow> run_course_check(
    const CourseCheckOptions& options,
    const std::function<void(const CourseCheckRow&)>& on_row = nullptr);
// The table printed by --courses, in the pieces it is printed in as the runs
// come in: the header, one run, and the closing line.
std::string course_check_header();
std::string course_check_row(const CourseCheckRow& row);
std::string course_check_summary(const std::vector<CourseCheckRow>& rows);

}  // namespace fernhop::race_tool
