/*
 * Answers questions about the rabbit's sheets without keeping state: which frame a motion calls
 * for, where its crop lies, and where a garment goes on it. Lookups by frame number clamp or
 * range-check the number before indexing a table. The outfit functions share outfit_art, and
 * outfit_placement combines its entry with the body crops and neck points.
 */
#include "view/fernhop_character_art.h"

#include <algorithm>
#include <cmath>

namespace fernhop {

int FernhopCharacterArt::clamp_frame(int frame) { return std::clamp(frame, 0, FRAME_COUNT - 1); }

// The order of the tests matters: a dead runner in the air is shown hurt, not falling. A vy that
// is not a number fails both comparisons and gives the fall frame.
int FernhopCharacterArt::frame_for(bool racing, bool grounded, double vy, double animation_time,
                                   bool alive) {
  if (!alive) return FRAME_HURT;
  if (!grounded) {
    if (vy < LAUNCH_VY) return FRAME_JUMP_LAUNCH;
    if (vy < APEX_VY) return FRAME_JUMP_APEX;
    return FRAME_FALL;
  }
  // A clock that is not a number (or negative, after a reset) must not pick a
  // frame outside the cycle.
  const double t = std::isfinite(animation_time) ? animation_time : 0.0;
  if (!racing) {
    // The blink frame fills the last 0.17 s of each 3.4 s period, so t = 3.3 blinks and t = 3.5
    // (phase 0.1) does not.
    double phase = std::fmod(t, BLINK_PERIOD);
    if (phase < 0.0) phase += BLINK_PERIOD;
    return phase > BLINK_START ? FRAME_IDLE_B : FRAME_IDLE_A;
  }
  // At t = 0.3, floor(4.8) gives run frame 4. The wrap is done in double, so a huge clock cannot
  // overflow the int conversion.
  const double step = std::floor(RUN_FRAMES_PER_SECOND * t);
  double cycle = std::fmod(step, static_cast<double>(FRAME_RUN_COUNT));
  if (cycle < 0.0) cycle += FRAME_RUN_COUNT;
  return FRAME_RUN_START + static_cast<int>(cycle);
}

Rect FernhopCharacterArt::cell_for(int frame) {
  const int f = clamp_frame(frame);
  return Rect{static_cast<float>(f % SHEET_COLUMNS) * CELL.x,
              static_cast<float>(f / SHEET_COLUMNS) * CELL.y, CELL.x, CELL.y};
}

Rect FernhopCharacterArt::region_for(int frame) { return REGIONS[clamp_frame(frame)]; }

float FernhopCharacterArt::run_lift(int frame) {
  if (frame >= FRAME_RUN_START && frame < FRAME_RUN_START + FRAME_RUN_COUNT) {
    return RUN_LIFT[frame - FRAME_RUN_START];
  }
  return 0.0f;
}

Vec2 FernhopCharacterArt::pose_position(int frame) {
  const int f = clamp_frame(frame);
  const Rect crop = REGIONS[f];
  // Frame 0, with its 290 x 193 crop and lift of 8, lands at (15, 89).
  return Vec2{(CELL.x - crop.w) / 2.0f, FOOT_ANCHOR_Y - crop.h - run_lift(f)};
}

Vec2 FernhopCharacterArt::neck_for(int frame) { return NECKS[clamp_frame(frame)]; }
Vec2 FernhopCharacterArt::hip_for(int frame) { return HIPS[clamp_frame(frame)]; }
Vec2 FernhopCharacterArt::eye_for(int frame) { return EYES[clamp_frame(frame)]; }

int FernhopCharacterArt::breed_index(std::string_view breed) {
  for (std::size_t i = 0; i < BREED_IDS.size(); ++i) {
    if (BREED_IDS[i] == breed) return static_cast<int>(i);
  }
  return 0;
}

const FernhopOutfitArt* FernhopCharacterArt::outfit_art(std::string_view outfit) {
  for (const FernhopOutfitArt& art : OUTFITS) {
    if (art.id == outfit) return &art;
  }
  return nullptr;
}

std::string FernhopCharacterArt::outfit_texture(std::string_view outfit) {
  const FernhopOutfitArt* art = outfit_art(outfit);
  return art ? std::string(art->image) : std::string();
}

Rect FernhopCharacterArt::outfit_region(std::string_view outfit, int frame) {
  const FernhopOutfitArt* art = outfit_art(outfit);
  return art ? (*art->regions)[clamp_frame(frame)] : Rect{};
}

Rect FernhopCharacterArt::outfit_placement(std::string_view outfit, int frame) {
  const int f = clamp_frame(frame);
  // Ids without art are placed like the vest (the owner hides them anyway).
  const FernhopOutfitArt* art = outfit_art(outfit);
  if (art == nullptr) art = &OUTFITS[0];
  Vec2 size;
  if (art->region_factor > 0.0f) {
    const Rect crop = (*art->regions)[f];
    size = Vec2{crop.w * art->region_factor, crop.h * art->region_factor};
  } else {
    size = Vec2{GARMENT_SIZES[f].x * art->size_factor.x, GARMENT_SIZES[f].y * art->size_factor.y};
  }
  const Vec2 anchor = (*art->anchors)[f];
  const Rect body = REGIONS[f];
  const Vec2 neck = NECKS[f] + art->collar_offset;
  // Anchors and crops are both sheet pixels, so subtracting the crop's corner makes the result
  // relative to it. The vest in frame 0 is 173.24 x 53.28 and lands near (64, 100).
  return Rect{neck.x - size.x * anchor.x - body.x, neck.y - size.y * anchor.y - body.y, size.x,
              size.y};
}

}  // namespace fernhop
