/*
 * Checks what the shop sells and what a player is taken to own. Rows are read by category or by id
 * and compared as JSON text, so ids, prices, texts, swatches and key order are all fixed. Saved
 * ownership records go through the cleaner, which drops what it cannot confirm and adds the
 * category's free item. The last test compares the shop with the cosmetic catalog in both
 * directions, so a change to the breeds or outfits in one table usually needs a matching change in
 * the other.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/value.h"
#include "sim/fernhop_cosmetic_catalog.h"
#include "sim/fernhop_shop_catalog.h"

namespace fernhop {
namespace {

using Shop = FernhopShopCatalog;

// Gives back the bare value, not a dictionary, because some ownership cases are deliberately an
// array, a string or null.
Value parse(std::string_view json) {
  JsonParseResult r = parse_json(json);
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

// Wearable categories that the shop does not sell, a miscapitalised name and empty text all give
// an empty list rather than an error.
TEST(ShopCatalog, EntriesAndItems) {
  EXPECT_EQ(Shop::entries("breed").size(), 5u);
  EXPECT_EQ(Shop::entries("outfit").size(), 4u);
  EXPECT_EQ(Shop::entries("dye").size(), 1u);
  for (const char* other : {"headwear", "eyewear", "footwear", "Breed", ""})
    EXPECT_TRUE(Shop::entries(other).empty()) << other;

  EXPECT_EQ(to_json(Value(Shop::item("dye", "bunny_dye"))),
            R"({"id":"bunny_dye","name":"Bunny dye","price":250,"detail":"Unlock the fur )"
            R"(color picker forever. Recolor your bunny whenever you like.","color":"#d099dd"})");
  EXPECT_EQ(Shop::item("outfit", "yellow_raincoat").get_string("name"), "Raincoat");
  EXPECT_EQ(Shop::item("breed", "dutch").get_int("price"), 200);
  // Exact ids only, and nothing the shop does not sell.
  EXPECT_TRUE(Shop::item("breed", "Dutch").empty());
  // A lookup needs the right category too: "bunny_dye" exists, but asking for it as a breed finds
  // nothing.
  EXPECT_TRUE(Shop::item("outfit", "sunday_suit").empty());
  EXPECT_TRUE(Shop::item("breed", "bunny_dye").empty());
}

// Prices, names, card texts and swatches are what the shop shows and
// charges, so each row is held as the player sees it.
TEST(ShopCatalog, RowsCarryTheirExactPricesAndTexts) {
  struct Row {
    const char* category;
    const char* id;
    const char* name;
    int price;
    const char* color;
    const char* detail;
  };
  const Row rows[] = {
      {"breed", "cream", "Cream", 0, "#efdcb7", "The original little hopper."},
      {"breed", "cinnamon", "Cinnamon", 60, "#bb8050", "Warm fur and toasty ears."},
      {"breed", "silver", "Silver", 100, "#adb6c4", "Soft silver with cool shadows."},
      {"breed", "midnight", "Midnight", 150, "#565368", "Dark velvet, bright eyes."},
      {"breed", "dutch", "Dutch", 200, "#8b7663", "A bright blaze and dark markings."},
      {"outfit", "none", "Natural", 0, "#ddcaa1", "Just your bunny's beautiful fur."},
      {"outfit", "meadow_scarf", "Meadow scarf", 50, "#d56952",
       "A little color for a long adventure."},
      {"outfit", "explorer_vest", "Explorer vest", 80, "#7a9162", "Dressed for the next horizon."},
      {"outfit", "yellow_raincoat", "Raincoat", 140, "#e6b647", "A sunny coat for cloudy climbs."},
      {"dye", "bunny_dye", "Bunny dye", 250, "#d099dd",
       "Unlock the fur color picker forever. Recolor your bunny whenever you like."},
  };
  // Position within the current category, set back to 0 when the category changes. "meadow_scarf"
  // is the second outfit, so it is compared with entry 1. Rows of one category must therefore
  // stand together in the list above.
  std::size_t index_in_category = 0;
  std::string category;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    if (category != r.category) index_in_category = 0;
    category = r.category;
    const Array& entries = Shop::entries(r.category);
    ASSERT_LT(index_in_category, entries.size());
    // Built in the order in which the shop writes its keys, because the comparison is between
    // texts.
    const Dict expected{{"id", r.id},
                        {"name", r.name},
                        {"price", r.price},
                        {"detail", r.detail},
                        {"color", r.color}};
    // In table order, keys in record order.
    EXPECT_EQ(to_json(entries[index_in_category]), to_json(Value(expected)));
    ++index_in_category;
  }
}

// An id survives if the category sells it and its value is the boolean true; 1 and "true" do not
// count. Survivors keep their input order and the free id is added last if absent, so
// {"dutch":true,"golden":true} becomes dutch, then cream. Dye has no free item, so its result can
// be empty, as it is for an unknown category.
TEST(ShopCatalog, CleanOwnedKeepsKnownTrueIdsPlusTheFreeOne) {
  struct Case {
    const char* json;
    const char* category;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"dutch":true,"golden":true})", "breed", R"({"dutch":true,"cream":true})"},
      {R"({"cream":true,"silver":true})", "breed", R"({"cream":true,"silver":true})"},
      {R"({"silver":false,"midnight":1,"cinnamon":"true"})", "breed", R"({"cream":true})"},
      {R"({"meadow_scarf":true,"sunday_suit":true,"dutch":true})", "outfit",
       R"({"meadow_scarf":true,"none":true})"},
      {R"({"bunny_dye":true})", "dye", R"({"bunny_dye":true})"},
      {R"({"bunny_dye":false})", "dye", "{}"},
      {R"(["dutch"])", "breed", R"({"cream":true})"},
      {R"("dutch")", "outfit", R"({"none":true})"},
      {"null", "dye", "{}"},
      {R"({"dutch":true})", "hats", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " " + c.json);
    EXPECT_EQ(to_json(Value(Shop::clean_owned(parse(c.json), c.category))), c.expected);
  }
}

TEST(ShopCatalog, TableIsWellFormedAndMatchesTheWardrobe) {
  std::set<std::string> seen;
  for (std::string_view category : Shop::CATEGORIES) {
    SCOPED_TRACE(std::string(category));
    const Array& rows = Shop::entries(category);
    ASSERT_FALSE(rows.empty());
    for (const Value& v : rows) {
      const Dict& row = v.as_dict();
      const std::string id = row.get_string("id");
      SCOPED_TRACE(id);
      EXPECT_EQ(row.size(), 5u);
      // The category is part of the key, so the same id could stand in two categories without
      // counting as a duplicate.
      EXPECT_TRUE(seen.insert(std::string(category) + "/" + id).second);
      EXPECT_FALSE(row.get_string("name").empty());
      EXPECT_FALSE(row.get_string("detail").empty());
      EXPECT_TRUE(row["price"].is_int());
      // The default of -1 makes a missing price fail, where a default of 0 would pass as free.
      EXPECT_GE(row.get_int("price", -1), 0);
      // The swatch is an exact "#rrggbb" and survives the dye cleaner untouched.
      const std::string color = row.get_string("color");
      EXPECT_EQ(color.size(), 7u);
      EXPECT_EQ(FernhopCosmeticCatalog::clean_dye_color(color), color);
      // Whatever is free is what everyone owns.
      EXPECT_EQ(row.get_int("price") == 0, Shop::always_owned(category) == id);
      // Breeds and outfits sold are wearable.
      if (category != "dye") {
        EXPECT_EQ(FernhopCosmeticCatalog::sanitize_id(category, id), id);
      }
    }
  }
  // Five breeds, four outfits and one dye make 10. A row filed under a category missing from
  // CATEGORIES would be in rows() but never reach the set, and the totals would differ.
  EXPECT_EQ(seen.size(), Shop::rows().size());
  // Every wearable breed is sold; the suit is the one outfit that is not.
  for (const Value& e : FernhopCosmeticCatalog::entries_for("breed"))
    EXPECT_FALSE(Shop::item("breed", e.as_dict().get_string("id")).empty());
  for (const Value& e : FernhopCosmeticCatalog::entries_for("outfit")) {
    const std::string id = e.as_dict().get_string("id");
    EXPECT_EQ(Shop::item("outfit", id).empty(), id == "sunday_suit") << id;
  }
}

}  // namespace
}  // namespace fernhop
