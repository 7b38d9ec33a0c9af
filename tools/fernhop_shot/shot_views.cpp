/*
 * Keeps the tool's views in one map keyed by name, which register_view fills and the other
 * functions read. The map's key order sorts the list.
 */
#include "shot_views.h"

#include <algorithm>
#include <map>

namespace fernhop::shot {

namespace {

// Function-local so registrations from other translation units' static
// initialisers never see it unconstructed.
std::map<std::string, ShotView>& registry() {
  static std::map<std::string, ShotView> views;
  return views;
}

}  // namespace

bool register_view(std::string name, std::string description, ShotViewFunction draw) {
  auto& views = registry();
  if (name.empty() || !draw || views.count(name) != 0) return false;
  // The name is copied here because the next line still needs it as the key.
  ShotView view{name, std::move(description), std::move(draw)};
  views.emplace(std::move(name), std::move(view));
  return true;
}

std::vector<ShotView> registered_views() {
  std::vector<ShotView> out;
  for (const auto& [name, view] : registry()) out.push_back(view);
  return out;
}

const ShotView* find_view(const std::string& name) {
  auto& views = registry();
  auto it = views.find(name);
  // Later registrations leave this pointer valid, since map insertion moves no entries.
  return it == views.end() ? nullptr : &it->second;
}

}  // namespace fernhop::shot
