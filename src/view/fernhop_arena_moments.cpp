// The race view's teaching and moments: the first-run hold lesson before the
// first hazard, the checkpoint flags with their passing moment, and the
// outline a crash draws around the hazard that was hit.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/text.h"
#include "view/fernhop_arena.h"
#include "view/fernhop_asset_paths.h"
#include "view/fernhop_character_art.h"

namespace fernhop {

namespace {

constexpr float RABBIT_X = static_cast<float>(FernhopWorld::RABBIT_X);
constexpr float GROUND = static_cast<float>(FernhopWorld::GROUND_Y);
constexpr float WIDTH = static_cast<float>(FernhopWorld::RABBIT_WIDTH);
constexpr float HEIGHT = static_cast<float>(FernhopWorld::RABBIT_HEIGHT);
constexpr float PI = std::numbers::pi_v<float>;

const Color INK = Color::rgb(0x2a, 0x1d, 0x18);
const Color CREAM = Color::rgb(0xff, 0xf6, 0xe0);
const Color GOLD = Color::rgb(0xff, 0xd8, 0x5c);

// The flag's own proportions (design pixels): as tall as the old marker art.
constexpr float POLE_HEIGHT = 142.0f;
constexpr float CLOTH_W = 58.0f;
constexpr float CLOTH_H = 36.0f;
// The lowered cloth hangs this far below the top of the pole.
constexpr float LOWERED_DROP = 70.0f;

struct FlagLook {
  Color pole;
  Color cloth;
  Color emblem;
};

FlagLook flag_look(std::string_view style) {
  if (style == "desert")  // sun-bleached pole, terracotta cloth, a sun
    return {Color::rgb(0xc9, 0xa0, 0x66), Color::rgb(0xe0, 0x6f, 0x34),
            Color::rgb(0xff, 0xd2, 0x5a)};
  if (style == "mountains")  // iron pole, sky-blue cloth, a snowy peak
    return {Color::rgb(0x5b, 0x63, 0x70), Color::rgb(0x3f, 0x8f, 0xd6),
            Color::rgb(0xf4, 0xf8, 0xff)};
  // meadow: a wooden pole, a leaf-green cloth, a clover
  return {Color::rgb(0x85, 0x5a, 0x36), Color::rgb(0x5f, 0xb8, 0x45), Color::rgb(0xff, 0xf3, 0xc4)};
}

Color mix(Color a, Color b, float t) {
  return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
               a.a + (b.a - a.a) * t};
}

// A not-yet-reached flag wears a faded cloth.
Color faded(Color c) { return mix(c, Color::rgb(0x9a, 0x95, 0x8c), 0.55f); }

float ease_out_back(float t) {
  const float c = 1.9f;
  const float u = t - 1.0f;
  return 1.0f + (c + 1.0f) * u * u * u + c * u * u;
}

// A closed outline of a rounded rectangle as a point list.
std::vector<Vec2> rounded_outline(const Rect& r, float radius) {
  radius = std::clamp(radius, 0.0f, std::min(r.w, r.h) * 0.5f);
  std::vector<Vec2> points;
  constexpr int STEPS = 6;
  const Vec2 centres[4] = {{r.right() - radius, r.y + radius},
                           {r.right() - radius, r.bottom() - radius},
                           {r.x + radius, r.bottom() - radius},
                           {r.x + radius, r.y + radius}};
  for (int c = 0; c < 4; ++c) {
    const float start = -PI * 0.5f + PI * 0.5f * static_cast<float>(c);
    for (int i = 0; i <= STEPS; ++i) {
      const float a = start + PI * 0.5f * static_cast<float>(i) / STEPS;
      points.push_back({centres[c].x + radius * std::cos(a), centres[c].y + radius * std::sin(a)});
    }
  }
  points.push_back(points.front());
  return points;
}

// The feet's path of a jump from the ground: `hold` ticks held (0: a tap,
// pressed and released in one frame), x in pixels travelled from take-off.
std::vector<Vec2> jump_path(int hold, double difficulty, double speed) {
  FernhopRunner runner;
  runner.y = FernhopWorld::GROUND_Y - FernhopWorld::RABBIT_HEIGHT;
  runner.grounded = true;
  const std::vector<WorldObstacle> open_ground;
  std::vector<Vec2> path{{0.0f, GROUND}};
  for (int t = 0; t < 240; ++t) {
    InputFrame input;
    input.jump_pressed = t == 0;
    input.jump_held = t < hold;
    input.jump_released = t == hold;
    FernhopWorld::apply_player_input(runner, input);
    FernhopWorld::advance_player_motion(runner, difficulty, open_ground, 0.0);
    path.push_back({static_cast<float>(speed * (t + 1) / 60.0),
                    static_cast<float>(runner.y + FernhopWorld::RABBIT_HEIGHT)});
    if (runner.grounded) break;
  }
  return path;
}

// How many of the first ticks of `path` (taken off at feet x `take_off`)
// the runner spends clear of the hazard's collision box, by the world's own
// contact rule (its hitbox inset, the least overlap, three ticks in a row);
// the whole path when it never touches.
std::size_t ticks_clear(const std::vector<Vec2>& path, float take_off, const WorldRect& rect) {
  int touching = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const double left = take_off + path[i].x - FernhopWorld::RABBIT_WIDTH * 0.5 +
                        FernhopWorld::RABBIT_HITBOX_OFFSET_X;
    const double top =
        path[i].y - FernhopWorld::RABBIT_HEIGHT + FernhopWorld::RABBIT_HITBOX_OFFSET_Y;
    const double overlap_w = std::min(left + FernhopWorld::RABBIT_HITBOX_WIDTH, rect.x + rect.w) -
                             std::max(left, rect.x);
    const double overlap_h =
        std::min(top + FernhopWorld::RABBIT_HITBOX_HEIGHT, rect.y + rect.h) - std::max(top, rect.y);
    const bool touch = overlap_w >= FernhopWorld::HAZARD_MIN_OVERLAP_X &&
                       overlap_h >= FernhopWorld::HAZARD_MIN_OVERLAP_Y;
    touching = touch ? touching + 1 : 0;
    if (touching >= FernhopWorld::HAZARD_CONFIRM_TICKS) return i + 1 - touching;
  }
  return path.size();
}

