// What the carrot shop sells (breeds, outfits and the fur dye) with prices,
// and the cleaning of owned-item sets read from the progress file.
//
// The table is data in fernhop_shop_catalog.cpp. Dictionary rows are built
// once and handed out by reference: treat them as read-only.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "core/value.h"

namespace fernhop {

struct ShopRow {
  std::string_view category;  // "breed", "outfit" or "dye"
  std::string_view id;
  std::string_view name;
  int price = 0;  // carrots
  std::string_view detail;
  std::string_view color;  // swatch colour "#rrggbb"
};

class FernhopShopCatalog {
 public:
  static constexpr std::array<std::string_view, 3> CATEGORIES = {"breed", "outfit", "dye"};

  // Rows of "breed", "outfit" or "dye" in table order; otherwise empty.
  static const Array& entries(std::string_view category);
  // The row with exactly that id, or an empty dictionary.
  static const Dict& item(std::string_view category, std::string_view id);
  // A set of owned ids (id -> true): the catalog ids of the category that
  // `value` maps to true, plus "cream" for breeds and "none" for outfits.
  static Dict clean_owned(const Value& value, std::string_view category);
  static Dict clean_owned(const Dict& value, std::string_view category);

  static std::span<const ShopRow> rows();
  static const ShopRow* find_row(std::string_view category, std::string_view id);
  // The id every player owns in a category ("cream", "none"), or "".
  static std::string_view always_owned(std::string_view category);
};

}  // namespace fernhop
