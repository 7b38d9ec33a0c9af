/*
 * Turns a packaged path such as "assets/x/y.png" into a file on disk and loads it through the
 * canvas. The texture loader asks the resolver, which first checks the path's form and then walks
 * the search roots in order until a regular file turns up. Nothing is cached here, so each lookup
 * reads the environment and the disk again. A miss comes back as an empty string or a null
 * texture, not as an exception.
 */
#include "view/fernhop_asset_paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef FERNHOP_ASSET_ROOT
#define FERNHOP_ASSET_ROOT ""
#endif

namespace fernhop {

namespace fs = std::filesystem;

namespace {

// Follows the Linux link to the running binary; if it can't be read, the result is empty and
// search_roots skips this root.
std::string executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

bool FernhopAssetPaths::is_safe_packaged_path(std::string_view packaged_path) {
  if (packaged_path.empty() || packaged_path.front() == '/' || packaged_path.front() == '\\')
    return false;
  if (packaged_path.find('\0') != std::string_view::npos) return false;
  // Split on both separators so "a\..\b" cannot slip a step past the check.
  std::size_t start = 0;
  // For "a/b" the parts start at 0 and 2, then start becomes 4, past the size of 3, and the loop
  // ends.
  while (start <= packaged_path.size()) {
    std::size_t end = packaged_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = packaged_path.size();
    std::string_view part = packaged_path.substr(start, end - start);
    // Only a whole part equal to ".." is refused, so a name like "a..b" passes.
    if (part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string> FernhopAssetPaths::search_roots() {
  std::vector<std::string> roots;
  // Order is priority: the environment variable comes first, so its files win over those under
  // later roots.
  if (const char* env = std::getenv("FERNHOP_ASSET_DIR"); env != nullptr && env[0] != '\0') {
    roots.emplace_back(env);
  }
  if (std::string_view(FERNHOP_ASSET_ROOT).size() > 0) roots.emplace_back(FERNHOP_ASSET_ROOT);
  if (std::string dir = executable_dir(); !dir.empty()) roots.push_back(dir);
  return roots;
}

std::string FernhopAssetPaths::resolve(std::string_view packaged_path) {
  if (!is_safe_packaged_path(packaged_path)) return {};
  const fs::path rel{std::string(packaged_path)};
  // "assets/x/y.png" may also be found as "x/y.png" under a root that is the
  // assets folder itself.
  fs::path inner;
  constexpr std::string_view PREFIX = "assets/";
  if (packaged_path.substr(0, PREFIX.size()) == PREFIX)
    inner = fs::path(std::string(packaged_path.substr(PREFIX.size())));
  // Both forms are tried under one root before the next, so an earlier root wins even with just
  // the shorter form.
  for (const std::string& root : search_roots()) {
    fs::path candidate = fs::path(root) / rel;
    if (is_file(candidate)) return candidate.string();
    if (!inner.empty()) {
      candidate = fs::path(root) / inner;
      if (is_file(candidate)) return candidate.string();
    }
  }
  return {};
}

TextureRef FernhopAssetPaths::load_texture(Canvas& canvas, std::string_view packaged_path) {
  const std::string file = resolve(packaged_path);
  if (file.empty()) return nullptr;
  return canvas.load_texture(file);
}

}  // namespace fernhop
