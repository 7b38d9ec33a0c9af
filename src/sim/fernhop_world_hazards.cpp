// Hazards, pickups and crashes: obstacle sizes, the forgiving hazard test with
// its three-tick confirmation, the swept pickup body, carrot scoring, co-op
// team lives and life items, and what a crash does.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "sim/fernhop_world.h"
#include "sim/fernhop_world_text.h"

namespace fernhop {

namespace {

// Turns obstacle type names into sizes and behaviour flags, then tests the runner's body against
// obstacles, carrots and life items placed by the current scroll. Hazard contacts are counted on
// the runner from call to call, and a confirmed one goes to the crash code, which either
// relaunches the runner or ends the run. Pickups pass a cheap distance filter before the exact
// test, and the carrot indices it finds can be kept for a step, so carrots may be appended in
// between but not removed or reordered. Sizes and life items draw from the world's one random
// generator, so adding, dropping or swapping a draw changes what is generated later.
struct SpecRow {
  std::string_view type;
  double w;
  double h;
  double render_w;  // 0 when the row has no drawing size
  double render_h;
  bool fly;
  bool spin;
  bool bounce;
  bool wave;
};

// Obstacle types of the trail courses (and the fallback for any course).
constexpr std::array<SpecRow, 39> OBSTACLE_SPECS = {{
    {"rock", 50, 38, 0, 0, false, false, false, false},
    {"log", 74, 34, 0, 0, false, false, false, false},
    {"puddle", 88, 18, 0, 0, false, false, false, false},
    {"mushroom", 44, 54, 0, 0, false, false, false, false},
    {"hay-bale", 58, 58, 0, 0, false, false, false, false},
    {"hedge", 80, 52, 0, 0, false, false, false, false},
    {"crate", 54, 54, 0, 0, false, false, false, false},
    {"tumbleweed", 50, 50, 0, 0, false, true, false, false},
    {"cactus", 48, 82, 0, 0, false, false, false, false},
    {"barrel", 52, 64, 0, 0, false, false, false, false},
    {"scorpion", 62, 32, 0, 0, false, false, false, false},
    {"traffic-cone", 38, 54, 0, 0, false, false, false, false},
    {"hydrant", 38, 50, 0, 0, false, false, false, false},
    {"mailbox", 58, 52, 0, 0, false, false, false, false},
    {"sign", 46, 76, 0, 0, false, false, false, false},
    {"traffic-light", 42, 88, 0, 0, false, false, false, false},
    {"pine-tree", 56, 88, 0, 0, false, false, false, false},
    {"snowman", 50, 66, 0, 0, false, false, false, false},
    {"ice-spike", 44, 70, 0, 0, false, false, false, false},
    {"drone", 58, 30, 0, 0, true, false, false, false},
    {"balloon", 42, 68, 0, 0, true, false, false, false},
    {"moon-rock", 54, 40, 0, 0, false, false, false, false},
    {"satellite", 62, 34, 0, 0, true, false, false, false},
    {"rover", 70, 38, 0, 0, false, false, false, false},
    {"asteroid", 48, 42, 0, 0, true, true, false, false},
    {"owl", 58, 38, 0, 0, true, false, false, true},
    {"bat", 54, 28, 0, 0, true, false, false, true},
    {"snake", 66, 24, 0, 0, false, false, false, false},
    {"turtle", 58, 28, 0, 0, false, false, false, false},
    {"beach-ball", 38, 38, 0, 0, false, true, true, false},
    {"bouncing-slime", 42, 34, 0, 0, false, false, true, false},
    {"jellyfish", 44, 62, 0, 0, true, false, false, true},
    {"cloud-puff", 64, 38, 0, 0, true, false, false, true},
    {"winged-heart", 48, 36, 0, 0, true, false, false, true},
    {"flame", 42, 58, 0, 0, false, false, true, false},
    {"imp", 52, 50, 0, 0, false, false, false, false},
    {"falling-rock", 46, 46, 0, 0, true, true, false, false},
    {"harp", 42, 64, 0, 0, false, false, false, false},
    {"angel-ring", 58, 28, 0, 0, true, false, false, true},
}};

// Endless obstacle types: larger art than their collision size.
constexpr std::array<SpecRow, 14> ENDLESS_SPECS = {{
    {"log", 88, 40, 116, 57, false, false, false, false},
    {"rock", 66, 43, 89, 59, false, false, false, false},
    {"hay-bale", 72, 52, 93, 65, false, false, false, false},
    {"hedge", 88, 49, 116, 66, false, false, false, false},
    {"frog", 70, 40, 100, 64, false, false, false, false},
    {"turtle", 78, 39, 112, 59, false, false, false, false},
    {"snail", 69, 46, 99, 65, false, false, false, false},
    {"mushroom", 67, 50, 95, 69, false, false, false, false},
    {"pinecone", 53, 45, 78, 63, false, false, false, false},
    {"acorn", 53, 40, 72, 57, false, true, false, false},
    {"boulder", 57, 51, 73, 68, false, true, false, false},
    {"berry", 54, 38, 73, 57, false, false, true, false},
    {"puff", 64, 37, 94, 55, false, false, true, false},
    {"owl", 72, 43, 0, 0, true, false, false, true},
}};

// Leaves kind and moving at ObstacleSpec's own defaults; a caller that needs another kind sets it
// afterwards, as the puddle branch does.
ObstacleSpec spec_from_row(const SpecRow& row) {
  ObstacleSpec shape;
  shape.w = row.w;
  shape.h = row.h;
  // The width alone decides whether there is a drawing size, so a row must give both numbers or
  // neither.
  shape.has_render_size = row.render_w > 0.0;
  shape.render_w = row.render_w;
  shape.render_h = row.render_h;
  shape.fly = row.fly;
  shape.spin = row.spin;
  shape.bounce = row.bounce;
  shape.wave = row.wave;
  return shape;
}

// Returns a pointer into the constant table, or null when no row has that name.
template <std::size_t N>
const SpecRow* find_row(const std::array<SpecRow, N>& rows, std::string_view type) {
  for (const SpecRow& row : rows)
    if (row.type == type) return &row;
  return nullptr;
}

// These types get a wider side inset in hazard_collision_rect, and the check comes before the one
// for flying obstacles.
bool thin_art(std::string_view type) {
  return type == "cactus" || type == "pine-tree" || type == "traffic-light" || type == "sign";
}

}  // namespace

// The lookup order matters: endless table, terrain types with random sizes, then the trail table.
// Only the terrain branches draw random numbers, so a table type leaves the generator untouched.
ObstacleSpec FernhopWorld::_obstacle_spec(std::string_view type) {
  // A type in both tables takes its endless size outside the trail: "rock" is 66 by 43 there and
  // 50 by 38 on a trail.
  if (!_trail) {
    if (const SpecRow* row = find_row(ENDLESS_SPECS, type)) return spec_from_row(*row);
  }
  ObstacleSpec shape;
  if (type == "gap") {
    // Difficulty adds at most 80, reached near 2.67. At difficulty 1 with a draw of 0.5 the width
    // is 96 + 30 + 14 = 140.
    shape.w = 96.0 + std::min(80.0, 30.0 * difficulty) + 28.0 * rng.randf();
    shape.h = 86.0;
    shape.kind = ItemKind::gap;
    return shape;
  }
  if (type == "jump-platform") {
    shape.w = 116.0 + 34.0 * rng.randf();
    shape.h = 18.0;
    shape.kind = ItemKind::platform;
    return shape;
  }
  if (type == "moving-platform") {
    shape.w = 104.0 + 32.0 * rng.randf();
    shape.h = 18.0;
    shape.kind = ItemKind::platform;
    shape.moving = true;
    shape.wave = true;
    return shape;
  }
  if (type == "hill-gradient") {
    shape.w = 132.0 + 54.0 * rng.randf();
    // The second draw of this branch, after the width; swapping the two would change both sizes
    // for the same seed. At difficulty 2 with a draw of 0.5 the height is 36 + 26 + 9 = 71.
    shape.h = 36.0 + std::min(42.0, 13.0 * difficulty) + 18.0 * rng.randf();
    shape.kind = ItemKind::hill;
    return shape;
  }
  if (type == "puddle") {
    // The result is dereferenced without a null check, so the "puddle" row has to stay in the
    // table. Marking it scenery takes it out of the hazard test.
    shape = spec_from_row(*find_row(OBSTACLE_SPECS, "puddle"));
    shape.kind = ItemKind::scenery;
    return shape;
  }
  const SpecRow* row = find_row(OBSTACLE_SPECS, type);
  // An unknown type becomes the first row, the rock, so moving another row to the front changes
  // the fallback.
  return spec_from_row(row != nullptr ? *row : OBSTACLE_SPECS[0]);
}

// Shrinks the obstacle's box so that grazing its edge does not count. A 50 by 38 rock loses 7 on
// each side, 4.56 on top and 2.28 below, leaving 36 by 31.16. Scenery gives an empty rectangle.
WorldRect FernhopWorld::hazard_collision_rect(const WorldObstacle& obstacle,
                                              double scroll_distance) {
  if (obstacle.kind == ItemKind::scenery) return {};
  const double x = terrain_screen_x(obstacle, scroll_distance);
  const double y = obstacle.y;
  const double w = std::max(0.0, obstacle.w);
  const double h = std::max(0.0, obstacle.h);
  double side = std::max(5.0, 0.14 * w);
  double top = std::max(3.0, 0.12 * h);
  double bottom = std::max(2.0, 0.06 * h);
  if (thin_art(obstacle.type)) {
    // Only the sides change for thin art: a cactus 48 wide loses 9.6 on each side instead of 6.72.
    side = std::max(7.0, 0.2 * w);
  } else if (obstacle.fly) {
    side = std::max(6.0, 0.18 * w);
    top = std::max(5.0, 0.18 * h);
    bottom = std::max(4.0, 0.14 * h);
  }
  // The fixed minimum insets can exceed a tiny box: a width of 8 less two sides of 5 would be -2,
  // so it is held at zero.
  return {x + side, y + top, std::max(0.0, w - 2.0 * side), std::max(0.0, h - top - bottom)};
}

// Each call counts as one tick of contact, so calling it twice in a tick for the same runner would
// confirm a crash too early.
void FernhopWorld::_check_hazards(FernhopRunner& runner) {
  // Clearing here stops contacts gathered earlier from counting once protection ends. The runner
  // can be hit again on invulnerable_until_tick itself.
  if (!runner.alive || tick < runner.invulnerable_until_tick) {
    runner.hazard_contacts.clear();
    return;
  }
  const double bx = RABBIT_X + RABBIT_HITBOX_OFFSET_X;
  const double by = runner.y + RABBIT_HITBOX_OFFSET_Y;
  const double bx2 = bx + RABBIT_HITBOX_WIDTH;
  const double by2 = by + RABBIT_HITBOX_HEIGHT;
  std::vector<HazardContact> counted;
  for (const WorldObstacle& o : obstacles) {
    if (o.kind == ItemKind::gap || o.kind == ItemKind::hill || o.kind == ItemKind::scenery ||
        o.kind == ItemKind::platform)
      continue;
    // Cheap reject before the inset rectangle: the window is 155..340.
    const double sx = terrain_screen_x(o, world_distance);
    if (sx > HAZARD_WINDOW_RIGHT + 1.0 || sx + o.w < HAZARD_WINDOW_LEFT - 1.0) continue;
    const WorldRect rect = hazard_collision_rect(o, world_distance);
    if (rect.empty()) continue;
    if (rect.x > HAZARD_WINDOW_RIGHT || rect.x + rect.w < HAZARD_WINDOW_LEFT) continue;
    // The overlap is the nearer right edge less the farther left edge: spans 100..130 and 120..150
    // give 10. It is negative when they are apart.
    const double overlap_w = std::min(bx2, rect.x + rect.w) - std::max(bx, rect.x);
    const double overlap_h = std::min(by2, rect.y + rect.h) - std::max(by, rect.y);
    if (overlap_w < HAZARD_MIN_OVERLAP_X || overlap_h < HAZARD_MIN_OVERLAP_Y) continue;

    std::string key;
    if (!o.id.empty()) {
      key = o.id;
    } else {
      // An obstacle without an id needs a key that stays the same from tick to tick, so it is
      // built from type and position: a rock at 1234.9 becomes "rock_1234".
      key = (o.type.empty() ? std::string("hazard") : o.type) + "_" +
            std::to_string(static_cast<std::int64_t>(std::trunc(o.world_x)));
    }
    int previous = 0;
    for (const HazardContact& c : runner.hazard_contacts)
      if (c.key == key) previous = c.ticks;
    const int count = previous + 1;
    // With three ticks to confirm, the counts run 1, 2, then a crash on the third. Returning here
    // drops the contacts gathered in this call and skips the remaining obstacles.
    if (count >= HAZARD_CONFIRM_TICKS) {
      runner.hazard_contacts.clear();
      // Recorded here because _crash_player is given only the reason, not the obstacle.
      runner.last_crash_obstacle_id = sim_text::utf8_prefix(key, sim_text::MAX_OBSTACLE_ID_CHARS);
      _crash_player(runner, o.type.empty() ? std::string_view("hazard") : std::string_view(o.type));
      return;
    }
    bool merged = false;
    // Obstacles sharing a key both start from the previous tick's count, so they are kept as one
    // entry and do not add up within a tick.
    for (HazardContact& c : counted) {
      if (c.key == key) {
        c.ticks = count;
        merged = true;
      }
    }
    if (!merged) counted.push_back({std::move(key), count});
  }
  // A contact that lapses for one tick starts again from zero.
  runner.hazard_contacts = std::move(counted);
}

namespace {

// How far along the course an item's left edge can be from RABBIT_X and
// still touch the pickup body below (the largest reach, 0.15, grows the body
// by 7.5 % on each side), with room to spare: beyond these, plus the item's
// width and the tick's scroll, nothing can overlap.
constexpr double PICKUP_AHEAD_LIMIT = FernhopWorld::PICKUP_BODY_OFFSET_X +
                                      FernhopWorld::PICKUP_BODY_WIDTH * 1.075 +
                                      FernhopWorld::PICKUP_VISUAL_HALF_WIDTH + 16.0;
// Measured backwards from RABBIT_X, which is why the body offset enters negated and the test below
// negates the whole sum.
constexpr double PICKUP_BEHIND_LIMIT = -FernhopWorld::PICKUP_BODY_OFFSET_X +
                                       FernhopWorld::PICKUP_BODY_WIDTH * 0.075 +
                                       FernhopWorld::PICKUP_VISUAL_HALF_WIDTH + 16.0;

}  // namespace

bool FernhopWorld::pickup_may_overlap(double item_screen_x, double item_w, double scroll_speed) {
  // A NaN passes on to the exact test, which refuses it.
  const double along = item_screen_x - RABBIT_X;
  // The exact test centres the item at half its width, so a negative width shifts it the other
  // way; the absolute value covers both directions.
  const double width = std::fabs(item_w);
  return !(along >= PICKUP_AHEAD_LIMIT + width ||
           along <= -(PICKUP_BEHIND_LIMIT + width + std::fabs(scroll_speed) * (1.0 / 30.0)));
}

// Stores indices rather than pointers, so they survive the vector growing. The recorded end lets
// _collect_items also test carrots appended later: with 10 now and 13 then, 10 to 12 are tested as
// well.
void FernhopWorld::_find_near_carrots() {
  _near_carrots.clear();
  for (std::size_t i = 0; i < carrots.size(); ++i)
    if (pickup_may_overlap(_screen_x(carrots[i].world_x), carrots[i].w, speed))
      _near_carrots.push_back(i);
  _near_carrots_end = carrots.size();
  _near_carrots_ready = true;
}

bool FernhopWorld::pickup_overlaps(const FernhopRunner& runner, double item_screen_x, double item_y,
                                   double item_w, double item_h, double scroll_speed) {
  // Nearly every item of the course ahead is far from the runner: turned
  // away before the exact test and its divisions.
  if (!pickup_may_overlap(item_screen_x, item_w, scroll_speed)) return false;
  double reach = runner.bonuses.collection;
  // Written as a negated comparison so that a NaN bonus becomes zero along with negative ones.
  if (!(reach >= 0.0)) reach = 0.0;
  // This cap is built into the 1.075 and 0.075 of the distance limits above; raising it alone
  // could let the filter drop items within reach.
  if (reach > 0.15) reach = 0.15;
  const double grow_x = PICKUP_BODY_WIDTH * reach / 2.0;
  const double grow_y = PICKUP_BODY_HEIGHT * reach / 2.0;
  const double left = RABBIT_X + PICKUP_BODY_OFFSET_X - grow_x;
  const double right = RABBIT_X + PICKUP_BODY_OFFSET_X + PICKUP_BODY_WIDTH + grow_x;
  const double top_now = runner.y + PICKUP_BODY_OFFSET_Y - grow_y;
  const double bottom_now = runner.y + PICKUP_BODY_OFFSET_Y + PICKUP_BODY_HEIGHT + grow_y;
  // Swept over the tick: the body where the runner was one tick earlier.
  const double shift = runner.vy / 60.0;
  // Only the side the runner came from is extended: at vy 600 the shift is 10, so the top moves up
  // by 10 and the bottom stays.
  const double top = std::min(top_now, top_now - shift);
  const double bottom = std::max(bottom_now, bottom_now - shift);

  const double cx = item_screen_x + item_w / 2.0;
  const double cy = item_y + item_h / 2.0;
  const double item_left = cx - PICKUP_VISUAL_HALF_WIDTH;
  // The item was farther right a tick ago, so its right edge is stretched by one tick of scroll,
  // 4.05 at speed 243. Its drawn size is fixed; item_w and item_h only locate the centre.
  const double item_right = cx + PICKUP_VISUAL_HALF_WIDTH + scroll_speed / 60.0;
  const double item_top = cy - PICKUP_VISUAL_HALF_HEIGHT;
  const double item_bottom = cy + PICKUP_VISUAL_HALF_HEIGHT;
  // Strict comparisons: edges that merely touch do not count, and a NaN coordinate fails the test.
  return left < item_right && item_left < right && top < item_bottom && item_top < bottom;
}

void FernhopWorld::_collect_items(FernhopRunner& runner) {
  if (!runner.alive) return;
  auto collect = [this, &runner](std::size_t i) {
    WorldCarrot& c = carrots[i];
    if (!_pickup_overlaps_player(runner, _screen_x(c.world_x), c.y, c.w, c.h)) return;
    // The carrot stays in the list for other runners, so without this check it would score again
    // on each tick of overlap.
    if (c.taken_by_runner(runner.account_id)) return;
    c.taken_by.push_back(runner.account_id);
    c.has_taken_tick = true;
    c.taken_tick = tick;
    const int value = std::max(1, c.value);
    runner.carrots += value;
    // The difficulty bonus is floored before multiplying: at difficulty 0.5 and value 3 the points
    // are (CARROT_POINTS + 9) * 3.
    const std::int64_t points =
        (CARROT_POINTS + static_cast<std::int64_t>(std::floor(18.0 * difficulty))) * value;
    runner.pickup_score += points;
    // Counts golden carrots one by one, while carrots above grows by the full value.
    if (value > 1) runner.golden_carrots += 1;
    runner.score += static_cast<double>(points);
    // Appends carrots: `c` is not used after this.
    if (c.boost && !_trail) _launch_sky_boost(runner);
  };
  // Boosts taken here append carrots: only the carrots that were there when
  // collection began are looked at, in order. Within a step only the carrots
  // found near the runners' place before the runners moved (and any added
  // since) can be taken; the rest are not looked at.
  const std::size_t carrot_count = carrots.size();
  if (_near_carrots_ready) {
    for (std::size_t i : _near_carrots) collect(i);
    for (std::size_t i = _near_carrots_end; i < carrot_count; ++i) collect(i);
  } else {
    for (std::size_t i = 0; i < carrot_count; ++i) collect(i);
  }
  if (!_coop) return;
  for (WorldLifeItem& item : life_items) {
    // Unlike carrots, a life item goes to the first runner whose call reaches it, and the whole
    // team gains the life.
    if (item.taken) continue;
    if (!_pickup_overlaps_player(runner, _screen_x(item.world_x), item.y, item.w, item.h)) continue;
    item.taken = true;
    item.has_taken_tick = true;
    item.taken_tick = tick;
    // At 99 lives the item is still used up and still counts for the runner, but the team total
    // stays put.
    shared_lives = std::min(99, shared_lives + 1);
    runner.lives_collected += 1;
  }
}

// Repeats the guard of _check_hazards, so a call for a dead or protected runner changes nothing.
// Deaths and hits rise even when the runner recovers.
void FernhopWorld::_crash_player(FernhopRunner& runner, std::string_view reason) {
  if (!runner.alive || tick < runner.invulnerable_until_tick) return;
  runner.deaths += 1;
  runner.hits += 1;
  runner.last_crash_reason = sim_text::utf8_prefix(reason, sim_text::MAX_REASON_CHARS);
  runner.last_crash_tick = tick;
  runner.hazard_contacts.clear();
  runner.jump_buffer_ticks = 0;
  runner.coyote_ticks = 0;
  bool recovers;
  if (_coop) {
    // Co-op spends the team's lives and leaves hearts alone. A crash at 2 leaves 1 and the runner
    // recovers; at 1 it leaves 0 and this runner is out.
    shared_lives = std::max(0, shared_lives - 1);
    recovers = shared_lives > 0;
  } else {
    runner.hearts = std::max(0, runner.hearts - 1);
    recovers = runner.hearts > 0;
  }
  if (recovers) {
    // Relaunches the runner from standing height as if jumping. The gap, support and fall values
    // are reset with it so that nothing of an earlier fall carries over.
    runner.y = GROUND_Y - RABBIT_HEIGHT;
    runner.vy = JUMP_LAUNCH_VELOCITY;
    runner.grounded = false;
    runner.jump_held = false;
    runner.jump_hold_ticks = 0;
    runner.fall_gap_id.clear();
    runner.support_y = GROUND_Y;
    runner.fall_start_y = GROUND_Y;
    runner.boost_ticks = 0;
    runner.invulnerable_until_tick = tick + RESPAWN_INVULNERABLE_TICKS;
  } else {
    // course_completed is not touched, so finished by itself does not mean the course was
    // completed.
    runner.alive = false;
    runner.finished = true;
    runner.finished_tick = tick;
  }
}

void FernhopWorld::_spawn_life() {
  // Both draws are taken before the height is chosen, so either band uses the same number of
  // draws.
  const double r1 = rng.randf();
  const double r2 = rng.randf();
  // A first draw below 0.55 puts the item 58 to 76 above the ground, otherwise 112 to 182. With a
  // second draw of 0.5 that is 67 or 147.
  const double y = r1 < 0.55 ? GROUND_Y - 58.0 - 18.0 * r2 : GROUND_Y - 112.0 - 70.0 * r2;
  WorldLifeItem item;
  // The id comes from the tick alone, so two life items made in the same tick would share it.
  item.id = "l_" + std::to_string(tick);
  item.world_x = world_distance + 1120.0;
  item.y = y;
  life_items.push_back(std::move(item));
  const double r3 = rng.randf();
  // Higher difficulty shortens the wait: at difficulty 2 with a draw of 0.5 it is 520 + 250 - 68 =
  // 702. The clamp keeps it between 245 and 820.
  life_timer = std::clamp(520.0 + 500.0 * r3 - 34.0 * difficulty, 245.0, 820.0);
}

}  // namespace fernhop
