// Snapshots, standings and results: keys and their order, rounding, the
// look-ahead, what each requester sees, and the ranking.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"
#include "world_fixture.h"

namespace fernhop {
namespace {

using world_test::clear_course;
using world_test::hazard_at_screen;

// Walks the dictionary in its own iteration order, so comparing the result with a literal list
// checks which keys exist and also the order they come in.
std::vector<std::string> keys_of(const Dict& d) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  return keys;
}

// Keeps the array's order, so the tests that compare ids also pin the order in which items are
// sent. A value that is not a dictionary does not belong in the input, since as_dict() is called
// on each without a check.
std::vector<std::string> ids_of(const Array& items) {
  std::vector<std::string> ids;
  for (const Value& v : items) ids.push_back(v.as_dict().get_string("id"));
  return ids;
}

// Pins the exact form of a light snapshot and of one player row. The world is stepped first and
// the fields are overwritten afterwards, so the numbers checked are the ones written here and not
// what another tick would make of them. Adding, removing or moving a key in the snapshot writer
// means changing these lists too.
TEST(WorldSnapshotForm, KeysOrderAndRounding) {
  FernhopWorld w;
  w.configure(8, "classic_race", Dict());
  w.add_player(5, "Pip", "host");
  for (int i = 0; i < 7; ++i) w.step();
  // Picked to show rounding to two decimals: 123.456 must be sent as 123.46.
  w.setup_state().players[0].y = 123.456;
  // Rounds to zero from below, which in floating point gives -0.0; the check on the JSON text
  // further down expects a plain "0.0".
  w.setup_state().players[0].vy = -0.004;
  // The score goes out as a whole number with the fraction dropped, not rounded: 99.99 becomes 99,
  // where rounding would give 100.
  w.setup_state().players[0].score = 99.99;
  // Gives the runner some contact state that has no key in the expected player row, so the list
  // below fails if it ever reaches the wire.
  w.setup_state().players[0].hazard_contacts.push_back({"course_1", 2});
  Dict snap = w.snapshot_for(5, false);
  EXPECT_EQ(keys_of(snap), (std::vector<std::string>{"tick",
                                                     "server_time_ms",
                                                     "world_distance",
                                                     "speed",
                                                     "difficulty",
                                                     "scene",
                                                     "course_mode",
                                                     "map_id",
                                                     "map_name",
                                                     "difficulty_id",
                                                     "difficulty_name",
                                                     "course_length",
                                                     "max_altitude",
                                                     "course_progress",
                                                     "segment_name",
                                                     "checkpoint_index",
                                                     "markers",
                                                     "mode",
                                                     "shared_lives",
                                                     "team_score",
                                                     "players",
                                                     "obstacles",
                                                     "carrots",
                                                     "life_items",
                                                     "ack_input_sequence",
                                                     "authoritative_player",
                                                     "full_snapshot",
                                                     "race_finished"}));
  EXPECT_EQ(snap.get_int("tick"), 7);
  // The default of -1 tells a missing key apart from a real 0, which is what the world reports
  // before a clock is set. The course_progress check below uses its default the same way, and
  // full_snapshot asks with the opposite of the expected value.
  EXPECT_EQ(snap.get_int("server_time_ms", -1), 0);
  EXPECT_EQ(snap.get_string("map_name"), "Clover Meadow");
  EXPECT_EQ(snap.get_string("difficulty_name"), "Endless");
  EXPECT_DOUBLE_EQ(snap.get_double("course_progress", -1.0), 0.0);
  EXPECT_DOUBLE_EQ(snap.get_double("max_altitude"), 48000.0);
  EXPECT_FALSE(snap.get_bool("full_snapshot", true));
  // 7 ticks of the speed curve, rounded to 0.01.
  const double distance = w.state().world_distance;
  // The expected value is worked out from the unrounded state, so the test holds the rounding rule
  // without fixing what the speed curve yields.
  EXPECT_DOUBLE_EQ(snap.get_double("world_distance"), std::round(distance * 100.0) / 100.0);

  const Dict& me = snap.get_dict("authoritative_player");
  EXPECT_EQ(keys_of(me), (std::vector<std::string>{"account_id",
                                                   "display_name",
                                                   "role",
                                                   "skin",
                                                   "bonuses",
                                                   "hearts",
                                                   "max_hearts",
                                                   "hits",
                                                   "fall_gap_id",
                                                   "checkpoints",
                                                   "course_completed",
                                                   "xp_earned",
                                                   "finish_bonus",
                                                   "y",
                                                   "vy",
                                                   "grounded",
                                                   "jump_held",
                                                   "jump_hold_ticks",
                                                   "jump_buffer_ticks",
                                                   "coyote_ticks",
                                                   "jump_serial",
                                                   "boost_ticks",
                                                   "boost_serial",
                                                   "max_altitude",
                                                   "support_y",
                                                   "fall_start_y",
                                                   "invulnerable_until_tick",
                                                   "alive",
                                                   "finished",
                                                   "connected",
                                                   "score",
                                                   "distance",
                                                   "scene",
                                                   "carrots",
                                                   "golden_carrots",
                                                   "pickup_score",
                                                   "lives_collected",
                                                   "deaths",
                                                   "last_crash_reason",
                                                   "last_crash_tick",
                                                   "last_crash_obstacle_id",
                                                   "finished_tick",
                                                   "reconnects",
                                                   "reconciliations",
                                                   "average_ping_ms",
                                                   "jitter_ms",
                                                   "packet_loss_percent",
                                                   "max_prediction_error"}));
  EXPECT_DOUBLE_EQ(me.get_double("y"), 123.46);
  // Checks the stored type as well as the value: vy has to remain a real even when it rounds to
  // zero, while score has to be an integer. The JSON text differs between the two, "0.0" against
  // "0".
  EXPECT_TRUE(me["vy"].is_double());
  EXPECT_EQ(to_json(me["vy"]), "0.0");  // no negative zero on the wire
  EXPECT_TRUE(me["score"].is_int());
  EXPECT_EQ(me.get_int("score"), 99);
  // The requester's own row has to equal its row in the players list, rounding included, so a
  // client can take either one and get the same numbers.
  EXPECT_EQ(me, snap.get_array("players")[0].as_dict());

  // An injected clock feeds "server_time_ms".
  w.set_clock([] { return std::int64_t{123456}; });
  EXPECT_EQ(w.snapshot_for(5, true).get_int("server_time_ms"), 123456);
}

// Checks the form of obstacles and carrots in a freshly generated course. No player is added, so
// account 0 is not a runner and the snapshot is the one an onlooker gets.
TEST(WorldSnapshotForm, WorldItemsCarryTheirFieldsAndScreenX) {
  FernhopWorld w;
  w.configure(8, "classic_race", Dict());
  w.step();
  Dict snap = w.snapshot_for(0, true);
  const Array& obstacles = snap.get_array("obstacles");
  // Stops the test here if the course gave no obstacle, because the next line indexes the first
  // one.
  ASSERT_FALSE(obstacles.empty());
  const Dict& log = obstacles[0].as_dict();
  EXPECT_EQ(keys_of(log), (std::vector<std::string>{"id",
                                                    "world_x",
                                                    "y",
                                                    "previous_y",
                                                    "base_y",
                                                    "motion_base_x",
                                                    "w",
                                                    "h",
                                                    "type",
                                                    "kind",
                                                    "render_w",
                                                    "render_h",
                                                    "variant_id",
                                                    "fly",
                                                    "spin",
                                                    "bounce",
                                                    "moving",
                                                    "wave",
                                                    "straight",
                                                    "motion_amplitude",
                                                    "motion_x_amplitude",
                                                    "motion_rate",
                                                    "motion_origin_tick",
                                                    "motion_phase",
                                                    "section",
                                                    "x"}));
  EXPECT_EQ(log.get_string("id"), "course_0");
  EXPECT_EQ(log.get_string("type"), "log");
  // Screen x is the world x minus the distance run, shifted by the runner's fixed column at 190.
  // An item whose world x equals the distance therefore stands exactly at 190. The sum is rounded
  // to two decimals, like the other places sent.
  const double x = 190.0 + log.get_double("world_x") - w.state().world_distance;
  EXPECT_DOUBLE_EQ(log.get_double("x"), std::round(x * 100.0) / 100.0);

  // A typed item survives its dictionary form unchanged.
  for (const WorldObstacle& o : w.state().obstacles) {
    // Converts typed to dictionary to typed, then compares the JSON of both dictionaries. Going
    // through text compares key order and number types along with the values, and the obstacle id
    // is printed when one fails.
    WorldObstacle back = obstacle_from_dict(obstacle_to_dict(o));
    EXPECT_EQ(to_json(Value(obstacle_to_dict(back))), to_json(Value(obstacle_to_dict(o)))) << o.id;
  }
  const Dict& carrot = snap.get_array("carrots")[0].as_dict();
  EXPECT_EQ(keys_of(carrot),
            (std::vector<std::string>{"id", "world_x", "y", "w", "h", "value", "taken_by", "x"}));
  // This course is the endless one, so the key is present but its list is empty. Trail courses are
  // the ones that fill it, as later tests show.
  EXPECT_TRUE(snap.get_array("markers").empty());
}

// Places items just inside and just outside the window of world that a snapshot covers, then
// compares the ids sent in light and in full form. Obstacles and pickups have different limits on
// the left, so each kind has its own table of cases.
TEST(WorldSnapshotRange, LookAheadAndEdges) {
  FernhopWorld w;
  w.configure(8, "friend_zone", Dict());
  // The id lists below are compared exactly, so a leftover item of the generated course would
  // break them.
  clear_course(w);
  w.add_player(1, "A", "host");
  // Has to be set before the items are placed: their world x is computed from a distance of 1000,
  // and changing it later would shift each of them on screen.
  w.setup_state().world_distance = 1000.0;
  // The two flags say whether the obstacle is expected in the light and in the full snapshot.
  struct ObstacleCase {
    const char* id;
    double screen_x;
    double w;
    bool light, full;
  };
  // Behind the runner an obstacle is judged by its right edge, so a wide one stays while part of
  // it may still matter: -420 + 250 = -170 is kept, -450 + 250 = -200 is dropped. Ahead, the left
  // edge decides and the limit itself is outside: 1599 is in the light form and 1600 is not, 2999
  // is in the full form and 3000 is not.
  const ObstacleCase obstacles[] = {
      {"wide_behind", -420.0, 250.0, true, true},  // right edge at -170
      {"gone", -450.0, 250.0, false, false},       // right edge at -200
      {"ahead_1599", 1599.0, 50.0, true, true},   {"ahead_1600", 1600.0, 50.0, false, true},
      {"ahead_2999", 2999.0, 50.0, false, true},  {"ahead_3000", 3000.0, 50.0, false, false},
  };
  for (const ObstacleCase& c : obstacles)
    w.setup_state().obstacles.push_back(hazard_at_screen(w, c.id, c.screen_x, c.w, 38.0));
  struct ItemCase {
    const char* id;
    double screen_x;
    bool light, full;
  };
  // Pickups are cut at a screen x of -100, the limit itself excluded. An obstacle whose right edge
  // is at -170 is still sent, so the two kinds must not share one left limit. At 2000 an item is
  // beyond the light form but within the full one.
  const ItemCase items[] = {{"c_minus_100", -100.0, false, false},
                            {"c_minus_99", -99.0, true, true},
                            {"c_2000", 2000.0, false, true}};
  for (const ItemCase& c : items) {
    // Turns the screen x back into a world x, the reverse of 190 + world_x - distance. For
    // c_minus_99 that gives 1000 - 99 - 190 = 711, and the snapshot computes 190 + 711 - 1000 =
    // -99 again.
    w._add_carrot(c.id, 1000.0 + c.screen_x - 190.0, 300.0);
    WorldLifeItem life;
    // Life items stand at the same places as the carrots and take the carrot's id with an "l" in
    // front, so one table of cases serves both lists.
    life.id = std::string("l") + c.id;
    life.world_x = 1000.0 + c.screen_x - 190.0;
    w.setup_state().life_items.push_back(life);
  }
  // At world x 1500 this item has a screen x of 190 + 1500 - 1000 = 690, well inside both windows.
  // The taken flag alone keeps it out of the lists expected below.
  WorldLifeItem taken;
  taken.id = "l_taken";
  taken.world_x = 1500.0;
  taken.taken = true;
  w.setup_state().life_items.push_back(taken);

  // Runs the same world through both forms. The expected ids are gathered in the order the items
  // were added, so the snapshot has to keep that order as well as the limits.
  for (bool full : {false, true}) {
    Dict snap = w.snapshot_for(1, full);
    std::vector<std::string> want_obstacles, want_carrots, want_lives;
    for (const ObstacleCase& c : obstacles)
      if (full ? c.full : c.light) want_obstacles.push_back(c.id);
    for (const ItemCase& c : items) {
      if (full ? c.full : c.light) {
        want_carrots.push_back(c.id);
        want_lives.push_back(std::string("l") + c.id);
      }
    }
    EXPECT_EQ(ids_of(snap.get_array("obstacles")), want_obstacles) << full;
    EXPECT_EQ(ids_of(snap.get_array("carrots")), want_carrots) << full;
    EXPECT_EQ(ids_of(snap.get_array("life_items")), want_lives) << full;
    EXPECT_EQ(snap.get_bool("full_snapshot"), full);
  }
}

// Checks how a snapshot depends on who asks for it, with two runners and one account that is not
// in the race. The last part moves the world along the trail to check progress and markers.
TEST(WorldSnapshotRange, WhoSeesWhichCarrots) {
  FernhopWorld w;
  w.configure(8, "classic_race", world_test::trail_settings());
  clear_course(w);
  w.add_player(1, "A", "host");
  w.add_player(2, "B", "player");
  // Marks this carrot as already collected by account 1. It must vanish for that runner and remain
  // for the others, since a carrot is taken per runner, unlike a life item with its single taken
  // flag.
  w._add_carrot("mine", 600.0, 300.0).taken_by = {1};
  w._add_carrot("free", 620.0, 300.0);
  // The second argument, 4, is the input sequence that account 1 gets back as ack_input_sequence.
  // Account 2 sends nothing, and its acknowledgement stays at -1.
  ASSERT_TRUE(w.apply_input(1, 4, 9, world_test::idle()));

  Dict a = w.snapshot_for(1);
  EXPECT_EQ(ids_of(a.get_array("carrots")), (std::vector<std::string>{"free"}));
  EXPECT_EQ(a.get_int("ack_input_sequence"), 4);
  EXPECT_EQ(a.get_dict("authoritative_player").get_int("account_id"), 1);

  Dict b = w.snapshot_for(2);
  ASSERT_EQ(ids_of(b.get_array("carrots")), (std::vector<std::string>{"mine", "free"}));
  // On the wire taken_by is a dictionary from the account id, written as text, to true, while the
  // typed item holds a plain list of integers.
  EXPECT_TRUE(b.get_array("carrots")[0].as_dict().get_dict("taken_by").get_bool("1"));
  EXPECT_EQ(b.get_int("ack_input_sequence"), -1);

  // Account 77 was never added. It gets the carrots unfiltered, an acknowledgement of -1 and an
  // empty authoritative_player, yet still both rows in the players list.
  Dict spectator = w.snapshot_for(77);
  EXPECT_EQ(ids_of(spectator.get_array("carrots")), (std::vector<std::string>{"mine", "free"}));
  EXPECT_EQ(spectator.get_int("ack_input_sequence"), -1);
  EXPECT_TRUE(spectator.get_dict("authoritative_player").empty());
  EXPECT_EQ(spectator.get_array("players").size(), 2u);

  // Trail progress and markers.
  w.setup_state().world_distance = 3600.0;
  Dict later = w.snapshot_for(77);
  // A quarter of the way at 3600 means a course of 14400 units.
  EXPECT_DOUBLE_EQ(later.get_double("course_progress"), 0.25);
  EXPECT_EQ(later.get_array("markers").size(), 3u);
  EXPECT_EQ(keys_of(later.get_array("markers")[0].as_dict()),
            (std::vector<std::string>{"id", "type", "world_x", "name"}));
  w.setup_state().world_distance = 20000.0;
  // 20000 is past the end of the trail, where the plain ratio would be about 1.39, so progress has
  // to be held at 1.0.
  EXPECT_DOUBLE_EQ(w.snapshot_for(77).get_double("course_progress"), 1.0);
}

// Checks the ranking rule with four runners, each made to differ in one respect, and then the
// records made for the results. Runners who completed the course come first, then the higher whole
// score, then the earlier finishing tick.
TEST(WorldStandings, RankingAndResultPlayers) {
  FernhopWorld w;
  w.configure(8, "classic_race", world_test::trail_settings("desert", "expert"));
  for (int id = 1; id <= 4; ++id) w.add_player(id, "R" + std::to_string(id), "player");
  // Writes the outcome straight into the runner, so no race has to be run to reach it. The id has
  // to be one of the four added above, because the pointer from find_player is used without a
  // check.
  auto set = [&](int id, double score, std::int64_t finished_tick, bool completed) {
    FernhopRunner& r = *w.find_player(id);
    r.score = score;
    r.finished_tick = finished_tick;
    r.finished = true;
    r.course_completed = completed;
  };
  set(1, 1200.2, 500, false);
  set(2, 1200.9, 700, false);  // same whole score, finished later
  set(3, 300.0, 900, true);    // completed the trail: first whatever the score
  set(4, 1500.0, 400, false);
  Array ranked = w.standings();
  std::vector<std::int64_t> order;
  for (const Value& v : ranked) {
    order.push_back(v.as_dict().get_int("account_id"));
    // The id has just been added, so the size of the list is the place counted from 1.
    EXPECT_EQ(v.as_dict().get_int("placement"), static_cast<std::int64_t>(order.size()));
  }
  // 3 leads with only 300 points because it completed the course. 4 follows with 1500. 1 and 2
  // both count as 1200, so tick 500 goes ahead of tick 700; comparing the raw scores 1200.2 and
  // 1200.9 would have put 2 before 1.
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 4, 1, 2}));
  EXPECT_EQ(ranked[2].as_dict().get_int("score"), 1200);
  EXPECT_EQ(ranked[3].as_dict().get_int("score"), 1200);

  Array results = w.result_players();
  ASSERT_EQ(results.size(), 4u);
  // Result records come in ranking order, so the first one belongs to account 3. The details of
  // the run are nested under "stats" and leave out the live motion fields of a player row.
  const Dict& first = results[0].as_dict();
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"account_id", "display_name", "role", "score",
                                                      "placement", "distance", "scene", "stats"}));
  EXPECT_EQ(first.get_int("account_id"), 3);
  EXPECT_EQ(first.get_int("placement"), 1);
  const Dict& stats = first.get_dict("stats");
  EXPECT_EQ(keys_of(stats),
            (std::vector<std::string>{"distance", "course_mode", "map_id", "difficulty_id",
                                      "course_completed", "checkpoints", "hits", "xp_earned",
                                      "scene", "carrots", "max_altitude", "deaths", "reconnects",
                                      "reconciliations", "average_ping_ms", "jitter_ms",
                                      "packet_loss_percent", "max_prediction_error"}));
  EXPECT_EQ(stats.get_string("course_mode"), "trail");
  EXPECT_EQ(stats.get_string("map_id"), "desert");
  EXPECT_EQ(stats.get_string("difficulty_id"), "expert");
  EXPECT_TRUE(stats.get_bool("course_completed"));
  EXPECT_EQ(stats.get_string("scene"), "desert");
}

