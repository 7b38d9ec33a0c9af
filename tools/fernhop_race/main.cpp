// fernhop-race: headless races for replays, debugging and tests.
//
//   fernhop-race SCENARIO.json    run a scenario and print JSON lines
//   fernhop-race -                read the scenario from standard input
//   fernhop-race --courses [...]  autopilot course check, printed as a table
//
// The format is described in docs/fernhop-race.md.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "course_check.h"
#include "race_runner.h"
#include "race_scenario.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitBadScenario = 2;
constexpr int kExitCoursesFailed = 3;

void usage(std::ostream& out) {
  out << "usage: fernhop-race SCENARIO.json | -\n"
         "       fernhop-race --courses [--seeds N] [--first-seed S] [--distance D]\n"
         "                              [--trail-seeds N] [--trail-first-seed S]\n"
         "                              [--trails-only | --endless-only]\n"
         "Runs a race scenario on the race world and prints JSON lines, or checks\n"
         "with the autopilot that every course can be cleared.\n"
         "Exit status: 0 done, 1 usage or unreadable file, 2 bad scenario,\n"
         "3 a course was not cleared.\n";
}

bool parse_number(std::string_view text, double& out) {
  const std::string s(text);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0';
}

int run_courses(int argc, char** argv) {
  fernhop::race_tool::CourseCheckOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    double value = 0;
    auto number = [&](double lo, double hi) {
      if (i + 1 >= argc || !parse_number(argv[i + 1], value) || value < lo || value > hi) {
        std::cerr << "fernhop-race: " << arg << " needs a number from " << lo << " to " << hi
                  << "\n";
        return false;
      }
      ++i;
      return true;
    };
    if (arg == "--seeds") {
      if (!number(0, 100000)) return kExitUsage;
      options.endless_seeds = static_cast<int>(value);
    } else if (arg == "--first-seed") {
      if (!number(1, 1e15)) return kExitUsage;
      options.first_seed = static_cast<std::int64_t>(value);
    } else if (arg == "--distance") {
      if (!number(1, 1e7)) return kExitUsage;
      options.endless_distance = value;
    } else if (arg == "--trail-seeds") {
      if (!number(0, 100000)) return kExitUsage;
      options.trail_seeds = static_cast<int>(value);
    } else if (arg == "--trail-first-seed") {
      if (!number(1, 1e15)) return kExitUsage;
      options.trail_seed = static_cast<std::int64_t>(value);
    } else if (arg == "--trails-only") {
      options.endless = false;
    } else if (arg == "--endless-only") {
      options.trails = false;
    } else {
      std::cerr << "fernhop-race: unknown option " << arg << "\n";
      usage(std::cerr);
      return kExitUsage;
    }
  }
  // Each run is printed as it ends, so a long check shows how far it has got.
  std::cout << fernhop::race_tool::course_check_header() << std::flush;
  const auto rows = fernhop::race_tool::run_course_check(options, [](const auto& row) {
    std::cout << fernhop::race_tool::course_check_row(row) << std::flush;
  });
  std::cout << fernhop::race_tool::course_check_summary(rows);
  for (const auto& row : rows)
    if (!row.passed) return kExitCoursesFailed;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(std::cerr);
    return kExitUsage;
  }
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") {
    usage(std::cout);
    return 0;
  }
  if (first == "--courses") return run_courses(argc, argv);
  if (argc > 2) {
    usage(std::cerr);
    return kExitUsage;
  }

  std::string text;
  if (first == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in{std::string(first), std::ios::binary};
    if (!in) {
      std::cerr << "fernhop-race: cannot read scenario file " << first << "\n";
      return kExitUsage;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }

  const auto read = fernhop::race_tool::read_scenario_text(text);
  if (!read.ok) {
    std::cerr << "fernhop-race: " << first << ": " << read.problem.text() << "\n";
    return kExitBadScenario;
  }
  std::ios::sync_with_stdio(false);
  fernhop::race_tool::run_scenario(read.scenario,
                                   [](const std::string& line) { std::cout << line << '\n'; });
  std::cout.flush();
  return std::cout.good() ? 0 : kExitUsage;
}
