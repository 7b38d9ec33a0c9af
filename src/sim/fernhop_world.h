// FernhopWorld: the deterministic race world shared by solo runs, the client's
// prediction and the race server.
//
// Runners and world items are typed structs inside; the dictionary forms that
// go on the wire (snapshots, standings, result players) are produced only at
// the boundary, with fixed keys, order and rounding. The static motion
// functions work on a standalone runner copy and on obstacles converted from a
// received snapshot, so the prediction moves exactly like the world does.
//
// A world is used from one thread only and never throws.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_world_random.h"

namespace fernhop {

// Axis-aligned rectangle (x, y, w, h); y grows downward.
struct WorldRect {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  bool empty() const { return w <= 0.0 || h <= 0.0; }
};

// What an obstacle is for the motion and hazard rules. `other` stands for a
// kind text this build does not know (from a received snapshot): it is never a
// surface but still counts as a hazard.
enum class ItemKind : std::uint8_t { hazard, gap, platform, hill, scenery, other };

std::string_view item_kind_name(ItemKind kind);
ItemKind item_kind_from_name(std::string_view name);  // unknown -> other, empty -> hazard

// Obstacle, gap, hill, platform or scenery item, including sky platforms and
// rolling obstacles. The has_* flags say which optional field groups the item
// carries, so its dictionary form holds exactly the fields it was made with.
struct WorldObstacle {
  std::string id;
  double world_x = 0.0;        // left edge now
  double y = 610.0;            // top edge now
  double previous_y = 610.0;   // top edge one tick earlier
  double base_y = 610.0;       // top edge at rest
  double motion_base_x = 0.0;  // left edge at rest
  double w = 50.0;             // collision size
  double h = 38.0;
  std::string type = "rock";
  ItemKind kind = ItemKind::hazard;
  std::string kind_text;  // original text when kind is `other`

  bool has_render_size = true;  // sky platforms carry no drawing size
  double render_w = 50.0;
  double render_h = 38.0;
  int variant_id = 0;  // 0..7, art variant

  bool has_motion_flags = true;  // sky platforms carry no motion flags
  bool fly = false;
  bool spin = false;
  bool bounce = false;
  bool moving = false;
  bool wave = false;
  bool straight = false;
  bool has_motion_amplitude = true;
  double motion_amplitude = 9.0;
  double motion_x_amplitude = 0.0;
  double motion_rate = 0.05;
  bool has_motion_origin_tick = true;
  std::int64_t motion_origin_tick = 0;
  double motion_phase = 0.0;
  bool has_section = true;
  int section = 0;

  // Rolling items wait at motion_base_x until motion_start_tick, then roll
  // toward the runners at motion_x_speed for at most motion_travel_limit.
  bool rolling = false;
  double motion_x_speed = 0.0;
  bool has_motion_start_tick = true;
  std::int64_t motion_start_tick = 0;
  double motion_travel_limit = 260.0;

  // Sky platforms belong to a route.
  bool sky = false;
  std::int64_t route_id = 0;

  // A spinning item's turn rate in degrees per second; the world's items
  // never carry one (the view spins them at its default), a received item may.
  bool has_roll_speed = false;
  double roll_speed = 90.0;

  // An item without "world_x" is placed by its screen x (prediction input).
  bool has_world_x = true;
  double x = 0.0;
};

// Carrot, golden carrot (value 3) or winged boost pickup.
struct WorldCarrot {
  std::string id;
  double world_x = 0.0;
  double y = 560.0;
  double w = 24.0;
  double h = 30.0;
  int value = 1;
  std::vector<std::int64_t> taken_by;  // account ids, in the order they took it
  bool boost = false;                  // "kind" "boost"
  bool rolling = false;                // carries the rolling motion of its obstacle
  double motion_base_x = 0.0;
  double motion_x_speed = 0.0;
  std::int64_t motion_start_tick = 0;
  double motion_travel_limit = 260.0;
  bool has_taken_tick = false;
  std::int64_t taken_tick = 0;
  double x = 0.0;  // screen x as a snapshot shows it (the world places by world_x)

