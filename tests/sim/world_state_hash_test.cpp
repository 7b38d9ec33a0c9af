// The world's state hash and its field-by-field walk: equal states hash
// alike, and a change to any one field the rules read changes the hash and is
// named, with both values, as the first difference.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "sim/fernhop_world.h"

namespace fernhop {
namespace {

// An endless co-op race some way in: runners, obstacles, carrots and a sky
// route to change.
FernhopWorld race_under_way() {
  FernhopWorld w;
  w.configure(515, "friend_zone", Dict());
  w.add_player(5, "Ada", "host");
  w.add_player(6, "Bo", "player");
  for (int i = 0; i < 200; ++i) w.step();
  return w;
}

TEST(WorldStateHash, EqualStatesHashAlike) {
  const FernhopWorld a = race_under_way();
  const FernhopWorld b = race_under_way();
  EXPECT_EQ(a.state_hash(), b.state_hash());
  EXPECT_FALSE(first_state_difference(a, b).has_value());
  EXPECT_EQ(state_hash_text(0x00ab00000000cd01ULL), "00ab00000000cd01");

  // One more tick is another state.
  FernhopWorld later = a;
  later.step();
  EXPECT_NE(later.state_hash(), a.state_hash());
  const auto step = first_state_difference(a, later);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->field, "tick");
  EXPECT_EQ(step->a, "200");
  EXPECT_EQ(step->b, "201");
}

TEST(WorldStateHash, EachChangedFieldIsNamedWithBothValues) {
  const FernhopWorld base = race_under_way();
  ASSERT_FALSE(base.state().obstacles.empty());
  ASSERT_FALSE(base.state().carrots.empty());
  ASSERT_FALSE(base.state().sky_routes.empty());
  const std::string obstacle = "obstacles[0] (" + base.state().obstacles[0].id + ").";
  const std::string carrot = "carrots[0] (" + base.state().carrots[0].id + ").";
  struct Case {
    std::string field;
    std::function<void(FernhopWorld&)> change;
  };
  const Case cases[] = {
      {"rng", [](FernhopWorld& w) { w.setup_state().rng.next_u32(); }},
      {"life_timer", [](FernhopWorld& w) { w.setup_state().life_timer -= 1.0; }},
      {"players[1] (6).y",
       [](FernhopWorld& w) {
         w.setup_state().players[1].y = std::nextafter(w.setup_state().players[1].y, 0.0);
       }},
      {"players[0] (5).bonuses.jump",
       [](FernhopWorld& w) { w.setup_state().players[0].bonuses.jump = 0.01; }},
      {"players[0] (5).hazard_contacts.count",
       [](FernhopWorld& w) {
         w.setup_state().players[0].hazard_contacts.push_back({"course_9", 1});
       }},
      {"players[1] (6).last_input_sequence",
       [](FernhopWorld& w) { w.setup_state().players[1].last_input_sequence = 41; }},
      {obstacle + "previous_y",
       [](FernhopWorld& w) { w.setup_state().obstacles[0].previous_y += 1e-9; }},
      {obstacle + "motion_phase",
       [](FernhopWorld& w) { w.setup_state().obstacles[0].motion_phase = -0.0; }},
      {"obstacles.count", [](FernhopWorld& w) { w.setup_state().obstacles.pop_back(); }},
      {carrot + "taken_by.count",
       [](FernhopWorld& w) { w.setup_state().carrots[0].taken_by.push_back(6); }},
      {"sky_routes[0].expires",
       [](FernhopWorld& w) { w.setup_state().sky_routes[0].expires += 1; }},
      {"endless_pattern_bag.count",
       [](FernhopWorld& w) { w.setup_state().endless_pattern_bag.push_back("x"); }},
  };
  for (const Case& c : cases) {
    FernhopWorld changed = base;
    c.change(changed);
    EXPECT_NE(changed.state_hash(), base.state_hash()) << c.field;
    const auto diff = first_state_difference(base, changed);
    ASSERT_TRUE(diff.has_value()) << c.field;
    EXPECT_EQ(diff->field, c.field);
    EXPECT_NE(diff->a, diff->b) << c.field;
  }

  // Values are exact: a one-bit change in a real shows in the text.
  FernhopWorld nudged = base;
  nudged.setup_state().players[1].y = std::nextafter(base.state().players[1].y, 0.0);
  const auto diff = first_state_difference(base, nudged);
  ASSERT_TRUE(diff.has_value());
  EXPECT_EQ(std::stod(diff->a), base.state().players[1].y);
  EXPECT_EQ(std::stod(diff->b), nudged.state().players[1].y);
}

}  // namespace
}  // namespace fernhop
