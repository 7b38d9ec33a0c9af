// FernhopArena: the race view. One full-rect control that the shell creates
// for every solo or online race.
//
// Its input half samples the jump once per fixed tick (keyboard or controller
// action, mouse, touch and the shell's on-screen JUMP button) and hands the
// prediction to FernhopPrediction (src/prediction): the local runner predicted
// with the world's own static motion functions and reconciled with each
// authoritative snapshot, the other runners interpolated 100 ms in the past
// by local receipt time. The view adds what a player sees of it: cues, the
// camera and the figures.
//
// Its drawing half shows the scenery, the course, the runner figures, the
// short-lived feedback, the HUD, hints and banners, and turns changes in the
// authoritative and predicted runner into gameplay cues for the sound.
//
// The arena never decides gameplay: hazards, pickups, crashes, score, boosts
// and checkpoints come only from snapshots. It runs on the main loop only.
//
// Split by concern: fernhop_arena_input.cpp (sampling, snapshots handed to
// the prediction, remote rows), fernhop_arena_cues.cpp (feedback, cues,
// particles, camera, figures), fernhop_arena_draw.cpp (background and world
// layer), fernhop_arena_hud.cpp (HUD readouts, hints, banners, hit feedback).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "platform/canvas.h"
#include "platform/input_actions.h"
#include "platform/input_event.h"
#include "prediction/fernhop_prediction.h"
#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"
#include "ui/control.h"
#include "view/fernhop_character_node.h"
#include "view/fernhop_scenery.h"

namespace fernhop {

// One cue particle (design pixels, pixels per second, seconds).
struct ArenaParticle {
  Vec2 position;
  Vec2 velocity;
  double age = 0.0;
  double life = 0.4;
  Color color;
  float radius = 2.0f;
};

// One line of HUD text as it will be drawn (design space). The drawing and
// the tests read the same list.
struct ArenaHudText {
  std::string id;  // "score", "distance", "altitude", "carrots", "team_lives", "race_clock",
                   // "boost", "climb_hint", "hint", "banner", "crash"
  std::string text;
  Vec2 position;  // anchor point; see align
  float size = 18.0f;
  Color color;
  float opacity = 1.0f;
  TextAlign align = TextAlign::left;
};

// The hearts row of a trail race with hearts per runner (design space).
struct ArenaHudHearts {
  bool shown = false;
  int hearts = 0;      // left
  int max_hearts = 0;  // slots drawn
  // The heart just lost pops out while `pop` falls from 1 to 0 (never under
  // reduced motion); -1 when none is popping.
  int popping = -1;
  float pop = 0.0f;
  // Slot i's rectangle.
  Rect slot(int i) const;
  float right = 0.0f;  // the row's right edge
  float top = 0.0f;
};

// The thin course progress bar of a trail race (design space).
struct ArenaHudProgress {
  bool shown = false;
  Rect bar;
  float fraction = 0.0f;  // 0..1 along the course
  // Each marker's place along the bar, 0..1, and whether it is the finish.
  std::vector<std::pair<float, bool>> flags;
};

// The first-run lesson before the course's first hazard: the arc a held jump
// flies over it and the arc a quick tap flies, from the same take-off, and
// where the rabbit's jump pose is drawn at the held arc's top (design space,
// world layer, screen x for the current scroll).
struct ArenaHoldLesson {
  bool shown = false;
  std::vector<Vec2> hold_arc;  // the feet's path, take-off to landing
  std::vector<Vec2> tap_arc;   // cut where it runs into the hazard
  bool tap_hits = false;       // the tap's hop comes down on the hazard, at tap_arc.back()
  Rect hazard;                 // the hazard the arcs jump, as drawn
  Rect pose;                   // the jump pose's rectangle at the held arc's top
};

// A checkpoint flag as drawn (design space, world layer).
struct ArenaFlag {
  std::string style;  // "meadow", "desert" or "mountains": the trail map's look
  float x = 0.0f;     // the pole's foot, screen x
  bool reached = false;
  // How far up the pole the cloth is: 0 lowered (not reached yet), 1 at the
  // top. It climbs during the passing moment (at once under reduced motion).
  float raise = 0.0f;
  float moment = 0.0f;  // 1 when just reached, falling to 0; 0 under reduced motion
  Rect cloth;           // the cloth's bounds at rest
};

// A name pill above a remote runner (design space, world layer).
struct ArenaNamePill {
  std::int64_t account_id = 0;
  std::string text;
  Rect rect;
};

class FernhopArena : public Control {
 public:
  // ---- Constants ----
  static constexpr Vec2 DESIGN_SIZE{1280.0f, 720.0f};
  static constexpr Color LETTERBOX_COLOR = Color::rgb(0x10, 0x1c, 0x16);
  static constexpr Vec2 RABBIT_VISUAL_SIZE{164.0f, 164.0f};
  static constexpr Vec2 PICKUP_VISUAL_SIZE{44.0f, 56.0f};
  static constexpr std::size_t MAX_PARTICLES = 28;
  static constexpr int MAX_NAME_PILLS = 4;
  static constexpr double LANDING_SECONDS = 0.1;
  static constexpr double LANDING_COOLDOWN_SECONDS = 0.22;
  static constexpr double PICKUP_TEXT_SECONDS = 1.45;
  static constexpr double LIFE_TEXT_SECONDS = 1.6;
  static constexpr double PICKUP_RESTART_SECONDS = 0.35;
  static constexpr double IMPACT_TEXT_SECONDS = 1.05;
  static constexpr double IMPACT_FLASH_FALL_PER_SECOND = 3.2;
  static constexpr double SCENE_BANNER_SECONDS = 2.8;
  static constexpr double CHECKPOINT_BANNER_SECONDS = 2.4;
  static constexpr double BOOST_CUE_SECONDS = 1.3;
  static constexpr double ALTITUDE_HINT_SECONDS = 4.0;
  static constexpr double HEART_POP_SECONDS = 0.45;
  static constexpr double CHECKPOINT_MOMENT_SECONDS = 0.9;
  // The lesson's two arcs: a press held this many ticks, and a quick tap.
  static constexpr int LESSON_HOLD_TICKS = 9;