  bool taken_by_runner(std::int64_t account_id) const;
};

// Co-op life pickup: one taker takes it for the whole team.
struct WorldLifeItem {
  std::string id;
  double world_x = 0.0;
  double y = 0.0;
  double w = 32.0;
  double h = 32.0;
  bool taken = false;
  bool has_taken_tick = false;
  std::int64_t taken_tick = 0;
  double x = 0.0;  // screen x as a snapshot shows it (the world places by world_x)
};

// Trail checkpoint or finish marker.
struct WorldMarker {
  std::string id;
  std::string type;  // "checkpoint" or "finish"
  double world_x = 0.0;
  std::string name;
  // The world's markers always stand at a world x; a received marker may
  // instead carry only the screen "x" it was sent with (or both, and the
  // world x wins). Each is written back only when it was there.
  bool has_world_x = true;
  bool has_x = false;
  double x = 0.0;
};

// An open sky route (endless only).
struct SkyRoute {
  std::int64_t id = 0;
  double cursor = 0.0;    // world x of its next platform
  double altitude = 0.0;  // altitude of its last platform
  int step = 0;           // platforms built so far
  std::int64_t expires = 0;
};

struct RunnerBonuses {
  double jump = 0.0;
  double collection = 0.0;
  double xp = 0.0;
  static RunnerBonuses from_dict(const Dict& bonuses);
  Dict to_dict() const;
  bool operator==(const RunnerBonuses&) const = default;
};

struct HazardContact {
  std::string key;
  int ticks = 0;
  bool operator==(const HazardContact&) const = default;
};

// One runner's state. Fields follow the runner record, in its order.
struct FernhopRunner {
  std::int64_t account_id = 0;
  std::string display_name;
  std::string role = "player";
  Dict skin;
  RunnerBonuses bonuses;
  int hearts = 2;
  int max_hearts = 2;
  int hits = 0;
  std::string fall_gap_id;
  int checkpoints = 0;
  bool course_completed = false;
  std::int64_t xp_earned = 0;
  int finish_bonus = 0;
  double y = 566.0;
  double vy = 0.0;
  bool grounded = true;
  bool jump_held = false;
  int jump_hold_ticks = 0;
  int jump_buffer_ticks = 0;
  int coyote_ticks = 6;
  std::int64_t jump_serial = 0;
  int boost_ticks = 0;
  std::int64_t boost_serial = 0;
  double max_altitude = 0.0;
  double support_y = 610.0;
  double fall_start_y = 610.0;
  bool alive = true;
  bool finished = false;
  bool connected = true;
  double score = 0.0;
  std::int64_t distance = 0;
  std::string scene = "meadow";
  std::int64_t carrots = 0;
  std::int64_t golden_carrots = 0;
  std::int64_t pickup_score = 0;
  std::int64_t lives_collected = 0;
  int deaths = 0;
  std::string last_crash_reason;
  std::int64_t last_crash_tick = -1;
  std::string last_crash_obstacle_id;
  std::vector<HazardContact> hazard_contacts;
  std::int64_t last_input_sequence = -1;
  std::int64_t last_client_tick = -1;
  std::int64_t invulnerable_until_tick = 0;
  std::int64_t finished_tick = 0;
  int reconnects = 0;
  std::int64_t reconciliations = 0;
  std::int64_t average_ping_ms = 0;
  std::int64_t jitter_ms = 0;
  double packet_loss_percent = 0.0;
  double max_prediction_error = 0.0;

  bool operator==(const FernhopRunner&) const = default;
};

// Client-reported link figures; a missing figure keeps the runner's value.
struct InputMetrics {
  bool has_ping_ms = false;
  std::int64_t ping_ms = 0;
  bool has_jitter_ms = false;
  std::int64_t jitter_ms = 0;
  bool has_packet_loss_percent = false;
  double packet_loss_percent = 0.0;
  bool has_reconciliations = false;
  std::int64_t reconciliations = 0;
  bool has_max_prediction_error = false;
  double max_prediction_error = 0.0;

  bool operator==(const InputMetrics&) const = default;
};

// One tick of jump input. Missing keys count as false.
struct InputFrame {
  bool jump_pressed = false;
  bool jump_held = false;
  bool jump_released = false;
  bool has_metrics = false;
  InputMetrics metrics;

