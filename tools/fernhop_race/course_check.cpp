#include "course_check.h"

#include <cstdio>

#include "sim/fernhop_course_catalog.h"

namespace fernhop::race_tool {

std::vector<CourseCheckRow> run_course_check(
    const CourseCheckOptions& options, const std::function<void(const CourseCheckRow&)>& on_row) {
  std::vector<CourseCheckRow> rows;
  if (options.trails) {
    for (const CourseMapRow& map : FernhopCourseCatalog::map_rows()) {
      for (const CourseDifficultyRow& diff : FernhopCourseCatalog::difficulty_rows()) {
        for (int i = 0; i < options.trail_seeds; ++i) {
          AutopilotRaceOptions race;
          race.seed = options.trail_seed + i;
          race.settings =
              Dict{{"course_mode", "trail"}, {"map_id", map.id}, {"difficulty_id", diff.id}};
          // The slowest trail takes about a minute; allow three.
          race.max_ticks = 60 * 180;
          CourseCheckRow row;
          row.course = FernhopCourseCatalog::course_key(race.settings);
          row.seed = race.seed;
          row.summary = run_autopilot_race(race);
          row.passed = row.summary.runners_completed == 1 && row.summary.hits == 0;
          if (on_row) on_row(row);
          rows.push_back(std::move(row));
        }
      }
    }
  }
  if (options.endless) {
    for (int i = 0; i < options.endless_seeds; ++i) {
      AutopilotRaceOptions race;
      race.seed = options.first_seed + i;
      race.stop_distance = options.endless_distance;
      race.max_ticks = 60 * 60 * 60;
      CourseCheckRow row;
      row.course = FernhopCourseCatalog::course_key(Dict{});
      row.seed = race.seed;
      row.summary = run_autopilot_race(race);
      row.passed =
          row.summary.runners_alive == 1 && row.summary.world_distance >= options.endless_distance;
      if (on_row) on_row(row);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string course_check_header() {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-26s %6s %-8s %7s %9s %7s %5s %8s %9s\n", "course", "seed",
                "result", "ticks", "distance", "speed", "hits", "carrots", "altitude");
  return buf;
}

std::string course_check_row(const CourseCheckRow& row) {
  std::string out;
  char buf[256];
  const AutopilotRaceSummary& s = row.summary;
  std::snprintf(buf, sizeof buf, "%-26s %6lld %-8s %7lld %9.0f %7.1f %5d %8lld %9.0f\n",
                row.course.c_str(), static_cast<long long>(row.seed),
                row.passed ? "cleared" : "FAILED", static_cast<long long>(s.ticks),
                s.world_distance, s.speed, s.hits, static_cast<long long>(s.carrots),
                s.max_altitude);
  out += buf;
  for (const AutopilotCrash& c : s.crashes) {
    std::snprintf(buf, sizeof buf, "    crash at tick %lld, distance %lld: %s (%s)\n",
                  static_cast<long long>(c.tick), static_cast<long long>(c.distance),
                  c.reason.c_str(), c.obstacle_id.c_str());
    out += buf;
  }
  return out;
}

std::string course_check_summary(const std::vector<CourseCheckRow>& rows) {
  int passed = 0;
  for (const CourseCheckRow& row : rows) passed += row.passed;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d of %zu runs cleared\n", passed, rows.size());
  return buf;
}

}  // namespace fernhop::race_tool
