/*
 * Keeps a compile-time table of wearable items and turns loosely typed skin records into ids that
 * the table knows. Incoming ids go through sanitize_id, which falls back to a default id, and
 * normalize_skin_typed applies that to a whole record before a dictionary skin is used for layer
 * paths or bonuses. Typed lookups read ENTRIES directly, while dictionary lookups return
 * references into tables(), which is built from the same rows on first use and not changed
 * afterwards. The overloads that take a Value only unwrap it to a Dict and forward.
 */
#include "sim/fernhop_cosmetic_catalog.h"

#include <cmath>

namespace fernhop {
namespace {

// ---- Table -----------------------------------------------------------------------

constexpr std::string_view TOPMOST_ONLY = "topmost_only";

// ENTRIES refers to these layer arrays instead of holding the layers itself, so they need static
// storage and must be declared before the table. File names are relative; entry_dict puts
// ASSET_ROOT in front.
constexpr std::array<CosmeticLayer, 2> TOP_HAT_LAYERS = {{
    {"headwear_back", "headwear/tailored_top_hat_back.png"},
    {"headwear_front", "headwear/tailored_top_hat_front.png"},
}};
constexpr std::array<CosmeticLayer, 2> BEANIE_LAYERS = {{
    {"headwear_back", "headwear/cozy_beanie_back.png"},
    {"headwear_front", "headwear/cozy_beanie_front.png"},
}};
constexpr std::array<CosmeticLayer, 1> ROUND_SPECS_LAYERS = {
    {{"eyewear", "eyewear/round_specs.png"}}};
constexpr std::array<CosmeticLayer, 1> COOL_SHADES_LAYERS = {
    {{"eyewear", "eyewear/cool_shades.png"}}};
constexpr std::array<CosmeticLayer, 1> BEARD_LAYERS = {
    {{"facial_hair", "facial_hair/trimmed_beard.png"}}};
constexpr std::array<CosmeticLayer, 2> BACKPACK_LAYERS = {{
    {"back_attachment_back", "back_attachment/trail_backpack_back.png"},
    {"back_attachment_front", "back_attachment/trail_backpack_front.png"},
}};
constexpr std::array<CosmeticLayer, 1> SUNDAY_SUIT_LAYERS = {
    {{"outfit_front", "outfit/sunday_vest_painted.png"}}};
constexpr std::array<CosmeticLayer, 1> SNEAKER_LAYERS = {
    {{"footwear", "footwear/runner_sneakers.png"}}};

// The row's separate has_bonuses flag decides whether the dictionary form gets a "bonuses" key.
// loadout_bonus_values adds the numbers whatever the flag says, so a row with a bonus needs both
// set.
constexpr CosmeticBonuses NO_BONUS = {};
constexpr CosmeticBonuses jump(double v) { return {v, 0.0, 0.0}; }
constexpr CosmeticBonuses collection(double v) { return {0.0, v, 0.0}; }
constexpr CosmeticBonuses xp(double v) { return {0.0, 0.0, v}; }

// Rows of one category are contiguous and in display order; the first row of
// every category but "breed" is its "none" entry.
constexpr std::array<CosmeticEntryRow, 22> ENTRIES = {{
    {"breed", "cream", "Cream", "approved", NO_BONUS, false, {}, {}},
    {"breed", "cinnamon", "Cinnamon", "approved", NO_BONUS, false, {}, {}},
    {"breed", "silver", "Silver", "approved", NO_BONUS, false, {}, {}},
    {"breed", "midnight", "Midnight", "approved", NO_BONUS, false, {}, {}},
    {"breed", "dutch", "Dutch", "approved", NO_BONUS, false, {}, {}},
    {"headwear", "none", "No Headwear", "approved", NO_BONUS, false, {}, {}},
    {"headwear", "tailored_top_hat", "Tailored Top Hat", "approved", xp(0.03), true, TOP_HAT_LAYERS,
     TOPMOST_ONLY},
    {"headwear", "cozy_beanie", "Cozy Beanie", "approved", jump(0.02), true, BEANIE_LAYERS,
     TOPMOST_ONLY},
    {"eyewear", "none", "No Eyewear", "approved", NO_BONUS, false, {}, {}},
    {"eyewear",
     "round_specs",
     "Round Specs",
     "approved",
     collection(0.04),
     true,
     ROUND_SPECS_LAYERS,
     {}},
    {"eyewear", "cool_shades", "Cool Shades", "approved", xp(0.02), true, COOL_SHADES_LAYERS, {}},
    {"facial_hair", "none", "No Facial Hair", "approved", NO_BONUS, false, {}, {}},
    {"facial_hair", "trimmed_beard", "Trimmed Beard", "approved", xp(0.02), true, BEARD_LAYERS, {}},
    {"back_attachment", "none", "No Back Attachment", "approved", NO_BONUS, false, {}, {}},
    {"back_attachment",
     "trail_backpack",
     "Trail Backpack",
     "approved",
     collection(0.11),
     true,
     BACKPACK_LAYERS,
     {}},
    {"outfit", "none", "No Outfit", "approved", NO_BONUS, false, {}, {}},
    {"outfit", "explorer_vest", "Explorer Vest", "approved", NO_BONUS, false, {}, {}},
    {"outfit", "meadow_scarf", "Meadow Scarf", "approved", NO_BONUS, false, {}, {}},
    {"outfit", "yellow_raincoat", "Sunshine Raincoat", "approved", NO_BONUS, false, {}, {}},
    {"outfit", "sunday_suit", "Sunday Suit", "approved", xp(0.06), true, SUNDAY_SUIT_LAYERS, {}},
    {"footwear", "none", "No Footwear", "approved", NO_BONUS, false, {}, {}},
    {"footwear",
     "runner_sneakers",
     "Runner Sneakers",
     "approved",
     jump(0.05),
     true,
     SNEAKER_LAYERS,
     {}},
}};

struct CategoryLabel {
  std::string_view category;
  std::string_view label;
};
constexpr std::array<CategoryLabel, 7> LABELS = {{
    {"breed", "BUNNIES"},
    {"headwear", "HEADWEAR"},
    {"eyewear", "EYEWEAR"},
    {"facial_hair", "FACIAL HAIR"},
    {"back_attachment", "BACK ATTACHMENTS"},
    {"outfit", "OUTFITS"},
    {"footwear", "FOOTWEAR"},
}};

// Maps a drawing layer to the category that fills it. One category may own two layers, so that an
// item can have a back part and a front part.
struct LayerCategory {
  std::string_view layer_id;
  std::string_view category;
};
constexpr std::array<LayerCategory, 9> LAYER_CATEGORIES = {{
    {"headwear_back", "headwear"},
    {"headwear_front", "headwear"},
    {"eyewear", "eyewear"},
    {"facial_hair", "facial_hair"},
    {"back_attachment_back", "back_attachment"},
    {"back_attachment_front", "back_attachment"},
    {"outfit_back", "outfit"},
    {"outfit_front", "outfit"},
    {"footwear", "footwear"},
}};

// The dot is written as its two UTF-8 bytes, so the result does not depend on the source encoding.
// The space after \xB7 also ends the escape, which would otherwise swallow any hex digit that
// followed.
constexpr std::string_view BONUS_SEPARATOR = " \xC2\xB7 ";  // " · "

// ---- Dictionary forms, built once -----------------------------------------------

Dict entry_dict(const CosmeticEntryRow& row) {
  Dict d;
  d.set("id", row.id);
  d.set("name", row.name);
  d.set("status", row.status);
  Dict layers;
  for (const CosmeticLayer& layer : row.layers)
    layers.set(layer.layer_id,
               std::string(FernhopCosmeticCatalog::ASSET_ROOT) + std::string(layer.file));
  d.set("layers", std::move(layers));
  // Zero bonuses are left out, so the beanie yields just {"jump": 0.02}, and a row without the
  // flag has no "bonuses" key at all. Readers must treat a missing key as zero.
  if (row.has_bonuses) {
    Dict bonuses;
    if (row.bonuses.jump != 0.0) bonuses.set("jump", row.bonuses.jump);
    if (row.bonuses.collection != 0.0) bonuses.set("collection", row.bonuses.collection);
    if (row.bonuses.xp != 0.0) bonuses.set("xp", row.bonuses.xp);
    d.set("bonuses", std::move(bonuses));
  }
  if (!row.render_policy.empty()) d.set("render_policy", row.render_policy);
  return d;
}

// The constructor walks ENTRIES itself. Calling entries_for or default_skin from here would
// re-enter tables() while its static is still being initialised, which is undefined behaviour.
struct DictTables {
  std::array<Array, 7> by_category;  // ALL_CATEGORIES order
  Dict default_skin;
  Dict bonus_caps;

