// The course check: autopilot runners on every trail map at every difficulty
// and on endless runs over many seeds, summed up in a table.
#pragma once

#include <cstdint>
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

std::vector<CourseCheckRow> run_course_check(const CourseCheckOptions& options);
// The table printed by --courses, one row per run and a closing line.
std::string course_check_table(const std::vector<CourseCheckRow>& rows);

}  // namespace fernhop::race_tool