// The writer that works straight from the typed state gives the very bytes of
// the dictionary form, for text that needs escaping and for the keys a state
// packet adds.
TEST(WorldSnapshotText, DirectWritersMatchTheDictionaryForm) {
  FernhopWorld w;
  w.configure(21, "friend_zone", Dict());
  // The three names cover the cases of text writing. This one has quotes and backslashes, which
  // JSON has to escape.
  w.add_player(1, "Quote \"and\" back\\slash", "host");
  // Valid UTF-8 with a two-byte and a three-byte character.
  w.add_player(2, "Caf\xC3\xA9 \xE2\x9C\xBF", "player");
  // Bytes that are not valid UTF-8, as 0xFF never occurs in it and 0xC3 needs a continuation byte
  // after it, then a newline, a tab and a control character. The test does not say how these are
  // written, just that both writers agree.
  w.add_player(3, std::string("bad \xFF\xC3 utf8\n\ttabs\x01"), "player");
  w.setup_state().players[0].score = -12.5;
  w.setup_state().players[1].packet_loss_percent = 1e-7;
  w.setup_state().players[2].max_prediction_error = 123456789.125;
  w.setup_state().players[2].y = -47434.0;
  WorldLifeItem life;
  life.id = "l_9";
  life.world_x = 700.0;
  life.y = 500.0;
  w.setup_state().life_items.push_back(life);
  for (int i = 0; i < 90; ++i) w.step();

  // Stands for the keys that a state packet adds around a snapshot. It mixes text, a number and a
  // nested value, so the direct writers have to handle each kind in the extra dictionary.
  Dict extra;
  extra.set("game", "fernhop");
  extra.set("phase", "racing");
  extra.set("state_sequence", 812);
  extra.set("results", Dict({{"standings", Array{}}}));
  // 404 is not a runner, so the loop also covers the form with an empty authoritative_player and
  // unfiltered carrots.
  for (std::int64_t id : {1, 2, 3, 404}) {
    for (bool full : {false, true}) {
      Dict snap = w.snapshot_for(id, full);
      // The dictionary form is the reference here. A key added to or moved in just one of the two
      // ways of writing shows up as a difference in bytes, for JSON and for MessagePack alike.
      EXPECT_EQ(w.snapshot_json_for(id, full), to_json(Value(snap))) << id << full;
      EXPECT_EQ(w.snapshot_msgpack_for(id, full), to_msgpack(Value(snap))) << id << full;
      Dict with_extra = snap;
      // New keys set on the dictionary go after the snapshot's own, which is the place where the
      // append functions have to write them.
      for (const auto& [k, v] : extra) with_extra.set(k, v);
      std::string text, bin;
      w.append_snapshot_json(text, id, full, &extra);
      w.append_snapshot_msgpack(bin, id, full, &extra);
      EXPECT_EQ(text, to_json(Value(with_extra)));
      EXPECT_EQ(bin, to_msgpack(Value(with_extra)));
    }
  }
  // Numbers written raw take the same shortest form as the dictionary writer.
  const double numbers[] = {
      0.0,    -0.0,          1e-7,    0.001,  0.0015,    99999.999, 100000.0,
      1e15,   123456789.125, 1e21,    5e-324, 0.1 + 0.2, -47434.0,  27144.033434481076,
      -1e300, std::nan(""),  INFINITY};
  // Puts the value into a player row and into the world x of an obstacle. A huge value such as
  // 1e21 also moves that obstacle outside the look-ahead, so the two ways of writing have to agree
  // on which items to drop as well as on the digits.
  for (double v : numbers) {
    w.setup_state().players[2].max_prediction_error = v;
    w.setup_state().obstacles.front().world_x = v;
    EXPECT_EQ(w.snapshot_json_for(3, true), to_json(Value(w.snapshot_for(3, true)))) << v;
    EXPECT_EQ(w.snapshot_msgpack_for(3, true), to_msgpack(Value(w.snapshot_for(3, true)))) << v;
  }

  // An extra key that repeats a snapshot key replaces it in place.
  Dict clash;
  clash.set("tick", "replaced");
  // Starts with text already in the buffer: the append functions have to add to it and leave what
  // is there alone.
  std::string text = "prefix:";
  w.append_snapshot_json(text, 1, false, &clash);
  Dict expected = w.snapshot_for(1, false);
  expected.set("tick", "replaced");
  EXPECT_EQ(text, "prefix:" + to_json(Value(expected)));
  // The loop above ended with INFINITY, which is still in the third runner's row, so the text has
  // to parse as JSON even then.
  ASSERT_TRUE(parse_json(w.snapshot_json_for(3, true)).ok);
}

