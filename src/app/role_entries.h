#pragma once

#include <string>
#include <vector>

namespace fernhop {

// Each returns the process exit code.
int run_client_role(const std::vector<std::string>& args);
int run_server_role(const std::vector<std::string>& args);

}  // namespace fernhop