// Whether the jump clears the hazard: no contact in the air, and it lands
// beyond it rather than running into it afterwards.
bool path_clears(const std::vector<Vec2>& path, float take_off, const WorldRect& rect) {
  if (path.empty() || ticks_clear(path, take_off, rect) < path.size()) return false;
  const double left = take_off + path.back().x - FernhopWorld::RABBIT_WIDTH * 0.5 +
                      FernhopWorld::RABBIT_HITBOX_OFFSET_X;
  return left > rect.x + rect.w - FernhopWorld::HAZARD_MIN_OVERLAP_X;
}

// The hazard as drawn: its drawing size, centred on the collision box and
// sharing its bottom edge.
Rect drawn_rect(const WorldObstacle& o, const WorldRect& wr) {
  const float w = static_cast<float>(o.has_render_size ? o.render_w : wr.w);
  const float h = static_cast<float>(o.has_render_size ? o.render_h : wr.h);
  const float cx = static_cast<float>(wr.x + wr.w * 0.5);
  const float bottom = static_cast<float>(wr.y + wr.h);
  return Rect{cx - w * 0.5f, bottom - h, w, h};
}

void draw_dashes(Canvas& canvas, const std::vector<Vec2>& path, float dash, float gap, float phase,
                 float width, Color color) {
  float along = -phase;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const Vec2 a = path[i - 1], b = path[i];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float s = 0.0f;
    while (s < len) {
      const float cycle = std::fmod(along + s, dash + gap);
      const float in_cycle = cycle < 0.0f ? cycle + dash + gap : cycle;
      const float left = in_cycle < dash ? dash - in_cycle : dash + gap - in_cycle;
      const float step = std::min(left, len - s);
      if (in_cycle < dash) {
        const float t0 = s / len, t1 = (s + step) / len;
        canvas.draw_line({a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0},
                         {a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1}, width, color);
      }
      s += std::max(step, 0.01f);
    }
    along += len;
  }
}

}  // namespace

// ---- Hold lesson --------------------------------------------------------------------

void FernhopArena::set_hold_lesson(bool enabled) {
  _hold_lesson = enabled;
  _request_redraw();
}

std::string FernhopArena::_device_word() const {
  return device_word(_controller_hint || _controllers > 0, _touch_screen);
}

void FernhopArena::_note_lesson_hazard() {
  if (!_lesson_hazard_id.empty()) return;
  // The course's first hazard: what a new player meets first.
  const WorldObstacle* first = nullptr;
  for (const WorldObstacle& o : _obstacles) {
    if (o.kind != ItemKind::hazard || !o.has_world_x || o.fly) continue;
    if (!first || o.world_x < first->world_x) first = &o;
  }
  if (!first) return;
  _lesson_hazard_id = first->id;
  _lesson_hazard_end = first->world_x + first->w;
}

