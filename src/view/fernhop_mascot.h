// The rabbit on the title and wardrobe screens: one character figure in a
// preview pose (running, standing, hopping), optionally beside the lure.
#pragma once

#include <memory>

#include "core/value.h"
#include "ui/control.h"

namespace fernhop {

class FernhopCharacterNode;

// Where the mascot's parts go inside the control (control-local pixels).
struct MascotLayout {
  float scale = 0.0f;
  Rect cell;  // the 320 x 320 cell, bob included
  bool lure = false;
  Rect lure_rect;  // empty when no lure is shown
};

class FernhopMascot : public Control {
 public:
  static constexpr int POSE_RUN = 0;
  static constexpr int POSE_STAND = 1;
  static constexpr int POSE_HOP = 2;
  static constexpr double HOP_LOOP_SECONDS = 1.5;

  FernhopMascot();
  ~FernhopMascot() override;

  void set_skin(const Value& value);
  void set_show_lure(bool value);
  void set_preferences(bool reduced_motion);
  // 0 run, 1 stand, 2 hop; anything else is clamped into 0..2. Restarts the
  // clock so each pose starts from its first frame.
  void set_preview_pose(std::int64_t value);

  int preview_pose() const { return _pose; }
  bool show_lure() const { return _show_lure; }
  bool reduced_motion() const { return _reduced_motion; }
  double clock() const { return _clock; }
  const Dict& skin() const { return _skin.as_dict(); }
  // The figure (always present; drawn above the lure).
  const FernhopCharacterNode& figure() const { return *_node; }
  // The body frame shown now.
  int current_frame() const { return frame_for_pose(_pose, _clock, _reduced_motion); }

  // ---- The rules (pure) ----
  static int clamp_pose(std::int64_t value);
  static int frame_for_pose(int pose, double clock, bool reduced_motion);
  // lure_aspect = lure image width / height (0 when there is no image).
  static MascotLayout layout_for(Vec2 size, bool show_lure, float lure_aspect, double clock,
                                 bool reduced_motion);

  void _process(double delta_seconds) override;
  void _draw(Canvas& canvas) override;

 private:
  std::unique_ptr<FernhopCharacterNode> _node;
  Value _skin{Dict{}};  // always a dict; kept as a Value to hand to the figure
  int _pose = POSE_RUN;
  bool _show_lure = false;
  bool _reduced_motion = false;
  double _clock = 0.0;
};

}  // namespace fernhop