  static InputFrame from_dict(const Dict& input);
  Dict to_dict() const;
  bool operator==(const InputFrame&) const = default;
};

// Collision and drawing size of an obstacle type, with its flags.
struct ObstacleSpec {
  double w = 50.0;
  double h = 38.0;
  ItemKind kind = ItemKind::hazard;
  bool has_render_size = false;
  double render_w = 0.0;
  double render_h = 0.0;
  bool fly = false;
  bool spin = false;
  bool bounce = false;
  bool moving = false;
  bool wave = false;
};

// Typed rules and map facts cached at configure, so the tick never reads the
// definition dictionaries.
struct CourseRules {
  double speed = 300.0;
  double max_speed = 470.0;
  double ramp_distance = 9000.0;
  double gap_scale = 1.0;
  double xp_multiplier = 1.0;
  int hearts = 2;
};

// ---- Conversions at the boundary -------------------------------------------

// Dictionary forms of the world items (all of their fields, world x only).
Dict obstacle_to_dict(const WorldObstacle& item);
Dict carrot_to_dict(const WorldCarrot& item);
Dict life_item_to_dict(const WorldLifeItem& item);
Dict marker_to_dict(const WorldMarker& item);
// Typed items from dictionaries, with the motion rules' defaults for missing
// fields: the prediction feeds a received snapshot's "obstacles" through these.
WorldObstacle obstacle_from_dict(const Dict& item);
std::vector<WorldObstacle> obstacles_from_snapshot(const Array& items);
// A runner rebuilt from a public runner record (a snapshot's
// "authoritative_player"); motion fields missing from it read as the motion
// rules say ("y" 566.0, counters 0, flags false).
FernhopRunner runner_from_dict(const Dict& record);

// Terrain placed for one tick, read in place: the motion functions see each
// item of a list the caller keeps exactly where terrain_at_tick's copies put
// it (world x for the tick, top now and one tick earlier), without copying
// the list. The list must outlive the view. The prediction replays its
// pending inputs over one list with a view per tick.
class TerrainAtTick {
 public:
  TerrainAtTick(const std::vector<WorldObstacle>& items, std::int64_t at_tick,
                double current_difficulty = 0.0)
      : _items(&items), _at_tick(at_tick), _difficulty(current_difficulty) {}

  const std::vector<WorldObstacle>& items() const { return *_items; }
  std::int64_t at_tick() const { return _at_tick; }
  double screen_x(const WorldObstacle& item, double scroll_distance) const;
  double top(const WorldObstacle& item) const;
  double previous_top(const WorldObstacle& item) const;

 private:
  const std::vector<WorldObstacle>* _items;
  std::int64_t _at_tick;
  double _difficulty;
};

// ---- The world ---------------------------------------------------------------

// The world's state, with its initial values before configure. FernhopWorld
// keeps it private: callers read it through FernhopWorld::state() and change
// it only through the world's operations.
struct FernhopWorldState {
  std::int64_t seed = 1;
  std::string mode = "classic_race";
  Dict settings;
  FernhopRandom rng;
  std::int64_t tick = 0;
  double world_distance = 0.0;
  double speed = 243.0;
  double difficulty = 0.0;
  std::string current_scene = "meadow";
  int shared_lives = 0;
  std::int64_t team_score = 0;
  double life_timer = 340.0;
  std::vector<WorldObstacle> obstacles;
  std::vector<WorldCarrot> carrots;
  std::vector<WorldLifeItem> life_items;
  std::vector<FernhopRunner> players;  // join order; keyed by account id
  bool race_finished = false;
  std::int64_t obstacle_count = 0;
  std::string course_mode = "endless";
  std::string map_id = "meadow";
  std::string difficulty_id = "standard";
  Dict map_definition;
  Dict difficulty_definition;
  double course_length = 0.0;
  std::string segment_name;
  int checkpoint_index = 0;
  double course_cursor = 850.0;
  int section_index = 0;
  std::vector<WorldMarker> markers;
  std::vector<std::string> endless_pattern_bag;
  int endless_pattern_tier = -1;
  std::string last_endless_pattern;
  std::vector<SkyRoute> sky_routes;
  std::int64_t sky_route_serial = 0;
  std::int64_t sky_entry_cooldown = 0;
};

struct FernhopSnapshot;  // sim/fernhop_snapshot.h

// One field of a world's state by name ("tick", "players[0] (12).y",
// "obstacles[4] (course_17).world_x"), its value as exact text: reals in
// their shortest form that reads back to the same bits, texts quoted.
struct StateField {
  std::string name;
  std::string value;
};

// Where two worlds' states part: the first differing field and both values.
struct StateDifference {
  std::string field;
  std::string a;
  std::string b;
};

class FernhopWorld : private FernhopWorldState {
 public:
  // Geometry and timing.
  static constexpr double VIEW_WIDTH = 1280.0;
  static constexpr double VIEW_HEIGHT = 720.0;
  static constexpr double GROUND_Y = 610.0;
  static constexpr double RABBIT_WIDTH = 48.0;
  static constexpr double RABBIT_HEIGHT = 44.0;
  static constexpr double RABBIT_X = 190.0;
  static constexpr int TICK_RATE = 60;
  static constexpr double FIXED_DELTA = 1.0 / 60.0;

