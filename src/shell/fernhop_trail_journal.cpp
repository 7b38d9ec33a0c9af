/*
 * Turns total XP into a level by inverting the threshold formula, then derives the rank and the
 * progress line from that level, with the integer thresholds overruling the floating-point
 * estimate.
 */
#include "shell/fernhop_trail_journal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fernhop {

int TrailJournal::level_for_xp(std::int64_t xp) {
  // Negative XP counts as 0, which is level 1. For 450 XP the root is 5, and (5 - 1) / 2 = 2 gives
  // level 3.
  const double x = static_cast<double>(std::max<std::int64_t>(0, xp));
  int level = 1 + static_cast<int>(std::floor((std::sqrt(1.0 + 8.0 * x / 150.0) - 1.0) / 2.0));
  // The square root can land a hair under a whole number at a level's exact
  // floor; settle it on the integer thresholds.
  while (level_floor_xp(level + 1) <= xp) ++level;
  while (level > 1 && level_floor_xp(level) > xp) --level;
  return level;
}

// Levels 1 to 4 start at 0, 150, 450 and 900 XP. The 75LL keeps the product in 64 bits.
std::int64_t TrailJournal::level_floor_xp(int level) { return 75LL * (level - 1) * level; }

std::string TrailJournal::rank_for_level(int level) {
  if (level >= 20) return "Trail Legend";
  if (level >= 12) return "Summit Runner";
  if (level >= 7) return "Trailblazer";
  if (level >= 3) return "Pathfinder";
  return "Little Hopper";
}

std::string TrailJournal::progress_text(std::int64_t xp) {
  xp = std::max<std::int64_t>(0, xp);
  const int level = level_for_xp(xp);
  const std::int64_t floor = level_floor_xp(level);
  const std::int64_t next = level_floor_xp(level + 1);
  char buffer[160];
  // Both numbers are relative to the current level: 500 XP is level 3, shown as 50 / 450 XP to
  // level 4.
  std::snprintf(buffer, sizeof buffer, "%s \xC2\xB7 %lld / %lld XP to level %d",
                rank_for_level(level).c_str(), static_cast<long long>(xp - floor),
                static_cast<long long>(next - floor), level + 1);
  return buffer;
}

}  // namespace fernhop
