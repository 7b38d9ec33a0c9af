// Entry points of the two roles: the desktop client, and the race server
// (which builds nothing of the client).
#include "app/role_entries.h"

#include <cstdio>

#ifndef FERNHOP_DEDICATED_SERVER_BUILD
#define FERNHOP_DEDICATED_SERVER_BUILD 0
#endif

#include "server/fernhop_server_process.h"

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
  // Nothing of the client is made here: no window, audio or fonts.
  return run_fernhop_server_process(args);
}

}  // namespace fernhop