  // The clock gives the monotonic milliseconds used for receipt times and
  // interpolation; it must outlive the arena. Null means the system clock.
  explicit FernhopArena(const Clock* clock = nullptr);
  ~FernhopArena() override;

  // ---- Events ----
  // Once per fixed tick while racing and not paused: the input frame. A solo
  // session answers with the next snapshot after the tick, not inside it.
  Event<const InputFrame&> input_frame;
  // A snapshot moved the prediction by more than 2 px (the distance).
  Event<double> reconciliation_applied;
  // Presentation events: "jump", "land", "bonus", "pickup", "life", "impact", "scene".
  Event<const std::string&> gameplay_cue;

  // ---- Called by the shell ----
  // A state packet, typed (a solo run's, or an online one read once at the
  // edge); the dictionary form is read with FernhopStatePacket::from_dict.
  void set_authoritative(FernhopStatePacket packet);
  void set_authoritative(const Dict& packet);
  void record_sent_input(std::int64_t sequence, const Dict& input, std::int64_t client_tick);
  void record_sent_input(std::int64_t sequence, const InputFrame& input, std::int64_t client_tick);
  void set_phase(std::string_view value);
  void set_input_enabled(bool enabled);
  void set_touch_jump(bool pressed);
  void set_account(std::int64_t value);
  void set_network_metrics(const Dict& value);
  void set_preferences(bool use_reduced_motion);
  // How wide (in the arena's own pixels) the controls the shell lays over the
  // arena's top-right corner are, and how far down they reach (0: all the
  // way); the readouts there stay left of them.
  void set_top_right_cover(float width, float height = 0.0f);
  float top_right_cover() const { return _top_right_cover; }
  // Where the 1280 x 720 picture lands inside the arena: scaled by one factor
  // for x and y (the smaller fit) and centred, so no window shape stretches
  // the rabbit or the HUD text; the spare sides are plain bars.
  Rect picture_rect() const;
  // Design space to the arena's parent coordinates (the picture's transform).
  Transform design_transform() const;
  void set_starting_hints(bool enabled);
  // The first-run lesson (with the starting hints on): until the player has
  // once cleared a course's opening, the first hazard shows how much higher
  // a held jump flies, and the hint says to hold.
  void set_hold_lesson(bool enabled);
  bool hold_lesson() const { return _hold_lesson; }
  void set_local_skin(const Value& value);
  // The project's input configuration (the "jump" action); it must outlive
  // the arena. Null (the default) uses the default bindings.
  void set_input_actions(const InputActions* actions);
  // Which device word the onboarding hint uses (touch wins over a controller).
  // Controller add and remove events also keep the controller count.
  void set_input_devices(bool controller_connected, bool touch_screen);