  // Motion.
  static constexpr double JUMP_LAUNCH_VELOCITY = -972.0;
  static constexpr double TAP_LAUNCH_VELOCITY = -612.0;
  static constexpr double JUMP_CUT_VELOCITY = -426.0;
  static constexpr int JUMP_HOLD_TICKS = 14;
  static constexpr int JUMP_BUFFER_TICKS = 8;
  static constexpr int COYOTE_TICKS = 6;
  static constexpr double FALL_SPEED_LIMIT = 1500.0;
  static constexpr double MAX_ALTITUDE = 48000.0;
  static constexpr double CEILING_Y = GROUND_Y - MAX_ALTITUDE - RABBIT_HEIGHT;  // -47434.0
  static constexpr int BOOST_TICKS = 60;
  static constexpr int BOOST_GLIDE_TICKS = 26;
  static constexpr double BOOST_LAUNCH_VELOCITY = -1800.0;
  static constexpr double GLIDE_GRAVITY = 900.0;
  static constexpr double HOLD_GRAVITY = 1296.0;
  static constexpr double NORMAL_GRAVITY = 3024.0;
  static constexpr double NORMAL_GRAVITY_PER_DIFFICULTY = 216.0;

  // Hazards and pickups.
  static constexpr double RABBIT_HITBOX_OFFSET_X = 7.0;
  static constexpr double RABBIT_HITBOX_OFFSET_Y = 7.0;
  static constexpr double RABBIT_HITBOX_WIDTH = 34.0;
  static constexpr double RABBIT_HITBOX_HEIGHT = 32.0;
  static constexpr double HAZARD_MIN_OVERLAP_X = 8.0;
  static constexpr double HAZARD_MIN_OVERLAP_Y = 8.0;
  // Screen x window in which hazard contacts are counted.
  static constexpr double HAZARD_WINDOW_LEFT = RABBIT_X - 35.0;    // 155
  static constexpr double HAZARD_WINDOW_RIGHT = RABBIT_X + 150.0;  // 340
  static constexpr int HAZARD_CONFIRM_TICKS = 3;
  static constexpr int RESPAWN_INVULNERABLE_TICKS = 87;
  static constexpr double PICKUP_BODY_OFFSET_X = -14.0;
  static constexpr double PICKUP_BODY_OFFSET_Y = -29.0;
  static constexpr double PICKUP_BODY_WIDTH = 99.0;
  static constexpr double PICKUP_BODY_HEIGHT = 77.0;
  static constexpr double PICKUP_VISUAL_HALF_WIDTH = 26.0;
  static constexpr double PICKUP_VISUAL_HALF_HEIGHT = 32.0;
  static constexpr int CARROT_POINTS = 28;

  // Scoring and the race.
  static constexpr int CHECKPOINT_POINTS = 150;
  static constexpr int TRAIL_COMPLETE_POINTS = 600;
  static constexpr int TRAIL_FINISH_BONUS = 120;
  static constexpr int INPUT_SEQUENCE_WINDOW = 600;
  static constexpr double FULL_LOOK_AHEAD = 3000.0;
  static constexpr double LIGHT_LOOK_AHEAD = 1600.0;

