// Entry points of the two roles. Each role's subsystem replaces its entry here
// as it lands; until then the role says plainly that it is not built yet.
#include "app/role_entries.h"

#include <cstdio>

#ifndef FERNHOP_DEDICATED_SERVER_BUILD
#define FERNHOP_DEDICATED_SERVER_BUILD 0
#endif

#if !FERNHOP_DEDICATED_SERVER_BUILD
#include "shell/fernhop_client_app.h"
#endif

namespace fernhop {

int run_client_role(const std::vector<std::string>& args) {
#if FERNHOP_DEDICATED_SERVER_BUILD
  // The server build carries no client; main never takes this role there.
  std::fprintf(stderr, "fernhop-server: this build has no game client.\n");
  return 3;
#else
  return run_fernhop_client(args);
#endif
}

int run_server_role(const std::vector<std::string>& args) {
  std::fprintf(stderr, "fernhop: the race server is not built yet.\n");
  return 3;
}

}  // namespace fernhop