  // Keyboard and controller events that no other control consumed. Returns
  // true when the event was the jump action and was taken.
  bool handle_unhandled_input(const InputEvent& event);
  // Every window event, before the controls see it: a left button or touch
  // release anywhere ends a pointer hold that began on the arena or on the
  // JUMP button, losing the window's focus lets go of a held jump, and
  // controllers coming and going are counted. Never consumes.
  void handle_window_input(const InputEvent& event);

  // One fixed tick (60 per second); `delta` is the tick's duration in seconds.
  void tick(double delta);

  // Draws the whole arena into its rectangle (figures included), clipped to it.
  void draw_arena(Canvas& canvas);

  // ---- Control ----
  void _draw(Canvas& canvas) override;
  bool _gui_input(const InputEvent& event) override;

  // ---- State, read by the drawing, tools and tests ----
  const std::string& phase() const { return _phase; }
  bool racing() const { return _racing; }
  bool input_enabled() const { return _input_enabled; }
  bool jump_down() const { return _jump_down; }
  bool touch_jump() const { return _touch_jump; }
  bool jump_pressed_edge() const { return _jump_pressed_edge; }
  bool jump_released_edge() const { return _jump_released_edge; }
  std::int64_t account_id() const { return _account_id; }
  const Dict& network_metrics() const { return _network_metrics; }
  bool reduced_motion() const { return _reduced_motion; }
  bool starting_hints() const { return _starting_hints; }
  const Dict& local_skin_override() const { return _local_skin_override; }

  // The latest packet, "received_at_ms" set to when the view took it.
  const FernhopStatePacket& latest_state() const { return _latest; }
  const FernhopSnapshot& latest_snapshot() const { return _latest.snapshot; }
  // The local runner's prediction and the other runners' interpolation.
  const FernhopPrediction& prediction() const { return _prediction; }
  // The predicted runner as typed state, and as its motion record (the keys
  // the prediction keeps, the optional ones only when the snapshot had them).
  const FernhopRunner& predicted() const { return _prediction.predicted(); }
  Dict predicted_record() const { return _prediction.predicted_record(); }
  const std::vector<PendingInput>& pending_inputs() const { return _prediction.pending_inputs(); }
  double predicted_tick() const { return _prediction.predicted_tick(); }
  double predicted_world_distance() const { return _prediction.predicted_world_distance(); }
  bool authoritative_initialized() const { return _prediction.authoritative_initialized(); }
  double correction_offset() const { return _prediction.correction_offset(); }
  double correction_remaining() const { return _prediction.correction_remaining(); }
  std::size_t snapshot_history_size() const { return _prediction.history_size(); }
  // How many predicted ticks the last snapshot replayed.
  int last_replay_count() const { return _prediction.last_replay_count(); }
  std::int64_t redraw_requests() const { return _redraw_requests; }

  double display_tick() const;
  double display_world_distance() const;
  // The newest rows the interpolation reaches, each with its blended y.
  std::vector<FernhopRunner> interpolated_remote_players() const;
  // The drawn top edge of the local figure: the correction rides only while
  // airborne, so a grounded runner always sits on its surface.
  double local_figure_y() const { return _prediction.figure_y(); }

  // Presentation state.
  double animation_time() const { return _animation_time; }
  double camera_y() const { return _camera_y; }
  double landing_timer() const { return _landing_timer; }
  double landing_cooldown() const { return _landing_cooldown; }
  double pickup_text_timer() const { return _pickup_text_timer; }
  int pickup_gain() const { return _pickup_gain; }
  double impact_flash() const { return _impact_flash; }
  double impact_text_timer() const { return _impact_text_timer; }
  const std::string& impact_text() const { return _impact_text; }
  double scene_banner_timer() const { return _scene_banner_timer; }
  double checkpoint_banner_timer() const { return _checkpoint_banner_timer; }
  const std::string& checkpoint_banner() const { return _checkpoint_banner; }
  double boost_cue_timer() const { return _boost_cue_timer; }
  double altitude_hint_timer() const { return _altitude_hint_timer; }
  bool altitude_hint_shown() const { return _altitude_hint_shown; }
  const std::string& last_scene() const { return _last_scene; }
  const std::vector<ArenaParticle>& particles() const { return _particles; }

  // Figures: the local one and one per remote account (keyed by id as text).
  FernhopCharacterNode& local_figure() { return *_local_node; }
  const std::map<std::string, std::unique_ptr<FernhopCharacterNode>>& remote_figures() const {
    return _remote_nodes;
  }

