// fernhop-shot: draws named views headlessly and writes them as PNG files.
//
//   fernhop-shot --list
//   fernhop-shot --view NAME [--view NAME ...] --out DIR
//   fernhop-shot --all --out DIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shot_backend.h"
#include "shot_views.h"

namespace {

// Parses the arguments into a list of view names and an output directory, checks both, then draws
// each view in turn through one shared headless context. Bad usage or an unknown view ends with
// exit code 2, and a setup or drawing failure with 1. Paths of written files go to stdout and
// complaints to stderr, so the output can be piped.
void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage: fernhop-shot --list\n"
               "       fernhop-shot --view NAME [--view NAME ...] --out DIR\n"
               "       fernhop-shot --all --out DIR\n"
               "Draws the named views with the headless renderer and writes PNG files into DIR.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fernhop::shot;
  std::vector<std::string> names;
  std::string out_dir;
  bool list = false;
  bool all = false;
  // Each --view adds a name, while a repeated --out replaces the earlier one. Either flag without
  // a value after it falls through to the error branch.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else if (arg == "--all") {
      all = true;
    } else if ((arg == "--view" || arg == "--out") && i + 1 < argc) {
      (arg == "--view" ? names.emplace_back() : out_dir) = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      print_usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "fernhop-shot: unknown or incomplete argument '%s'\n", arg.c_str());
      print_usage(stderr);
      return 2;
    }
  }
  if (list) {
    for (const ShotView& view : registered_views()) {
      std::printf("%-24s %s\n", view.name.c_str(), view.description.c_str());
    }
    return 0;
  }
  if (all) {
    for (const ShotView& view : registered_views()) names.push_back(view.name);
  }
  if (names.empty() || out_dir.empty()) {
    print_usage(stderr);
    return 2;
  }
  // All names are checked before anything is created, so a typo in the last one leaves no partial
  // output.
  for (const std::string& name : names) {
    if (find_view(name) == nullptr) {
      std::fprintf(stderr, "fernhop-shot: no view named '%s' (try --list)\n", name.c_str());
      return 2;
    }
  }
  // The error code is tested rather than the return value, which is also false when the directory
  // already exists.
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) {
    std::fprintf(stderr, "fernhop-shot: cannot create '%s': %s\n", out_dir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  std::unique_ptr<ShotContext> context = make_headless_context(out_dir);
  if (!context) {
    std::fprintf(stderr, "fernhop-shot: the headless renderer could not start\n");
    return 1;
  }
  int failures = 0;
  for (const std::string& name : names) {
    // The written list grows across views, so the old size marks where this view's files begin:
    // from 3 to 5 prints entries 3 and 4. A failed view is counted, its files are still listed,
    // and the rest go on.
    const std::size_t before = context->written().size();
    if (!find_view(name)->draw(*context)) {
      std::fprintf(stderr, "fernhop-shot: view '%s' failed\n", name.c_str());
      ++failures;
    }
    for (std::size_t i = before; i < context->written().size(); ++i) {
      std::printf("%s\n", context->written()[i].c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
