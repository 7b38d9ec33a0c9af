// The headless drawing backend behind the shot tool's ShotContext.
#pragma once

#include <memory>
#include <string>

#include "shot_views.h"

namespace fernhop::shot {

// Null when the headless renderer cannot start.
std::unique_ptr<ShotContext> make_headless_context(const std::string& out_dir);

}  // namespace fernhop::shot
