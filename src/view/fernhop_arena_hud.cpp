// The race view's HUD layer: readouts, onboarding and climbing hints,
// banners and the hit feedback.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/text.h"
#include "view/fernhop_arena.h"
#include "view/fernhop_prop_art.h"

namespace fernhop {

namespace {

// Turns the race view's state into an overlay in two stages. Const methods read the latest
// snapshot, the prediction and the view's timers and return plain records in design units: text
// lines, hearts and course progress. The draw methods then paint those records on a canvas. A text
// line's id ties the stages together, since it selects the icon, the backing band and the pass
// that paints the line, so an id changed in one place must change in the others. The readouts on
// the right hang from one shared edge, which gives way to whatever covers the arena's corner.
const Color WHITE = Color::rgb(0xff, 0xff, 0xff);
const Color CREAM = Color::rgb(0xff, 0xf6, 0xe0);
const Color GOLD = Color::rgb(0xff, 0xd8, 0x5c);
const Color SKY = Color::rgb(0xbf, 0xe9, 0xff);

ArenaHudText line(std::string id, std::string text, Vec2 at, float size, Color color,
                  TextAlign align = TextAlign::left, float opacity = 1.0f) {
  ArenaHudText l;
  l.id = std::move(id);
  l.text = std::move(text);
  l.position = at;
  l.size = size;
  l.color = color;
  l.align = align;
  l.opacity = opacity;
  return l;
}

// The runner furthest along, the ones still running first; none without runners.
const FernhopRunner* leading_runner(const std::vector<FernhopRunner>& players) {
  // Pairs compare alive first and distance second, so a runner still going at 500 beats one that
  // is out at 900. The comparison is strict, so on an exact tie the earlier runner in the list
  // stays.
  const FernhopRunner* best = nullptr;
  for (const FernhopRunner& r : players)
    if (best == nullptr ||
        std::make_pair(r.alive, r.distance) > std::make_pair(best->alive, best->distance))
      best = &r;
  return best;
}

}  // namespace

std::string FernhopArena::device_word(bool controller, bool touch_screen) {
  if (touch_screen) return "TAP";  // touch wins
  if (controller) return "CONTROLLER A";
  return "SPACE / CLICK";
}

std::string FernhopArena::hop_hint(bool controller, bool touch_screen) {
  return device_word(controller, touch_screen) + " TO HOP";
}

std::vector<ArenaHudText> FernhopArena::hud_texts() const {
  std::vector<ArenaHudText> out;
  // Used when there is neither an own runner nor a leader, so the readouts below still have
  // default values to show.
  static const FernhopRunner NO_RUNNER;
  const FernhopSnapshot& state = _latest.snapshot;
  const FernhopRunner* requester = _authoritative_player();
  // A spectator has no runner of its own: its readouts follow the runner in
  // the lead, named, rather than a runner at 0 m that does not exist.
  const FernhopRunner* leader = requester == nullptr ? leading_runner(state.players) : nullptr;
  // Every branch names an existing object, so this binds a reference and copies no runner.
  const FernhopRunner& auth =
      requester != nullptr ? *requester : (leader != nullptr ? *leader : NO_RUNNER);
  const float right = _hud_right_edge();

  out.push_back(
      line("score", std::to_string(static_cast<std::int64_t>(auth.score)), {34, 18}, 44, WHITE));
  out.push_back(line("distance", std::to_string(auth.distance / 10) + " m", {37, 72}, 18, CREAM));
  // y grows downward, so height is the ground's y minus the feet's y. Feet 250 units above the
  // ground read as 25 m; at 195 units the result truncates to 19, and the line stays hidden unless
  // the camera has risen past -80.
  const double feet = _prediction.predicted().y + FernhopWorld::RABBIT_HEIGHT;
  const auto altitude = static_cast<std::int64_t>((FernhopWorld::GROUND_Y - feet) / 10.0);
  // The watching and altitude lines share one position, so at most one of them may be added.
  if (leader != nullptr)
    out.push_back(line("watching", "Watching " + utf8_truncate(leader->display_name, 24), {37, 96},
                       18, CREAM));
  else if (altitude >= 20 || _camera_y < -80.0)
    out.push_back(
        line("altitude", "\xE2\x86\x91 " + std::to_string(altitude) + " m", {37, 96}, 18, SKY));
  out.push_back(line("carrots", std::to_string(auth.carrots), {right - 80, 22}, 32, GOLD));
  // This takes the space where the hearts would be; hud_hearts returns nothing to show in this
  // mode, so the two don't collide.
  if (state.mode == "friend_zone")
    out.push_back(line("team_lives", std::to_string(state.shared_lives), {right - 172, 30}, 22,
                       Color::rgb(0xff, 0xb7, 0xcf)));
  if (_latest.race_remaining_ms) {
    // Capped so an absurd figure from the wire still converts to a whole
    // number of seconds (about 31 years is far beyond any race).
    const double remaining = std::min(*_latest.race_remaining_ms, 1.0e12);
    // A negative time shows no clock, and neither does NaN, which passes through the min above and
    // fails this comparison.
    if (remaining >= 0.0) {
      // Rounding up means 61,200 ms reads 1:02, and 0:00 appears only when no time is left.
      const auto seconds = static_cast<std::int64_t>(std::ceil(remaining / 1000.0));
      out.push_back(line(
          "race_clock",
          format_text("%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60)),
          {DESIGN_SIZE.x * 0.5f, 20}, 24, WHITE, TextAlign::center));
    }
  }
  const bool boost = _boost_cue_timer > 0.0;
  if (boost)
    out.push_back(
        line("boost", "SKYWARD!", {DESIGN_SIZE.x * 0.5f, 150}, 25, SKY, TextAlign::center));
  if (!boost && _altitude_hint_timer > 0.0 && _starting_hints)
    out.push_back(line("climb_hint", "KEEP HOPPING TO CLIMB", {DESIGN_SIZE.x * 0.5f, 664}, 18,
                       CREAM, TextAlign::center));

  // Onboarding: only at the very start of a run.
  const double start_distance = state.world_distance;
  // A spectator has no runner of its own to hop with.
  if (_starting_hints && _racing && _input_enabled && requester != nullptr && auth.alive &&
      start_distance <= 2400.0) {
    const std::string device = _device_word();
    // Below 1450 the hint teaches the tap, and from there to 2400 the hold. An active lesson
    // replaces either text.
    std::string text = start_distance < 1450.0 ? device + " TO HOP" : "HOLD FOR A HIGHER JUMP";
    // The first runs teach the hold before the first hazard.
    if (_lesson_active())
      text = _touch_screen ? "TOUCH AND HOLD TO JUMP HIGHER" : "HOLD " + device + " TO JUMP HIGHER";
    out.push_back(line("hint", text, {DESIGN_SIZE.x * 0.5f, 632}, 19, WHITE, TextAlign::center));
  }

  // Banners: trail races only, never over the floating gain.
  if (state.course_mode != "endless" && _racing && _pickup_text_timer <= 0.0) {
    // Both banners use the same id and nearly the same place, so the checkpoint's wins while its
    // timer runs.
    if (_checkpoint_banner_timer > 0.0) {
      // It drops in from a little higher as it arrives, unless motion is reduced.
      const double arriving =
          _reduced_motion
              ? 0.0
              : std::max(0.0, _checkpoint_banner_timer - (CHECKPOINT_BANNER_SECONDS - 0.25)) / 0.25;
      // With the full time left the text sits at 94, and it settles at 108 a quarter of a second
      // later. Opacity falls only in the last half second: 0.25 s left gives 0.5.
      out.push_back(line("banner", utf8_truncate(_checkpoint_banner, 52),
                         {DESIGN_SIZE.x * 0.5f, 108.0f - static_cast<float>(14.0 * arriving)}, 19,
                         GOLD, TextAlign::center,
                         static_cast<float>(std::min(1.0, 2.0 * _checkpoint_banner_timer))));
    } else if (_scene_banner_timer > 0.0) {
      out.push_back(line("banner", "Welcome to " + scene_title(state.scene),
                         {DESIGN_SIZE.x * 0.5f, 104}, 24, WHITE, TextAlign::center,
                         static_cast<float>(std::min(1.0, 2.0 * _scene_banner_timer))));
    }
  }
  if (_impact_text_timer > 0.0)
    out.push_back(line("crash", _impact_text, {DESIGN_SIZE.x * 0.5f, 196}, 28,
                       Color::rgb(0xff, 0xe1, 0xd6), TextAlign::center,
                       static_cast<float>(std::min(1.0, 1.2 * _impact_text_timer))));
  return out;
}

float FernhopArena::_hud_right_edge() const {
  // The readouts keep 24 design units clear of the picture's edge, or 12
  // clear of what covers the arena's corner where it reaches into the
  // picture (a bar beside the picture may hold it all).
  const Rect r = rect();
  const Rect picture = picture_rect();
  // Without a laid-out picture there is no scale to divide by, so only the plain margin applies.
  if (picture.w <= 0.0f) return DESIGN_SIZE.x - 24.0f;
  const float scale = picture.w / DESIGN_SIZE.x;
  // When the picture starts below the cover's bottom edge, the cover lies wholly in the bar above
  // it and takes no room.
  const bool above = _top_right_cover_height > 0.0f && picture.y >= r.y + _top_right_cover_height;
  // How far the cover's left edge reaches into the picture, in screen units. In an arena 1000 wide
  // from x 0, a cover of 100 starts at 900: a picture ending at 1000 gives 100, which at scale 0.5
  // is 200 design units, while one ending at 850 gives -50 and no cover.
  const float reach = picture.right() - (r.right() - _top_right_cover);
  const float cover = reach > 0.0f && !above ? reach / scale : 0.0f;
  return DESIGN_SIZE.x - std::max(24.0f, cover + 12.0f);
}

// Measures in bold at the line's own size, as _outlined_text draws it; a different style here
// would give a wrong width. The outline and the backing band are not included.
Rect FernhopArena::hud_line_bounds(Canvas& canvas, const ArenaHudText& l) {
  TextStyle style;
  style.size = l.size;
  style.bold = true;
  const Vec2 size = canvas.measure_text(l.text, style);
  float left = l.position.x;
  if (l.align == TextAlign::center) left -= size.x * 0.5f;
  if (l.align == TextAlign::right) left -= size.x;
  Rect r{left, l.position.y, size.x, size.y};
  // The icons drawn before the text (see _draw_hud).
  float icon = 0.0f;
  if (l.id == "carrots") icon = 40.0f;
  if (l.id == "team_lives") icon = 34.0f;
  // The carrot icon starts 4 above the text and is 41 tall, so the box grows to hold it: text 30
  // tall gives 34, raised to 41. The smaller life icon fits inside the same box.
  if (icon > 0.0f) {
    r.x -= icon;
    r.w += icon;
    r.y -= 4.0f;
    r.h = std::max(r.h + 4.0f, 41.0f);
  }
  return r;
}

Rect ArenaHudHearts::slot(int i) const {
  constexpr float SIZE = 30.0f, STEP = 34.0f;
  // Slots are counted back from the right, so that end stays put as the maximum grows. With three
  // hearts, slot 0 starts 102 left of the edge and slot 2 starts 34 left of it.
  return Rect{right - static_cast<float>(max_hearts - i) * STEP, top, SIZE, SIZE};
}

ArenaHudHearts FernhopArena::hud_hearts() const {
  ArenaHudHearts h;
  const FernhopRunner* auth = _authoritative_player();
  // Trail races with hearts per runner; co-op shows the team's lives instead.
  if (auth == nullptr || _latest.snapshot.course_mode != "trail" ||
      _latest.snapshot.mode == "friend_zone")
    return h;
  // At most nine slots are laid out, whatever the record says, and the filled count below is held
  // to that maximum.
  h.max_hearts = static_cast<int>(std::clamp<std::int64_t>(auth->max_hearts, 0, 9));
  h.hearts = static_cast<int>(std::clamp<std::int64_t>(auth->hearts, 0, h.max_hearts));
  h.shown = h.max_hearts > 0;
  // Left of the carrot counter's icon.
  h.right = _hud_right_edge() - 136.0f;
  h.top = 24.0f;
  // The index must name a slot that is laid out, since the maximum may have shrunk since the heart
  // was lost.
  if (_heart_pop_timer > 0.0 && _popping_heart >= 0 && _popping_heart < h.max_hearts) {
    h.popping = _popping_heart;
    h.pop = static_cast<float>(_heart_pop_timer / HEART_POP_SECONDS);
  }
  return h;
}

ArenaHudProgress FernhopArena::hud_progress() const {
  ArenaHudProgress p;
  const double length = _latest.snapshot.course_length;
  // Written as a negated test so that NaN is refused along with zero and negative lengths; the
  // divisions below rely on it.
  if (_latest.snapshot.course_mode != "trail" || !(length > 0.0)) return p;
  p.shown = true;
  // Below the race clock when there is one.
  const bool clock = _latest.race_remaining_ms.has_value();
  p.bar = Rect{DESIGN_SIZE.x * 0.5f - 200.0f, clock ? 60.0f : 30.0f, 400.0f, 8.0f};
  // Uses the predicted distance once the prediction has started, so the marker can move between
  // snapshots. At 1500 of 6000 it is 0.25, and running past the end stays at 1.
  p.fraction = static_cast<float>(std::clamp(display_world_distance() / length, 0.0, 1.0));
  for (const WorldMarker& m : _latest.snapshot.markers) {
    const double at = (m.has_world_x ? m.world_x : m.x) / length;
    // Markers outside the course are pinned to the bar's ends. The second value marks the finish,
    // which _draw_progress paints gold.
    p.flags.emplace_back(static_cast<float>(std::clamp(at, 0.0, 1.0)), m.type == "finish");
  }
  return p;
}

void FernhopArena::_draw_hearts(Canvas& canvas) {
  const ArenaHudHearts h = hud_hearts();
  if (!h.shown) return;
  const AtlasRegion& heart = FernhopPropArt::life_texture(canvas);
  for (int i = 0; i < h.max_hearts; ++i) {
    Rect r = h.slot(i);
    float alpha = i < h.hearts ? 1.0f : 0.3f;
    if (i == h.popping) {
      // Swells and fades to the empty slot's look.
      const float grow = 1.0f + 0.6f * (1.0f - h.pop);
      const Vec2 c{r.x + r.w * 0.5f, r.y + r.h * 0.5f};
      // Grows about the slot's centre. At pop 0.5 the heart is 1.3 times its size with alpha 0.65;
      // at 0 it would be 1.6 times and 0.3.
      r = Rect{c.x - r.w * grow * 0.5f, c.y - r.h * grow * 0.5f, r.w * grow, r.h * grow};
      alpha = 0.3f + 0.7f * h.pop;
    }
    canvas.draw_region(heart, r, Color{1.0f, 1.0f, 1.0f, alpha});
  }
}

void FernhopArena::_draw_progress(Canvas& canvas) {
  const ArenaHudProgress p = hud_progress();
  if (!p.shown) return;
  const Rect& b = p.bar;
  canvas.fill_rounded_rect(Rect{b.x - 2, b.y - 2, b.w + 4, b.h + 4}, (b.h + 4) * 0.5f,
                           Color::rgb(0x16, 0x12, 0x1f, 0.6f));
  if (p.fraction > 0.0f)
    canvas.fill_rounded_rect(Rect{b.x, b.y, b.w * p.fraction, b.h}, b.h * 0.5f, CREAM);
  for (const auto& [at, finish] : p.flags) {
    const float x = b.x + b.w * at;
    // A flag exactly at the runner's place already counts as passed and is drawn at full strength.
    const bool passed = p.fraction >= at;
    const Color cloth = finish ? GOLD : Color::rgb(0x9c, 0xe0, 0x7a);
    canvas.draw_line({x, b.y + b.h + 1.0f}, {x, b.y - 15.0f}, 2.0f, CREAM);
    canvas.fill_polygon({{x + 1.0f, b.y - 15.0f}, {x + 13.0f, b.y - 11.0f}, {x + 1.0f, b.y - 7.0f}},
                        {cloth.with_alpha(passed ? 1.0f : 0.55f)});
  }
  // The runner's place.
  canvas.fill_circle({b.x + b.w * p.fraction, b.y + b.h * 0.5f}, 6.0f, WHITE);
  canvas.stroke_circle({b.x + b.w * p.fraction, b.y + b.h * 0.5f}, 6.0f, 2.0f,
                       Color::rgb(0x1d, 0x16, 0x24));
}

void FernhopArena::_outlined_text(Canvas& canvas, const ArenaHudText& l) {
  if (l.opacity <= 0.0f || l.text.empty()) return;
  TextStyle style;
  style.size = l.size;
  style.align = l.align;
  style.bold = true;
  // The outline's alpha follows the line's opacity, so text and outline fade together.
  style.color = Color::rgb(0x1d, 0x16, 0x24, 0.85f * l.opacity);
  // Four dark copies around the text form its outline. The lower one is shifted by 3 rather than
  // 2, which makes the bottom edge heavier.
  static constexpr std::array<Vec2, 4> SHADOW{{{-2, 0}, {2, 0}, {0, -2}, {0, 3}}};
  for (const Vec2 d : SHADOW) canvas.draw_text(l.text, l.position + d, style);
  style.color = l.color.with_alpha(l.color.a * l.opacity);
  canvas.draw_text(l.text, l.position, style);
}

void FernhopArena::_pill(Canvas& canvas, const Rect& r, Color accent) {
  canvas.fill_rounded_rect(r, r.h * 0.5f, Color::rgb(0x16, 0x12, 0x1f, 0.68f));
  canvas.draw_line({r.x + r.h * 0.5f, r.bottom() - 1.5f},
                   {r.right() - r.h * 0.5f, r.bottom() - 1.5f}, 3.0f, accent);
}

void FernhopArena::_draw_hud(Canvas& canvas, const std::vector<ArenaHudText>& lines) {
  for (const ArenaHudText& l : lines) {
    if (l.id == "crash") continue;  // drawn with the hit feedback, above the wash
    // These icon offsets are repeated in hud_line_bounds; change both together or the reported
    // bounds no longer match the picture.
    if (l.id == "carrots")
      canvas.draw_region(FernhopPropArt::pickup_texture(canvas, 1),
                         Rect{l.position.x - 40.0f, l.position.y - 4.0f, 32.0f, 41.0f});
    if (l.id == "team_lives")
      canvas.draw_region(FernhopPropArt::life_texture(canvas),
                         Rect{l.position.x - 34.0f, l.position.y - 2.0f, 30.0f, 30.0f});
    if (l.id == "banner" || l.id == "hint" || l.id == "climb_hint") {
      TextStyle s;
      s.size = l.size;
      s.bold = true;
      const Vec2 size = canvas.measure_text(l.text, s);
      // The band is centred on the line's x, so it fits only centred text, as hud_texts makes all
      // three of these.
      const Rect band{l.position.x - size.x * 0.5f - 18.0f, l.position.y - 6.0f, size.x + 36.0f,
                      size.y + 12.0f};
      canvas.fill_rounded_rect(band, band.h * 0.5f,
                               Color::rgb(0x16, 0x12, 0x1f, 0.45f * l.opacity));
      // The id alone can't tell the two banners apart, so this repeats the timer test by which
      // hud_texts chose the checkpoint's text.
      if (l.id == "banner" && _checkpoint_banner_timer > 0.0) {
        // A small pennant before the checkpoint banner's text.
        const float fx = band.x - 6.0f, fy = band.y + 2.0f;
        canvas.draw_line({fx, fy}, {fx, band.bottom() + 2.0f}, 3.0f, CREAM.with_alpha(l.opacity));
        canvas.fill_polygon({{fx + 1.0f, fy}, {fx + 18.0f, fy + 5.0f}, {fx + 1.0f, fy + 11.0f}},
                            {GOLD.with_alpha(l.opacity)});
      }
    }
    // Painted after the icon and band so that the text lies on top of them.
    _outlined_text(canvas, l);
  }
}

void FernhopArena::_draw_hit_feedback(Canvas& canvas, const std::vector<ArenaHudText>& lines) {
  if (_impact_flash <= 0.0 && _impact_text_timer <= 0.0) return;
  const float flash = static_cast<float>(_impact_flash);
  // Reduced motion drops only the red wash; the outline and the crash text still appear.
  if (!_reduced_motion && flash > 0.0f)
    canvas.fill_rect(Rect{0, 0, DESIGN_SIZE.x, DESIGN_SIZE.y},
                     Color::rgb(0xe8, 0x2a, 0x2a, 0.11f * flash));
  if (const Rect around = crash_outline_rect(); around.w > 0.0f && flash > 0.0f)
    _draw_crash_outline(canvas, around, flash);
  // Takes the line that _draw_hud skipped and paints it last, so the wash doesn't tint it.
  for (const ArenaHudText& l : lines)
    if (l.id == "crash") _outlined_text(canvas, l);
}

}  // namespace fernhop