  // What the HUD layer and the overlays would draw now (design space).
  std::vector<ArenaHudText> hud_texts() const;
  ArenaHudHearts hud_hearts() const;
  ArenaHudProgress hud_progress() const;
  // Where a HUD line lands (design space), with the icon the carrot and team
  // readouts draw before their text.
  static Rect hud_line_bounds(Canvas& canvas, const ArenaHudText& line);
  std::vector<ArenaNamePill> name_pills() const;
  ArenaHoldLesson hold_lesson_view() const;
  std::vector<ArenaFlag> checkpoint_flags() const;
  // The outline the crash draws around the hazard hit: a rounded frame
  // around the hazard as drawn; empty when none shows.
  Rect crash_outline_rect() const;
  double checkpoint_moment_timer() const { return _checkpoint_moment_timer; }
  bool shield_visible() const;
  bool boost_trail_visible() const;

  // ---- Rules (pure) ----
  static std::string friendly_crash_reason(std::string_view reason);
  static std::string scene_title(std::string_view scene);
  // The word for the jump control: "SPACE / CLICK", "CONTROLLER A" or "TAP".
  static std::string device_word(bool controller, bool touch_screen);
  // The first hint of a run, "<device> TO HOP": also what the title screen
  // says, so both name the same key and the same move.
  static std::string hop_hint(bool controller, bool touch_screen);
  static Color ground_color(std::string_view scene);
  // The figure's destination rectangle for a body top y at left edge x.
  static Rect figure_rect(double x, double y);
  // Rotation of a spinning or rolling obstacle at a display tick.
  static double obstacle_angle(const WorldObstacle& item, double display_tick);
  // Count, fan and colour of the particles one cue spawns.
  static std::vector<ArenaParticle> cue_particles(std::string_view kind, Vec2 origin);

  // ---- Pieces of the tick, for tools and tests ----
  void sync_character_nodes();
  void spawn_cue_particles(std::string_view kind, Vec2 origin);

 private:
  void _advance_camera(double delta);
  // Input sampling.
  void _clear_jump_state();
  bool _is_jump_action(const InputEvent& event, ActionEdge& edge) const;
  InputFrame _build_input_frame();

  // Snapshot processing pieces.
  void _reset_for_rewind();
  void _handle_scene(const std::string& scene);
  struct FeedbackResult {
    bool just_crashed = false;
    bool alive = true;
  };
  FeedbackResult _detect_feedback(const FernhopSnapshot& snapshot, const FernhopRunner& runner);
  void _derive_motion_cues(bool was_grounded);
  // `joining`: no snapshot had been adopted before this one.
  void _mark_jump_announced(bool joining);

  // The rows interpolated_remote_players gives, in order, without copying
  // them: each with its y (blended when it had an older match, else its own);
  // before any snapshot, the latest state's own rows. Stops when `visit`
  // returns false.
  void _visit_remote_rows(
      const std::function<bool(const FernhopRunner& row, double y, bool blended)>& visit) const;

  // Presentation clocks.
  void _advance_presentation(double delta);
  void _advance_particles(double delta);
  // The surface a figure with its body top at y lands on when it crashes.
  double _surface_below(bool grounded, double support_y, double y) const;
  static bool _fatal_collision(const FernhopRunner& row);
  void _request_redraw() { ++_redraw_requests; }

