// The rabbit's sheets described: cells, frames and crops of the body sheet,
// the rule that picks a frame from a runner's motion, the per-frame anchor
// points, and the four outfit sheets that are placed on the neck point.
//
// Stateless: everything here is a table or a pure function. The tables live in
// fernhop_character_art_tables.cpp next to a note naming the SVG sources
// they describe (tools/rabbit_art/regen.sh writes them with the art).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/canvas.h"

namespace fernhop {

// One outfit with its own sheet (laid out like the body sheet).
struct FernhopOutfitArt {
  std::string_view id;
  std::string_view image;               // packaged path of the sheet
  const std::array<Rect, 16>* regions;  // crop of frame i in the outfit sheet
  const std::array<Vec2, 16>* anchors;  // garment point (fractions) put on the neck
  Vec2 size_factor;                     // drawn size = GARMENT_SIZES[i] x this ...
  float region_factor;                  // ... or, when > 0, this x the crop's size
  Vec2 collar_offset;                   // added to the neck point
};

class FernhopCharacterArt {
 public:
  FernhopCharacterArt() = delete;

  static constexpr std::string_view SHEET_PATH = "assets/endless_rebuild/rabbit_animation.png";
  static constexpr Vec2 CELL{320.0f, 320.0f};
  static constexpr int SHEET_COLUMNS = 4;
  static constexpr Vec2 SHEET_SIZE{1280.0f, 1280.0f};
  static constexpr float FOOT_ANCHOR_Y = 290.0f;
  static constexpr int FRAME_COUNT = 16;
  static constexpr Rect PREVIEW_BOUNDS{0.0f, 0.0f, 320.0f, 320.0f};

  static constexpr int FRAME_RUN_START = 0;
  static constexpr int FRAME_RUN_COUNT = 8;
  static constexpr int FRAME_IDLE_A = 8;
  static constexpr int FRAME_IDLE_B = 9;
  static constexpr int FRAME_JUMP_LAUNCH = 10;
  static constexpr int FRAME_JUMP_APEX = 11;
  static constexpr int FRAME_FALL = 12;
  static constexpr int FRAME_LAND = 13;
  static constexpr int FRAME_HURT = 14;
  static constexpr int FRAME_RECOVERY = 15;

  // Frame choice thresholds (design pixels per second, negative upward; seconds).
  static constexpr double LAUNCH_VY = -250.0;
  static constexpr double APEX_VY = 120.0;
  static constexpr double BLINK_PERIOD = 3.4;
  static constexpr double BLINK_START = 3.23;
  static constexpr double RUN_FRAMES_PER_SECOND = 16.0;

  // Pixels the figure is raised in run frames 0 to 7.
  static constexpr std::array<float, 8> RUN_LIFT = {8, 0, 0, 2, 7, 15, 10, 0};

  static constexpr std::array<std::string_view, 5> BREED_IDS = {"cream", "cinnamon", "silver",
                                                                "midnight", "dutch"};
  static constexpr std::array<Color, 5> FUR_COLORS = {
      Color::rgb(0xff, 0xf1, 0xdd), Color::rgb(0xb5, 0x73, 0x47), Color::rgb(0xa6, 0xb3, 0xc8),
      Color::rgb(0x46, 0x50, 0x69), Color::rgb(0x51, 0x44, 0x52)};
  static constexpr std::array<Color, 5> EAR_COLORS = {
      Color::rgb(0xef, 0xa8, 0xa0), Color::rgb(0xe5, 0xa2, 0x86), Color::rgb(0xcc, 0xac, 0xc7),
      Color::rgb(0xb9, 0xa0, 0xca), Color::rgb(0xe7, 0xa9, 0xb3)};
  static constexpr std::array<Color, 5> EYE_COLORS = {
      Color::rgb(0xa3, 0x63, 0x2f), Color::rgb(0xac, 0x82, 0x3a), Color::rgb(0x5b, 0x8c, 0x9c),
      Color::rgb(0xc7, 0x9b, 0x48), Color::rgb(0x80, 0x74, 0xab)};
  // Each breed's own markings, kept under a dye: the blaze and bib, and the
  // points (ear tips and the saddle on the back). The two dark breeds are
  // told apart by them at race size: the midnight's saddle is a deep blue,
  // the dutch is white in front (see the fur light in fernhop_fur_recolor).
  static constexpr std::array<Color, 5> BLAZE_COLORS = {
      Color::rgb(0xff, 0xfd, 0xf8), Color::rgb(0xf3, 0xd2, 0xb0), Color::rgb(0xf0, 0xf3, 0xf8),
      Color::rgb(0x8a, 0x93, 0xad), Color::rgb(0xfa, 0xf6, 0xef)};
  static constexpr std::array<Color, 5> POINT_COLORS = {
      Color::rgb(0xdc, 0xae, 0x7e), Color::rgb(0x7a, 0x43, 0x27), Color::rgb(0x6f, 0x7a, 0x92),
      Color::rgb(0x2a, 0x4a, 0x94), Color::rgb(0x2c, 0x23, 0x2e)};

  // Per-frame anchors in sheet pixels (inside the frame's cell).
  static const std::array<Vec2, 16> NECKS;
  static const std::array<Vec2, 16> HIPS;
  static const std::array<Vec2, 16> EYES;
  static const std::array<Rect, 16> REGIONS;  // body crops

  // Outfit tables.
  static const std::array<Vec2, 16> GARMENT_SIZES;
  static const std::array<Rect, 16> VEST_REGIONS;
  static const std::array<Rect, 16> SCARF_REGIONS;
  static const std::array<Rect, 16> COAT_REGIONS;
  static const std::array<Vec2, 16> VEST_NECKS;
  static const std::array<Vec2, 16> SCARF_NECKS;
  static const std::array<Vec2, 16> COAT_NECKS;
  static const std::array<FernhopOutfitArt, 4> OUTFITS;

  static int clamp_frame(int frame);

  // The frame for a runner's motion; first match wins: not alive -> hurt;
  // airborne -> launch / apex / fall by vy; standing still -> idle with a
  // blink; running -> the run cycle at 16 frames per second.
  static int frame_for(bool racing, bool grounded, double vy, double animation_time, bool alive);

  static Rect cell_for(int frame);
  static Rect region_for(int frame);
  // Where the crop is drawn inside its cell: centred, standing on the foot line.
  static Vec2 pose_position(int frame);
  static float run_lift(int frame);
  static Vec2 neck_for(int frame);
  static Vec2 hip_for(int frame);
  static Vec2 eye_for(int frame);

  // Breed index in BREED_IDS, 0 for anything else.
  static int breed_index(std::string_view breed);

  // The outfit with race art, or null (ids without art draw no outfit layer).
  static const FernhopOutfitArt* outfit_art(std::string_view outfit);
  // The outfit sheet's packaged path, or "" for ids without art.
  static std::string outfit_texture(std::string_view outfit);
  // The outfit crop for the clamped frame; an empty rectangle for other ids.
  static Rect outfit_region(std::string_view outfit, int frame);
  // The garment rectangle relative to the top-left of the body crop: the
  // garment's anchor point sits on the neck point (plus the collar offset).
  static Rect outfit_placement(std::string_view outfit, int frame);
};

}  // namespace fernhop