bool FernhopArena::_lesson_active() const {
  const FernhopRunner* auth = _authoritative_player();
  return _hold_lesson && _starting_hints && _racing && _input_enabled && auth != nullptr &&
         auth->alive && !_lesson_hazard_id.empty() && display_world_distance() < _lesson_hazard_end;
}

ArenaHoldLesson FernhopArena::hold_lesson_view() const {
  ArenaHoldLesson lesson;
  if (!_lesson_active()) return lesson;
  const double distance = display_world_distance();
  const WorldObstacle* hazard = nullptr;
  for (const WorldObstacle& o : _obstacles)
    if (o.id == _lesson_hazard_id) hazard = &o;
  if (!hazard) return lesson;
  const auto at = static_cast<std::int64_t>(std::llround(display_tick()));
  lesson.hazard = drawn_rect(*hazard, _screen_rect_at(*hazard, at, distance));
  // Where the world would find the runner touching it, on this screen.
  const WorldRect box = FernhopWorld::hazard_collision_rect(*hazard, distance);

  const double speed = _prediction.speed();
  const std::vector<Vec2> hold = jump_path(LESSON_HOLD_TICKS, _prediction.difficulty(), speed);
  const std::vector<Vec2> tap = jump_path(0, _prediction.difficulty(), speed);
  // Take off from the middle of the stretch from which the held jump clears
  // the hazard: the most forgiving moment to press.
  const float step = static_cast<float>(std::max(1.0, speed) / 60.0);
  const float nearest = static_cast<float>(box.x) - WIDTH * 0.5f;
  int first_clear = -1, last_clear = -1;
  for (int k = 0; k <= 90; ++k) {
    if (path_clears(hold, nearest - step * static_cast<float>(k), box)) {
      if (first_clear < 0) first_clear = k;
      last_clear = k;
    } else if (first_clear >= 0) {
      break;
    }
  }
  const int lead = first_clear < 0 ? 0 : (first_clear + last_clear) / 2;
  // The feet's x at take-off.
  const float take_off = nearest - step * static_cast<float>(lead);
  std::size_t apex = 0;
  for (std::size_t i = 0; i < hold.size(); ++i)
    if (hold[i].y < hold[apex].y) apex = i;
  for (const Vec2 p : hold) lesson.hold_arc.push_back({take_off + p.x, p.y});
  // The tap from the same spot, up to where it runs into the hazard.
  const std::size_t tap_clear = ticks_clear(tap, take_off, box);
  for (std::size_t i = 0; i < tap.size() && i <= tap_clear; ++i)
    lesson.tap_arc.push_back({take_off + tap[i].x, tap[i].y});
  lesson.tap_hits = !path_clears(tap, take_off, box);
  // A hop that lands short runs into the hazard along the ground.
  if (lesson.tap_hits && tap_clear >= tap.size())
    lesson.tap_arc.push_back({static_cast<float>(box.x) - 9.0f, GROUND});
  const Vec2 top = lesson.hold_arc[apex];
  lesson.pose = figure_rect(top.x - WIDTH * 0.5f, top.y - HEIGHT);
  lesson.shown = true;
  return lesson;
}

