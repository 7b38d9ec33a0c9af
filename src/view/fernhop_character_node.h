// One rabbit on screen: the body cut from the body sheet (recoloured for the
// skin's breed or dye) and an optional outfit layer placed on the body frame
// by frame, plus the short crash tumble shown when a race ends in a fatal
// collision.
//
// Owners call set_character_state on every update, advance_presentation every
// fixed tick, and draw() with the canvas (in the space the destination
// rectangles are given in).
#pragma once

#include <memory>
#include <string>

#include "core/value.h"
#include "platform/canvas.h"
#include "view/fernhop_character_art.h"
#include "view/fernhop_fur_recolor.h"

namespace fernhop {

// What the fur recolouring is told: the look, and where the current frame's
// neck, hip and eye are (sheet pixels) inside its crop.
struct FernhopFurParameters {
  int breed = 0;
  bool dyed = false;
  Color fur_color = FernhopCharacterArt::FUR_COLORS[0];
  Color ear_color = FernhopCharacterArt::EAR_COLORS[0];
  Color eye_color = FernhopCharacterArt::EYE_COLORS[0];
  Vec2 neck;
  Vec2 hip;
  Vec2 eye;
  Rect pose_region;

  FurLook look() const { return FurLook{breed, dyed, fur_color, ear_color, eye_color}; }
};

// A sprite drawn from its top-left corner in the node's space, cut to `region`
// of its sheet and scaled about that corner.
struct FernhopCharacterSprite {
  Rect region;
  Vec2 position;
  Vec2 scale{1.0f, 1.0f};
  float opacity = 1.0f;
  bool visible = true;
};

class FernhopCharacterNode {
 public:
  // The crash tumble.
  static constexpr double TUMBLE_SECONDS = 0.58;
  static constexpr double TUMBLE_FALL_SECONDS = 0.36;
  static constexpr double TUMBLE_TILT_SECONDS = 0.48;
  static constexpr double TUMBLE_SQUASH_SECONDS = 0.18;
  static constexpr double REDUCED_MOTION_HURT_SECONDS = 0.15;
  static constexpr float TUMBLE_SLIDE = 22.0f;
  static constexpr float TUMBLE_HOP = 18.0f;
  static constexpr float TUMBLE_TILT = 0.18f;
  static constexpr Vec2 TUMBLE_SQUASH{0.07f, -0.06f};
  // In cell pixels: the middle of the foot line.
  static constexpr Vec2 FOOT_POINT{FernhopCharacterArt::CELL.x / 2.0f,
                                   FernhopCharacterArt::FOOT_ANCHOR_Y};
  static constexpr float DEFAULT_GROUND_FEET_Y = 610.0f;

  // Builds both sprites, applies the empty skin (the default look) and shows
  // the standing frame. `textures` may be shared among figures; by default all
  // figures share one cache.
  explicit FernhopCharacterNode(std::shared_ptr<FernhopFurTextures> textures = nullptr);

  // The one call owners make every update. `destination` is the rectangle
  // the whole 320 x 320 cell maps to; `alpha` the opacity.
  void set_character_state(const Rect& destination, const Value& skin, int frame_index,
                           double alpha, bool alive);
  // The same with a runner's skin record as it is held (no copy unless it changed).
  void set_character_state(const Rect& destination, const Dict& skin, int frame_index, double alpha,
                           bool alive);
  // Applies a skin record (set_character_state calls it when the skin changed).
  void configure_skin(const Value& skin);
  void set_impact_presentation(bool enabled, double ground_feet_y, bool use_reduced_motion);
  void advance_presentation(double delta);
  void reset_presentation();

  // Draws the body and the outfit in the canvas's current space.
  void draw(Canvas& canvas);

  // ---- What the node shows (for owners, tools and tests) ----
  bool visible() const { return _visible; }
  void set_visible(bool visible) { _visible = visible; }
  int current_frame() const { return _current_frame; }
  int pose_frame() const { return _pose_frame; }
  const Rect& destination() const { return _destination; }
  const Value& skin() const { return _skin; }
  const std::string& outfit() const { return _outfit; }
  // Increases every time a skin is applied.
  int skin_revision() const { return _skin_revision; }
  const FernhopFurParameters& fur_parameters() const { return _fur; }
  const FernhopCharacterSprite& body_sprite() const { return _body; }
  const FernhopCharacterSprite& outfit_sprite() const { return _outfit_sprite; }

  // The node's own placement: parent point = position + rotate(scale x p).
  Vec2 position() const { return _position; }
  float rotation() const { return _rotation; }
  Vec2 scale() const { return _scale; }
  Transform transform() const;

  bool impact_enabled() const { return _impact_enabled; }
  bool impact_active() const { return _impact_active; }
  double impact_age() const { return _impact_age; }
  Vec2 impact_origin() const { return _impact_origin; }
  double ground_feet_y() const { return _ground_feet_y; }
  bool reduced_motion() const { return _reduced_motion; }

 private:
  void _set_frame(int frame);
  void _place_outfit();
  void _apply_pose();

  std::shared_ptr<FernhopFurTextures> _textures;
  FernhopCharacterSprite _body;
  FernhopCharacterSprite _outfit_sprite;
  std::string _outfit = "none";
  std::string _outfit_image;  // packaged path; empty when the outfit has no art
  std::string _outfit_file;   // where that image was found; empty when missing
  int _current_frame = -1;
  Value _skin;
  int _skin_revision = 0;
  FernhopFurParameters _fur;
  Rect _destination;
  int _pose_frame = FernhopCharacterArt::FRAME_IDLE_A;
  bool _impact_enabled = false;
  bool _impact_active = false;
  double _impact_age = 0.0;
  Vec2 _impact_origin;
  double _ground_feet_y = DEFAULT_GROUND_FEET_Y;
  bool _reduced_motion = false;
  bool _visible = true;
  Vec2 _position;
  float _rotation = 0.0f;
  Vec2 _scale{1.0f, 1.0f};
};

}  // namespace fernhop