  FernhopWorld();

  // The state, read-only: what callers read (tick, race_finished, players,
  // course_mode, course_length, ...).
  const FernhopWorldState& state() const { return *this; }
  // The state to change by hand, for tests, benchmarks and screenshot tools
  // that set up a situation no race reaches through the operations (an
  // obstacle placed just so, a runner given more hearts). A race never calls
  // it, and nothing checks what is set through it.
  FernhopWorldState& setup_state() { return *this; }

  // ---- Race operations ----
  void configure(std::int64_t race_seed, std::string_view race_mode, const Dict& trusted_settings);
  void add_player(std::int64_t account_id, std::string_view display_name, std::string_view role,
                  const Dict& skin = Dict());
  void set_connected(std::int64_t account_id, bool connected);
  void set_player_skin(std::int64_t account_id, const Dict& skin);
  bool apply_input(std::int64_t account_id, std::int64_t sequence, std::int64_t client_tick,
                   const Dict& input);
  bool apply_input(std::int64_t account_id, std::int64_t sequence, std::int64_t client_tick,
                   const InputFrame& input);
  void step();
  void finish_due_to_timer();

  FernhopRunner* find_player(std::int64_t account_id);
  const FernhopRunner* find_player(std::int64_t account_id) const;
  bool has_player(std::int64_t account_id) const { return find_player(account_id) != nullptr; }
  bool is_trail() const { return _trail; }
  bool is_coop() const { return _coop; }

  // A digest of every field of the state the rules read (the race, course
  // building, the random generator, every runner and item) over their exact
  // bit patterns: two worlds that will go on alike have the same digest, and
  // one that has drifted by a single bit does not. Cheap enough for every
  // tick on the server, the client and the race tool.
  std::uint64_t state_hash() const;
  // The same fields in the same order, by name, for explaining a difference.
  std::vector<StateField> state_fields() const;

  // The sender's monotonic millisecond clock, read into "server_time_ms". The
  // world itself keeps no clock; without one the field is 0.
  void set_clock(std::function<std::int64_t()> clock_ms) { _clock_ms = std::move(clock_ms); }

  // ---- Course rules and scroll (static: the prediction scrolls as the world does) ----
  // The typed rules of a difficulty definition (configure's), or of the course
  // a snapshot names (endless has one set of rules whatever the difficulty id).
  static CourseRules course_rules(const Dict& difficulty_definition);
  static CourseRules course_rules(std::string_view course_mode, std::string_view difficulty_id);
  // The scroll speed of the tick that starts at `distance`: on a trail it
  // rises linearly along the course, on an endless run it ramps toward the
  // top speed. step() adds a sixtieth of it to the distance.
  static double scroll_speed_at(const CourseRules& rules, bool trail, double course_length,
                                double distance);

  // ---- Tick internals ----
  void _step_player(FernhopRunner& runner);
  void _complete_trail();
  void _update_player_xp(FernhopRunner& runner) const;
  void _update_team_score();
  void _finish_all_alive(std::string_view reason);
  const std::string& _segment_name_for_distance() const;