// The typed snapshot holds what the dictionary says, as sent: rounded rows,
// screen x on every item, the requester's own row only for a runner.
TEST(WorldSnapshotTyped, HoldsTheValuesAsSent) {
  FernhopWorld w;
  w.configure(8, "friend_zone", Dict());
  w.add_player(4, "Ada", "host");
  w.add_player(5, "Bo", "player");
  for (int i = 0; i < 30; ++i) w.step();
  // Written after the last step, so the snapshot sees them as they stand: 401.256 is sent as
  // 401.26, and the score of 77.9 loses its fraction and becomes 77.
  w.setup_state().players[0].y = 401.256;
  w.setup_state().players[0].score = 77.9;
  WorldLifeItem life;
  life.id = "l_30";
  // Placed relative to the current distance, so its screen x is the runner's column plus 333.333,
  // rounded to 333.33, wherever the 30 steps have brought the world.
  life.world_x = w.state().world_distance + 333.333;
  life.y = 500.0;
  w.setup_state().life_items.push_back(life);

  const FernhopSnapshot typed = w.typed_snapshot_for(4, true);
  const Dict dict = w.snapshot_for(4, true);
  EXPECT_EQ(typed.tick, 30);
  // Compared exactly, not within a tolerance: the typed snapshot has to hold the rounded number
  // that is sent, not the raw distance of the world.
  EXPECT_EQ(typed.world_distance, dict.get_double("world_distance"));
  EXPECT_EQ(typed.mode, "friend_zone");
  ASSERT_EQ(typed.players.size(), 2u);
  EXPECT_DOUBLE_EQ(typed.players[0].y, 401.26);
  EXPECT_DOUBLE_EQ(typed.players[0].score, 77.0);
  EXPECT_EQ(typed.players[0].last_input_sequence, -1);  // never sent
  ASSERT_TRUE(typed.has_authoritative_player);
  EXPECT_EQ(typed.authoritative_player.account_id, 4);
  EXPECT_EQ(typed.ack_input_sequence, -1);
  ASSERT_EQ(typed.life_items.size(), 1u);
  EXPECT_DOUBLE_EQ(typed.life_items[0].x, FernhopWorld::RABBIT_X + 333.33);
  // Stops on a difference in size, since the loop below uses the same index in both lists.
  ASSERT_EQ(typed.carrots.size(), dict.get_array("carrots").size());
  for (std::size_t i = 0; i < typed.carrots.size(); ++i)
    EXPECT_EQ(typed.carrots[i].x, dict.get_array("carrots")[i].as_dict().get_double("x"));
  ASSERT_EQ(typed.obstacles.size(), dict.get_array("obstacles").size());

  // Read back from its dictionary it is the same snapshot.
  const FernhopSnapshot back = snapshot_from_dict(dict);
  EXPECT_EQ(to_json(Value(snapshot_to_dict(back))), to_json(Value(dict)));
  EXPECT_EQ(back.players[0].y, typed.players[0].y);
  EXPECT_EQ(back.life_items[0].x, typed.life_items[0].x);

  // In the typed form a flag says that there is no own row. In the dictionary the same thing is an
  // empty authoritative_player, and the reader has to turn that back into a false flag.
  const FernhopSnapshot spectator = w.typed_snapshot_for(404, false);
  EXPECT_FALSE(spectator.has_authoritative_player);
  EXPECT_EQ(spectator.ack_input_sequence, -1);
  EXPECT_FALSE(snapshot_from_dict(w.snapshot_for(404, false)).has_authoritative_player);
}

