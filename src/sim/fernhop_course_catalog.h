// The courses a race can be run on: the endless meadow with its rules, the
// three trail maps and the three trail difficulties, plus the course settings
// record that names one of them.
//
// The tables are data in fernhop_course_catalog.cpp. Dictionary accessors hand
// out fresh copies (callers may change what they get); the typed rows are for
// code inside the simulation that reads them every tick.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/value.h"

namespace fernhop {

// One map: the endless meadow or a trail map.
struct CourseMapRow {
  std::string_view id;
  std::string_view name;
  std::string_view scene;
  double length = 0.0;    // world units; 0.0 for the endless map
  int carrot_target = 0;  // trail maps only (the endless row has no such key)
  std::string_view description;
  std::span<const std::string_view> stages;    // 3 for trail maps, 4 for endless
  std::span<const std::string_view> patterns;  // trail maps only
  bool trail = false;                          // whether the row carries the trail-only keys
};

// One difficulty: a trail difficulty or the endless rules.
struct CourseDifficultyRow {
  std::string_view id;
  std::string_view name;
  std::string_view description;  // trail rows only
  int hearts = 2;
  double speed = 0.0;
  double max_speed = 0.0;
  double ramp_distance = 0.0;  // endless rules only
  double gap_scale = 1.0;
  double xp_multiplier = 1.0;
  bool trail = false;  // trail rows carry "description", the endless row "ramp_distance"
};

class FernhopCourseCatalog {
 public:
  static constexpr std::string_view MODE_ENDLESS = "endless";
  static constexpr std::string_view MODE_TRAIL = "trail";
  static constexpr std::string_view FALLBACK_MAP_ID = "meadow";
  static constexpr std::string_view FALLBACK_DIFFICULTY_ID = "standard";

  // ---- Dictionary rows (deep copies) ---------------------------------------
  static Array maps();
  static Array difficulties();
  static Dict endless_definition();
  static Dict endless_rules();
  // Exact, case-sensitive match; anything else gives the "meadow" row.
  static Dict map_definition(std::string_view id);
  // Exact, case-sensitive match; anything else gives the "standard" row.
  static Dict difficulty_definition(std::string_view id);

  // Cleans a course settings record: "course_mode", "map_id" and
  // "difficulty_id" are made valid, every other key passes through. A value
  // that is not a dictionary counts as an empty one.
  static Dict normalize_settings(const Dict& value);
  static Dict normalize_settings(const Value& value);

  // The per-course record key: mode, map id and difficulty id of the
  // normalised settings joined with "/" (for example "trail/meadow/standard").
  static std::string course_key(const Dict& settings);
  static std::string course_key(const Value& settings);

  // ---- Typed rows (references into the static tables) ---------------------
  static std::span<const CourseMapRow> map_rows();
  static std::span<const CourseDifficultyRow> difficulty_rows();
  static const CourseMapRow& endless_map_row();
  static const CourseDifficultyRow& endless_rules_row();
  static const CourseMapRow& map_row(std::string_view id);
  static const CourseDifficultyRow& difficulty_row(std::string_view id);

  // Dictionary form of a typed row, keys in table order.
  static Dict to_dict(const CourseMapRow& row);
  static Dict to_dict(const CourseDifficultyRow& row);
};

}  // namespace fernhop
