/*
 * Shows one animated figure, with or without the lure, inside the control's rectangle. The setters
 * store state, _process moves the clock on, and _draw turns both into a frame and a layout through
 * static functions that depend on nothing but their arguments. Under reduced motion the clock
 * rests at 0, which gives a still picture.
 */
#include "view/fernhop_mascot.h"

#include <algorithm>
#include <cmath>

#include "view/fernhop_character_art.h"
#include "view/fernhop_character_node.h"
#include "view/fernhop_prop_art.h"

namespace fernhop {

namespace {

// Used for both width and height, so the cell is treated as square.
constexpr float CELL_SIZE = FernhopCharacterArt::CELL.x;
constexpr float FOOT_LINE = FernhopCharacterArt::FOOT_ANCHOR_Y;
constexpr float BOTTOM_GAP = 4.0f;

}  // namespace

FernhopMascot::FernhopMascot()
    : Control("mascot"), _node(std::make_unique<FernhopCharacterNode>()) {
  set_mouse_filter(MouseFilter::ignore);
  set_focus_mode(FocusMode::none);
}

// Defined here because the header only declares FernhopCharacterNode, and unique_ptr needs the
// complete type to delete it.
FernhopMascot::~FernhopMascot() = default;

void FernhopMascot::set_skin(const Value& value) {
  // Anything that is not a dict becomes an empty one, which skin() relies on when it calls
  // as_dict().
  _skin = value.is_dict() ? value : Value(Dict{});
}

void FernhopMascot::set_show_lure(bool value) { _show_lure = value; }

void FernhopMascot::set_preferences(bool reduced_motion) {
  _reduced_motion = reduced_motion;
  if (_reduced_motion) _clock = 0.0;
}

void FernhopMascot::set_preview_pose(std::int64_t value) {
  _pose = clamp_pose(value);
  _clock = 0.0;
}

int FernhopMascot::clamp_pose(std::int64_t value) {
  // Clamping in 64 bits before the cast keeps huge values from wrapping; 7 becomes 2 and -3
  // becomes 0.
  return static_cast<int>(std::clamp<std::int64_t>(value, POSE_RUN, POSE_HOP));
}

int FernhopMascot::frame_for_pose(int pose, double clock, bool reduced_motion) {
  using Art = FernhopCharacterArt;
  // A clock that is not finite or is negative counts as 0, so the hop's phase below stays within
  // 0..1.
  if (!std::isfinite(clock) || clock < 0.0) clock = 0.0;
  switch (clamp_pose(pose)) {
    case POSE_RUN:
      // Standing still is the calm version of the run.
      if (reduced_motion) return Art::FRAME_IDLE_A;
      return Art::frame_for(true, true, 0.0, clock, true);
    // No reduced-motion case is needed for the mascot itself, as its clock is held at 0 then.
    case POSE_STAND: return Art::frame_for(false, true, 0.0, clock, true);
    default: {
      if (reduced_motion) return Art::FRAME_JUMP_APEX;
      // With a loop of 1.5 seconds, the launch lasts until 0.48 s, the apex until 0.99 s and the
      // fall for the rest.
      const double t = std::fmod(clock, HOP_LOOP_SECONDS) / HOP_LOOP_SECONDS;
      if (t < 0.32) return Art::FRAME_JUMP_LAUNCH;
      if (t < 0.66) return Art::FRAME_JUMP_APEX;
      return Art::FRAME_FALL;
    }
  }
}

MascotLayout FernhopMascot::layout_for(Vec2 size, bool show_lure, float lure_aspect, double clock,
                                       bool reduced_motion) {
  MascotLayout out;
  if (size.x <= 0.0f || size.y <= 0.0f) return out;
  const float share = show_lure ? 0.69f : 0.94f;
  // The tightest of three limits wins: the width share, 430 px, or 90% of the height. For a 320 px
  // cell in 600 x 400 without the lure, the height decides: 360 / 320 = 1.125.
  out.scale = std::min(std::min(size.x * share, 430.0f) / CELL_SIZE, 0.9f * size.y / CELL_SIZE);
  const float cell = CELL_SIZE * out.scale;
  const float bob = (reduced_motion || !std::isfinite(clock))
                        ? 0.0f
                        : 5.0f * static_cast<float>(std::sin(2.6 * clock));
  const float x = show_lure ? 4.0f : (size.x - cell) * 0.5f;
  // Places the foot line, not the cell's lower edge, 4 px above the bottom; the bob then moves it
  // up to 5 px either way.
  const float y = size.y - BOTTOM_GAP - FOOT_LINE * out.scale + bob;
  out.cell = Rect{x, y, cell, cell};
  // With no usable image the lure is left out, but the figure keeps the smaller, left-hand
  // placement chosen by show_lure.
  if (show_lure && lure_aspect > 0.0f) {
    out.lure = true;
    const float h = 0.75f * size.y;
    const float w = h * lure_aspect;
    out.lure_rect = Rect{0.66f * size.x, size.y - BOTTOM_GAP - h, w, h};
  }
  return out;
}

void FernhopMascot::_process(double delta_seconds) {
  // One infinite or NaN step would spoil the clock for good, so such steps are dropped.
  if (_reduced_motion || !std::isfinite(delta_seconds) || delta_seconds <= 0.0) return;
  _clock += delta_seconds;
}

void FernhopMascot::_draw(Canvas& canvas) {
  const Rect& r = rect();
  if (r.w <= 0.0f || r.h <= 0.0f) return;
  const AtlasRegion lure = _show_lure ? FernhopPropArt::lure_texture(canvas) : AtlasRegion{};
  const float aspect = lure.valid() ? lure.source.w / lure.source.h : 0.0f;
  const MascotLayout layout =
      layout_for(Vec2{r.w, r.h}, _show_lure, aspect, _clock, _reduced_motion);
  // The layout is in control-local pixels, so the origin is moved to the control's corner until
  // the matching pop.
  canvas.push_transform(Transform::translation(r.x, r.y));
  if (layout.lure) canvas.draw_region(lure, layout.lure_rect);
  // The figure sits above the control's own drawing. The node compares the
  // skin by value, so handing it over every frame costs neither a copy nor a
  // recolouring.
  _node->set_character_state(layout.cell, _skin, current_frame(), 1.0, true);
  _node->draw(canvas);
  canvas.pop_transform();
}

}  // namespace fernhop
