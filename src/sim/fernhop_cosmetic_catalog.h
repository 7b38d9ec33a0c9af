// Everything a rabbit can wear, by category, with display names, art layers
// and the small trail bonuses; and the player skin record that carries a look
// through the progress file, the lobby, the race server and the race world.
//
// The table is data in fernhop_cosmetic_catalog.cpp. Dictionary rows are built
// once and handed out by reference: treat them as read-only.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace fernhop {

struct CosmeticBonuses {
  double jump = 0.0;        // raises jump height
  double collection = 0.0;  // widens pickup reach
  double xp = 0.0;          // raises the XP of a trail run

  Dict to_dict() const;  // {"jump", "collection", "xp"}
  bool operator==(const CosmeticBonuses&) const = default;
};

struct CosmeticLayer {
  std::string_view layer_id;
  std::string_view file;  // relative to CosmeticCatalog::ASSET_ROOT
};

struct CosmeticEntryRow {
  std::string_view category;
  std::string_view id;
  std::string_view name;
  std::string_view status = "approved";
  CosmeticBonuses bonuses;
  bool has_bonuses = false;  // whether the entry carries a "bonuses" key
  std::span<const CosmeticLayer> layers;
  std::string_view render_policy;  // empty when the entry has none
};

// The player skin record in typed form.
struct PlayerSkin {
  std::string breed = "cream";
  std::string dye_color = "#ffffff";
  bool dye_enabled = false;
  int palette = 0;
  std::string headwear = "none";
  std::string eyewear = "none";
  std::string facial_hair = "none";
  std::string back_attachment = "none";
  std::string outfit = "none";
  std::string footwear = "none";

  // The record with its two older keys ("hat", "gear") kept equal.
  Dict to_dict() const;
  bool operator==(const PlayerSkin&) const = default;
};

class FernhopCosmeticCatalog {
 public:
  static constexpr std::string_view NONE = "none";
  static constexpr std::array<std::string_view, 7> ALL_CATEGORIES = {
      "breed", "headwear", "eyewear", "facial_hair", "back_attachment", "outfit", "footwear"};
  // The six categories a skin selects an item in (all but "breed").
  static constexpr std::array<std::string_view, 6> ITEM_CATEGORIES = {
      "headwear", "eyewear", "facial_hair", "back_attachment", "outfit", "footwear"};
  static constexpr std::string_view ASSET_ROOT = "assets/characters/rabbit/cosmetics/";
  static constexpr CosmeticBonuses BONUS_CAPS = {0.08, 0.15, 0.15};
  static constexpr int PALETTE_MAX = 11;

  // DEFAULT_SKIN and BONUS_CAPS as dictionaries.
  static const Dict& default_skin();
  static const Dict& bonus_caps();

  // ---- Entries ------------------------------------------------------------
  // The category's entries in table order; an empty list for any other text.
  static const Array& entries_for(std::string_view category);
  static std::string category_label(std::string_view category);
  // Categories (ALL_CATEGORIES order) that offer more than one entry.
  static std::vector<std::string> active_categories();
  // Trimmed, lower-cased `requested` when it is an id of the category, else
  // "cream" for "breed" and "none" for the others.
  static std::string sanitize_id(std::string_view category, std::string_view requested);
  // The entry for the sanitised id, or an empty dictionary.
  static const Dict& entry_for(std::string_view category, std::string_view requested);
  static std::string display_name(std::string_view category, std::string_view requested);
  static bool is_review_candidate(std::string_view category, std::string_view requested);
  // The category a drawing layer belongs to, or empty text.
  static std::string category_for_layer(std::string_view layer_id);

  // ---- Skins --------------------------------------------------------------
  // Any value in, a valid player skin record out (a non-dictionary counts as
  // an empty dictionary).
  static Dict normalize_skin(const Dict& value);
  static Dict normalize_skin(const Value& value);
  static PlayerSkin normalize_skin_typed(const Dict& value);
  static PlayerSkin normalize_skin_typed(const Value& value);

  // The packaged image of `layer_id` for the item the skin selects, or "".
  static std::string layer_path_for_skin(const Dict& skin, std::string_view layer_id);
  static std::string layer_path_for_skin(const Value& skin, std::string_view layer_id);

  // Summed bonuses of the items a skin wears, each total clamped to its cap.
  static Dict loadout_bonuses(const Dict& skin);
  static Dict loadout_bonuses(const Value& skin);
  static Dict bonuses_for_skin(const Dict& skin) { return loadout_bonuses(skin); }
  static Dict bonuses_for_skin(const Value& skin) { return loadout_bonuses(skin); }
  static CosmeticBonuses loadout_bonus_values(const PlayerSkin& skin);

  // "Jump height +5% · XP +3%", or "No stat bonus".
  static std::string entry_bonus_label(std::string_view category, std::string_view requested);
  static std::string loadout_bonus_label(const Dict& skin);
  static std::string loadout_bonus_label(const Value& skin);
  static std::string bonus_label(const CosmeticBonuses& bonuses);

  // ---- Typed rows ----------------------------------------------------------
  static std::span<const CosmeticEntryRow> rows();
  // Exact id match inside the category, or nullptr.
  static const CosmeticEntryRow* find_row(std::string_view category, std::string_view id);
  // Whole number "#rrggbb" for a valid 3, 4, 6 or 8 hex-digit colour (with or
  // without "#", alpha dropped); "#ffffff" otherwise.
  static std::string clean_dye_color(std::string_view text);
};

}  // namespace fernhop
