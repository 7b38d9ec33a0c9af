// A stand-in for the coverage-guided engine where clang's is not installed:
// a seeded mutation loop over the seed corpus, bounded in time or runs. It
// reads the same command line (fuzz_options.h); new inputs stay in memory.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fuzz_options.h"

// Feeds inputs to the fuzz target linked into the same program, which reports a failure by ending
// the process; reaching a closing "Done" line therefore means no input did so. Given input files,
// main runs those and returns. Otherwise it loads the corpus directories into a pool, runs each
// entry unchanged, then runs mutated copies until a bound is hit. One generator makes all the
// random choices, so a seed repeats its mutants only with the same pool order, dictionary and
// length limit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Binary mode keeps the bytes exact; a file that cannot be opened reads as empty.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Dictionary lines look like "token" with \xNN and \\ escapes.
std::vector<std::string> read_dictionary(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Taking the first and last quote lets a token hold escaped quotes and a name stand before it:
    // kw="a\"b" gives a"b. Lines without two quotes are skipped.
    const auto a = line.find('"'), b = line.rfind('"');
    if (a == std::string::npos || b <= a) continue;
    std::string token;
    for (std::size_t i = a + 1; i < b; ++i) {
      // Both hex digits must lie before the closing quote. \x41 becomes the single byte 0x41, and
      // the loop's own step completes the move past four characters.
      if (line[i] == '\\' && i + 1 < b && line[i + 1] == 'x' && i + 3 < b) {
        token.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
        i += 3;
      } else if (line[i] == '\\' && i + 1 < b) {
        token.push_back(line[++i]);
      } else {
        token.push_back(line[i]);
      }
    }
    out.push_back(token);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fuzz::Options options = fuzz::parse_or_exit(argc, argv);
  // These tokens are there even without a dictionary file, so the token mutation has something to
  // choose from.
  std::vector<std::string> dictionary = {"[", "]", "=", "{", "}", ",", ":", "\"", "\n", "\\u"};
  if (!options.dictionary.empty())
    for (std::string& t : read_dictionary(options.dictionary)) dictionary.push_back(std::move(t));

  // Input files are a reproduction: each runs once.
  if (!options.input_files.empty()) {
    for (const std::string& file : options.input_files) {
      const std::string input = read_all(file);
      std::printf("Running: %s\n", file.c_str());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::printf("Done %zu runs without a crash\n", options.input_files.size());
    return 0;
  }

  std::vector<std::string> corpus;
  for (const std::string& dir : options.corpus_dirs)
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file()) corpus.push_back(read_all(entry.path()));
  // The mutation loop indexes the pool with pick, so it needs at least one entry.
  if (corpus.empty()) corpus.push_back("");
  const std::uint64_t seed = options.seed;
  // A bound that was not given becomes one too large to reach. The option parser sets a default
  // time when neither is given, so one real bound remains.
  const double seconds =
      options.max_total_time >= 0 ? static_cast<double>(options.max_total_time) : 1e18;
  const std::uint64_t max_runs = options.runs >= 0 ? static_cast<std::uint64_t>(options.runs)
                                                   : std::numeric_limits<std::uint64_t>::max();
  const std::size_t max_len = options.max_len > 0 ? static_cast<std::size_t>(options.max_len)
                                                  : std::numeric_limits<std::size_t>::max();

  std::mt19937_64 rng(seed);
  // Gives an index from 0 to n - 1, and 0 for n = 0 without dividing by zero.
  auto pick = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t runs = 0;
  // Seeds count towards the run limit but ignore the time and length limits.
  for (const std::string& s : corpus) {
    if (runs >= max_runs) break;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    ++runs;
  }
  while (runs < max_runs &&
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
             seconds) {
    std::string input = corpus[pick(corpus.size())];
    const int mutations = 1 + static_cast<int>(pick(8));
    for (int m = 0; m < mutations; ++m) {
      switch (pick(6)) {
        case 0:
          if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
          break;
        // The + 1 allows insertion at the very end, and into an empty input.
        case 1: input.insert(pick(input.size() + 1), 1, static_cast<char>(rng())); break;
        case 2:
          // erase stops at the end of the string: from position 8 of 10, a count of 16 removes two
          // bytes.
          if (!input.empty()) input.erase(pick(input.size()), 1 + pick(16));
          break;
        case 3: input.insert(pick(input.size() + 1), dictionary[pick(dictionary.size())]); break;
        case 4: {
          const std::string& other = corpus[pick(corpus.size())];
          if (!other.empty()) {
            const std::size_t from = pick(other.size());
            input.insert(pick(input.size() + 1), other.substr(from, 1 + pick(64)));
          }
          break;
        }
        default:
          // The new length is below the old one, so at least one byte goes.
          if (!input.empty()) input.resize(pick(input.size()));
      }
    }
    // Cut after the last mutation, since any insertion may have passed the limit.
    if (input.size() > max_len) input.resize(max_len);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    ++runs;
    // Every 64th mutant joins the pool, so mutations build on each other.
    if (runs % 64 == 0 && corpus.size() < 4096) corpus.push_back(input);
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (options.print_final_stats)
    std::printf("Done %llu runs in %.0f second(s) without a crash\n",
                static_cast<unsigned long long>(runs), elapsed);
  return 0;
}