void FernhopArena::_draw_hold_lesson(Canvas& canvas) {
  const ArenaHoldLesson lesson = hold_lesson_view();
  if (!lesson.shown) return;
  const float phase = _reduced_motion ? 0.0f : static_cast<float>(_animation_time * 40.0);

  // The tap's short hop, dotted and faint: it comes down on the hazard.
  for (std::size_t i = 0; i < lesson.tap_arc.size(); i += 2) {
    canvas.fill_circle(lesson.tap_arc[i], 4.2f, INK.with_alpha(0.55f));
    canvas.fill_circle(lesson.tap_arc[i], 2.6f, CREAM.with_alpha(0.85f));
  }
  if (lesson.tap_hits) {
    // A small cross where the tap's hop bumps into the hazard.
    const Vec2 c = lesson.tap_arc.back();
    for (const float s : {1.0f, -1.0f}) {
      canvas.draw_line({c.x - 7.0f, c.y - 7.0f * s}, {c.x + 7.0f, c.y + 7.0f * s}, 6.0f,
                       INK.with_alpha(0.7f));
      canvas.draw_line({c.x - 6.0f, c.y - 6.0f * s}, {c.x + 6.0f, c.y + 6.0f * s}, 3.0f,
                       Color::rgb(0xff, 0x8a, 0x6a));
    }
  }

  // The held jump: an inked dashed arc with an arrowhead where it lands.
  const std::vector<Vec2>& arc = lesson.hold_arc;
  draw_dashes(canvas, arc, 16.0f, 9.0f, phase, 7.0f, INK.with_alpha(0.55f));
  draw_dashes(canvas, arc, 16.0f, 9.0f, phase, 4.0f, GOLD);
  if (arc.size() >= 3) {
    const Vec2 tip = arc.back();
    const Vec2 from = arc[arc.size() - 3];
    const float len = std::max(0.01f, std::hypot(tip.x - from.x, tip.y - from.y));
    const Vec2 d{(tip.x - from.x) / len, (tip.y - from.y) / len};
    const Vec2 n{-d.y, d.x};
    const std::vector<Vec2> head{
        {tip.x + d.x * 6.0f, tip.y + d.y * 6.0f},
        {tip.x - d.x * 16.0f + n.x * 10.0f, tip.y - d.y * 16.0f + n.y * 10.0f},
        {tip.x - d.x * 16.0f - n.x * 10.0f, tip.y - d.y * 16.0f - n.y * 10.0f}};
    std::vector<Vec2> rim = head;
    rim.push_back(head.front());
    canvas.fill_polygon(head, {GOLD});
    canvas.draw_polyline(rim, 2.0f, INK.with_alpha(0.7f));
  }

  // The rabbit's jump pose at the top, pale, where a held jump carries it.
  const TextureRef sheet = FernhopAssetPaths::load_texture(canvas, FernhopCharacterArt::SHEET_PATH);
  if (sheet) {
    const int frame = FernhopCharacterArt::FRAME_JUMP_APEX;
    const Rect region = FernhopCharacterArt::region_for(frame);
    const Vec2 at = FernhopCharacterArt::pose_position(frame);
    const float s = lesson.pose.w / FernhopCharacterArt::CELL.x;
    canvas.draw_texture(
        sheet, region,
        Rect{lesson.pose.x + at.x * s, lesson.pose.y + at.y * s, region.w * s, region.h * s},
        Color{1.0f, 1.0f, 1.0f, 0.42f});
  }

  // Small labels on the two arcs, in the HUD's pill style.
  auto label = [&](const std::string& text, Vec2 at, Color accent) {
    TextStyle style;
    style.size = 15.0f;
    style.bold = true;
    style.align = TextAlign::center;
    style.color = CREAM;
    const Vec2 size = canvas.measure_text(text, style);
    const Rect pill{at.x - size.x * 0.5f - 10.0f, at.y, size.x + 20.0f, size.y + 8.0f};
    _pill(canvas, pill, accent);
    canvas.draw_text(text, {at.x, at.y + 4.0f}, style);
  };
  std::size_t apex = 0;
  for (std::size_t i = 0; i < arc.size(); ++i)
    if (arc[i].y < arc[apex].y) apex = i;
  label("HOLD", {arc[apex].x, lesson.pose.y - 8.0f}, GOLD);
  // The tap's label sits before the take-off, where no carrot line runs.
  if (!lesson.tap_arc.empty())
    label("TAP", {lesson.tap_arc.front().x - 40.0f, GROUND - 60.0f}, Color::rgb(0xb9, 0xb2, 0xa6));
}

// ---- Checkpoint flags ---------------------------------------------------------------

