// One command-line reader for the project's tools, so they all behave the
// same way for a new user: `--help` (or `-h`) prints the usage to standard
// output and exits 0; an unknown flag, a missing value or a value out of its
// range prints one line naming the flag and what it wants, then the usage, to
// standard error and exits 2. Nothing is parsed lazily: a tool learns of a bad
// argument before it writes anything.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fernhop::tools {

class ToolArgs {
 public:
  // `synopsis` follows "usage: PROGRAM "; `about` is printed under it by --help.
  ToolArgs(std::string program, std::string synopsis, std::string about = {})
      : program_(std::move(program)), synopsis_(std::move(synopsis)), about_(std::move(about)) {}

  // A flag without a value.
  void flag(const std::string& name, bool* target, const std::string& help) {
    add(name, "", help, [target](const std::string&) -> std::string {
      *target = true;
      return {};
    });
  }

  // Any text; an empty value is refused.
  void text(const std::string& name, const std::string& meta, std::string* target,
            const std::string& help) {
    add(name, meta, help, [target](const std::string& v) -> std::string {
      if (v.empty()) return "wants a value";
      *target = v;
      return {};
    });
  }

  // A text that may be given more than once.
  void texts(const std::string& name, const std::string& meta, std::vector<std::string>* target,
             const std::string& help) {
    add(name, meta, help, [target](const std::string& v) -> std::string {
      if (v.empty()) return "wants a value";
      target->push_back(v);
      return {};
    });
  }

  // One of a fixed list of words.
  void choice(const std::string& name, std::string* target, std::vector<std::string> allowed,
              const std::string& help) {
    std::string meta;
    for (const std::string& a : allowed) meta += (meta.empty() ? "" : "|") + a;
    add(name, meta, help, [target, allowed, meta](const std::string& v) -> std::string {
      for (const std::string& a : allowed)
        if (v == a) {
          *target = v;
          return {};
        }
      return "must be one of " + meta + ", not '" + v + "'";
    });
  }

  // One of a fixed list of words, given any number of times.
  void choices(const std::string& name, std::vector<std::string>* target,
               std::vector<std::string> allowed, const std::string& help) {
    std::string meta;
    for (const std::string& a : allowed) meta += (meta.empty() ? "" : "|") + a;
    add(name, meta, help, [target, allowed, meta](const std::string& v) -> std::string {
      for (const std::string& a : allowed)
        if (v == a) {
          target->push_back(v);
          return {};
        }
      return "must be one of " + meta + ", not '" + v + "'";
    });
  }

  // A whole number within [low, high].
  void integer(const std::string& name, const std::string& meta, std::int64_t* target,
               std::int64_t low, std::int64_t high, const std::string& help) {
    add(name, meta, help, [target, low, high](const std::string& v) -> std::string {
      const std::optional<std::int64_t> n = parse_integer(v);
      if (!n || *n < low || *n > high)
        return "wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", not '" + v + "'";
      *target = *n;
      return {};
    });
  }

  // A whole number within [low, high] that may be given more than once.
  void integers(const std::string& name, const std::string& meta,
                std::function<void(std::int64_t)> take, std::int64_t low, std::int64_t high,
                const std::string& help) {
    add(name, meta, help, [take, low, high](const std::string& v) -> std::string {
      const std::optional<std::int64_t> n = parse_integer(v);
      if (!n || *n < low || *n > high)
        return "wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", not '" + v + "'";
      take(*n);
      return {};
    });
  }

  // A real number within [low, high].
  void real(const std::string& name, const std::string& meta, double* target, double low,
            double high, const std::string& help) {
    add(name, meta, help, [target, low, high](const std::string& v) -> std::string {
      char* end = nullptr;
      errno = 0;
      const double x = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || errno != 0 || !(x >= low && x <= high))
        return "wants a number from " + trim_number(low) + " to " + trim_number(high) + ", not '" +
               v + "'";
      *target = x;
      return {};
    });
  }

  // WIDTHxHEIGHT, at least min_width x min_height, neither side above max_side.
  void size(const std::string& name, int* width, int* height, int min_width, int min_height,
            int max_side, const std::string& help) {
    add(name, "WxH", help, [=](const std::string& v) -> std::string {
      const std::string::size_type x = v.find('x');
      const std::optional<std::int64_t> w = parse_integer(v.substr(0, x));
      const std::optional<std::int64_t> h =
          x == std::string::npos ? std::nullopt : parse_integer(v.substr(x + 1));
      if (!w || !h || *w < min_width || *h < min_height || *w > max_side || *h > max_side)
        return "wants WIDTHxHEIGHT from " + std::to_string(min_width) + "x" +
               std::to_string(min_height) + " to " + std::to_string(max_side) + "x" +
               std::to_string(max_side) + ", not '" + v + "'";
      *width = static_cast<int>(*w);
      *height = static_cast<int>(*h);
      return {};
    });
  }

  // Arguments that are not flags go here; without a taker they are refused.
  void positionals(const std::string& meta, std::vector<std::string>* target) {
    positional_meta_ = meta;
    positionals_ = target;
  }

  // Reads argv. Returns an exit code when the tool should stop now (0 after
  // --help, 2 after a bad argument), nothing when it should go on.
  std::optional<int> parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        print_usage(stdout, true);
        return 0;
      }
    }
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const Option* option = find(arg);
      if (!option) {
        if (arg.size() > 1 && arg[0] == '-') return fail("unknown option '" + arg + "'");
        if (!positionals_) return fail("unexpected argument '" + arg + "'");
        positionals_->push_back(arg);
        continue;
      }
      std::string value;
      if (!option->meta.empty()) {
        if (i + 1 >= argc) return fail(arg + " wants a value (" + option->meta + ")");
        value = argv[++i];
      }
      const std::string problem = option->take(value);
      if (!problem.empty()) return fail(arg + " " + problem);
    }
    return std::nullopt;
  }

  // For checks that involve several flags, after parse().
  int fail(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), message.c_str());
    print_usage(stderr, false);
    return 2;
  }

  static std::optional<std::int64_t> parse_integer(const std::string& v) {
    if (v.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }

 private:
  struct Option {
    std::string name;
    std::string meta;
    std::string help;
    std::function<std::string(const std::string&)> take;  // "" when the value was taken
  };

  void add(const std::string& name, const std::string& meta, const std::string& help,
           std::function<std::string(const std::string&)> take) {
    options_.push_back({name, meta, help, std::move(take)});
  }

  const Option* find(const std::string& name) const {
    for (const Option& o : options_)
      if (o.name == name) return &o;
    return nullptr;
  }

  static std::string trim_number(double x) {
    std::string s = std::to_string(x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }

  void print_usage(std::FILE* to, bool full) const {
    std::fprintf(to, "usage: %s %s\n", program_.c_str(), synopsis_.c_str());
    if (!full) {
      std::fprintf(to, "(%s --help explains every option)\n", program_.c_str());
      return;
    }
    if (!about_.empty()) std::fprintf(to, "\n%s\n", about_.c_str());
    std::fprintf(to, "\noptions:\n");
    for (const Option& o : options_) {
      const std::string left = o.meta.empty() ? o.name : o.name + " " + o.meta;
      std::fprintf(to, "  %-28s %s\n", left.c_str(), o.help.c_str());
    }
    std::fprintf(to, "  %-28s %s\n", "-h, --help", "print this and exit");
  }

  std::string program_;
  std::string synopsis_;
  std::string about_;
  std::vector<Option> options_;
  std::string positional_meta_;
  std::vector<std::string>* positionals_ = nullptr;
};

}  // namespace fernhop::tools