  // Drawing (fernhop_arena_draw.cpp and fernhop_arena_hud.cpp), design space.
  Transform _stretch() const { return design_transform(); }
  void _draw_background(Canvas& canvas);
  void _draw_world_layer(Canvas& canvas);
  // An obstacle's rectangle at a tick, x on screen for a scroll distance.
  WorldRect _screen_rect_at(const WorldObstacle& item, std::int64_t at, double distance) const;
  void _draw_obstacles(Canvas& canvas, double top_limit);
  void _draw_gap(Canvas& canvas, const Rect& r, Color ground);
  void _draw_platform(Canvas& canvas, const WorldObstacle& item, const Rect& r);
  void _draw_hill(Canvas& canvas, const Rect& r, Color ground);
  // The scene the course art is drawn for (the meadow until one is known).
  std::string_view _drawn_scene() const;
  void _draw_hazard(Canvas& canvas, const WorldObstacle& item, const Rect& r);
  void _draw_carrots(Canvas& canvas, double top_limit);
  void _draw_life_items(Canvas& canvas);
  void _draw_markers(Canvas& canvas);
  void _draw_checkpoint_flag(Canvas& canvas, const ArenaFlag& flag);
  void _draw_hold_lesson(Canvas& canvas);
  void _draw_crash_outline(Canvas& canvas, const Rect& around, float flash);
  // The first hazard ahead of a course's start, remembered once per race.
  void _note_lesson_hazard();
  // Whether the lesson shows now (what hold_lesson_view says, without its arcs).
  bool _lesson_active() const;
  // Device word of the hints: "SPACE / CLICK", "CONTROLLER A" or "TAP".
  std::string _device_word() const;
  void _draw_particles(Canvas& canvas);
  void _draw_player_overlays(Canvas& canvas);
  void _draw_boost_trail(Canvas& canvas);
  // Both read the frame's one list of HUD lines.
  void _draw_hud(Canvas& canvas, const std::vector<ArenaHudText>& lines);
  void _draw_hit_feedback(Canvas& canvas, const std::vector<ArenaHudText>& lines);
  void _draw_hearts(Canvas& canvas);
  void _draw_progress(Canvas& canvas);
  // The right edge the top-right readouts keep to (design space).
  float _hud_right_edge() const;
  void _draw_figures(Canvas& canvas);
  static void _outlined_text(Canvas& canvas, const ArenaHudText& line);
  static void _pill(Canvas& canvas, const Rect& r, Color accent);
  // The requester's own row; null for a spectator or before any snapshot.
  const FernhopRunner* _authoritative_player() const;
  // The skin the local figure wears: the override, else the snapshot's own,
  // cleaned. Kept when either changes, not worked out every tick.
  void _update_local_skin();
  // Design y of the top of the view in the world layer (negative when raised).
  double _view_top() const { return _camera_y; }

  const Clock* _clock;
  std::int64_t _now_ms() const;

  // Input sampling state.
  const InputActions* _actions = nullptr;
  std::unique_ptr<InputActions> _default_actions;
  bool _jump_down = false;
  bool _touch_jump = false;
  bool _jump_pressed_edge = false;
  bool _jump_released_edge = false;
  bool _input_enabled = true;
  bool _racing = false;
  std::string _phase = "lobby";
  int _controllers = 0;
  bool _controller_hint = false;
  bool _touch_screen = false;

  // Snapshot and prediction state.
  FernhopStatePacket _latest;
  // The latest snapshot's course, for drawing; the prediction keeps its surfaces.
  const std::vector<WorldObstacle>& _obstacles = _latest.snapshot.obstacles;
  FernhopPrediction _prediction;
  std::int64_t _account_id = 0;
  Dict _network_metrics;
  bool _reduced_motion = false;
  bool _starting_hints = true;
  std::int64_t _redraw_requests = 0;

  // Presentation state.
  double _animation_time = 0.0;
  double _camera_y = 0.0;
  double _landing_timer = 0.0;
  double _landing_cooldown = 0.0;
  double _pickup_text_timer = 0.0;
  int _pickup_gain = 0;
  double _impact_flash = 0.0;
  double _impact_text_timer = 0.0;
  std::string _impact_text;
  double _scene_banner_timer = 0.0;
  double _checkpoint_banner_timer = 0.0;
  std::string _checkpoint_banner;
  double _boost_cue_timer = 0.0;
  double _altitude_hint_timer = 0.0;
  bool _altitude_hint_shown = false;
  std::int64_t _last_deaths = -1, _last_crash_tick = -1, _last_checkpoints = -1, _last_carrots = -1,
               _last_golden = -1, _last_pickup_score = -1, _last_life_pickups = -1,
               _last_shared_lives = -1, _last_hearts = -1;
  double _heart_pop_timer = 0.0;
  int _popping_heart = -1;
  float _top_right_cover = 0.0f;
  float _top_right_cover_height = 0.0f;
  bool _hold_lesson = false;
  std::string _lesson_hazard_id;  // empty: none seen yet this race
  double _lesson_hazard_end = 0.0;
  double _checkpoint_moment_timer = 0.0;
  std::int64_t _announced_jump_serial = 0;
  std::int64_t _announced_boost_serial = 0;
  std::string _last_scene;
  Dict _local_skin_override;
  Value _local_skin;
  std::vector<ArenaParticle> _particles;

  // Figures and art.
  std::unique_ptr<FernhopCharacterNode> _local_node;
  std::map<std::string, std::unique_ptr<FernhopCharacterNode>> _remote_nodes;
  FernhopScenery _scenery;
  std::string _prepared_scene;
  bool _scene_dirty = true;
};

}  // namespace fernhop