  // ---- Player motion and terrain (static: the prediction runs them too) ----
  static void apply_player_input(FernhopRunner& runner, const InputFrame& input);
  static void apply_player_input(FernhopRunner& runner, const Dict& input);
  static bool _consume_buffered_jump(FernhopRunner& runner);
  static void advance_player_motion(FernhopRunner& runner, double current_difficulty,
                                    const std::vector<WorldObstacle>& terrain,
                                    double scroll_distance);
  static void resolve_player_surface(FernhopRunner& runner, double previous_bottom,
                                     bool was_grounded, const std::vector<WorldObstacle>& terrain,
                                     double scroll_distance);
  // The same over terrain placed in place for a tick: what advance_player_motion
  // over terrain_at_tick(terrain, tick, difficulty) does, bit for bit, with no
  // copy.
  static void advance_player_motion(FernhopRunner& runner, double current_difficulty,
                                    const TerrainAtTick& terrain, double scroll_distance);
  static void resolve_player_surface(FernhopRunner& runner, double previous_bottom,
                                     bool was_grounded, const TerrainAtTick& terrain,
                                     double scroll_distance);
  static bool ground_blocked_by_gap(const TerrainAtTick& terrain, double scroll_distance);
  static double terrain_screen_x(const WorldObstacle& item, double scroll_distance);
  static bool ground_blocked_by_gap(const std::vector<WorldObstacle>& terrain,
                                    double scroll_distance);
  static double terrain_y(const WorldObstacle& item, std::int64_t at_tick,
                          double current_difficulty = 0.0);
  static double terrain_world_x(const WorldObstacle& item, std::int64_t at_tick);
  static double terrain_world_x(const WorldCarrot& item, std::int64_t at_tick);
  static WorldRect obstacle_rect_at(const WorldObstacle& item, std::int64_t at_tick,
                                    double current_difficulty = 0.0);
  // Copies of the items placed for a tick (TerrainAtTick reads them so in
  // place).
  static std::vector<WorldObstacle> terrain_at_tick(const std::vector<WorldObstacle>& terrain,
                                                    std::int64_t at_tick,
                                                    double current_difficulty = 0.0);
  void _animate_obstacles();

  // ---- Hazards, pickups and crashes ----
  // Generated terrain types ("gap", "jump-platform", "moving-platform",
  // "hill-gradient") draw their sizes from rng here.
  ObstacleSpec _obstacle_spec(std::string_view type);
  void _check_hazards(FernhopRunner& runner);
  static WorldRect hazard_collision_rect(const WorldObstacle& obstacle, double scroll_distance);
  void _collect_items(FernhopRunner& runner);
  void _find_near_carrots();
  // The swept pickup body against an item's box, the item moving left by
  // `scroll_speed` per second (the autopilot's look-ahead uses it too).
  // False only when an item there cannot touch any runner's pickup body,
  // whatever its height and reach (a cheap test along the course).
  static bool pickup_may_overlap(double item_screen_x, double item_w, double scroll_speed);
  static bool pickup_overlaps(const FernhopRunner& runner, double item_screen_x, double item_y,
                              double item_w, double item_h, double scroll_speed);
  bool _pickup_overlaps_player(const FernhopRunner& runner, double item_screen_x, double item_y,
                               double item_w, double item_h) const {
    return pickup_overlaps(runner, item_screen_x, item_y, item_w, item_h, speed);
  }
  void _crash_player(FernhopRunner& runner, std::string_view reason);
  void _spawn_life();
  double _screen_x(double item_world_x) const { return RABBIT_X + item_world_x - world_distance; }

  // Appends a carrot (value 1 unless told) and returns it; the reference lasts
  // until the next append.
  WorldCarrot& _add_carrot(std::string id, double world_x, double y, int value = 1);