std::vector<ArenaFlag> FernhopArena::checkpoint_flags() const {
  std::vector<ArenaFlag> flags;
  const double distance = display_world_distance();
  std::string style = _latest.snapshot.map_id;
  if (style != "desert" && style != "mountains") style = "meadow";
  const FernhopRunner* auth = _authoritative_player();
  const std::int64_t reached = std::max<std::int64_t>(0, auth != nullptr ? auth->checkpoints : 0);
  // The checkpoints reached are the first ones along the course.
  std::vector<std::pair<double, std::size_t>> order;
  const std::vector<WorldMarker>& markers = _latest.snapshot.markers;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const WorldMarker& m = markers[i];
    if (m.type == "finish") continue;
    order.emplace_back(m.has_world_x ? m.world_x : m.x, i);
  }
  std::sort(order.begin(), order.end());
  const float moment =
      _reduced_motion ? 0.0f
                      : static_cast<float>(_checkpoint_moment_timer / CHECKPOINT_MOMENT_SECONDS);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const WorldMarker& m = markers[order[k].second];
    ArenaFlag f;
    f.style = style;
    f.x = static_cast<float>(m.has_world_x ? FernhopWorld::RABBIT_X + m.world_x - distance : m.x);
    f.reached = static_cast<std::int64_t>(k) < reached;
    f.raise = f.reached ? 1.0f : 0.0f;
    if (f.reached && static_cast<std::int64_t>(k) == reached - 1 && moment > 0.0f) {
      f.moment = moment;
      // The cloth springs up the pole during the first two thirds of the moment.
      const float t = std::clamp((1.0f - moment) * 1.5f, 0.0f, 1.0f);
      f.raise = ease_out_back(t);
    }
    const float top = GROUND - POLE_HEIGHT;
    f.cloth = Rect{f.x + 3.0f, top + 4.0f, CLOTH_W, CLOTH_H};
    flags.push_back(f);
  }
  return flags;
}

void FernhopArena::_draw_checkpoint_flag(Canvas& canvas, const ArenaFlag& flag) {
  const FlagLook look = flag_look(flag.style);
  const float x = flag.x;
  const float top = GROUND - POLE_HEIGHT;

  // The base the pole stands in: a grass tuft, a sandstone, a cairn.
  if (flag.style == "desert") {
    canvas.fill_ellipse({x, GROUND - 5.0f}, {20.0f, 9.0f}, Color::rgb(0xb9, 0x7e, 0x45));
    canvas.fill_ellipse({x - 2.0f, GROUND - 8.0f}, {14.0f, 6.0f}, Color::rgb(0xd9, 0xa5, 0x63));
  } else if (flag.style == "mountains") {
    canvas.fill_ellipse({x, GROUND - 6.0f}, {20.0f, 8.0f}, Color::rgb(0x6c, 0x74, 0x80));
    canvas.fill_ellipse({x + 1.0f, GROUND - 15.0f}, {13.0f, 6.0f}, Color::rgb(0x8b, 0x93, 0x9e));
    canvas.fill_ellipse({x - 1.0f, GROUND - 22.0f}, {8.0f, 4.0f}, Color::rgb(0xe9, 0xf0, 0xf7));
  } else {
    for (int i = -2; i <= 2; ++i)
      canvas.fill_polygon({{x + i * 7.0f - 5.0f, GROUND},
                           {x + i * 9.0f, GROUND - 17.0f + std::abs(i) * 4.0f},
                           {x + i * 7.0f + 5.0f, GROUND}},
                          {Color::rgb(0x4f, 0x9a, 0x3a)});
  }

  // The pole, inked, with a knob on top.
  canvas.draw_line({x, GROUND - 4.0f}, {x, top}, 7.0f, INK.with_alpha(0.85f));
  canvas.draw_line({x, GROUND - 4.0f}, {x, top}, 4.0f, look.pole);
  canvas.fill_circle({x, top - 2.0f}, 6.0f, INK.with_alpha(0.85f));
  canvas.fill_circle({x, top - 2.0f}, 4.2f, flag.reached ? GOLD : look.pole);

  // The passing moment: rays from the top of the pole, fading out.
  if (flag.moment > 0.0f) {
    const float grow = 1.0f - flag.moment;
    for (int i = 0; i < 8; ++i) {
      const float a = PI * 2.0f * static_cast<float>(i) / 8.0f + 0.3f;
      const float r0 = 12.0f + 18.0f * grow, r1 = 22.0f + 30.0f * grow;
      const Vec2 c{x + CLOTH_W * 0.45f, top + CLOTH_H * 0.5f};
      canvas.draw_line({c.x + std::cos(a) * r0, c.y + std::sin(a) * r0},
                       {c.x + std::cos(a) * r1, c.y + std::sin(a) * r1}, 3.0f,
                       GOLD.with_alpha(0.9f * flag.moment));
    }
  }

  // The cloth: a swallowtail pennant, waving unless motion is reduced.
  const float drop = LOWERED_DROP * (1.0f - flag.raise);
  const float y0 = top + 4.0f + drop;
  const float wave_speed = flag.reached ? 7.0f : 3.0f;
  const float wave_size = _reduced_motion ? 0.0f : (flag.reached ? 3.2f : 1.2f);
  const float t = static_cast<float>(_animation_time);
  auto wave = [&](float u) { return wave_size * u * std::sin(wave_speed * t - 5.0f * u); };
  constexpr int N = 8;
  std::vector<Vec2> upper, lower;
  for (int i = 0; i <= N; ++i) {
    const float u = static_cast<float>(i) / N;
    upper.push_back({x + 2.0f + CLOTH_W * u, y0 + wave(u) + 2.0f * u});
    lower.push_back({x + 2.0f + CLOTH_W * u, y0 + CLOTH_H + wave(u) - 2.0f * u});
  }
  std::vector<Vec2> cloth = upper;
  // The swallowtail notch at the free end.
  cloth.push_back({x + 2.0f + CLOTH_W * 0.72f, y0 + CLOTH_H * 0.5f + wave(0.72f)});
  for (int i = N; i >= 0; --i) cloth.push_back(lower[static_cast<std::size_t>(i)]);
  const Color fill = flag.reached ? look.cloth : faded(look.cloth);
  canvas.fill_polygon(cloth, {fill});
  std::vector<Vec2> rim = cloth;
  rim.push_back(cloth.front());
  canvas.draw_polyline(rim, 2.5f, INK.with_alpha(0.8f));

  // The map's emblem on the cloth.
  const Vec2 e{x + 2.0f + CLOTH_W * 0.32f, y0 + CLOTH_H * 0.5f + wave(0.32f)};
  const Color emblem = flag.reached ? look.emblem : faded(look.emblem);
  if (flag.style == "desert") {
    canvas.fill_circle(e, 7.0f, emblem);
  } else if (flag.style == "mountains") {
    canvas.fill_polygon({{e.x - 10.0f, e.y + 7.0f}, {e.x, e.y - 8.0f}, {e.x + 10.0f, e.y + 7.0f}},
                        {emblem});
  } else {
    for (int i = 0; i < 3; ++i) {
      const float a = -PI * 0.5f + PI * 2.0f * static_cast<float>(i) / 3.0f;
      canvas.fill_circle({e.x + std::cos(a) * 4.5f, e.y + std::sin(a) * 4.5f}, 4.2f, emblem);
    }
  }
}

