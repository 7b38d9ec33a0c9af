/*
 * Keeps the course data in constant tables and serves it either as typed rows or as newly built
 * dictionaries. Lookups by id scan a table and fall back to a fixed row, so they return a usable
 * row for any text. The settings functions rest on those lookups: a record is first made valid,
 * and the course key is then joined from the valid record. The endless course sits outside the
 * searchable tables and is reached through its own accessors. Nothing here changes at run time, so
 * calls may come in any order.
 */
#include "sim/fernhop_course_catalog.h"

#include <array>

namespace fernhop {
namespace {

// ---- Tables ------------------------------------------------------------------

constexpr std::array<std::string_view, 4> ENDLESS_STAGES = {"First Hops", "Finding a Rhythm",
                                                            "Meadow Rush", "Full Stride"};

// Shares the id "meadow" with the first trail map, so an id alone does not tell the two apart; the
// course mode does. It stays out of MAPS, which means map_row("meadow") gives the trail map and
// never this row. The closing false makes to_dict leave out "carrot_target" and "patterns".
constexpr CourseMapRow ENDLESS_MEADOW = {
    "meadow",
    "Clover Meadow",
    "meadow",
    0.0,
    0,
    "Follow the carrots through the meadow, hop onto higher paths and catch a winged carrot to "
    "soar. How far — and how high — can you go?",
    ENDLESS_STAGES,
    {},
    false,
};

// Values are matched to fields by position: 1 heart, speed 300, top speed 470, ramp distance 9000,
// then gap scale and XP multiplier at 1. Swapping two neighbouring doubles still compiles, so
// check the order in CourseDifficultyRow when editing.
constexpr CourseDifficultyRow ENDLESS_RULES = {
    "standard", "Endless", "", 1, 300.0, 470.0, 9000.0, 1.0, 1.0, false,
};

// The stage and pattern lists are named arrays because the rows hold only spans over them; the
// storage has to outlive each row that points at it.
constexpr std::array<std::string_view, 3> MEADOW_STAGES = {"Cloverbank Warm-up",
                                                           "Orchard Crossings", "The Home Stretch"};
constexpr std::array<std::string_view, 3> DESERT_STAGES = {"Sunstone Approach",
                                                           "The Broken Crossing", "Canyon Sprint"};
constexpr std::array<std::string_view, 3> MOUNTAIN_STAGES = {
    "Pinewood Foothills", "The Lift Crossing", "Summit Approach"};

// The stated size must match the list. Too many names fail to compile, but too few leave empty
// names at the end without an error.
constexpr std::array<std::string_view, 12> MEADOW_PATTERNS = {
    "learn_log", "rolling_bank",  "timber_rhythm", "orchard_perch",
    "rest",      "high_low",      "rolling_bank",  "timber_rhythm",
    "rest",      "orchard_perch", "meadow_finale", "timber_rhythm"};
constexpr std::array<std::string_view, 13> DESERT_PATTERNS = {
    "learn_cactus",  "small_crossing", "canyon_steps",  "high_low", "rest",
    "double_cactus", "small_crossing", "canyon_steps",  "rest",     "high_low",
    "double_cactus", "canyon_finale",  "small_crossing"};
constexpr std::array<std::string_view, 14> MOUNTAIN_PATTERNS = {
    "learn_snow",  "snowbank", "ridge_steps",   "high_low",   "rest",
    "summit_lift", "snowbank", "ridge_steps",   "rest",       "high_low",
    "summit_lift", "snowbank", "summit_finale", "ridge_steps"};

// Order is the course-selection order; the first row is the fallback.
constexpr std::array<CourseMapRow, 3> MAPS = {{
    {"meadow", "Cloverbrook Trail", "meadow", 14400.0, 45,
     "Rolling banks, timber hops and orchard platforms. Follow the carrot arcs or take a safer "
     "low route.",
     MEADOW_STAGES, MEADOW_PATTERNS, true},
    {"desert", "Sunstone Canyon", "desert", 15600.0, 50,
     "Read the canyon edges, hop cactus rows and stay low under circling owls. Golden carrots "
     "reward confident jumps.",
     DESERT_STAGES, DESERT_PATTERNS, true},
    {"mountains", "Frostpeak Pass", "mountains", 16800.0, 55,
     "Climb icy ledges, ride a gentle lift and time your landing between snowbanks. Upper paths "
     "hold the best rewards.",
     MOUNTAIN_STAGES, MOUNTAIN_PATTERNS, true},
}};

// Order is the course-selection order; the second row is the fallback.
constexpr std::array<CourseDifficultyRow, 3> DIFFICULTIES = {{
    {"relaxed", "Relaxed",
     "Three hearts, gentler pace and narrower gaps. Checkpoints restore one heart.", 3, 255.0,
     285.0, 0.0, 0.78, 0.8, true},
    {"standard", "Standard",
     "Two hearts, full course patterns and a steady build in pace. Checkpoints restore one heart.",
     2, 305.0, 340.0, 0.0, 1.0, 1.0, true},
    {"expert", "Expert",
     "One heart, faster approaches and wider canyon crossings. Clean timing earns more XP.", 1,
     355.0, 395.0, 0.0, 1.1, 1.3, true},
}};
// Index of "standard" in DIFFICULTIES. Reordering that table means changing this too, so that it
// still agrees with FALLBACK_DIFFICULTY_ID.
constexpr std::size_t FALLBACK_DIFFICULTY = 1;

Array text_array(std::span<const std::string_view> items) {
  Array out;
  out.reserve(items.size());
  for (std::string_view s : items) out.emplace_back(s);
  return out;
}

}  // namespace

// ---- Typed rows ------------------------------------------------------------------

std::span<const CourseMapRow> FernhopCourseCatalog::map_rows() { return MAPS; }
std::span<const CourseDifficultyRow> FernhopCourseCatalog::difficulty_rows() {
  return DIFFICULTIES;
}
const CourseMapRow& FernhopCourseCatalog::endless_map_row() { return ENDLESS_MEADOW; }
const CourseDifficultyRow& FernhopCourseCatalog::endless_rules_row() { return ENDLESS_RULES; }

// The first row doubles as the result for unknown or empty ids, so its id has to stay equal to
// FALLBACK_MAP_ID. The reference points into a static table and stays valid for the whole run.
const CourseMapRow& FernhopCourseCatalog::map_row(std::string_view id) {
  for (const CourseMapRow& row : MAPS)
    if (row.id == id) return row;
  return MAPS[0];
}

const CourseDifficultyRow& FernhopCourseCatalog::difficulty_row(std::string_view id) {
  for (const CourseDifficultyRow& row : DIFFICULTIES)
    if (row.id == id) return row;
  return DIFFICULTIES[FALLBACK_DIFFICULTY];
}

// The trail flag, not the field values, decides which keys exist: a trail map gets all eight, the
// endless map six. Readers of an endless row must therefore expect "carrot_target" and "patterns"
// to be absent rather than zero or empty.
Dict FernhopCourseCatalog::to_dict(const CourseMapRow& row) {
  Dict d;
  d.reserve(8);
  d.set("id", row.id);
  d.set("name", row.name);
  d.set("scene", row.scene);
  d.set("length", row.length);
  if (row.trail) d.set("carrot_target", row.carrot_target);
  d.set("description", row.description);
  d.set("stages", text_array(row.stages));
  if (row.trail) d.set("patterns", text_array(row.patterns));
  return d;
}

// Either kind of row ends up with eight keys, since "description" and "ramp_distance" exclude each
// other; the reserve of nine is an upper bound.
Dict FernhopCourseCatalog::to_dict(const CourseDifficultyRow& row) {
  Dict d;
  d.reserve(9);
  d.set("id", row.id);
  d.set("name", row.name);
  if (row.trail) d.set("description", row.description);
  d.set("hearts", row.hearts);
  d.set("speed", row.speed);
  d.set("max_speed", row.max_speed);
  if (!row.trail) d.set("ramp_distance", row.ramp_distance);
  d.set("gap_scale", row.gap_scale);
  d.set("xp_multiplier", row.xp_multiplier);
  return d;
}

// ---- Dictionary rows --------------------------------------------------------------

Array FernhopCourseCatalog::maps() {
  Array out;
  out.reserve(MAPS.size());
  for (const CourseMapRow& row : MAPS) out.emplace_back(to_dict(row));
  return out;
}

Array FernhopCourseCatalog::difficulties() {
  Array out;
  out.reserve(DIFFICULTIES.size());
  for (const CourseDifficultyRow& row : DIFFICULTIES) out.emplace_back(to_dict(row));
  return out;
}

Dict FernhopCourseCatalog::endless_definition() { return to_dict(ENDLESS_MEADOW); }
Dict FernhopCourseCatalog::endless_rules() { return to_dict(ENDLESS_RULES); }
// Searches trail maps only, so the endless map has to be fetched with endless_definition().
Dict FernhopCourseCatalog::map_definition(std::string_view id) { return to_dict(map_row(id)); }
Dict FernhopCourseCatalog::difficulty_definition(std::string_view id) {
  return to_dict(difficulty_row(id));
}

// ---- Settings -----------------------------------------------------------------------

Dict FernhopCourseCatalog::normalize_settings(const Dict& value) {
  // Starting from a full copy is what lets unrelated keys pass through; only the three course keys
  // are overwritten below.
  Dict out = value;
  const Value* mode = value.find("course_mode");
  // Trail mode needs an exact text match. A missing key, a value of another type or any other text
  // selects the endless course.
  const bool trail = mode && mode->is_string() && mode->string_ref() == MODE_TRAIL;
  if (trail) {
    // A map or difficulty id that is not text cannot name a row: it falls back.
    out.set("course_mode", MODE_TRAIL);
    // Stores the id of the row that was found, not the caller's text, so an unknown "forest" is
    // saved as "meadow".
    out.set("map_id", map_row(value.get_string("map_id", FALLBACK_MAP_ID)).id);
    out.set("difficulty_id",
            difficulty_row(value.get_string("difficulty_id", FALLBACK_DIFFICULTY_ID)).id);
  } else {
    // Map and difficulty are reset even when they hold valid trail ids: endless with "desert" and
    // "expert" becomes "meadow" and "standard". All endless runs thus share one course key.
    out.set("course_mode", MODE_ENDLESS);
    out.set("map_id", FALLBACK_MAP_ID);
    out.set("difficulty_id", FALLBACK_DIFFICULTY_ID);
  }
  return out;
}

Dict FernhopCourseCatalog::normalize_settings(const Value& value) {
  return normalize_settings(value.as_dict());
}

std::string FernhopCourseCatalog::course_key(const Dict& settings) {
  // Normalising first gives equivalent settings the same key. Trail mode with "desert" and an
  // unknown "hard" yields "trail/desert/standard"; an empty record yields
  // "endless/meadow/standard".
  const Dict clean = normalize_settings(settings);
  return clean.get_string("course_mode") + "/" + clean.get_string("map_id") + "/" +
         clean.get_string("difficulty_id");
}

std::string FernhopCourseCatalog::course_key(const Value& settings) {
  return course_key(settings.as_dict());
}

}  // namespace fernhop