  // ---- Snapshots, standings and results ----
  Dict snapshot_for(std::int64_t account_id, bool full = false) const;
  // The typed snapshot snapshot_for's dictionary is made from (include
  // sim/fernhop_snapshot.h to use it).
  FernhopSnapshot typed_snapshot_for(std::int64_t account_id, bool full = false) const;
  // A runner's public row as sent: the public fields only, rounded as on the
  // wire.
  static FernhopRunner public_row(const FernhopRunner& runner);
  Array standings() const;
  Array result_players() const;
  // The same snapshot written straight from the typed state, byte for byte
  // what to_json / to_msgpack give for snapshot_for(account_id, full), without
  // building the dictionary (the race server's hot path). `extra` keys (a
  // state packet's own) follow the snapshot's keys, as if set on its
  // dictionary.
  //
  // `cuts`, when given, receives where in `out` the requester's own parts lie
  // (all zero when `extra` repeats a snapshot key and the dictionary form
  // wrote the text): everything outside them is the same for every
  // requester of this tick.
  struct SnapshotCuts {
    std::array<std::size_t, 4> at_cut{};  // by sim_fields::SnapshotCut
    std::size_t& at(auto cut) { return at_cut[static_cast<std::size_t>(cut)]; }
    std::size_t at(auto cut) const { return at_cut[static_cast<std::size_t>(cut)]; }
    bool found() const { return at_cut[3] != 0; }
  };
  void append_snapshot_json(std::string& out, std::int64_t account_id, bool full = false,
                            const Dict* extra = nullptr, SnapshotCuts* cuts = nullptr) const;
  void append_snapshot_msgpack(std::string& out, std::int64_t account_id, bool full = false,
                               const Dict* extra = nullptr, SnapshotCuts* cuts = nullptr) const;
  // The requester's own parts alone, byte for byte as they stand between the
  // cuts of its snapshot: the "carrots" entry, and the "ack_input_sequence"
  // and "authoritative_player" entries (in JSON each begins with its comma).
  // `carrots` may be null: the own entries alone.
  void append_snapshot_parts_msgpack(std::string* carrots, std::string& own,
                                     std::int64_t account_id, bool full = false) const;
  void append_snapshot_parts_json(std::string* carrots, std::string& own, std::int64_t account_id,
                                  bool full = false) const;
  // The carrots a snapshot shows before any requester's taken ones are left
  // out, each written once (MessagePack, as in the "carrots" entry), so that
  // the packets of one tick give each recipient those it has not taken
  // without writing them again.
  struct SnapshotCarrots {
    std::string bytes;                        // one after the other
    std::vector<std::size_t> ends;            // where each one ends in `bytes`
    std::vector<const WorldCarrot*> carrots;  // the world's, valid until it changes
    std::string_view item(std::size_t i) const {
      const std::size_t begin = i == 0 ? 0 : ends[i - 1];
      return std::string_view(bytes).substr(begin, ends[i] - begin);
    }
    // Whether carrot i is in the entry of `requester` (nullptr: someone
    // without a runner, who sees them all).
    bool shown_to(std::size_t i, const FernhopRunner* requester) const {
      return requester == nullptr || !carrots[i]->taken_by_runner(requester->account_id);
    }
  };
  void snapshot_carrots_msgpack(SnapshotCarrots& out, bool full = false) const;
  // The requester's "carrots" entry made of them: byte for byte what
  // append_snapshot_parts_msgpack writes into `carrots`.
  void append_snapshot_carrots_msgpack(std::string& out, const SnapshotCarrots& carrots,
                                       std::int64_t account_id) const;
  // The key and array header that open a "carrots" entry of `count` carrots.
  static void append_snapshot_carrots_header_msgpack(std::string& out, std::size_t count);
  std::string snapshot_json_for(std::int64_t account_id, bool full = false) const;
  std::string snapshot_msgpack_for(std::int64_t account_id, bool full = false) const;
  static Dict _public_player(const FernhopRunner& runner);
  Dict _public_world_item(const WorldObstacle& item) const;
  Dict _public_world_item(const WorldCarrot& item) const;
  Dict _public_world_item(const WorldLifeItem& item) const;
  // What a snapshot shows, for the dictionary form and the direct writers
  // alike: items within its look-ahead, less the carrots the requester has
  // taken and the lives already taken. `x` receives the item's screen x.
  bool _in_snapshot(const WorldObstacle& item, double look_ahead, double& x) const {
    x = terrain_screen_x(item, world_distance);
    return x + item.w > -200.0 && x < look_ahead;
  }
  bool _in_snapshot(const WorldCarrot& item, const FernhopRunner* requester, double look_ahead,
                    double& x) const {
    if (requester != nullptr && item.taken_by_runner(requester->account_id)) return false;
    x = _screen_x(item.world_x);
    return x > -100.0 && x < look_ahead;
  }
  bool _in_snapshot(const WorldLifeItem& item, double look_ahead, double& x) const {
    if (item.taken) return false;
    x = _screen_x(item.world_x);
    return x > -100.0 && x < look_ahead;
  }
  // How far along the trail the scroll is, 0..1 (0 on an endless run).
  double _course_progress() const {
    return _trail ? std::clamp(world_distance / std::max(1.0, course_length), 0.0, 1.0) : 0.0;
  }

  // ---- Course building: fernhop_world_endless.cpp, fernhop_world_sky.cpp, fernhop_world_trail.cpp
  // ---- Called by configure and every step(): endless sections or trail sections.
  void _queue_course_sections();

