// Trail courses: authored sections laid 1200 units apart from the map's
// pattern list, kept clear of the checkpoints and the finish.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "sim/fernhop_world.h"
#include "sim/fernhop_world_text.h"

namespace fernhop {

namespace {

using sim_text::whole;

constexpr double TRAIL_BUILD_AHEAD = 4000.0;
// Patterns must fit inside this. The farthest carrot in the table lies at 966 (a line from 710
// plus 4 steps of 64), short of the next section's start.
constexpr double SECTION_SPACING = 1200.0;
// No section starts this close to the finish.
constexpr double FINISH_SECTION_MARGIN = 600.0;
// Obstacles keep this far from a marker, and must end this far before the finish.
constexpr double MARKER_CLEARANCE = 240.0;
constexpr double FINISH_CLEARANCE = 350.0;
// No carrot is laid this close to the finish.
constexpr double FINISH_CARROT_MARGIN = 100.0;
constexpr double GAP_HEIGHT = 110.0;

// The first two lay obstacles, a gap being an obstacle of type "gap"; the last two lay carrots.
enum class Op { obstacle, gap, line, arc };

// One step of a section pattern. Offsets are from the section start; y, w and
// h below zero mean "not given". The type "@ground" stands for the map's own
// ground obstacle in "high_low".
struct SectionStep {
  // The helpers below fill these members by position, so a new member or a changed order must be
  // carried through all four of them.
  Op op;
  const char* type = "";
  double offset = 0.0;
  double y = -1.0;
  double w = -1.0;
  double h = -1.0;
  int count = 0;
  double height = 0.0;
  bool golden = false;
};

constexpr SectionStep obstacle(const char* type, double offset, double y = -1.0, double w = -1.0,
                               double h = -1.0) {
  return {Op::obstacle, type, offset, y, w, h, 0, 0.0, false};
}
// Height and y stay "not given" here, because _course_gap supplies the ground level and the fixed
// gap height.
constexpr SectionStep gap(double offset, double width) {
  return {Op::gap, "gap", offset, -1.0, width, -1.0, 0, 0.0, false};
}
constexpr SectionStep line(double offset, int count, double height, bool golden = false) {
  return {Op::line, "", offset, -1.0, -1.0, -1.0, count, height, golden};
}
// No count is given: _course_arc lays five carrots around the offset, which is the middle of the
// arc and not its start.
constexpr SectionStep arc(double offset, double height) {
  return {Op::arc, "", offset, -1.0, -1.0, -1.0, 0, height, false};
}

struct SectionPattern {
  const char* id;
  SectionStep steps[4];
  // Must match the steps written in the table. Unused steps are default ones whose op is
  // Op::obstacle with an empty type, so too high a count would lay a nameless obstacle.
  int count;
};

// Platform tops: 520, 535, 492, 522, 500 and 498 stand 90, 75, 118, 88, 110
// and 112 units above the ground; the "high_low" owl flies at 465.
constexpr SectionPattern SECTIONS[] = {
    {"learn_log", {obstacle("log", 190), arc(205, 135), line(650, 5, 45)}, 3},
    {"rolling_bank",
     {obstacle("hill-gradient", 60, -1, 290, 55), line(90, 4, 110), obstacle("log", 630),
      arc(650, 140)},
     4},
    {"snowbank",
     {obstacle("hill-gradient", 60, -1, 290, 55), line(90, 4, 110), obstacle("ice-spike", 630),
      arc(650, 140)},
     4},
    {"timber_rhythm",
     {obstacle("log", 80), arc(100, 128), obstacle("hay-bale", 570), arc(590, 148)},
     4},
    {"orchard_perch",
     {obstacle("jump-platform", 80, 520, 170), line(75, 3, 154, true), obstacle("hedge", 625),
      arc(645, 150)},
     4},
    {"high_low",
     {obstacle("owl", 100, 465), line(70, 4, 45), obstacle("@ground", 650), arc(670, 155)},
     4},
    {"rest", {line(150, 8, 45), line(800, 3, 110, true)}, 2},
    {"learn_cactus", {obstacle("cactus", 230), arc(250, 165), line(710, 5, 45)}, 3},
    {"small_crossing", {gap(180, 130), arc(230, 152), obstacle("scorpion", 730), arc(750, 115)}, 4},
    {"canyon_steps",
     {obstacle("jump-platform", 100, 535, 165), line(110, 3, 140, true), gap(680, 150),
      arc(740, 158)},
     4},
    {"double_cactus",
     {obstacle("cactus", 100), arc(115, 165), obstacle("cactus", 660), arc(675, 165)},
     4},
    {"learn_snow", {obstacle("snowman", 210), arc(225, 155), line(700, 5, 45)}, 3},
    {"ridge_steps",
     {obstacle("jump-platform", 90, 535, 175), line(100, 3, 140, true),
      obstacle("jump-platform", 615, 492, 185), line(640, 3, 184, true)},
     4},
    {"summit_lift",
     {obstacle("moving-platform", 80, 522, 215), line(100, 4, 168, true), gap(695, 142),
      arc(750, 155)},
     4},
    {"meadow_finale",
     {obstacle("hedge", 60), arc(80, 150), obstacle("jump-platform", 600, 500, 190),
      line(610, 4, 177, true)},
     4},
    {"canyon_finale", {gap(120, 165), arc(180, 168), obstacle("cactus", 760), arc(780, 165)}, 4},
    {"summit_finale",
     {obstacle("ice-spike", 100), arc(120, 156), obstacle("moving-platform", 665, 498, 210),
      line(675, 4, 190, true)},
     4},
};

}  // namespace

// Can be called again as the world advances: course_cursor and section_index keep the place, and a
// call lays only what has come within reach.
void FernhopWorld::_queue_trail_sections() {
  // A map row without patterns still gets a course: the first lesson, repeated.
  static const std::vector<std::string> FALLBACK = {"learn_log"};
  const std::vector<std::string>& patterns = _patterns.empty() ? FALLBACK : _patterns;
  // With the cursor and world_distance at 0 on a long course, sections start at 0, 1200, 2400 and
  // 3600, and the cursor rests at 4800 until the distance passes 800.
  while (course_cursor < world_distance + TRAIL_BUILD_AHEAD &&
         course_cursor < course_length - FINISH_SECTION_MARGIN) {
    // The list repeats when it runs out: section 7 of a five-pattern map uses pattern 2. The
    // fallback above keeps the divisor from being zero.
    const auto index = static_cast<std::size_t>(section_index) % patterns.size();
    _build_course_section(patterns[index], course_cursor);
    course_cursor += SECTION_SPACING;
    // Raised only after the section is built, since the carrot ids made during the build contain
    // this number.
    section_index += 1;
  }
}

void FernhopWorld::_build_course_section(std::string_view pattern, double start) {
  const SectionPattern* found = nullptr;
  for (const SectionPattern& p : SECTIONS) {
    if (pattern == p.id) {
      found = &p;
      break;
    }
  }
  // An unknown pattern name lays nothing, yet the caller still moves the cursor on, leaving an
  // empty stretch of 1200 units.
  if (found == nullptr) return;
  for (int i = 0; i < found->count; ++i) {
    const SectionStep& s = found->steps[i];
    const double x = start + s.offset;
    switch (s.op) {
      case Op::obstacle: {
        std::string_view type = s.type;
        // Only "meadow" and "desert" have their own choice; any other map id gets the snowman.
        if (type == "@ground")
          type = map_id == "meadow" ? "log" : (map_id == "desert" ? "cactus" : "snowman");
        _course_obstacle(type, x, s.y, s.w, s.h);
        break;
      }
      case Op::gap: _course_gap(x, s.w); break;
      case Op::line: _course_line(x, s.count, s.height, s.golden); break;
      case Op::arc: _course_arc(x, s.height); break;
    }
  }
}

void FernhopWorld::_course_gap(double x, double width) {
  // Only the width is scaled, and x stays put. At a scale of 1.2 a gap of 130 becomes 156 wide,
  // while the arc laid with it keeps its own offset.
  _course_obstacle("gap", x, GROUND_Y, width * _rules.gap_scale, GAP_HEIGHT);
}

// True means the span from x to x + width reaches into a stretch that must stay empty. Outside
// trail courses the answer is false.
bool FernhopWorld::_checkpoint_clear_zone(double x, double width) const {
  if (!_trail) return false;
  if (x + width >= course_length - FINISH_CLEARANCE) return true;
  for (const WorldMarker& marker : markers) {
    // Touching the edge is allowed. With a marker at 6000, an obstacle 100 wide fits at 5660,
    // ending exactly at 5760, but not at 5661.
    if (x + width > marker.world_x - MARKER_CLEARANCE && x < marker.world_x + MARKER_CLEARANCE)
      return true;
  }
  return false;
}

void FernhopWorld::_course_line(double x, int count, double height, bool golden) {
  // Section number and start position keep the ids of different lines apart, and the loop index
  // does so within one line.
  const std::string prefix = "line_" + std::to_string(section_index) + "_" + whole(x) + "_";
  for (int i = 0; i < count; ++i) {
    const double cx = x + 64.0 * i;
    if (_trail && cx >= course_length - FINISH_CARROT_MARGIN) continue;
    // A golden line has one carrot worth 3, at index count / 2: the second of three, or the third
    // of four.
    const int value = golden && i == count / 2 ? 3 : 1;
    _add_carrot(prefix + std::to_string(i), cx, GROUND_Y - height, value);
  }
}

void FernhopWorld::_course_arc(double center_x, double height) {
  const std::string prefix = "arc_" + std::to_string(section_index) + "_" + whole(center_x) + "_";
  for (int i = 0; i < 5; ++i) {
    const int from_middle = std::abs(i - 2);
    // Spaced 46 apart and dropping 31 per step from the middle. An arc at 205 with height 135 lies
    // at 113, 159, 205, 251 and 297, with heights 73, 104, 135, 104 and 73.
    const double cx = center_x + 46.0 * (i - 2);
    // Tested per carrot, so an arc near the finish can lose its right side and keep the rest.
    if (_trail && cx >= course_length - FINISH_CARROT_MARGIN) continue;
    _add_carrot(prefix + std::to_string(i), cx, GROUND_Y - (height - 31.0 * from_middle),
                i == 2 ? 3 : 1);
  }
}

}  // namespace fernhop