// ---- Crash outline ------------------------------------------------------------------

Rect FernhopArena::crash_outline_rect() const {
  if (_impact_flash <= 0.0) return {};
  const FernhopRunner* auth = _authoritative_player();
  if (auth == nullptr || auth->last_crash_obstacle_id.empty()) return {};
  const std::string& crashed_on = auth->last_crash_obstacle_id;
  const auto at = static_cast<std::int64_t>(std::llround(display_tick()));
  const double distance = display_world_distance();
  for (const WorldObstacle& o : _obstacles) {
    if (o.id != crashed_on) continue;
    const WorldRect wr = _screen_rect_at(o, at, distance);
    // Around the hazard's own picture for ground hazards; a gap or platform
    // by its place on the course.
    const Rect drawn = o.kind == ItemKind::hazard
                           ? drawn_rect(o, wr)
                           : Rect{static_cast<float>(wr.x), static_cast<float>(wr.y),
                                  static_cast<float>(wr.w), static_cast<float>(wr.h)};
    // The HUD layer has no camera shift: place it where the world layer drew the hazard.
    return Rect{drawn.x - 8.0f, drawn.y - static_cast<float>(_camera_y) - 8.0f, drawn.w + 16.0f,
                drawn.h + 16.0f};
  }
  return {};
}

void FernhopArena::_draw_crash_outline(Canvas& canvas, const Rect& around, float flash) {
  // A soft warm halo under an inked gold line with rounded corners, like the
  // outlines of the art itself; it settles in as the flash fades (unless
  // motion is reduced).
  const float settle = _reduced_motion ? 0.0f : 4.0f * flash;
  const Rect r{around.x - settle, around.y - settle, around.w + 2.0f * settle,
               around.h + 2.0f * settle};
  const float radius = std::min(18.0f, std::min(r.w, r.h) * 0.35f);
  const std::vector<Vec2> line = rounded_outline(r, radius);
  canvas.draw_polyline(line, 11.0f, Color::rgb(0xff, 0x9a, 0x3c, 0.22f * flash));
  canvas.draw_polyline(line, 6.0f, INK.with_alpha(0.55f * flash));
  canvas.draw_polyline(line, 3.0f, Color::rgb(0xff, 0xe6, 0x9a, 0.95f * flash));
}

}  // namespace fernhop
