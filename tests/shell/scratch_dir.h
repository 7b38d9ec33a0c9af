// A fresh directory under the system's temporary folder for one test's files,
// and its removal with everything inside, for the shell test fixtures.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fernhop {

// "<tmp>/<prefix>-XXXXXX" made unique; empty when it could not be made.
inline std::string make_scratch_dir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

inline void remove_scratch_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace fernhop
