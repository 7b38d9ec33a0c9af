/*
 * Tests a cosmetic catalog that turns untrusted skin dictionaries into a fixed shape and derives
 * stat bonuses, labels and layer image paths from them. Most cases parse a JSON literal with
 * parse_dict, pass it to a static catalog function and compare the result with a table row. The
 * skin tests cover the cleaning rules, the bonus tests cover sums and caps, and the last tests pin
 * the catalog's entries, so a change to the catalog data needs a matching change here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/value.h"
#include "sim/fernhop_cosmetic_catalog.h"

namespace fernhop {
namespace {

using Catalog = FernhopCosmeticCatalog;

// Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void. A broken
// literal is reported with the parser's message and the caller then goes on with whatever value
// came back.
Dict parse_dict(std::string_view json) {
  JsonParseResult r = parse_json(json);
  EXPECT_TRUE(r.ok) << r.error;
  return r.value.as_dict();
}

TEST(CosmeticSkin, EmptyOrForeignInputGivesTheDefaultSkin) {
  // Comparing the JSON text pins the order of the keys as well as their values. hat and gear close
  // the list as copies of headwear and back_attachment.
  EXPECT_EQ(to_json(Value(Catalog::default_skin())),
            R"({"breed":"cream","dye_color":"#ffffff","dye_enabled":false,"palette":0,)"
            R"("headwear":"none","eyewear":"none","facial_hair":"none","back_attachment":"none",)"
            R"("outfit":"none","footwear":"none","hat":"none","gear":"none"})");
  EXPECT_EQ(Catalog::normalize_skin(Dict{}), Catalog::default_skin());
  // A skin that is not a dictionary at all, whether null, number, string or array, is treated like
  // an empty one.
  for (const Value& v : {Value(), Value(3), Value("cream"), Value(Array{})})
    EXPECT_EQ(Catalog::normalize_skin(v), Catalog::default_skin());
  // Unknown keys are dropped, so a normalised skin is always the same shape.
  EXPECT_EQ(Catalog::normalize_skin(parse_dict(R"({"wings":"gold","breed":"cream"})")),
            Catalog::default_skin());
}

TEST(CosmeticSkin, ItemIdsAreTrimmedLowerCasedOrReset) {
  // Each slot is judged alone: an unknown goatee or a headwear of 42 resets only its own slot,
  // while the valid ids beside it survive.
  const Dict out = Catalog::normalize_skin(
      parse_dict(R"({"breed":" MIDNIGHT ","eyewear":"Cool_Shades","facial_hair":"goatee",)"
                 R"("outfit":"sunday_suit","footwear":"flippers","headwear":42})"));
  EXPECT_EQ(out.get_string("breed"), "midnight");
  EXPECT_EQ(out.get_string("eyewear"), "cool_shades");
  EXPECT_EQ(out.get_string("facial_hair"), "none");
  EXPECT_EQ(out.get_string("outfit"), "sunday_suit");
  EXPECT_EQ(out.get_string("footwear"), "none");
  EXPECT_EQ(out.get_string("headwear"), "none");
  // Breed is the one category without a "none" entry, so its fallback is "cream", and even the id
  // "none" is replaced by it.
  EXPECT_EQ(Catalog::normalize_skin(parse_dict(R"({"breed":"golden"})")).get_string("breed"),
            "cream");
  // An id of another category is not an id of this one.
  EXPECT_EQ(Catalog::sanitize_id("eyewear", "cozy_beanie"), "none");
  EXPECT_EQ(Catalog::sanitize_id("breed", "none"), "cream");
  // An unknown category has no entries to match, so any id gives "none".
  EXPECT_EQ(Catalog::sanitize_id("wings", "anything"), "none");
}

// headwear is read before hat, and back_attachment before gear before item. The result is then
// written under both the new and the older name.
TEST(CosmeticSkin, OlderKeyNamesFeedTheNewOnesAndStayEqual) {
  struct Case {
    const char* json;
    // Expected under both "headwear" and "hat"; the field below serves "back_attachment" and
    // "gear" in the same way.
    const char* headwear;
    const char* back;
  };
  // A null counts as missing, so the older key is used, but "none" is a real choice and stops the
  // search: with back_attachment "none", the backpack under gear is ignored.
  const Case cases[] = {
      {R"({"hat":"Cozy_Beanie "})", "cozy_beanie", "none"},
      {R"({"headwear":"tailored_top_hat","hat":"cozy_beanie"})", "tailored_top_hat", "none"},
      {R"({"headwear":null,"hat":"cozy_beanie"})", "cozy_beanie", "none"},
      {R"({"item":"trail_backpack"})", "none", "trail_backpack"},
      {R"({"gear":"trail_backpack","item":"bogus"})", "none", "trail_backpack"},
      {R"({"back_attachment":"none","gear":"trail_backpack"})", "none", "none"},
      // A key that is present but wrong does not fall back to the older key.
      {R"({"headwear":"crown","hat":"cozy_beanie"})", "none", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Dict out = Catalog::normalize_skin(parse_dict(c.json));
    EXPECT_EQ(out.get_string("headwear"), c.headwear);
    EXPECT_EQ(out.get_string("hat"), c.headwear);
    EXPECT_EQ(out.get_string("back_attachment"), c.back);
    EXPECT_EQ(out.get_string("gear"), c.back);
  }
}

TEST(CosmeticSkin, PaletteIsAWholeNumberWithinRange) {
  struct Case {
    Value in;
    int expected;
  };
  // Numbers are cut to whole and held within 0 to 11: 4.9 gives 4, 15 gives 11. The value 1e30 has
  // to be limited before it becomes an integer, because C++ leaves that conversion undefined. NaN,
  // strings and bools give 0, so "7" is not read as 7.
  const Case cases[] = {
      {Value(15), 11},
      {Value(-3), 0},
      {Value(7), 7},
      {Value(4.9), 4},
      {Value(-0.5), 0},
      {Value(1e30), 11},
      {Value(std::numeric_limits<double>::quiet_NaN()), 0},
      {Value("7"), 0},
      {Value(true), 0},
  };
  for (const Case& c : cases) {
    Dict in;
    in.set("palette", c.in);
    const Dict out = Catalog::normalize_skin(in);
    // The stored type matters as well as the value: an input of 4.9 must come out as an integer,
    // not as a double that happens to be whole.
    EXPECT_TRUE(out["palette"].is_int());
    // The default of -1 lies outside the range, so a missing key cannot pass for a palette of 0.
    EXPECT_EQ(out.get_int("palette", -1), c.expected) << to_json(c.in);
  }
}

TEST(CosmeticSkin, DyeColourIsRewrittenAsSixLowerCaseDigits) {
  struct Case {
    Value in;
    const char* expected;
  };
  // One leading # is optional and outer spaces are trimmed. Three or four digits are doubled and
  // six or eight are taken as they are, with any digits after the colour dropped: FA0C becomes
  // ffaa00 and 11223344 becomes 112233. Other lengths, a second #, a non-hex digit or a value that
  // is not a string give white.
  const Case cases[] = {
      {Value("ABC"), "#aabbcc"},         {Value("#AbCdEf"), "#abcdef"},
      {Value("  #123456  "), "#123456"}, {Value("11223344"), "#112233"},
      {Value("#FA0C"), "#ffaa00"},       {Value("#12345678"), "#123456"},
      {Value("red"), "#ffffff"},         {Value("12345"), "#ffffff"},
      {Value("#12345g"), "#ffffff"},     {Value("##123456"), "#ffffff"},
      {Value("#"), "#ffffff"},           {Value(""), "#ffffff"},
      {Value(0x123456), "#ffffff"},
  };
  for (const Case& c : cases) {
    Dict in;
    in.set("dye_color", c.in);
    EXPECT_EQ(Catalog::normalize_skin(in).get_string("dye_color"), c.expected) << to_json(c.in);
  }
}

TEST(CosmeticSkin, DyeFlagReadsAsBool) {
  // Bools and numbers count, with 1 as true and 0 as false. A string is false whatever it says,
  // and so is null.
  const std::pair<Value, bool> cases[] = {{Value(true), true},   {Value(false), false},
                                          {Value(1), true},      {Value(0), false},
                                          {Value("yes"), false}, {Value(), false}};
  for (const auto& [in, expected] : cases) {
    Dict d;
    d.set("dye_enabled", in);
    const Dict out = Catalog::normalize_skin(d);
    EXPECT_TRUE(out["dye_enabled"].is_bool());
    EXPECT_EQ(out.get_bool("dye_enabled"), expected) << to_json(in);
  }
}

TEST(CosmeticSkin, NormalisingIsStableAndMatchesTheTypedForm) {
  const Dict in = parse_dict(
      R"({"breed":"Dutch","dye_color":"#0F0","dye_enabled":true,"palette":3.2,"hat":"COZY_BEANIE",)"
      R"("item":"trail_backpack","eyewear":"round_specs","footwear":"runner_sneakers"})");
  const Dict once = Catalog::normalize_skin(in);
  // The output carries both key names for headwear and back attachment, so reading it again must
  // not let the older copies change anything.
  EXPECT_EQ(Catalog::normalize_skin(once), once);
  // The typed form must apply the same rules as the dictionary form: "#0F0" becomes "#00ff00", 3.2
  // becomes 3, and the older item key fills back_attachment.
  const PlayerSkin typed = Catalog::normalize_skin_typed(in);
  EXPECT_EQ(typed.to_dict(), once);
  EXPECT_EQ(typed.breed, "dutch");
  EXPECT_EQ(typed.dye_color, "#00ff00");
  EXPECT_EQ(typed.palette, 3);
  EXPECT_EQ(typed.back_attachment, "trail_backpack");
}

TEST(CosmeticBonusesTest, LoadoutsSumUnderTheCaps) {
  struct Case {
    const char* skin_json;
    double jump, collection, xp;
    const char* label;
  };
  // Totals are plain sums over the worn items. The XP row adds 0.03 for the hat, 0.02 for the
  // shades, 0.02 for the beard and 0.06 for the suit, giving 0.13. The label lists jump, pickup
  // reach and XP in that order and leaves out any that are zero.
  const Case cases[] = {
      {"{}", 0.0, 0.0, 0.0, "No stat bonus"},
      {R"({"eyewear":"round_specs","back_attachment":"trail_backpack"})", 0.0, 0.15, 0.0,
       "Pickup reach +15%"},
      {R"({"headwear":"cozy_beanie","footwear":"runner_sneakers"})", 0.07, 0.0, 0.0,
       "Jump height +7%"},
      {R"({"headwear":"tailored_top_hat","eyewear":"cool_shades","facial_hair":"trimmed_beard",)"
       R"("outfit":"sunday_suit"})",
       0.0, 0.0, 0.13, "XP +13%"},
      {R"({"hat":"cozy_beanie","eyewear":"round_specs","facial_hair":"trimmed_beard",)"
       R"("gear":"trail_backpack","footwear":"runner_sneakers"})",
       0.07, 0.15, 0.02, "Jump height +7% \xC2\xB7 Pickup reach +15% \xC2\xB7 XP +2%"},
      // Shop-only looks carry no bonus.
      {R"({"breed":"midnight","outfit":"yellow_raincoat","dye_enabled":true})", 0.0, 0.0, 0.0,
       "No stat bonus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skin_json);
    const Dict skin = parse_dict(c.skin_json);
    const Dict b = Catalog::loadout_bonuses(skin);
    // All three keys are present even when their totals are zero, so readers need no check for
    // missing ones.
    ASSERT_EQ(b.size(), 3u);
    // The tolerance absorbs binary rounding in sums such as 0.02 + 0.05. A missing key would read
    // as -1 and fail.
    EXPECT_NEAR(b.get_double("jump", -1), c.jump, 1e-12);
    EXPECT_NEAR(b.get_double("collection", -1), c.collection, 1e-12);
    EXPECT_NEAR(b.get_double("xp", -1), c.xp, 1e-12);
    EXPECT_EQ(Catalog::bonuses_for_skin(Value(skin)), b);
    EXPECT_EQ(Catalog::loadout_bonus_label(skin), c.label);
  }
  // A total that reaches its cap is the cap exactly.
  EXPECT_EQ(Catalog::loadout_bonuses(
                parse_dict(R"({"eyewear":"round_specs","back_attachment":"trail_backpack"})"))
                .get_double("collection"),
            Catalog::BONUS_CAPS.collection);
  // The text shows 0.0 rather than 0, so the totals remain doubles even when nothing is worn.
  EXPECT_EQ(to_json(Value(Catalog::loadout_bonuses(Dict{}))),
            R"({"jump":0.0,"collection":0.0,"xp":0.0})");
}

// Tries every loadout by brute force, so the caps are checked against the real table and not only
// against chosen examples.
TEST(CosmeticBonusesTest, HighestReachableTotalsOverEveryLoadout) {
  // Every combination of one entry per category.
  std::vector<std::vector<std::string>> ids;
  for (std::string_view category : Catalog::ALL_CATEGORIES) {
    ids.emplace_back();
    for (const Value& e : Catalog::entries_for(category))
      ids.back().push_back(e.as_dict().get_string("id"));
  }
  CosmeticBonuses best;
  // pick holds one index per category and is counted up like an odometer, with breed as the
  // fastest wheel.
  std::vector<std::size_t> pick(ids.size(), 0);
  std::size_t combos = 0;
  while (true) {
    PlayerSkin skin;
    // The slots must follow the order of ALL_CATEGORIES, because ids[i] is written through
    // slots[i]. A new category needs a new slot at the same position.
    std::string* slots[] = {&skin.breed,           &skin.headwear, &skin.eyewear, &skin.facial_hair,
                            &skin.back_attachment, &skin.outfit,   &skin.footwear};
    for (std::size_t i = 0; i < ids.size(); ++i) *slots[i] = ids[i][pick[i]];
    const CosmeticBonuses b = Catalog::loadout_bonus_values(skin);
    EXPECT_LE(b.jump, Catalog::BONUS_CAPS.jump);
    EXPECT_LE(b.collection, Catalog::BONUS_CAPS.collection);
    EXPECT_LE(b.xp, Catalog::BONUS_CAPS.xp);
    // Each maximum is tracked alone, so the three best values may come from different loadouts.
    best.jump = std::max(best.jump, b.jump);
    best.collection = std::max(best.collection, b.collection);
    best.xp = std::max(best.xp, b.xp);
    ++combos;
    // Advances the first wheel and carries on overflow: with five breeds, index 4 goes to 5,
    // resets to 0 and moves headwear on by one. When the last wheel rolls over too, i reaches the
    // end and every combination has been seen.
    std::size_t i = 0;
    while (i < pick.size() && ++pick[i] == ids[i].size()) pick[i++] = 0;
    if (i == pick.size()) break;
  }
  // The factors are the entry counts per category, 1800 loadouts in all. Adding or removing an
  // entry changes its factor, and perhaps the maxima below.
  EXPECT_EQ(combos, 5u * 3 * 3 * 2 * 2 * 5 * 2);
  // Jump stays under its cap of 0.08 and XP under 0.15. Only pickup reach meets its cap, which is
  // why it is compared exactly.
  EXPECT_NEAR(best.jump, 0.07, 1e-12);
  EXPECT_EQ(best.collection, 0.15);
  EXPECT_NEAR(best.xp, 0.13, 1e-12);
}

TEST(CosmeticBonusesTest, EntryLabels) {
  // Ids are trimmed and lower-cased before the lookup. An item without a bonus, an unknown id and
  // an unknown category all give the same text.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"headwear", "tailored_top_hat", "XP +3%"},
      {"headwear", " Cozy_Beanie", "Jump height +2%"},
      {"eyewear", "round_specs", "Pickup reach +4%"},
      {"back_attachment", "trail_backpack", "Pickup reach +11%"},
      {"footwear", "runner_sneakers", "Jump height +5%"},
      {"outfit", "sunday_suit", "XP +6%"},
      {"outfit", "meadow_scarf", "No stat bonus"},
      {"headwear", "crown", "No stat bonus"},
      {"wings", "gold", "No stat bonus"},
  };
  for (const auto& [category, id, label] : cases)
    EXPECT_EQ(Catalog::entry_bonus_label(category, id), label) << category << "/" << id;
}

TEST(CosmeticEntries, LookupsAndLabels) {
  EXPECT_EQ(Catalog::display_name("eyewear", "cool_shades"), "Cool Shades");
  EXPECT_EQ(Catalog::display_name("outfit", "yellow_raincoat"), "Sunshine Raincoat");
  // An unknown id takes the name of its category's fallback entry, hence "No Outfit" and "Cream".
  // An unknown category has no such entry and gives a plain "None".
  EXPECT_EQ(Catalog::display_name("outfit", "unknown"), "No Outfit");
  EXPECT_EQ(Catalog::display_name("breed", "unknown"), "Cream");
  EXPECT_EQ(Catalog::display_name("wings", "gold"), "None");
  EXPECT_TRUE(Catalog::entry_for("wings", "gold").empty());
  // Category names must match exactly, unlike item ids: "Breed" finds nothing, while "COZY_BEANIE"
  // below is found.
  EXPECT_TRUE(Catalog::entries_for("Breed").empty());
  EXPECT_EQ(Catalog::entry_for("headwear", "COZY_BEANIE").get_string("render_policy"),
            "topmost_only");
  EXPECT_FALSE(Catalog::is_review_candidate("headwear", "cozy_beanie"));

  // Known categories have their own heading, such as BUNNIES for breed. An unknown one is
  // upper-cased with its underscores turned into spaces, so tail_ribbon reads TAIL RIBBON.
  const std::pair<const char*, const char*> labels[] = {{"breed", "BUNNIES"},
                                                        {"headwear", "HEADWEAR"},
                                                        {"eyewear", "EYEWEAR"},
                                                        {"facial_hair", "FACIAL HAIR"},
                                                        {"back_attachment", "BACK ATTACHMENTS"},
                                                        {"outfit", "OUTFITS"},
                                                        {"footwear", "FOOTWEAR"},
                                                        {"tail_ribbon", "TAIL RIBBON"},
                                                        {"", ""}};
  for (const auto& [category, label] : labels) EXPECT_EQ(Catalog::category_label(category), label);

  const std::vector<std::string> all(Catalog::ALL_CATEGORIES.begin(),
                                     Catalog::ALL_CATEGORIES.end());
  EXPECT_EQ(Catalog::active_categories(), all);
}

TEST(CosmeticEntries, LayersBelongToTheirCategories) {
  // Headwear, back attachments and outfits are split into a back and a front layer, while the
  // others use one layer named after the category. Breed owns no cosmetic layer, and the match is
  // case-sensitive.
  const std::pair<const char*, const char*> layers[] = {
      {"headwear_back", "headwear"},
      {"headwear_front", "headwear"},
      {"eyewear", "eyewear"},
      {"facial_hair", "facial_hair"},
      {"back_attachment_back", "back_attachment"},
      {"back_attachment_front", "back_attachment"},
      {"outfit_back", "outfit"},
      {"outfit_front", "outfit"},
      {"footwear", "footwear"},
      {"breed", ""},
      {"body", ""},
      {"Headwear_back", ""},
  };
  for (const auto& [layer, category] : layers)
    EXPECT_EQ(Catalog::category_for_layer(layer), category) << layer;

  // The hat is given under its older key on purpose: finding its image shows that the path lookup
  // understands unnormalised skins.
  const Dict skin = parse_dict(R"({"hat":"tailored_top_hat","outfit":"sunday_suit"})");
  EXPECT_EQ(Catalog::layer_path_for_skin(skin, "headwear_back"),
            "assets/characters/rabbit/cosmetics/headwear/tailored_top_hat_back.png");
  // The file name need not follow the item id: sunday_suit is drawn from sunday_vest_painted.png,
  // so paths have to come from the table.
  EXPECT_EQ(Catalog::layer_path_for_skin(skin, "outfit_front"),
            "assets/characters/rabbit/cosmetics/outfit/sunday_vest_painted.png");
  // An empty path means there is nothing to draw. The suit has only a front layer, no eyewear is
  // worn, and body is not a cosmetic layer.
  EXPECT_EQ(Catalog::layer_path_for_skin(skin, "outfit_back"), "");
  EXPECT_EQ(Catalog::layer_path_for_skin(skin, "eyewear"), "");
  EXPECT_EQ(Catalog::layer_path_for_skin(skin, "body"), "");
  EXPECT_EQ(Catalog::layer_path_for_skin(Value(), "headwear_front"), "");
  EXPECT_EQ(Catalog::layer_path_for_skin(Value(parse_dict(R"({"gear":"Trail_Backpack"})")),
                                         "back_attachment_front"),
            "assets/characters/rabbit/cosmetics/back_attachment/trail_backpack_front.png");
}

// Display names are player-facing and ids are stored in progress files, so
// every entry is held in table order with its bonus text.
TEST(CosmeticTable, EntriesCarryTheirExactIdsNamesAndBonuses) {
  struct Entry {
    const char* id;
    const char* name;
    const char* bonus;
  };
  const std::pair<const char*, std::vector<Entry>> table[] = {
      {"breed",
       {{"cream", "Cream", "No stat bonus"},
        {"cinnamon", "Cinnamon", "No stat bonus"},
        {"silver", "Silver", "No stat bonus"},
        {"midnight", "Midnight", "No stat bonus"},
        {"dutch", "Dutch", "No stat bonus"}}},
      {"headwear",
       {{"none", "No Headwear", "No stat bonus"},
        {"tailored_top_hat", "Tailored Top Hat", "XP +3%"},
        {"cozy_beanie", "Cozy Beanie", "Jump height +2%"}}},
      {"eyewear",
       {{"none", "No Eyewear", "No stat bonus"},
        {"round_specs", "Round Specs", "Pickup reach +4%"},
        {"cool_shades", "Cool Shades", "XP +2%"}}},
      {"facial_hair",
       {{"none", "No Facial Hair", "No stat bonus"}, {"trimmed_beard", "Trimmed Beard", "XP +2%"}}},
      {"back_attachment",
       {{"none", "No Back Attachment", "No stat bonus"},
        {"trail_backpack", "Trail Backpack", "Pickup reach +11%"}}},
      {"outfit",
       {{"none", "No Outfit", "No stat bonus"},
        {"explorer_vest", "Explorer Vest", "No stat bonus"},
        {"meadow_scarf", "Meadow Scarf", "No stat bonus"},
        {"yellow_raincoat", "Sunshine Raincoat", "No stat bonus"},
        {"sunday_suit", "Sunday Suit", "XP +6%"}}},
      {"footwear",
       {{"none", "No Footwear", "No stat bonus"},
        {"runner_sneakers", "Runner Sneakers", "Jump height +5%"}}},
  };
  // Asserted because the loop indexes ALL_CATEGORIES with positions from this table.
  ASSERT_EQ(std::size(table), Catalog::ALL_CATEGORIES.size());
  for (std::size_t c = 0; c < std::size(table); ++c) {
    const auto& [category, entries] = table[c];
    SCOPED_TRACE(category);
    EXPECT_EQ(Catalog::ALL_CATEGORIES[c], category);
    const Array& got = Catalog::entries_for(category);
    // Sizes are asserted before the inner loop, which would otherwise read past the end of a
    // shorter list. An added entry is reported here as well.
    ASSERT_EQ(got.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].id);
      EXPECT_EQ(got[i].as_dict().get_string("id"), entries[i].id);
      EXPECT_EQ(got[i].as_dict().get_string("name"), entries[i].name);
      EXPECT_EQ(Catalog::entry_bonus_label(category, entries[i].id), entries[i].bonus);
    }
  }
  // Every packaged image, by the item and the layer it draws.
  const std::tuple<const char*, const char*, const char*, const char*> images[] = {
      {"headwear", "tailored_top_hat", "headwear_back", "headwear/tailored_top_hat_back.png"},
      {"headwear", "tailored_top_hat", "headwear_front", "headwear/tailored_top_hat_front.png"},
      {"headwear", "cozy_beanie", "headwear_back", "headwear/cozy_beanie_back.png"},
      {"headwear", "cozy_beanie", "headwear_front", "headwear/cozy_beanie_front.png"},
      {"eyewear", "round_specs", "eyewear", "eyewear/round_specs.png"},
      {"eyewear", "cool_shades", "eyewear", "eyewear/cool_shades.png"},
      {"facial_hair", "trimmed_beard", "facial_hair", "facial_hair/trimmed_beard.png"},
      {"back_attachment", "trail_backpack", "back_attachment_back",
       "back_attachment/trail_backpack_back.png"},
      {"back_attachment", "trail_backpack", "back_attachment_front",
       "back_attachment/trail_backpack_front.png"},
      {"outfit", "sunday_suit", "outfit_front", "outfit/sunday_vest_painted.png"},
      {"footwear", "runner_sneakers", "footwear", "footwear/runner_sneakers.png"},
  };
  // Counts the layers in the catalog itself. The loop below checks only the listed images, so
  // without this total a new layer missing from the list would go unnoticed.
  std::size_t layer_count = 0;
  for (std::string_view category : Catalog::ALL_CATEGORIES)
    for (const Value& e : Catalog::entries_for(category))
      layer_count += e.as_dict().get_dict("layers").size();
  EXPECT_EQ(layer_count, std::size(images));
  for (const auto& [category, id, layer, file] : images) {
    SCOPED_TRACE(std::string(id) + " " + layer);
    // A skin wearing just this one item, with the category name as its key. The other slots fall
    // back to their defaults and cannot supply the path.
    const Dict skin{{category, id}};
    EXPECT_EQ(Catalog::layer_path_for_skin(skin, layer), std::string(Catalog::ASSET_ROOT) + file);
  }
}

TEST(CosmeticTable, EveryCategoryIsWellFormed) {
  std::size_t total = 0;
  for (std::string_view category : Catalog::ALL_CATEGORIES) {
    SCOPED_TRACE(std::string(category));
    const Array& entries = Catalog::entries_for(category);
    // Each category needs at least one choice besides its fallback. The assert also protects the
    // read of entries[0].
    ASSERT_GT(entries.size(), 1u);
    total += entries.size();
    // The fallback id of every category is one of its entries, and first.
    EXPECT_EQ(entries[0].as_dict().get_string("id"), Catalog::sanitize_id(category, ""));
    std::set<std::string> ids;
    for (const Value& v : entries) {
      const Dict& e = v.as_dict();
      const std::string id = e.get_string("id");
      SCOPED_TRACE(id);
      // insert reports false in second when the id is already in the set, which catches duplicates
      // within a category.
      EXPECT_TRUE(ids.insert(id).second);
      // An id must survive its own cleaning. One stored with a capital or a space could never be
      // matched, since input is trimmed and lower-cased first.
      EXPECT_EQ(Catalog::sanitize_id(category, id), id);
      EXPECT_FALSE(e.get_string("name").empty());
      EXPECT_EQ(e.get_string("status"), "approved");
      // The layers dictionary is required even for entries that draw nothing, such as "none",
      // where it is empty.
      ASSERT_TRUE(e["layers"].is_dict());
      for (const auto& [layer, path] : e.get_dict("layers")) {
        // Ties the two lookups together: a layer listed under an entry must map back to that
        // entry's category.
        EXPECT_EQ(Catalog::category_for_layer(layer), category);
        const std::string p = path.as_string();
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(p.rfind(Catalog::ASSET_ROOT, 0), 0u) << p;
        EXPECT_EQ(p.substr(p.size() - 4), ".png");
      }
      // Bonuses are optional, but an entry that has the key must name at least one amount. Each
      // amount is above zero and no higher than the cap for its own stat.
      if (e.has("bonuses")) {
        ASSERT_FALSE(e.get_dict("bonuses").empty());
        for (const auto& [key, amount] : e.get_dict("bonuses")) {
          EXPECT_TRUE(key == "jump" || key == "collection" || key == "xp") << key;
          EXPECT_GT(amount.as_double(), 0.0);
          EXPECT_LE(amount.as_double(), Catalog::bonus_caps().get_double(key));
        }
      }
      // Only real headwear is drawn topmost.
      EXPECT_EQ(e.has("render_policy"), category == "headwear" && id != "none");
    }
  }
  // Equal totals show that no row is left outside the known categories, where the loops above
  // would never reach it.
  EXPECT_EQ(total, Catalog::rows().size());
  EXPECT_EQ(to_json(Value(Catalog::bonus_caps())), R"({"jump":0.08,"collection":0.15,"xp":0.15})");
  // Pins the full shape and key order of one entry. Its bonuses name only the stat it raises,
  // unlike the loadout totals, which list all three.
  EXPECT_EQ(to_json(Catalog::entries_for("eyewear")[1]),
            R"({"id":"round_specs","name":"Round Specs","status":"approved","layers":)"
            R"({"eyewear":"assets/characters/rabbit/cosmetics/eyewear/round_specs.png"},)"
            R"("bonuses":{"collection":0.04}})");
}

}  // namespace
}  // namespace fernhop