// A received course marker is written back as it came: the world x, the
// screen "x" it was sent with, or both; a nonsense number reads as missing.
TEST(WorldSnapshotTyped, MarkersRoundTripTheirPlaceAsSent) {
  struct Case {
    const char* name;
    // A list of pairs and not a dictionary, so a case can leave the place out altogether and fixes
    // the order in which its keys are sent.
    std::vector<std::pair<const char*, Value>> place;
    bool has_world_x;
    bool has_x;
    const char* written;  // the place keys written back, in order
  };
  const Case cases[] = {
      {"world x", {{"world_x", Value(910.0)}}, true, false, "world_x"},
      {"x as sent", {{"x", Value(700.0)}}, false, true, "x"},
      {"both", {{"world_x", Value(910.0)}, {"x", Value(190.0)}}, true, true, "world_x x"},
      {"neither", {}, false, false, ""},
      {"NaN world x", {{"world_x", Value(std::nan(""))}, {"x", Value(700.0)}}, false, true, "x"},
  };
  for (const Case& c : cases) {
    Dict sent;
    sent.set("id", "finish");
    sent.set("type", "finish");
    // The place goes between "type" and "name", where the writer puts it. The comparison of the
    // JSON text below depends on that order.
    for (const auto& [key, value] : c.place) sent.set(key, value);
    sent.set("name", "Finish");
    // A world that was never configured still gives a complete snapshot, which serves as a carrier
    // for the one marker put in here.
    Dict snap = FernhopWorld().snapshot_for(0, false);
    snap.set("markers", Array{Value(sent)});
    const FernhopSnapshot typed = snapshot_from_dict(snap);
    ASSERT_EQ(typed.markers.size(), 1u) << c.name;
    const WorldMarker& m = typed.markers[0];
    EXPECT_EQ(m.has_world_x, c.has_world_x) << c.name;
    EXPECT_EQ(m.has_x, c.has_x) << c.name;
    if (c.has_world_x) EXPECT_EQ(m.world_x, 910.0) << c.name;
    // The case with both keys sends an x of 190, and the cases with x alone send 700, so
    // has_world_x is enough to tell which number to expect.
    if (c.has_x) EXPECT_EQ(m.x, c.has_world_x ? 190.0 : 700.0) << c.name;

    // Copied out, because the dictionary made by snapshot_to_dict is a temporary that ends with
    // this statement.
    const Dict back = snapshot_to_dict(typed).get_array("markers")[0].as_dict();
    std::string written;
    for (const auto& [key, value] : back)
      if (key == "world_x" || key == "x") written += (written.empty() ? "" : " ") + key;
    EXPECT_EQ(written, c.written) << c.name;
    // The NaN case cannot come back as it was sent: the bad world x is read as missing and its key
    // is not written. In the other cases the marker has to return byte for byte.
    if (std::string_view(c.name) != "NaN world x")
      EXPECT_EQ(to_json(Value(back)), to_json(Value(sent))) << c.name;
  }
  // The world's own markers always stand at a world x, and only there.
  FernhopWorld trail;
  trail.configure(3, "classic_race", Dict{{"course_mode", "trail"}});
  trail.add_player(1, "Pip", "player");
  const Dict snap = trail.snapshot_for(1, true);
  ASSERT_FALSE(snap.get_array("markers").empty());
  for (const Value& v : snap.get_array("markers")) {
    EXPECT_TRUE(v.as_dict().has("world_x"));
    EXPECT_FALSE(v.as_dict().has("x"));
  }
  EXPECT_EQ(to_json(Value(snapshot_to_dict(snapshot_from_dict(snap)))), to_json(Value(snap)));
}

