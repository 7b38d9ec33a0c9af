// The service's tables, as numbered migrations applied in order at start.
// A released migration is never edited: a change is a new entry at the end.
#pragma once

#include <vector>

#include "service/storage.h"

namespace fernhop::service {

const std::vector<Migration>& service_migrations();

}  // namespace fernhop::service
