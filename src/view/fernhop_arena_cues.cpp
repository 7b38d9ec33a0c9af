// The race view's feedback: cues and particles from snapshots and from the
// prediction, the presentation clocks, the camera and the runner figures.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "sim/fernhop_cosmetic_catalog.h"
#include "view/fernhop_arena.h"
#include "view/fernhop_character_art.h"

namespace fernhop {

namespace {

constexpr double RABBIT_X = FernhopWorld::RABBIT_X;
constexpr double GROUND = FernhopWorld::GROUND_Y;
constexpr double HEIGHT = FernhopWorld::RABBIT_HEIGHT;

// The string views point at literals, so rows can be kept and returned without owning any text.
struct SceneRow {
  std::string_view id;
  std::string_view title;
  Color ground;
};

// clang-format off
constexpr std::array<SceneRow, 12> SCENES = {{
    {"meadow", "Meadow", Color::rgb(0x71, 0xa3, 0x54)},
    {"candy-land", "Candy Land", Color::rgb(0xcb, 0x89, 0xa6)},
    {"desert", "Desert", Color::rgb(0xd6, 0xa1, 0x54)},
    {"city", "City", Color::rgb(0x59, 0x6a, 0x80)},
    {"gothic", "Gothic", Color::rgb(0x4c, 0x45, 0x5d)},
    {"sewer", "Sewer", Color::rgb(0x58, 0x67, 0x4e)},
    {"ocean", "Ocean", Color::rgb(0xd7, 0xbc, 0x88)},
    {"clouds", "Clouds", Color::rgb(0xce, 0xdf, 0xe9)},
    {"mountains", "Mountains", Color::rgb(0xbd, 0xcc, 0xcf)},
    {"hell", "Hell", Color::rgb(0x65, 0x42, 0x36)},
    {"heaven", "Heaven", Color::rgb(0xe4, 0xdf, 0xb6)},
    {"moon", "Moon", Color::rgb(0x7c, 0x82, 0x99)},
}};
// clang-format on

const SceneRow& scene_row(std::string_view scene) {
  for (const SceneRow& row : SCENES)
    if (row.id == scene) return row;
  // An unknown or empty id gets the first row, so callers can use the returned reference without a
  // check. Meadow has to stay first: the drawing code also names "meadow" when no scene has
  // arrived.
  return SCENES[0];
}

// Stops at exactly zero, so a test such as timer > 0.0 is enough to tell whether a clock still
// runs.
void fall(double& timer, double by) { timer = std::max(0.0, timer - by); }

std::string trimmed(std::string_view s) {
  // The range [a, b) shrinks from both ends. Text that is all blanks ends with a equal to b and
  // gives an empty string. The unsigned char casts are needed because std::isspace is undefined
  // for negative values.
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

// ---- Rules ------------------------------------------------------------------

std::string FernhopArena::scene_title(std::string_view scene) {
  return std::string(scene_row(scene).title);
}

Color FernhopArena::ground_color(std::string_view scene) { return scene_row(scene).ground; }

// Turns a machine reason into a shout: "platform-side" becomes "platform side" and gives "WATCH
// THE PLATFORM!", while an unlisted "low_branch" gives "OUCH! LOW BRANCH".
std::string FernhopArena::friendly_crash_reason(std::string_view reason) {
  std::string text(reason);
  for (char& c : text)
    if (c == '-' || c == '_') c = ' ';
  // Trimmed after the separators became spaces, so "-gap-" still matches "gap" and a reason of
  // only dashes counts as empty.
  text = trimmed(text);
  if (text.empty() || text == "hazard") return "OUCH!";
  if (text == "gap") return "MISSED THE LANDING!";
  if (text == "platform" || text == "platform side") return "WATCH THE PLATFORM!";
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "OUCH! " + text;
}

// y is the top of the runner's body box, so y + HEIGHT is the feet. The art's foot row is scaled
// from cell height to drawn height and subtracted, which puts the painted feet exactly on that
// line whatever empty space the cell has below them.
Rect FernhopArena::figure_rect(double x, double y) {
  const double top = (y + HEIGHT) - RABBIT_VISUAL_SIZE.y * FernhopCharacterArt::FOOT_ANCHOR_Y /
                                        FernhopCharacterArt::CELL.y;
  return Rect{static_cast<float>(x - 38.0), static_cast<float>(top), RABBIT_VISUAL_SIZE.x,
              RABBIT_VISUAL_SIZE.y};
}

std::vector<ArenaParticle> FernhopArena::cue_particles(std::string_view kind, Vec2 origin) {
  // Builds one burst with no randomness, so the same kind and origin give the same particles each
  // time.
  const int n = (kind == "pickup" || kind == "life" || kind == "checkpoint") ? 6 : 4;
  Color color = Color::rgb(0xff, 0xf3, 0xd6);  // cream
  if (kind == "pickup") color = Color::rgb(0xff, 0xc8, 0x4a);
  if (kind == "life") color = Color::rgb(0xff, 0x8f, 0xb8);
  if (kind == "boost") color = Color::rgb(0xa8, 0xdc, 0xff);
  if (kind == "checkpoint") color = Color::rgb(0xff, 0xd8, 0x5c);
  std::vector<ArenaParticle> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The fan runs from -0.18 pi to -0.86 pi, about 32 to 155 degrees. The sign is negative
    // because y grows downward, so the particles fly up. 0.68 * i is evaluated first, which keeps
    // the division in floating point.
    const double angle = -std::numbers::pi * (0.18 + 0.68 * i / std::max(1, n - 1));
    // The remainder staggers the burst: speeds go 45, 58, 71 and repeat, and lives below go 0.36,
    // 0.44, 0.52 in step, so faster particles also last longer.
    const double speed = 45.0 + 13.0 * (i % 3);
    ArenaParticle p;
    p.position = origin;
    // The -22 drifts them back with the scrolling ground.
    p.velocity = Vec2{static_cast<float>(speed * std::cos(angle) - 22.0),
                      static_cast<float>(speed * std::sin(angle))};
    p.life = 0.36 + 0.08 * (i % 3);
    p.radius = static_cast<float>(2 + (i % 2));
    p.color = color;
    out.push_back(p);
  }
  return out;
}

void FernhopArena::spawn_cue_particles(std::string_view kind, Vec2 origin) {
  // Only the particles are dropped for reduced motion; callers emit their sound or cue signal
  // separately, so that still happens.
  if (_reduced_motion) return;
  for (const ArenaParticle& p : cue_particles(kind, origin)) _particles.push_back(p);
  // New particles sit at the back, so trimming the front removes the oldest. The size test also
  // keeps the unsigned subtraction from wrapping.
  if (_particles.size() > MAX_PARTICLES)
    _particles.erase(
        _particles.begin(),
        _particles.begin() + static_cast<std::ptrdiff_t>(_particles.size() - MAX_PARTICLES));
}

void FernhopArena::_advance_particles(double delta) {
  // Newest first, as they were made.
  for (std::size_t k = _particles.size(); k-- > 0;) {
    // Walking from the back makes erasing cheap to reason about: removing index k shifts only
    // entries that were already advanced, so none is skipped or moved twice.
    ArenaParticle& p = _particles[k];
    p.age += delta;
    // Expired particles go before the next draw, which keeps age / life below 1 and the drawn
    // alpha above zero. The continue matters because p no longer refers to this particle after the
    // erase.
    if (p.age >= p.life) {
      _particles.erase(_particles.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    // Gravity changes the speed before the position uses it. From -45 with a step of 0.1 s the
    // speed becomes -35.5 and the particle rises 3.55 px.
    p.velocity.y += static_cast<float>(95.0 * delta);
    p.position = p.position + p.velocity * static_cast<float>(delta);
  }
}

// ---- Presentation clocks ------------------------------------------------------------------

void FernhopArena::_advance_presentation(double delta) {
  // This clock only accumulates, and pulses, bobbing and run frames read it as a phase. The others
  // count down to zero.
  _animation_time += delta;
  fall(_landing_timer, delta);
  fall(_landing_cooldown, delta);
  fall(_pickup_text_timer, delta);
  // The flash is a strength starting at 1.0, not a number of seconds, so its fall is scaled by a
  // rate.
  fall(_impact_flash, IMPACT_FLASH_FALL_PER_SECOND * delta);
  fall(_impact_text_timer, delta);
  fall(_scene_banner_timer, delta);
  fall(_checkpoint_banner_timer, delta);
  fall(_checkpoint_moment_timer, delta);
  fall(_boost_cue_timer, delta);
  fall(_altitude_hint_timer, delta);
  fall(_heart_pop_timer, delta);
  _advance_particles(delta);
  _local_node->advance_presentation(delta);
  for (auto& [id, node] : _remote_nodes) node->advance_presentation(delta);
}

// ---- Feedback from snapshots ------------------------------------------------------------------

void FernhopArena::_handle_scene(const std::string& scene) {
  if (scene == _last_scene) return;
  _scene_dirty = true;  // the scenery is prepared for it at the next draw
  // The first scene received is where the view starts, not a change, so it marks the scenery for
  // preparing but shows no banner and emits no cue.
  if (!_last_scene.empty()) {
    _scene_banner_timer = SCENE_BANNER_SECONDS;
    gameplay_cue.emit("scene");
  }
  _last_scene = scene;
}

FernhopArena::FeedbackResult FernhopArena::_detect_feedback(const FernhopSnapshot& snapshot,
                                                            const FernhopRunner& runner) {
  // Feedback comes from comparing the snapshot's running counters with those seen last time. Every
  // comparison has to come before the block at the end that stores the new values.
  FeedbackResult result;
  result.alive = runner.alive;
  const std::int64_t deaths = runner.deaths;
  const std::int64_t crash_tick = runner.last_crash_tick;
  const std::int64_t checkpoints = runner.checkpoints;
  const std::int64_t carrots = runner.carrots;
  const std::int64_t golden = runner.golden_carrots;
  const std::int64_t pickup_score = runner.pickup_score;
  const std::int64_t lives_collected = runner.lives_collected;
  const std::int64_t shared_lives = snapshot.shared_lives;
  const double body_top = runner.y;
  // A last seen value of -1 is "unknown": the first snapshot never fires.
  auto rose = [](std::int64_t last, std::int64_t now) { return last != -1 && now > last; };

  // Two signs of a crash share one branch, so a crash that raises both fires once. A stored crash
  // tick of -1 reads as unknown, so a step from -1 to 500 does not fire by itself and the death
  // count must carry it.
  if (rose(_last_deaths, deaths) || rose(_last_crash_tick, crash_tick)) {
    result.just_crashed = true;
    _impact_flash = 1.0;
    _impact_text = friendly_crash_reason(runner.last_crash_reason);
    _impact_text_timer = IMPACT_TEXT_SECONDS;
    gameplay_cue.emit("impact");
    spawn_cue_particles(
        "impact", Vec2{static_cast<float>(RABBIT_X + 30.0), static_cast<float>(body_top + HEIGHT)});
  }
  const std::int64_t hearts = runner.hearts;
  if (_last_hearts != -1 && hearts < _last_hearts && !_reduced_motion) {
    // Counting hearts from zero, the new count is the index of the one just lost: going from 3 to
    // 2 pops heart 2.
    _popping_heart = static_cast<int>(hearts);
    _heart_pop_timer = HEART_POP_SECONDS;
  }
  // Completing the course suppresses the checkpoint banner and its cue, even when the count rises
  // in the same snapshot.
  if (rose(_last_checkpoints, checkpoints) && !runner.course_completed) {
    // A packet without a stage name still cheers the runner on.
    const std::string& stage =
        snapshot.segment_name.empty() ? std::string("Keep going!") : snapshot.segment_name;
    // The escaped bytes are a UTF-8 middle dot. The space after them ends the hex escape; a hex
    // digit placed there would be read as part of it.
    _checkpoint_banner = "Checkpoint " + std::to_string(checkpoints) + "  \xC2\xB7  " + stage;
    _checkpoint_banner_timer = CHECKPOINT_BANNER_SECONDS;
    _checkpoint_moment_timer = CHECKPOINT_MOMENT_SECONDS;
    gameplay_cue.emit("scene");
    // The flag just passed stands at the runner.
    spawn_cue_particles("checkpoint", Vec2{static_cast<float>(RABBIT_X + 20.0),
                                           static_cast<float>(GROUND - 130.0)});
  }
  if (rose(_last_carrots, carrots)) {
    // The timer falls in tick steps that do not add up exactly: 0.35 s left
    // must read as 0.35, not a hair more.
    if (_pickup_text_timer <= PICKUP_RESTART_SECONDS + 1e-9) _pickup_gain = 0;
    // Pickups close together add up in one text: going from 4 to 6 carrots while a fresh "+1"
    // shows makes it "+3". Once the timer has run down to the restart limit, the sum begins again
    // from zero.
    _pickup_gain += static_cast<int>(carrots - _last_carrots);
    _pickup_text_timer = PICKUP_TEXT_SECONDS;
    // A golden carrot swaps the cue rather than adding one. This reads _last_golden, so that value
    // must still be the old one here.
    gameplay_cue.emit(rose(_last_golden, golden) ? "bonus" : "pickup");
    spawn_cue_particles(
        "pickup", Vec2{static_cast<float>(RABBIT_X + 36.0), static_cast<float>(body_top - 4.0)});
  }
  if (rose(_last_shared_lives, shared_lives) || rose(_last_life_pickups, lives_collected)) {
    _pickup_text_timer = LIFE_TEXT_SECONDS;
    gameplay_cue.emit("life");
    spawn_cue_particles(
        "life", Vec2{static_cast<float>(RABBIT_X + 32.0), static_cast<float>(body_top - 4.0)});
  }
  // Falls are stored as well as rises. When counters restart at zero nothing fires, and the next
  // step from 0 to 1 is noticed normally.
  _last_deaths = deaths;
  _last_crash_tick = crash_tick;
  _last_checkpoints = checkpoints;
  _last_carrots = carrots;
  _last_golden = golden;
  _last_pickup_score = pickup_score;
  _last_life_pickups = lives_collected;
  _last_shared_lives = shared_lives;
  _last_hearts = hearts;
  return result;
}

// ---- Motion cues from the prediction
// ------------------------------------------------------------------

void FernhopArena::_derive_motion_cues(bool was_grounded) {
  // The caller passes whether the runner was grounded before the prediction moved on; the state
  // read here is the one after it. Jumps and landings thus show without waiting for a snapshot.
  const FernhopRunner& p = _prediction.predicted();
  if (!p.alive || p.finished) return;
  const Vec2 feet{static_cast<float>(RABBIT_X + 24.0), static_cast<float>(p.y + HEIGHT)};
  // Serials are compared with the highest one announced, not with the previous state. If the
  // prediction is recomputed and reaches serial 4 again after 4 was announced, nothing repeats.
  if (p.boost_serial > _announced_boost_serial) {
    _announced_boost_serial = p.boost_serial;
    _boost_cue_timer = BOOST_CUE_SECONDS;
    gameplay_cue.emit("bonus");
    spawn_cue_particles("boost", feet);
  }
  if (p.jump_serial > _announced_jump_serial) {
    _announced_jump_serial = p.jump_serial;
    // Cuts off a landing pose still showing, so the jump does not start in a crouch. The else
    // below also means one call never announces both a jump and a landing.
    _landing_timer = 0.0;
    gameplay_cue.emit("jump");
    spawn_cue_particles("jump", feet);
  } else if (p.grounded && !was_grounded && _landing_cooldown <= 0.0) {
    _landing_timer = LANDING_SECONDS;
    // The cooldown keeps a grounded flag that flickers from repeating the landing cue.
    _landing_cooldown = LANDING_COOLDOWN_SECONDS;
    gameplay_cue.emit("land");
    spawn_cue_particles("land", feet);
  }
}

void FernhopArena::_mark_jump_announced(bool joining) {
  // The server's serial, even when lower: a jump only the prediction made
  // (say at a crash) must not silence the next real one.
  _announced_jump_serial = _prediction.predicted().jump_serial;
  // Joining a race under way: the boosts already taken are not news either.
  if (joining)
    _announced_boost_serial =
        std::max(_announced_boost_serial, _prediction.predicted().boost_serial);
}

// ---- Camera ------------------------------------------------------------------

void FernhopArena::_advance_camera(double delta) {
  // Screen height is world y minus _camera_y, and _camera_y is zero or negative, going further
  // down as the runner climbs. Before the first authoritative state there is no position to
  // follow.
  if (!_prediction.authoritative_initialized()) return;
  const double feet = _prediction.predicted().y + HEIGHT;
  double target = _camera_y;
  const double on_screen = feet - _camera_y;
  // Between 330 and 510 on screen the camera rests. With feet at 200 and the camera at 0 the
  // target is -130; with the camera at -200 and feet at 400 they show at 600, so the target is
  // -110.
  if (on_screen < 330.0)
    target = feet - 330.0;
  else if (on_screen > 510.0 && _camera_y < 0.0)
    target = feet - 510.0;
  target = std::min(0.0, target);
  // The exponential makes the easing independent of frame rate: two half steps toward a fixed
  // target end where one full step does. One sixtieth of a second covers about 11 percent of the
  // distance.
  _camera_y += (target - _camera_y) * (1.0 - std::exp(-7.0 * delta));
  // Easing can lag behind a fast climb or fall, so these hard limits keep the feet between 190 and
  // 620 on screen.
  if (feet - _camera_y > 620.0) _camera_y = feet - 620.0;
  if (feet - _camera_y < 190.0) _camera_y = feet - 190.0;
  // Clamped again because the limit above can push past zero: feet at 640 would set the camera to
  // 20 and lift the view off the ground.
  _camera_y = std::min(0.0, _camera_y);
  // Easing approaches zero without reaching it, so the last fifth of a pixel is dropped once the
  // runner stands on the ground.
  if (_prediction.predicted().grounded && feet >= GROUND - 1.0 && std::fabs(_camera_y) < 0.2)
    _camera_y = 0.0;

  // Shown once, the first time the runner stands more than 80 px above ground level or has boost
  // ticks left.
  if (_starting_hints && !_altitude_hint_shown &&
      ((_prediction.predicted().grounded && feet < GROUND - 80.0) ||
       _prediction.predicted().boost_ticks > 0)) {
    _altitude_hint_shown = true;
    _altitude_hint_timer = ALTITUDE_HINT_SECONDS;
  }
}

// ---- Figures ------------------------------------------------------------------

const FernhopRunner* FernhopArena::_authoritative_player() const {
  // The pointer leads into _latest, so it must not be kept across a new snapshot. It is null when
  // the snapshot carries no authoritative player.
  return _latest.snapshot.has_authoritative_player ? &_latest.snapshot.authoritative_player
                                                   : nullptr;
}

void FernhopArena::_update_local_skin() {
  static const Dict NO_SKIN;
  const FernhopRunner* auth = _authoritative_player();
  // An override wins outright and is used as it is; only the skin from the snapshot, or the empty
  // one when there is no player, is normalized.
  _local_skin = !_local_skin_override.empty()
                    ? Value(_local_skin_override)
                    : Value(FernhopCosmeticCatalog::normalize_skin(auth ? auth->skin : NO_SKIN));
}

bool FernhopArena::_fatal_collision(const FernhopRunner& row) {
  if (row.alive) return false;
  // A crash was fatal when it ended the run on the same tick. The test for >= 0 keeps two unset
  // ticks of -1 from matching each other.
  return row.last_crash_tick >= 0 && row.last_crash_tick == row.finished_tick;
}

double FernhopArena::_surface_below(bool grounded, double support_y, double y) const {
  const double feet = y + HEIGHT;
  // A grounded runner already knows its support. Otherwise the obstacles are searched for the
  // highest platform top below the feet, with the ground as the fallback.
  if (grounded) return support_y;
  double surface = GROUND;
  bool found = false;
  const auto at = static_cast<std::int64_t>(std::llround(display_tick()));
  const double distance = display_world_distance();
  for (const WorldObstacle& o : _obstacles) {
    if (o.kind != ItemKind::platform) continue;
    const WorldRect r = _screen_rect_at(o, at, distance);
    // Only platforms overlapping the local runner's width count, and merely touching an edge is no
    // overlap. Remote runners are tested against the same span.
    if (r.x >= RABBIT_X + FernhopWorld::RABBIT_WIDTH || r.x + r.w <= RABBIT_X) continue;
    // Tops up to 4 px above the feet still count, so a slight sink into a platform does not lose
    // it. With feet at 400, a top at 398 is accepted and the return below gives 400.
    if (r.y < feet - 4.0) continue;
    if (!found || r.y < surface) {
      surface = r.y;
      found = true;
    }
  }
  // Never above the feet: a runner already below ground level, as in a gap, gets its own feet
  // back.
  return std::max(surface, feet);
}

void FernhopArena::sync_character_nodes() {
  const bool racing = _racing;
  // Remote runners, 22 px behind the local one.
  std::vector<std::string> seen;
  _visit_remote_rows([&](const FernhopRunner& row, double y, bool) {
    const std::int64_t id = row.account_id;
    if (id <= 0 || id == _account_id) return true;
    const std::string key = std::to_string(id);
    seen.push_back(key);
    // The lookup inserts an empty pointer for a new id, which the next line fills. Known runners
    // keep their node, and with it their presentation state.
    auto& node = _remote_nodes[key];
    if (!node) node = std::make_unique<FernhopCharacterNode>();
    const bool alive = row.alive;
    const bool fatal = _fatal_collision(row);
    int frame =
        FernhopCharacterArt::frame_for(racing, row.grounded, row.vy, _animation_time, alive);
    // A runner that is out without a fatal collision stands idle instead of showing the crash
    // frame.
    if (!alive && !fatal) frame = FernhopCharacterArt::FRAME_IDLE_A;
    const double support_y = row.support_y;
    node->set_impact_presentation(
        fatal, fatal ? _surface_below(row.grounded, support_y, y) : support_y, _reduced_motion);
    node->set_character_state(figure_rect(RABBIT_X - 22.0, y), row.skin, frame, 0.64, alive);
    return true;
  });
  // Drops nodes of runners not visited this time. erase returns the next iterator, so the loop
  // advances only when nothing was removed.
  for (auto it = _remote_nodes.begin(); it != _remote_nodes.end();) {
    if (std::find(seen.begin(), seen.end(), it->first) == seen.end())
      it = _remote_nodes.erase(it);
    else
      ++it;
  }

  // The local runner.
  const FernhopRunner* auth = _authoritative_player();
  // Without an authoritative player the runner counts as alive. Life and death come from the
  // server, while pose and position come from the prediction.
  const bool alive = auth == nullptr || auth->alive;
  const bool fatal = auth != nullptr && _fatal_collision(*auth);
  int frame = FernhopCharacterArt::frame_for(racing, _prediction.predicted().grounded,
                                             _prediction.predicted().vy, _animation_time, alive);
  if (!alive && !fatal) frame = FernhopCharacterArt::FRAME_IDLE_A;
  // Overrides the chosen frame last, and only on the ground, so a leftover landing time cannot
  // show in the air.
  if (alive && _prediction.predicted().grounded && _landing_timer > 0.0)
    frame = FernhopCharacterArt::FRAME_LAND;
  const double y = local_figure_y();
  _local_node->set_impact_presentation(
      fatal,
      fatal ? _surface_below(_prediction.predicted().grounded, _prediction.predicted().support_y, y)
            : _prediction.predicted().support_y,
      _reduced_motion);
  _local_node->set_character_state(figure_rect(RABBIT_X, y), _local_skin, frame, 1.0, alive);
}

}  // namespace fernhop