  // Endless course (fernhop_world_endless.cpp).
  void _queue_endless_sections();
  double _endless_speed_at(double distance) const;
  // Places one obstacle (both modes); the custom values are ignored when
  // negative (y) or not positive (sizes). Returns the appended obstacle, or
  // nullptr when a trail clear zone held it back. The pointer lasts until the
  // next change to `obstacles`.
  WorldObstacle* _course_obstacle(std::string_view type, double x, double custom_y = -1.0,
                                  double custom_width = -1.0, double custom_height = -1.0);
  std::string _next_endless_pattern(double at_distance);
  double _build_endless_phrase(std::string_view pattern, double start);
  double _endless_spacing(double at, double width, double rhythm) const;
  double _endless_ground_beat(std::string_view type, double x, double rhythm, bool golden);
  void _endless_ground_carrots(double from, double to);
  // `motion` is a copy of the beat obstacle, or nullptr when none was placed.
  void _endless_hop_carrots(double center_x, bool golden, const WorldObstacle* motion);
  WorldCarrot _with_roll_motion(WorldCarrot carrot, const WorldObstacle* obstacle) const;

  // Trail course (fernhop_world_trail.cpp).
  void _queue_trail_sections();
  void _build_course_section(std::string_view pattern, double start);
  void _course_gap(double x, double width);
  bool _checkpoint_clear_zone(double x, double width = 0.0) const;
  void _course_line(double x, int count, double height, bool golden = false);
  void _course_arc(double center_x, double height);

  // Sky routes and boosts (fernhop_world_sky.cpp).
  void _add_sky_route(double start_x, double altitude, std::int64_t lifetime = 420);
  void _queue_sky_routes();
  void _sky_platform(double x, double altitude, double width, std::int64_t route_id, int step_index,
                     bool reward = true);
  void _launch_sky_boost(FernhopRunner& runner);
  // What a boost launch does to the runner's motion (the rest of the launch
  // is the world's: the landing route and the carrots of the climb). Static,
  // so the prediction launches its runner exactly as the world does.
  static void launch_boost_motion(FernhopRunner& runner);
  static std::string_view altitude_scene(double altitude);

 private:
  // Typed copies of the definitions in use (set by configure).
  CourseRules _rules;
  bool _trail = false;
  bool _coop = false;
  std::string _map_scene = "meadow";
  std::string _map_name = "Clover Meadow";
  std::string _difficulty_name = "Endless";
  std::vector<std::string> _stage_names;
  std::vector<std::string> _patterns;

  // The motion over any terrain that gives items(), screen_x, top and
  // previous_top: the world's placed list or a TerrainAtTick view.
  template <typename Terrain>
  static void _advance_motion(FernhopRunner& runner, double current_difficulty,
                              const Terrain& terrain, double scroll_distance);
  template <typename Terrain>
  static void _resolve_surface(FernhopRunner& runner, double previous_bottom, bool was_grounded,
                               const Terrain& terrain, double scroll_distance);
  template <typename Visitor>
  void _walk_state(Visitor& visitor) const;
  template <typename Encoder>
  void _write_snapshot(Encoder& encoder, std::int64_t account_id, bool full,
                       const Dict* extra) const;
  template <typename Encoder>
  void _write_snapshot_parts(Encoder* carrots, Encoder& own, std::int64_t account_id,
                             bool full) const;
  // The snapshot's own fields (not its lists), held as sent.
  void _snapshot_head(FernhopSnapshot& snapshot, const FernhopRunner* requester, bool full) const;

  std::function<std::int64_t()> _clock_ms;
  // Within a step: the indices of the carrots that may be taken this tick
  // (in order), and how many carrots there were when they were found. Not
  // state: rebuilt by every step.
  std::vector<std::size_t> _near_carrots;
  std::size_t _near_carrots_end = 0;
  bool _near_carrots_ready = false;
  std::vector<std::size_t> _near_sky_platforms;  // within _queue_sky_routes
};

// A state hash as 16 lower-case hex digits.
std::string state_hash_text(std::uint64_t hash);
// The first field, in state_fields() order, where two worlds differ, or
// nothing when their states are the same.
std::optional<StateDifference> first_state_difference(const FernhopWorld& a, const FernhopWorld& b);

}  // namespace fernhop
