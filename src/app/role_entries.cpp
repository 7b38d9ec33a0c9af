// Entry points of the two roles. Each role's subsystem replaces its entry here
// as it lands; until then the role says plainly that it is not built yet.
#include "app/role_entries.h"

#include <cstdio>

namespace fernhop {

int run_client_role(const std::vector<std::string>& args) {
  std::fprintf(stderr, "fernhop: the game client is not built yet.\n");
  return 3;
}

int run_server_role(const std::vector<std::string>& args) {
  std::fprintf(stderr, "fernhop: the race server is not built yet.\n");
  return 3;
}

}  // namespace fernhop
