// fernhop-race: headless races for replays, debugging and tests.
//
//   fernhop-race SCENARIO.json          run a scenario and print JSON lines
//   fernhop-race -                      read the scenario from standard input
//   fernhop-race --hashes SCENARIO      print the world's state hash per tick
//   fernhop-race --compare A B          the first tick and field where two runs part
//   fernhop-race --courses [...]        autopilot course check, printed as a table
//
// The format is described in docs/fernhop-race.md.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "course_check.h"
#include "race_runner.h"
#include "race_scenario.h"
#include "state_compare.h"
#include "tool_args.h"

namespace {

constexpr int EXIT_UNREADABLE = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_COURSES_FAILED = 3;
constexpr int EXIT_RUNS_PART = 4;

constexpr const char* SYNOPSIS =
    "SCENARIO.json | -\n"
    "       fernhop-race --hashes SCENARIO.json | -\n"
    "       fernhop-race --compare A B\n"
    "       fernhop-race --courses [--seeds N] [--first-seed S] [--distance D]\n"
    "                              [--trail-seeds N] [--trail-first-seed S]\n"
    "                              [--trails-only | --endless-only]";

constexpr const char* ABOUT =
    "Runs a race scenario on the race world and prints JSON lines; prints the\n"
    "world's state hash after every tick; names the first tick and the first\n"
    "field where two runs (scenario files or hash logs) part; or checks with\n"
    "the autopilot that every course can be cleared.\n"
    "Exit status: 0 done (or the runs agree), 1 unreadable file, 2 bad\n"
    "argument, scenario or hash log, 3 a course was not cleared, 4 the\n"
    "compared runs part.";

// The text of a named file, or of standard input for "-".
std::optional<std::string> read_input(const std::string& name) {
  if (name == "-")
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::ifstream in{name, std::ios::binary};
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A scenario read from a file, or the exit code that stops the tool.
struct LoadedScenario {
  fernhop::race_tool::Scenario scenario;
  int exit_code = 0;
};

LoadedScenario load_scenario(const std::string& name, const std::string& text) {
  LoadedScenario out;
  const auto read = fernhop::race_tool::read_scenario_text(text);
  if (!read.ok) {
    std::cerr << "fernhop-race: " << name << ": " << read.problem.text() << "\n";
    out.exit_code = EXIT_BAD_INPUT;
    return out;
  }
  out.scenario = read.scenario;
  return out;
}

int run_courses(const fernhop::race_tool::CourseCheckOptions& options) {
  // Each run is printed as it ends, so a long check shows how far it has got.
  std::cout << fernhop::race_tool::course_check_header() << std::flush;
  const auto rows = fernhop::race_tool::run_course_check(options, [](const auto& row) {
    std::cout << fernhop::race_tool::course_check_row(row) << std::flush;
  });
  std::cout << fernhop::race_tool::course_check_summary(rows);
  for (const auto& row : rows)
    if (!row.passed) return EXIT_COURSES_FAILED;
  return 0;
}

int run_one(const std::string& name, bool hashes_only) {
  const std::optional<std::string> text = read_input(name);
  if (!text) {
    std::cerr << "fernhop-race: cannot read scenario file " << name << "\n";
    return EXIT_UNREADABLE;
  }
  const LoadedScenario loaded = load_scenario(name, *text);
  if (loaded.exit_code != 0) return loaded.exit_code;
  std::ios::sync_with_stdio(false);
  if (hashes_only) {
    std::cout << fernhop::race_tool::hash_log(
        fernhop::race_tool::scenario_state_hashes(loaded.scenario));
  } else {
    fernhop::race_tool::run_scenario(loaded.scenario,
                                     [](const std::string& line) { std::cout << line << '\n'; });
  }
  std::cout.flush();
  return std::cout.good() ? 0 : EXIT_UNREADABLE;
}

int run_compare(const std::string& name_a, const std::string& name_b) {
  fernhop::race_tool::CompareInput inputs[2];
  const std::string names[2] = {name_a, name_b};
  for (int i = 0; i < 2; ++i) {
    const std::optional<std::string> text = read_input(names[i]);
    if (!text) {
      std::cerr << "fernhop-race: cannot read file " << names[i] << "\n";
      return EXIT_UNREADABLE;
    }
    std::string problem;
    if (!fernhop::race_tool::read_compare_input(*text, inputs[i], problem)) {
      std::cerr << "fernhop-race: " << names[i] << ": " << problem << "\n";
      return EXIT_BAD_INPUT;
    }
  }
  const fernhop::race_tool::CompareResult result =
      fernhop::race_tool::compare_runs(inputs[0], inputs[1]);
  std::cout << fernhop::race_tool::compare_report(result, name_a, name_b);
  return result.agree ? 0 : EXIT_RUNS_PART;
}

}  // namespace

int main(int argc, char** argv) {
  fernhop::tools::ToolArgs args("fernhop-race", SYNOPSIS, ABOUT);
  bool courses = false, hashes = false, compare = false;
  bool trails_only = false, endless_only = false;
  // Course check figures; -1 until given.
  std::int64_t seeds = -1, first_seed = -1, trail_seeds = -1, trail_first_seed = -1;
  double distance = -1.0;
  std::vector<std::string> files;
  args.flag("--hashes", &hashes, "print the world's state hash after every tick");
  args.flag("--compare", &compare, "name the first tick and field where runs A and B part");
  args.flag("--courses", &courses, "check with the autopilot that every course can be cleared");
  args.integer("--seeds", "N", &seeds, 0, 100000, "endless seeds to check (10)");
  args.integer("--first-seed", "S", &first_seed, 1, 1'000'000'000'000'000,
               "first endless seed (1)");
  args.real("--distance", "D", &distance, 1.0, 1e7, "distance each endless run must reach");
  args.integer("--trail-seeds", "N", &trail_seeds, 0, 100000, "seeds per trail course (1)");
  args.integer("--trail-first-seed", "S", &trail_first_seed, 1, 1'000'000'000'000'000,
               "first trail seed (1)");
  args.flag("--trails-only", &trails_only, "check the trail courses only");
  args.flag("--endless-only", &endless_only, "check the endless course only");
  args.positionals("SCENARIO", &files);
  if (const std::optional<int> stop = args.parse(argc, argv)) return *stop;

  if (int(courses) + int(hashes) + int(compare) > 1)
    return args.fail("--courses, --hashes and --compare do not go together");
  const bool course_figures = seeds >= 0 || first_seed >= 0 || trail_seeds >= 0 ||
                              trail_first_seed >= 0 || distance >= 0.0 || trails_only ||
                              endless_only;
  if (course_figures && !courses) return args.fail("the course check options go with --courses");

  if (courses) {
    if (!files.empty()) return args.fail("--courses takes no scenario file");
    if (trails_only && endless_only)
      return args.fail("--trails-only and --endless-only do not go together");
    fernhop::race_tool::CourseCheckOptions options;
    if (seeds >= 0) options.endless_seeds = static_cast<int>(seeds);
    if (first_seed >= 0) options.first_seed = first_seed;
    if (distance >= 0.0) options.endless_distance = distance;
    if (trail_seeds >= 0) options.trail_seeds = static_cast<int>(trail_seeds);
    if (trail_first_seed >= 0) options.trail_seed = trail_first_seed;
    options.endless = !trails_only;
    options.trails = !endless_only;
    return run_courses(options);
  }
  if (compare) {
    if (files.size() != 2) return args.fail("--compare wants two files: scenarios or hash logs");
    if (files[0] == "-" && files[1] == "-")
      return args.fail("--compare reads standard input for one file at most");
    return run_compare(files[0], files[1]);
  }
  if (files.size() != 1) return args.fail("wants one SCENARIO.json, or - for standard input");
  return run_one(files[0], hashes);
}