  DictTables() {
    for (const CosmeticEntryRow& row : ENTRIES) {
      for (std::size_t i = 0; i < FernhopCosmeticCatalog::ALL_CATEGORIES.size(); ++i)
        if (FernhopCosmeticCatalog::ALL_CATEGORIES[i] == row.category)
          by_category[i].emplace_back(entry_dict(row));
    }
    default_skin = PlayerSkin{}.to_dict();
    bonus_caps = FernhopCosmeticCatalog::BONUS_CAPS.to_dict();
  }
};

// A function-local static is built on the first call, with initialisation that is thread-safe by
// the language rules, and then lives until program exit. That is what lets the public functions
// return references into it.
const DictTables& tables() {
  static const DictTables t;
  return t;
}

// Returns the position in ALL_CATEGORIES, which is also the index into by_category, or -1 for an
// unknown category. Callers must test for -1 before casting to an unsigned index.
int category_index(std::string_view category) {
  for (std::size_t i = 0; i < FernhopCosmeticCatalog::ALL_CATEGORIES.size(); ++i)
    if (FernhopCosmeticCatalog::ALL_CATEGORIES[i] == category) return static_cast<int>(i);
  return -1;
}

// Plain comparisons keep this and the helpers below independent of the locale, and bytes of
// multi-byte UTF-8 characters pass through untouched.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, so it must not outlive it. Text made only of spaces
// becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A key counts as given when it is present with a non-null value.
const Value* given(const Dict& d, std::string_view key) {
  const Value* v = d.find(key);
  return (v && !v->is_null()) ? v : nullptr;
}

// Brings a palette number into 0..PALETTE_MAX. Missing values and types other than int or double
// give 0.
int clean_palette(const Value* v) {
  if (!v) return 0;
  if (v->is_int()) {
    const std::int64_t i = v->as_int();
    // The range check runs on the 64-bit value before the cast; narrowing first could wrap a huge
    // number into the valid range.
    return static_cast<int>(
        i < 0
            ? 0
            : (i > FernhopCosmeticCatalog::PALETTE_MAX ? FernhopCosmeticCatalog::PALETTE_MAX : i));
  }
  if (v->is_double()) {
    // Fractions are cut toward zero, so 2.9 becomes 2 and 0.7 becomes 0. The upper bound is tested
    // before the cast because converting an out-of-range double to int is undefined; infinity
    // therefore ends at PALETTE_MAX.
    const double d = std::trunc(v->as_double());
    if (!(d > 0.0)) return 0;  // also NaN
    return d >= FernhopCosmeticCatalog::PALETTE_MAX ? FernhopCosmeticCatalog::PALETTE_MAX
                                                    : static_cast<int>(d);
  }
  return 0;
}

// Numbers count as true when non-zero. Strings do not count, so the text "true" gives false.
bool clean_flag(const Value* v) {
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  if (v->is_int()) return v->as_int() != 0;
  if (v->is_double()) return v->as_double() != 0.0;
  return false;
}

// The negated test sends NaN to 0 along with zero and negative totals, since any comparison with
// NaN is false.
double clamp_total(double total, double cap) {
  if (!(total > 0.0)) return 0.0;
  return total > cap ? cap : total;
}

// Rounding matters because a binary fraction times 100 can fall just short of the whole number:
// 0.29 * 100 is slightly under 29 and would be cut to 28. A positive fraction below 0.005 is shown
// as 0%.
std::string percent_part(std::string_view text, double fraction) {
  return std::string(text) + std::to_string(std::lround(fraction * 100.0)) + "%";
}

}  // namespace

// ---- Typed records -------------------------------------------------------------------

Dict CosmeticBonuses::to_dict() const {
  return Dict{{"jump", jump}, {"collection", collection}, {"xp", xp}};
}

Dict PlayerSkin::to_dict() const {
  Dict d;
  d.reserve(12);
  d.set("breed", breed);
  d.set("dye_color", dye_color);
  d.set("dye_enabled", dye_enabled);
  d.set("palette", palette);
  d.set("headwear", headwear);
  d.set("eyewear", eyewear);
  d.set("facial_hair", facial_hair);
  d.set("back_attachment", back_attachment);
  d.set("outfit", outfit);
  d.set("footwear", footwear);
  // "hat" and "gear" repeat headwear and back_attachment for readers of the older names. They are
  // copies: when such a record is normalized again the newer keys win, so changing only "hat" in
  // it has no effect.
  d.set("hat", headwear);
  d.set("gear", back_attachment);
  return d;
}

// ---- Entries --------------------------------------------------------------------------

const Dict& FernhopCosmeticCatalog::default_skin() { return tables().default_skin; }
const Dict& FernhopCosmeticCatalog::bonus_caps() { return tables().bonus_caps; }

std::span<const CosmeticEntryRow> FernhopCosmeticCatalog::rows() { return ENTRIES; }

// Matches exactly, including case and spaces, so outside text should pass through sanitize_id
// first. The pointer refers to the static table and stays valid; null means there is no such pair.
const CosmeticEntryRow* FernhopCosmeticCatalog::find_row(std::string_view category,
                                                         std::string_view id) {
  for (const CosmeticEntryRow& row : ENTRIES)
    if (row.category == category && row.id == id) return &row;
  return nullptr;
}

const Array& FernhopCosmeticCatalog::entries_for(std::string_view category) {
  const int i = category_index(category);
  return i < 0 ? null_value().as_array() : tables().by_category[static_cast<std::size_t>(i)];
}

// A category without a label gets one made from its id, so "tail_charm" would read "TAIL CHARM".
std::string FernhopCosmeticCatalog::category_label(std::string_view category) {
  for (const CategoryLabel& l : LABELS)
    if (l.category == category) return std::string(l.label);
  std::string out(category);
  for (char& c : out) c = (c == '_') ? ' ' : upper(c);
  return out;
}

std::vector<std::string> FernhopCosmeticCatalog::active_categories() {
  std::vector<std::string> out;
  // A category with a single row offers no choice, since that row is its "none" entry, so at least
  // two are required.
  for (std::string_view category : ALL_CATEGORIES)
    if (entries_for(category).size() > 1) out.emplace_back(category);
  return out;
}

// Ignores case and surrounding spaces: " Cozy_Beanie " in headwear gives "cozy_beanie". Breed has
// no "none" row, so an unknown breed becomes "cream" while other categories fall back to NONE. An
// id that exists only in another category counts as unknown.
std::string FernhopCosmeticCatalog::sanitize_id(std::string_view category,
                                                std::string_view requested) {
  std::string id(trim(requested));
  for (char& c : id) c = lower(c);
  if (find_row(category, id)) return id;
  return category == "breed" ? "cream" : std::string(NONE);
}

// Because the id is sanitized first, an unknown item in a known category yields that category's
// fallback entry, not an empty result. Only a category with no matching entry reaches the last
// return.
const Dict& FernhopCosmeticCatalog::entry_for(std::string_view category,
                                              std::string_view requested) {
  const std::string id = sanitize_id(category, requested);
  for (const Value& entry : entries_for(category))
    if (entry.as_dict().get_string("id") == id) return entry.as_dict();
  return null_value().as_dict();
}

std::string FernhopCosmeticCatalog::display_name(std::string_view category,
                                                 std::string_view requested) {
  return entry_for(category, requested).get_string("name", "None");
}

// An unknown id is judged by the status of its fallback entry.
bool FernhopCosmeticCatalog::is_review_candidate(std::string_view category,
                                                 std::string_view requested) {
  return entry_for(category, requested).get_string("status") == "review_candidate";
}

std::string FernhopCosmeticCatalog::category_for_layer(std::string_view layer_id) {
  for (const LayerCategory& l : LAYER_CATEGORIES)
    if (l.layer_id == layer_id) return std::string(l.category);
  return {};
}

// ---- Skins ------------------------------------------------------------------------------

std::string FernhopCosmeticCatalog::clean_dye_color(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  const std::size_t n = s.size();
  if (n != 3 && n != 4 && n != 6 && n != 8) return "#ffffff";
  for (char c : s)
    if (!is_hex(c)) return "#ffffff";
  std::string out = "#";
  if (n <= 4) {
    // Short form: each digit doubles; a fourth digit is alpha and is dropped.
    for (std::size_t i = 0; i < 3; ++i) {
      out.push_back(lower(s[i]));
      out.push_back(lower(s[i]));
    }
  } else {
    // Of eight digits only the first six are kept, so "#12345678" gives "#123456"; the last two
    // are alpha.
    for (std::size_t i = 0; i < 6; ++i) out.push_back(lower(s[i]));
  }
  return out;
}

// Each field is cleaned on its own, so one bad value falls back without affecting the others.
// Normalizing the dictionary form of a result gives the same skin again.
PlayerSkin FernhopCosmeticCatalog::normalize_skin_typed(const Dict& value) {
  PlayerSkin skin;
  skin.palette = clean_palette(given(value, "palette"));
  skin.breed = sanitize_id("breed", value["breed"].string_ref());
  const Value* dye = given(value, "dye_color");
  skin.dye_color = dye ? clean_dye_color(dye->string_ref()) : "#ffffff";
  skin.dye_enabled = clean_flag(given(value, "dye_enabled"));

  // Older records name headwear "hat" and the back attachment "gear" or "item".
  const Value* headwear = given(value, "headwear");
  // The fallback depends on the key being absent or null, not on the id being known. With headwear
  // "zzz" and hat "cozy_beanie" the result is NONE, because headwear was given.
  if (!headwear) headwear = given(value, "hat");
  const Value* back = given(value, "back_attachment");
  if (!back) back = given(value, "gear");
  if (!back) back = given(value, "item");

  skin.headwear = sanitize_id("headwear", headwear ? headwear->string_ref() : std::string_view());
  skin.eyewear = sanitize_id("eyewear", value["eyewear"].string_ref());
  skin.facial_hair = sanitize_id("facial_hair", value["facial_hair"].string_ref());
  skin.back_attachment =
      sanitize_id("back_attachment", back ? back->string_ref() : std::string_view());
  skin.outfit = sanitize_id("outfit", value["outfit"].string_ref());
  skin.footwear = sanitize_id("footwear", value["footwear"].string_ref());
  return skin;
}

PlayerSkin FernhopCosmeticCatalog::normalize_skin_typed(const Value& value) {
  return normalize_skin_typed(value.as_dict());
}

Dict FernhopCosmeticCatalog::normalize_skin(const Dict& value) {
  return normalize_skin_typed(value).to_dict();
}

Dict FernhopCosmeticCatalog::normalize_skin(const Value& value) {
  return normalize_skin(value.as_dict());
}

// Finds the layer's category, reads the skin's cleaned id for it, then looks up the file in that
// entry. A skin with hat "cozy_beanie" and layer "headwear_back" gives ASSET_ROOT followed by
// "headwear/cozy_beanie_back.png".
std::string FernhopCosmeticCatalog::layer_path_for_skin(const Dict& skin,
                                                        std::string_view layer_id) {
  const std::string category = category_for_layer(layer_id);
  if (category.empty()) return {};
  const Dict clean = normalize_skin(skin);
  // This works because PlayerSkin::to_dict uses the category names as its keys; a renamed key
  // there would make the lookup fall back to the default item.
  const Dict& entry = entry_for(category, clean.get_string(category));
  return entry.get_dict("layers").get_string(layer_id);
}

std::string FernhopCosmeticCatalog::layer_path_for_skin(const Value& skin,
                                                        std::string_view layer_id) {
  return layer_path_for_skin(skin.as_dict(), layer_id);
}

// Expects ids that are already normalized, since find_row matches exactly and an unknown id is
// skipped without a bonus. Beanie and sneakers add up to jump 0.02 + 0.05 = 0.07, before the cap.
CosmeticBonuses FernhopCosmeticCatalog::loadout_bonus_values(const PlayerSkin& skin) {
  // This list must stay in the order of ALL_CATEGORIES, because the loop pairs the two by index.
  // If they drift apart, ids are looked up in the wrong category and their bonuses vanish
  // silently.
  const std::array<const std::string*, 7> selected = {
      &skin.breed,           &skin.headwear, &skin.eyewear, &skin.facial_hair,
      &skin.back_attachment, &skin.outfit,   &skin.footwear};
  CosmeticBonuses total;
  for (std::size_t i = 0; i < ALL_CATEGORIES.size(); ++i) {
    const CosmeticEntryRow* row = find_row(ALL_CATEGORIES[i], *selected[i]);
    if (!row) continue;
    // Capping after each item equals capping the final sum only while no row has a negative bonus,
    // as is the case in ENTRIES. With a negative one, the order of categories would change the
    // result.
    total.jump = clamp_total(total.jump + row->bonuses.jump, BONUS_CAPS.jump);
    total.collection =
        clamp_total(total.collection + row->bonuses.collection, BONUS_CAPS.collection);
    total.xp = clamp_total(total.xp + row->bonuses.xp, BONUS_CAPS.xp);
  }
  return total;
}

Dict FernhopCosmeticCatalog::loadout_bonuses(const Dict& skin) {
  return loadout_bonus_values(normalize_skin_typed(skin)).to_dict();
}

Dict FernhopCosmeticCatalog::loadout_bonuses(const Value& skin) {
  return loadout_bonuses(skin.as_dict());
}

// Joins the positive bonuses in a fixed order, so jump 0.05 with collection 0.11 reads "Jump
// height +5% · Pickup reach +11%".
std::string FernhopCosmeticCatalog::bonus_label(const CosmeticBonuses& bonuses) {
  std::string out;
  auto add = [&out](std::string part) {
    if (!out.empty()) out += BONUS_SEPARATOR;
    out += part;
  };
  if (bonuses.jump > 0.0) add(percent_part("Jump height +", bonuses.jump));
  if (bonuses.collection > 0.0) add(percent_part("Pickup reach +", bonuses.collection));
  if (bonuses.xp > 0.0) add(percent_part("XP +", bonuses.xp));
  return out.empty() ? std::string("No stat bonus") : out;
}

std::string FernhopCosmeticCatalog::entry_bonus_label(std::string_view category,
                                                      std::string_view requested) {
  // After sanitizing, a null row means the category itself is not in the table; it is then
  // labelled as having no bonus.
  const CosmeticEntryRow* row = find_row(category, sanitize_id(category, requested));
  return bonus_label(row ? row->bonuses : CosmeticBonuses{});
}

std::string FernhopCosmeticCatalog::loadout_bonus_label(const Dict& skin) {
  return bonus_label(loadout_bonus_values(normalize_skin_typed(skin)));
}

std::string FernhopCosmeticCatalog::loadout_bonus_label(const Value& skin) {
  return loadout_bonus_label(skin.as_dict());
}

}  // namespace fernhop