// A state packet's own keys travel typed beside the snapshot: read when they
// have their type, unset otherwise, and written back after the snapshot's.
TEST(WorldSnapshotTyped, StatePacketKeysTravelBesideTheSnapshot) {
  FernhopWorld w;
  w.configure(4, "classic_race", Dict{{"course_mode", "trail"}});
  w.add_player(3, "Pip", "player");
  for (int i = 0; i < 5; ++i) w.step();
  // Starts from a real snapshot and adds the packet's keys after it, in the order in which to_dict
  // has to write them back.
  Dict sent = w.snapshot_for(3, true);
  sent.set("phase", "racing");
  sent.set("state_sequence", 41);
  sent.set("race_remaining_ms", 83000);
  sent.set("match_id", "m-7");
  const FernhopStatePacket typed = FernhopStatePacket::from_dict(sent);
  EXPECT_EQ(typed.phase, "racing");
  EXPECT_EQ(typed.state_sequence, 41);
  EXPECT_EQ(typed.race_remaining_ms, 83000.0);
  EXPECT_EQ(typed.match_id, "m-7");
  // This field is not among the keys sent, so it keeps its starting value of 0, and the comparison
  // below shows that it is not written out either.
  EXPECT_EQ(typed.received_at_ms, 0);
  EXPECT_EQ(typed.snapshot.tick, 5);
  Dict expected = sent;
  // Setting a key that is already there keeps its position, so just the number changes, from 83000
  // to 83000.0 in the text.
  expected.set("race_remaining_ms", 83000.0);  // a number, held as a real
  EXPECT_EQ(to_json(Value(typed.to_dict())), to_json(Value(expected)));

  // Mistyped or missing keys read as unset and are not written back.
  Dict odd = w.snapshot_for(3, false);
  // Three ways to be unusable: a number in place of text, a null, and text in place of a number.
  // The state_sequence key is left out entirely and reads as -1, its value for unset.
  odd.set("phase", 3);
  odd.set("match_id", Value());
  odd.set("race_remaining_ms", "soon");
  const FernhopStatePacket bare = FernhopStatePacket::from_dict(odd);
  EXPECT_FALSE(bare.phase.has_value());
  EXPECT_FALSE(bare.match_id.has_value());
  EXPECT_FALSE(bare.race_remaining_ms.has_value());
  EXPECT_EQ(bare.state_sequence, -1);
  // With no usable packet key the output has to be the bare snapshot, so none of the odd values
  // may slip through.
  EXPECT_EQ(to_json(Value(bare.to_dict())), to_json(Value(w.snapshot_for(3, false))));

  // An obstacle's spin rate, which only a received item may carry, comes back too.
  Dict spinner = obstacle_to_dict(WorldObstacle{});
  // A default obstacle has no such key, so this adds it at the end of the record, where the writer
  // has to put it as well.
  spinner.set("roll_speed", 120.0);
  const WorldObstacle o = obstacle_from_dict(spinner);
  EXPECT_TRUE(o.has_roll_speed);
  EXPECT_EQ(o.roll_speed, 120.0);
  EXPECT_EQ(to_json(Value(obstacle_to_dict(o))), to_json(Value(spinner)));
  // The flag has to stay false for an obstacle that never had the key; otherwise a trip through
  // the dictionary would invent a rate of its own.
  EXPECT_FALSE(obstacle_from_dict(obstacle_to_dict(WorldObstacle{})).has_roll_speed);
}

