// The command line every fuzz tool shares, whichever engine drives it: the
// coverage-guided one (clang's libFuzzer) or the seeded mutation loop that
// stands in where it is not installed.
//
// A run with no arguments is bounded (FUZZ_DEFAULT_SECONDS) and uses the
// tool's seed corpus and dictionary, so running the binary as it is does what
// one expects. `--help` prints the usage and exits 0; an unknown option or a
// malformed value prints why and exits 2.
//
// The build defines FUZZ_TOOL_NAME, FUZZ_TARGET_TEXT (what is fuzzed),
// FUZZ_SEED_CORPUS, FUZZ_WORK_CORPUS, FUZZ_DICTIONARY and FUZZ_DEFAULT_SECONDS.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fuzz {

struct Options {
  long long max_total_time = -1;  // seconds; -1 when not given
  long long runs = -1;            // inputs to run; -1 when not given
  std::uint64_t seed = 1;
  bool seed_given = false;
  long long max_len = -1;  // longest input to try; -1 when not given
  bool print_final_stats = true;
  std::string dictionary;                // empty for none
  std::vector<std::string> corpus_dirs;  // the first one takes new inputs
  std::vector<std::string> input_files;  // run once each, then stop
};

inline void print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: %s [OPTIONS] [CORPUS_DIR... | INPUT_FILE...]\n"
               "\n"
               "Fuzzes %s: mutated inputs, each checked for crashes,\n"
               "undefined behaviour and round trips. Input files are run once each, to\n"
               "reproduce a failure. With no directory it reads the seed corpus and keeps\n"
               "the inputs it finds apart:\n"
               "  seed corpus  %s\n"
               "  new inputs   %s\n"
               "\n"
               "options:\n"
               "  -max_total_time=SECONDS  stop after this long (default %d without -runs)\n"
               "  -runs=N                  stop after N inputs\n"
               "  -seed=N                  random seed (default 1)\n"
               "  -max_len=BYTES           longest input to try\n"
               "  -dict=FILE               tokens to splice into inputs (default %s)\n"
               "  -print_final_stats=0|1   print run statistics at the end (default 1)\n"
               "  --help                   print this and exit\n",
               FUZZ_TOOL_NAME, FUZZ_TARGET_TEXT, FUZZ_SEED_CORPUS, FUZZ_WORK_CORPUS,
               FUZZ_DEFAULT_SECONDS, FUZZ_DICTIONARY);
}

[[noreturn]] inline void refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s (see --help)\n", FUZZ_TOOL_NAME, why.c_str());
  std::exit(2);
}

inline long long whole_number(std::string_view name, std::string_view text, long long min) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min)
    refuse("-" + std::string(name) + " needs a whole number of at least " + std::to_string(min) +
           ", not '" + std::string(text) + "'");
  return value;
}

// Reads the command line; prints the usage and exits 0 for --help, exits 2
// with a reason for anything it does not know. Defaults are filled in.
inline Options parse_or_exit(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-help" || arg == "-h" || arg == "-help=1") {
      print_usage(stdout);
      std::exit(0);
    }
    if (arg.empty()) refuse("an empty argument");
    if (arg[0] != '-') {
      std::error_code ec;
      if (std::filesystem::is_directory(arg, ec))
        options.corpus_dirs.emplace_back(arg);
      else if (std::filesystem::is_regular_file(arg, ec))
        options.input_files.emplace_back(arg);
      else
        refuse("no file or directory '" + std::string(arg) + "'");
      continue;
    }
    const std::size_t equals = arg.find('=');
    if (arg.size() < 2 || arg[1] == '-' || equals == std::string_view::npos)
      refuse("unknown option '" + std::string(arg) + "'");
    const std::string_view name = arg.substr(1, equals - 1);
    const std::string_view value = arg.substr(equals + 1);
    if (name == "max_total_time") {
      options.max_total_time = whole_number(name, value, 0);
    } else if (name == "runs") {
      options.runs = whole_number(name, value, 0);
    } else if (name == "seed") {
      options.seed = static_cast<std::uint64_t>(whole_number(name, value, 0));
      options.seed_given = true;
    } else if (name == "max_len") {
      options.max_len = whole_number(name, value, 1);
    } else if (name == "print_final_stats") {
      if (value != "0" && value != "1") refuse("-print_final_stats takes 0 or 1");
      options.print_final_stats = value == "1";
    } else if (name == "dict") {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(value, ec))
        refuse("no dictionary file '" + std::string(value) + "'");
      options.dictionary = std::string(value);
    } else {
      refuse("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.max_total_time < 0 && options.runs < 0 && options.input_files.empty())
    options.max_total_time = FUZZ_DEFAULT_SECONDS;
  if (options.corpus_dirs.empty() && options.input_files.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(FUZZ_WORK_CORPUS, ec);
    if (std::filesystem::is_directory(FUZZ_WORK_CORPUS, ec))
      options.corpus_dirs.emplace_back(FUZZ_WORK_CORPUS);
    if (std::filesystem::is_directory(FUZZ_SEED_CORPUS, ec))
      options.corpus_dirs.emplace_back(FUZZ_SEED_CORPUS);
  }
  if (options.dictionary.empty()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(FUZZ_DICTIONARY, ec)) options.dictionary = FUZZ_DICTIONARY;
  }
  return options;
}

// The same options spelled for the coverage-guided engine.
inline std::vector<std::string> engine_arguments(const char* program, const Options& options) {
  std::vector<std::string> args{program};
  if (options.max_total_time >= 0)
    args.push_back("-max_total_time=" + std::to_string(options.max_total_time));
  if (options.runs >= 0) args.push_back("-runs=" + std::to_string(options.runs));
  if (options.seed_given) args.push_back("-seed=" + std::to_string(options.seed));
  if (options.max_len > 0) args.push_back("-max_len=" + std::to_string(options.max_len));
  args.push_back(std::string("-print_final_stats=") + (options.print_final_stats ? "1" : "0"));
  if (!options.dictionary.empty()) args.push_back("-dict=" + options.dictionary);
  for (const std::string& dir : options.corpus_dirs) args.push_back(dir);
  for (const std::string& file : options.input_files) args.push_back(file);
  return args;
}

}  // namespace fuzz
