// The level, rank and progress line of the trail journal, from total XP.
#pragma once

#include <cstdint>
#include <string>

namespace fernhop {

struct TrailJournal {
  // 1 + floor((sqrt(1 + 8 * xp / 150) - 1) / 2): level L starts at 75 * (L - 1) * L XP.
  static int level_for_xp(std::int64_t xp);
  static std::int64_t level_floor_xp(int level);
  static std::string rank_for_level(int level);
  // "%s · %d / %d XP to level %d".
  static std::string progress_text(std::int64_t xp);
};

}  // namespace fernhop