// Numbers from the wire that no race holds (NaN, infinities, values past all
// reason, integers beyond their field) read as the field's default, so the
// prediction and the camera never build on them.
TEST(WorldSnapshotTyped, ReadersRefuseNumbersNoRaceHolds) {
  struct Case {
    const char* key;
    Value wire;
  };
  const Case bad[] = {
      {"y", Value(std::nan(""))},
      {"vy", Value(INFINITY)},
      {"max_altitude", Value(-INFINITY)},
      {"support_y", Value(1e300)},
      {"fall_start_y", Value(std::nan(""))},
      {"score", Value(1e40)},
      {"hearts", Value(std::int64_t{1} << 40)},  // beyond an int field
      {"jump_buffer_ticks", Value(-5e18)},       // beyond an int field
      {"jump_serial", Value(INT64_MAX)},         // would overflow on the next jump
      {"last_crash_tick", Value(std::nan(""))},
      {"packet_loss_percent", Value(INFINITY)},
  };
  // Reads an empty record to learn the defaults, so the cases below need no copy of them.
  const FernhopRunner defaults = runner_from_dict(Dict());
  for (const Case& c : bad) {
    // Starts from a complete and valid row and spoils one key, so a failure points to that key.
    Dict record = FernhopWorld::_public_player(FernhopRunner());
    record.set(c.key, c.wire);
    // Turns the runner back into a row, which lets one loop compare fields of different types by
    // their key. It also means that the default is compared in the form in which it would be sent.
    const Dict read = FernhopWorld::_public_player(runner_from_dict(record));
    EXPECT_EQ(to_json(Value(read[c.key])),
              to_json(Value(FernhopWorld::_public_player(defaults)[c.key])))
        << c.key;
  }
  // Good values far from the defaults still read as they are.
  Dict fine = FernhopWorld::_public_player(FernhopRunner());
  fine.set("y", -47434.0);
  // Too big for 32 bits but far below the INT64_MAX refused above, so the check on integers must
  // follow the width of the field and not cut large serials off too early.
  fine.set("jump_serial", std::int64_t{123456789012});
  EXPECT_DOUBLE_EQ(runner_from_dict(fine).y, -47434.0);
  EXPECT_EQ(runner_from_dict(fine).jump_serial, 123456789012);
  Dict bonuses;
  // The check has to reach into the nested bonuses as well: a NaN there reads as 0.0, while the
  // good values around it are kept.
  bonuses.set("jump", std::nan(""));
  fine.set("bonuses", bonuses);
  EXPECT_EQ(runner_from_dict(fine).bonuses.jump, 0.0);

  // An item whose place or motion is nonsense reads as lacking it: placed by
  // its screen x, or at rest.
  Dict item;
  item.set("id", "course_1");
  item.set("kind", "platform");
  item.set("world_x", std::nan(""));
  item.set("x", 300.0);
  item.set("y", INFINITY);
  item.set("w", 120.0);
  item.set("motion_x_speed", std::nan(""));
  // Finite but far beyond reason, so a check for NaN and infinity alone would let it through.
  item.set("motion_amplitude", 1e308);
  item.set("bounce", true);
  const WorldObstacle o = obstacle_from_dict(item);
  EXPECT_FALSE(o.has_world_x);
  // With no usable world x the item stays at the screen x it was sent with. The distance of 5000
  // has no effect; an item with a world x would be shifted by it.
  EXPECT_DOUBLE_EQ(FernhopWorld::terrain_screen_x(o, 5000.0), 300.0);
  // The infinite y falls back to the obstacle's default height, which is 610 and not zero.
  EXPECT_DOUBLE_EQ(o.y, 610.0);
  EXPECT_FALSE(o.rolling);
  EXPECT_FALSE(o.has_motion_amplitude);
  // The item is still marked as bouncing, so its height is asked for at a later tick to make sure
  // that the refused amplitude leaves a finite result.
  EXPECT_TRUE(std::isfinite(FernhopWorld::terrain_y(o, 100)));

  // The snapshot's own numbers, and its items, the same way.
  Dict snap = FernhopWorld().snapshot_for(0, false);
  snap.set("world_distance", std::nan(""));
  snap.set("speed", INFINITY);
  snap.set("difficulty", -1e200);
  Dict carrot;
  carrot.set("id", "c1");
  carrot.set("world_x", 900.0);
  carrot.set("y", std::nan(""));
  // Only "7" should be read as a taker: "x9" is not a number, and "8" is marked false.
  carrot.set("taken_by", Dict({{"7", true}, {"x9", true}, {"8", false}}));
  snap.set("carrots", Array{Value(carrot)});
  const FernhopSnapshot typed = snapshot_from_dict(snap);
  EXPECT_EQ(typed.world_distance, 0.0);
  // The default speed is not zero, so a refused number leaves the snapshot with a running speed of
  // 243, while distance and difficulty fall back to 0.
  EXPECT_EQ(typed.speed, 243.0);
  EXPECT_EQ(typed.difficulty, 0.0);
  ASSERT_EQ(typed.carrots.size(), 1u);
  // A bad y does not cost the whole carrot: it remains in the list at the default height of 560.
  EXPECT_EQ(typed.carrots[0].y, 560.0);
  EXPECT_EQ(typed.carrots[0].taken_by, std::vector<std::int64_t>{7});
}

}  // namespace
}  // namespace fernhop
