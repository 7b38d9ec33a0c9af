/*
 * Turns the end of a run into a headline and a look, and draws the matching emblem: a medal, a
 * rosette or a drooping flag. The two `for_run` overloads reduce a dictionary or typed packet to a
 * trail flag, a medal and a score, so one shared function makes the decision for both. The badge
 * holds no clock: `set_moment` picks the look and rewinds the age to zero, and `set_age` then
 * supplies the elapsed seconds. `_draw` derives its pop, sway and spin from that age, so the same
 * age and motion setting give the same picture.
 */
#include "shell/fernhop_results_badge.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "shell/fernhop_progress_store.h"
#include "sim/fernhop_course_catalog.h"

namespace fernhop {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
const Color INK = Color::rgb(0x2a, 0x1d, 0x18);
const Color GOLD = Color::rgb(0xff, 0xcc, 0x3d);
const Color SILVER = Color::rgb(0xcf, 0xd8, 0xe2);
const Color BRONZE = Color::rgb(0xcd, 0x85, 0x45);
const Color MUTED = Color::rgb(0x8e, 0x8a, 0x84);

// Moves each channel the fraction t of the way to white and keeps alpha: a channel of 0.2 with t =
// 0.25 becomes 0.4.
Color lighter(Color c, float t) {
  return Color{c.r + (1.0f - c.r) * t, c.g + (1.0f - c.g) * t, c.b + (1.0f - c.b) * t, c.a};
}

Color medal_color(int medal) {
  switch (medal) {
    case 3: return GOLD;
    case 2: return SILVER;
    default: return BRONZE;
  }
}

// Ten points, 36 degrees apart, alternate between the outer and inner radius. With no turn, the
// first sits at -90 degrees, which points up because y grows downwards.
std::vector<Vec2> star(Vec2 c, float outer, float inner, float turn) {
  std::vector<Vec2> points;
  for (int i = 0; i < 10; ++i) {
    const float r = i % 2 == 0 ? outer : inner;
    const float a = -PI * 0.5f + turn + PI * static_cast<float>(i) / 5.0f;
    points.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return points;
}

// The shape must not be empty: its first point is repeated at the end so that the open polyline
// closes into a full rim.
void inked(Canvas& canvas, const std::vector<Vec2>& shape, Color fill, float width = 3.0f) {
  canvas.fill_polygon(shape, {fill});
  std::vector<Vec2> rim = shape;
  rim.push_back(shape.front());
  canvas.draw_polyline(rim, width, INK.with_alpha(0.9f));
}

// Runs from 0 at t = 0 to 1 at t = 1, overshooting on the way: t = 0.5 gives 1 - 0.3375 + 0.425 =
// 1.0875, so the emblem swells past full size and settles back.
float ease_out_back(float t) {
  const float c = 1.7f;
  const float u = t - 1.0f;
  return 1.0f + (c + 1.0f) * u * u * u + c * u * u;
}

}  // namespace

ResultsMoment ResultsMoment::for_run(const Dict& packet, const Dict& runner,
                                     std::int64_t start_best, int start_medal) {
  const bool trail = FernhopCourseCatalog::normalize_settings(
                         Dict{{"course_mode", packet.get_string("course_mode", "endless")}})
                         .get_string("course_mode") == FernhopCourseCatalog::MODE_TRAIL;
  // Medals are worked out for trails only; an endless run passes 0 and is judged by score.
  return _for_run(trail, trail ? FernhopProgressStore::run_medal(packet, runner) : 0,
                  runner.get_int("score", 0), start_best, start_medal);
}

ResultsMoment ResultsMoment::for_run(const FernhopStatePacket& packet, std::int64_t start_best,
                                     int start_medal) {
  const bool trail =
      FernhopCourseCatalog::normalize_settings(Dict{{"course_mode", packet.snapshot.course_mode}})
          .get_string("course_mode") == FernhopCourseCatalog::MODE_TRAIL;
  return _for_run(trail, trail ? FernhopProgressStore::run_medal(packet) : 0,
                  static_cast<std::int64_t>(packet.snapshot.authoritative_player.score), start_best,
                  start_medal);
}

// `start_best` and `start_medal` must be the values from before this run; if the store had already
// recorded it, a new best would compare equal to itself and lose its headline.
ResultsMoment ResultsMoment::_for_run(bool trail, int medal, std::int64_t score,
                                      std::int64_t start_best, int start_medal) {
  ResultsMoment m;
  if (trail) {
    m.medal = medal;
    if (m.medal == 0) {
      m.look = ResultsLook::trail_failed;
      m.title = "RUN OVER";
    } else if (m.medal > start_medal) {
      m.look = ResultsLook::medal_earned;
      m.title = FernhopProgressStore::medal_name(m.medal) + " MEDAL!";
      // The cast to unsigned char matters because `toupper` is undefined for negative values other
      // than EOF.
      for (char& c : m.title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      m.look = ResultsLook::trail_finished;
      m.title = "TRAIL FINISHED!";
    }
    return m;
  }
  // Strictly greater, so equalling the old best is still a nice run.
  const bool best = score > start_best;
  m.look = best ? ResultsLook::new_best : ResultsLook::nice_run;
  m.title = best ? "NEW BEST!" : "NICE RUN!";
  return m;
}

FernhopResultsBadge::FernhopResultsBadge(std::string name) : Control(std::move(name)) {
  set_custom_minimum_size({0.0f, HEIGHT});
  set_mouse_filter(MouseFilter::ignore);
  hide();
}

// A nice run has no emblem, so the control is hidden for it. The motion setting is left as the
// last `set_age` call put it.
void FernhopResultsBadge::set_moment(ResultsLook look, int medal) {
  _look = look;
  _medal = std::clamp(medal, 0, 3);
  _age = 0.0;
  set_visible(look != ResultsLook::nice_run);
}

void FernhopResultsBadge::set_age(double seconds, bool reduced_motion) {
  _age = std::max(0.0, seconds);
  _reduced_motion = reduced_motion;
}

// Progress of the pop, from 0 to 1 over `POP_SECONDS`. Reduced motion counts as landed from the
// start.
float FernhopResultsBadge::settled() const {
  if (_reduced_motion) return 1.0f;
  return static_cast<float>(std::clamp(_age / POP_SECONDS, 0.0, 1.0));
}

Color FernhopResultsBadge::emblem_color() const {
  switch (_look) {
    case ResultsLook::trail_finished:
    case ResultsLook::medal_earned: return medal_color(_medal);
    case ResultsLook::trail_failed: return MUTED;
    default: return GOLD;
  }
}

Vec2 FernhopResultsBadge::emblem_center() const {
  const Rect& r = rect();
  return {r.x + r.w * 0.5f, r.y + r.h * 0.5f + 4.0f};
}

void FernhopResultsBadge::_draw(Canvas& canvas) {
  if (_look == ResultsLook::nice_run) return;
  const Vec2 c = emblem_center();
  const float t = settled();
  // The easing starts at 0, so the floor of 0.05 keeps the transform from collapsing to zero size
  // on the first frame.
  const float scale = _reduced_motion ? 1.0f : std::max(0.05f, ease_out_back(t));
  // A gentle sway once it has landed; a failed trail stays still.
  const float sway = _reduced_motion || _look == ResultsLook::trail_failed
                         ? 0.0f
                         : 0.06f * t * std::sin(static_cast<float>(_age) * 2.4f);
  // Everything below is drawn around `c` at full size; this transform scales and tilts it. Each
  // case must leave by `break`, since a return would skip the matching pop.
  canvas.push_transform(Transform::about_pivot(c, c, sway, {scale, scale}));

  const Color metal = emblem_color();
  switch (_look) {
    case ResultsLook::trail_finished:
    case ResultsLook::medal_earned: {
      // Ribbon tails, then the medal with a star struck into it.
      const Color ribbon = Color::rgb(0x3f, 0x8f, 0xd6);
      const Color ribbon_b = Color::rgb(0xe0, 0x5a, 0x4a);
      inked(canvas,
            {{c.x - 26, c.y - 50}, {c.x - 6, c.y - 50}, {c.x + 8, c.y - 14}, {c.x - 12, c.y - 8}},
            ribbon);
      inked(canvas,
            {{c.x + 6, c.y - 50}, {c.x + 26, c.y - 50}, {c.x + 12, c.y - 8}, {c.x - 8, c.y - 14}},
            ribbon_b);
      if (_look == ResultsLook::medal_earned) {
        // Rays behind a medal that is new on this course.
        const float spin = _reduced_motion ? 0.0f : static_cast<float>(_age) * 0.6f;
        // The rays run from radius 42 to 54, clear of the medal's dark rim at 36, and share its
        // centre 12 below `c`.
        for (int i = 0; i < 12; ++i) {
          const float a = spin + PI * 2.0f * static_cast<float>(i) / 12.0f;
          canvas.draw_line({c.x + 42.0f * std::cos(a), c.y + 12 + 42.0f * std::sin(a)},
                           {c.x + 54.0f * std::cos(a), c.y + 12 + 54.0f * std::sin(a)}, 4.0f,
                           lighter(metal, 0.35f).with_alpha(0.85f));
        }
      }
      canvas.fill_circle({c.x, c.y + 12}, 36.0f, INK.with_alpha(0.9f));
      canvas.fill_circle({c.x, c.y + 12}, 33.0f, metal);
      canvas.fill_circle({c.x, c.y + 12}, 25.0f, lighter(metal, 0.25f));
      inked(canvas, star({c.x, c.y + 12}, 17.0f, 7.5f, 0.0f), metal, 2.0f);
      break;
    }
    case ResultsLook::new_best: {
      // A gold rosette: a scalloped ring behind a star.
      const float spin = _reduced_motion ? 0.0f : static_cast<float>(_age) * 0.5f;
      for (int i = 0; i < 14; ++i) {
        const float a = spin + PI * 2.0f * static_cast<float>(i) / 14.0f;
        canvas.fill_circle({c.x + 34.0f * std::cos(a), c.y + 34.0f * std::sin(a)}, 12.0f,
                           INK.with_alpha(0.9f));
      }
      // A second pass, because neighbouring discs overlap: centres are about 15 apart, while the
      // dark discs have radius 12. In a single loop each dark disc would cover part of the orange
      // one before it.
      for (int i = 0; i < 14; ++i) {
        const float a = spin + PI * 2.0f * static_cast<float>(i) / 14.0f;
        canvas.fill_circle({c.x + 34.0f * std::cos(a), c.y + 34.0f * std::sin(a)}, 9.5f,
                           Color::rgb(0xff, 0x9f, 0x2e));
      }
      canvas.fill_circle(c, 36.0f, INK.with_alpha(0.9f));
      canvas.fill_circle(c, 33.0f, metal);
      inked(canvas, star(c, 24.0f, 10.5f, 0.0f), lighter(metal, 0.55f), 2.5f);
      break;
    }
    case ResultsLook::trail_failed: {
      // Plain: the trail's flag, lowered, in faded cloth.
      const float foot = c.y + 44.0f;
      canvas.fill_ellipse({c.x, foot}, {26.0f, 6.0f}, INK.with_alpha(0.35f));
      // The pole is drawn twice on the same line, 7 wide in ink and then 4 wide in grey, which
      // leaves a dark edge of 1.5 on each side.
      canvas.draw_line({c.x - 14, foot}, {c.x - 14, c.y - 46}, 7.0f, INK.with_alpha(0.85f));
      canvas.draw_line({c.x - 14, foot}, {c.x - 14, c.y - 46}, 4.0f, MUTED);
      // The third point is pulled in to x + 20 between two tips at x + 34, which cuts the notch in
      // the cloth. The cloth starts at `c.y`, 46 below the top of the pole, so it reads as
      // lowered.
      inked(canvas,
            {{c.x - 12, c.y},
             {c.x + 34, c.y + 4},
             {c.x + 20, c.y + 15},
             {c.x + 34, c.y + 28},
             {c.x - 12, c.y + 30}},
            metal, 2.5f);
      break;
    }
    case ResultsLook::nice_run: break;
  }
  canvas.pop_transform();
}

}  // namespace fernhop
