/*
 * Answers what the shop offers from one constant table and filters saved ownership sets against
 * it. Typed lookups read the table directly, while dictionary lookups go through per-category
 * lists that are built from it on first use and then shared. Cleaning a set relies on the typed
 * lookup to reject unknown ids, then adds the item that is owned from the start.
 */
#include "sim/fernhop_shop_catalog.h"

namespace fernhop {
namespace {

// The shop's own names for outfits differ from the wardrobe's display names
// on purpose: the shop cards read as offers, the wardrobe as labels.
constexpr std::array<ShopRow, 10> ROWS = {{
    {"breed", "cream", "Cream", 0, "The original little hopper.", "#efdcb7"},
    {"breed", "cinnamon", "Cinnamon", 60, "Warm fur and toasty ears.", "#bb8050"},
    {"breed", "silver", "Silver", 100, "Soft silver with cool shadows.", "#adb6c4"},
    {"breed", "midnight", "Midnight", 150, "Dark velvet, bright eyes.", "#565368"},
    {"breed", "dutch", "Dutch", 200, "A bright blaze and dark markings.", "#8b7663"},
    {"outfit", "none", "Natural", 0, "Just your bunny's beautiful fur.", "#ddcaa1"},
    {"outfit", "meadow_scarf", "Meadow scarf", 50, "A little color for a long adventure.",
     "#d56952"},
    {"outfit", "explorer_vest", "Explorer vest", 80, "Dressed for the next horizon.", "#7a9162"},
    {"outfit", "yellow_raincoat", "Raincoat", 140, "A sunny coat for cloudy climbs.", "#e6b647"},
    {"dye", "bunny_dye", "Bunny dye", 250,
     "Unlock the fur color picker forever. Recolor your bunny whenever you like.", "#d099dd"},
}};

// The category is not copied into the dictionary, so whoever holds a row must remember which list
// it came from.
Dict row_dict(const ShopRow& row) {
  return Dict{{"id", row.id},
              {"name", row.name},
              {"price", row.price},
              {"detail", row.detail},
              {"color", row.color}};
}

// The result also indexes DictTables::by_category, so that array needs as many slots as CATEGORIES
// has names. Unknown text gives -1, which callers must test before indexing.
int category_index(std::string_view category) {
  for (std::size_t i = 0; i < FernhopShopCatalog::CATEGORIES.size(); ++i)
    if (FernhopShopCatalog::CATEGORIES[i] == category) return static_cast<int>(i);
  return -1;
}

struct DictTables {
  std::array<Array, 3> by_category;  // CATEGORIES order
  // Appending in table order keeps that order within each category: five breeds, four outfits and
  // one dye.
  DictTables() {
    for (const ShopRow& row : ROWS) {
      const int i = category_index(row.category);
      if (i >= 0) by_category[static_cast<std::size_t>(i)].emplace_back(row_dict(row));
    }
  }
};

// Built on the first call and kept until the program ends, which is why references into it can be
// handed out. The language makes this first initialisation happen once even with several threads.
const DictTables& tables() {
  static const DictTables t;
  return t;
}

}  // namespace

std::span<const ShopRow> FernhopShopCatalog::rows() { return ROWS; }

const ShopRow* FernhopShopCatalog::find_row(std::string_view category, std::string_view id) {
  for (const ShopRow& row : ROWS)
    if (row.category == category && row.id == id) return &row;
  return nullptr;
}

std::string_view FernhopShopCatalog::always_owned(std::string_view category) {
  if (category == "breed") return "cream";
  if (category == "outfit") return "none";
  return {};
}

const Array& FernhopShopCatalog::entries(std::string_view category) {
  const int i = category_index(category);
  // An unknown category borrows the array of the shared null value, so a reference can be returned
  // without creating a temporary.
  return i < 0 ? null_value().as_array() : tables().by_category[static_cast<std::size_t>(i)];
}

const Dict& FernhopShopCatalog::item(std::string_view category, std::string_view id) {
  for (const Value& row : entries(category))
    if (row.as_dict().get_string("id") == id) return row.as_dict();
  return null_value().as_dict();
}

Dict FernhopShopCatalog::clean_owned(const Dict& value, std::string_view category) {
  Dict owned;
  // Keeps the stored order so a cleaned set reads back the way it was saved.
  for (const auto& [id, flag] : value)
    if (flag.is_bool() && flag.as_bool() && find_row(category, id)) owned.set(id, true);
  const std::string_view always = always_owned(category);
  // Applied even to empty input, so breeds and outfits never come back empty; a dye set can.
  if (!always.empty()) owned.set(always, true);
  return owned;
}

Dict FernhopShopCatalog::clean_owned(const Value& value, std::string_view category) {
  return clean_owned(value.as_dict(), category);
}

}  // namespace fernhop
