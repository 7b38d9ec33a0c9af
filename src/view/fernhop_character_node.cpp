/*
 * Turns a destination rectangle, skin, frame and alive flag into two placed sprites under one node
 * transform, then draws them. A living figure has its origin at the cell's top-left corner; a
 * tumbling one has it at the foot point, and body and outfit positions shift to match.
 * set_character_state starts or ends the tumble, advance_presentation ages it, and _apply_pose
 * recomputes the whole placement from that age. Within a pose the order is frame, body position,
 * then outfit, because each step reads the one before.
 */
#include "view/fernhop_character_node.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/fernhop_cosmetic_catalog.h"
#include "view/fernhop_asset_paths.h"

namespace fernhop {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

FernhopCharacterNode::FernhopCharacterNode(std::shared_ptr<FernhopFurTextures> textures)
    : _textures(textures ? std::move(textures) : FernhopFurTextures::shared()) {
  _outfit_sprite.visible = false;
  // No frame is set yet (-1), so configure_skin skips placing the outfit here. The empty skin has
  // no visible garment unless normalizing supplies one.
  configure_skin(Value(Dict{}));
  _set_frame(FernhopCharacterArt::FRAME_IDLE_A);
  _body.position = FernhopCharacterArt::pose_position(_current_frame);
}

void FernhopCharacterNode::configure_skin(const Value& skin) {
  // The record is kept as given, not normalized, because set_character_state compares it with the
  // caller's next record. Keeping the normalized form could make an unchanged skin look new on
  // every update.
  _skin = skin.copy();
  const Dict look = FernhopCosmeticCatalog::normalize_skin(skin);
  const int breed = FernhopCharacterArt::breed_index(look.get_string("breed", "cream"));
  const bool dyed = look.get_bool("dye_enabled", false);
  const FurLook fur = FernhopFurRecolor::look_for(
      breed, dyed, Color::from_hex(look.get_string("dye_color", "#ffffff"), Color{1, 1, 1, 1}));
  _fur.breed = fur.breed;
  _fur.dyed = fur.dyed;
  _fur.fur_color = fur.fur_color;
  _fur.ear_color = fur.ear_color;
  _fur.eye_color = fur.eye_color;

  _outfit = look.get_string("outfit", "none");
  _outfit_image = FernhopCharacterArt::outfit_texture(_outfit);
  // The file is looked up once per applied skin, not on every draw.
  _outfit_file = _outfit_image.empty() ? std::string() : FernhopAssetPaths::resolve(_outfit_image);
  _outfit_sprite.visible = !_outfit_image.empty();
  ++_skin_revision;
  if (_current_frame >= 0) _place_outfit();
}

void FernhopCharacterNode::set_character_state(const Rect& destination, const Value& skin,
                                               int frame_index, double alpha, bool alive) {
  if (skin != _skin) configure_skin(skin);
  _destination = destination;
  _pose_frame = FernhopCharacterArt::clamp_frame(frame_index);
  if (alive) {
    if (_impact_active) {
      _impact_active = false;
      _impact_age = 0.0;
      _rotation = 0.0f;
    }
  } else if (_impact_enabled && !_impact_active) {
    // The origin is taken only on the first dead update, so later ones neither restart nor move
    // the tumble. A 160 x 160 destination at (100, 400) puts the foot at (180, 545). Since y grows
    // downward, std::min keeps the start at or above the ground.
    _impact_active = true;
    _impact_age = 0.0;
    const Vec2 foot{destination.x + FOOT_POINT.x * destination.w / FernhopCharacterArt::CELL.x,
                    destination.y + FOOT_POINT.y * destination.h / FernhopCharacterArt::CELL.y};
    // A figure that died below the surface starts its tumble on it.
    _impact_origin = Vec2{foot.x, std::min(foot.y, static_cast<float>(_ground_feet_y))};
  }
  _apply_pose();
  const float opacity =
      std::isfinite(alpha) ? static_cast<float>(std::clamp(alpha, 0.0, 1.0)) : 1.0f;
  _body.opacity = opacity;
  _outfit_sprite.opacity = opacity;
  _visible = true;
}

void FernhopCharacterNode::set_character_state(const Rect& destination, const Dict& skin,
                                               int frame_index, double alpha, bool alive) {
  // After this the stored skin equals the argument, so the call below finds no change and does not
  // apply it twice.
  if (!_skin.is_dict() || !(_skin.as_dict() == skin)) configure_skin(Value(skin));
  set_character_state(destination, _skin, frame_index, alpha, alive);
}

// Enabling does not start a tumble by itself; the next update with alive false does. Disabling
// ends a running one at once.
void FernhopCharacterNode::set_impact_presentation(bool enabled, double ground_feet_y,
                                                   bool use_reduced_motion) {
  _impact_enabled = enabled;
  _ground_feet_y = std::isfinite(ground_feet_y) ? ground_feet_y : DEFAULT_GROUND_FEET_Y;
  _reduced_motion = use_reduced_motion;
  if (!enabled) reset_presentation();
}

void FernhopCharacterNode::advance_presentation(double delta) {
  if (!_impact_active) return;
  const double step = std::isfinite(delta) ? std::max(0.0, delta) : 0.0;
  // The age stops at 0.58 s, past the end of the tilt (0.48) and the squash (0.36 + 0.18 = 0.54),
  // so the figure comes to rest in the landed pose until it is reset or alive again.
  _impact_age = std::min(TUMBLE_SECONDS, _impact_age + step);
  _apply_pose();
}

// Impact stays enabled, so if the runner is still reported dead, the next set_character_state
// starts a new tumble.
void FernhopCharacterNode::reset_presentation() {
  const bool was_active = _impact_active;
  _impact_active = false;
  _impact_age = 0.0;
  _rotation = 0.0f;
  // Put the figure straight back on its pose rather than leaving it where the
  // tumble ended until the next update.
  if (was_active) _apply_pose();
}

void FernhopCharacterNode::_set_frame(int frame) {
  const int f = FernhopCharacterArt::clamp_frame(frame);
  // The initial -1 never equals a clamped frame, so the first call always fills in the crop and
  // fur points.
  if (f == _current_frame) return;
  _current_frame = f;
  _body.region = FernhopCharacterArt::region_for(f);
  _fur.neck = FernhopCharacterArt::neck_for(f);
  _fur.hip = FernhopCharacterArt::hip_for(f);
  _fur.eye = FernhopCharacterArt::eye_for(f);
  _fur.pose_region = _body.region;
  // Every caller places the body (straight or about the foot point) and then
  // the outfit on it, so neither is done here.
}

void FernhopCharacterNode::_place_outfit() {
  if (_outfit_image.empty() || _current_frame < 0) return;
  const Rect crop = FernhopCharacterArt::outfit_region(_outfit, _current_frame);
  const Rect place = FernhopCharacterArt::outfit_placement(_outfit, _current_frame);
  _outfit_sprite.region = crop;
  _outfit_sprite.position = _body.position + Vec2{place.x, place.y};
  // The crop is stretched to the garment's size on each axis: the vest in frame 0 goes from 220 x
  // 124 to 173.24 x 53.28, a scale of about 0.79 by 0.43.
  _outfit_sprite.scale =
      Vec2{crop.w > 0 ? place.w / crop.w : 1.0f, crop.h > 0 ? place.h / crop.h : 1.0f};
}

void FernhopCharacterNode::_apply_pose() {
  const Vec2 cell = FernhopCharacterArt::CELL;
  _scale = Vec2{_destination.w / cell.x, _destination.h / cell.y};
  _rotation = 0.0f;
  if (!_impact_active) {
    _position = Vec2{_destination.x, _destination.y};
    _set_frame(_pose_frame);
    _body.position = FernhopCharacterArt::pose_position(_current_frame);
    _place_outfit();
    return;
  }
  const double a = _impact_age;
  const double fall = clamp01(a / TUMBLE_FALL_SECONDS);
  const double ground = _ground_feet_y;
  // The destination still sets the scale during a tumble, but no longer the position.
  _position = _impact_origin;
  if (_reduced_motion) {
    _position.y = static_cast<float>(ground);
  } else {
    const double pi = std::numbers::pi;
    // The slide starts fast and eases out while the drop below starts slowly and speeds up. At
    // 0.18 s fall is 0.5, so the figure is 16.5 to the left, a quarter of the way down and raised
    // by the full hop of 18. At fall = 1 the hop is gone and the feet are on the ground.
    const double slide = TUMBLE_SLIDE * (1.0 - (1.0 - fall) * (1.0 - fall));
    _position.x = static_cast<float>(_impact_origin.x - slide);
    _position.y = static_cast<float>(_impact_origin.y + (ground - _impact_origin.y) * fall * fall -
                                     TUMBLE_HOP * std::sin(pi * fall));
    _rotation = static_cast<float>(-TUMBLE_TILT * std::sin(pi * clamp01(a / TUMBLE_TILT_SECONDS)));
    if (a >= TUMBLE_FALL_SECONDS) {
      // The squash begins on landing and peaks 0.09 s later, 7% wider and 6% lower, then returns
      // to the plain scale.
      const double s = std::sin(pi * clamp01((a - TUMBLE_FALL_SECONDS) / TUMBLE_SQUASH_SECONDS));
      _scale = Vec2{static_cast<float>(_scale.x * (1.0 + TUMBLE_SQUASH.x * s)),
                    static_cast<float>(_scale.y * (1.0 + TUMBLE_SQUASH.y * s))};
    }
  }
  const double hurt_for = _reduced_motion ? REDUCED_MOTION_HURT_SECONDS : TUMBLE_FALL_SECONDS;
  _set_frame(a < hurt_for ? FernhopCharacterArt::FRAME_HURT : FernhopCharacterArt::FRAME_LAND);
  // The node's origin is the foot point, so tilt and squash pivot there.
  _body.position = FernhopCharacterArt::pose_position(_current_frame) - FOOT_POINT;
  _place_outfit();
}

Transform FernhopCharacterNode::transform() const {
  return Transform::about_pivot(_position, Vec2{0.0f, 0.0f}, _rotation, _scale);
}

void FernhopCharacterNode::draw(Canvas& canvas) {
  // This return comes before the push, and nothing returns after it, so push and pop stay paired.
  if (!_visible || _current_frame < 0) return;
  canvas.push_transform(transform());
  if (_body.visible) {
    TextureRef body = _textures ? _textures->texture_for(canvas, _fur.look()) : nullptr;
    if (body) {
      const Rect r = _body.region;
      canvas.draw_texture(
          body, r,
          Rect{_body.position.x, _body.position.y, r.w * _body.scale.x, r.h * _body.scale.y},
          Color{1.0f, 1.0f, 1.0f, _body.opacity});
    }
  }
  // An outfit whose image was not found still counts as visible, so the file name is tested too.
  // The garment is drawn after the body to lie over it.
  if (_outfit_sprite.visible && !_outfit_file.empty()) {
    TextureRef garment = canvas.load_texture(_outfit_file);
    if (garment) {
      const Rect r = _outfit_sprite.region;
      canvas.draw_texture(garment, r,
                          Rect{_outfit_sprite.position.x, _outfit_sprite.position.y,
                               r.w * _outfit_sprite.scale.x, r.h * _outfit_sprite.scale.y},
                          Color{1.0f, 1.0f, 1.0f, _outfit_sprite.opacity});
    }
  }
  canvas.pop_transform();
}

}  // namespace fernhop
