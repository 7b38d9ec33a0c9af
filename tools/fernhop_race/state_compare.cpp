/*
 * Writes and reads logs of state hashes, and finds the first tick at which two runs part.
 * read_compare_input sorts a text into scenario or log, compare_runs compares two such inputs, and
 * compare_report puts the outcome into words. Two scenarios are raced in step so that the
 * differing field can be named; with a log on either side, only lists of hashes are compared.
 * Position t in a list is the state after tick t, counting the start as tick 0, so a run's tick
 * count is one more than its last tick.
 */
#include "state_compare.h"

#include <algorithm>
#include <cctype>

#include "race_runner.h"

namespace fernhop::race_tool {

std::string hash_log(const std::vector<std::uint64_t>& hashes) {
  std::string out;
  // A line is 16 digits, a space and a newline, which leaves 6 characters for the tick; longer
  // tick numbers only make the string grow.
  out.reserve(hashes.size() * 24);
  for (std::size_t t = 0; t < hashes.size(); ++t) {
    out += std::to_string(t);
    out += ' ';
    out += state_hash_text(hashes[t]);
    out += '\n';
  }
  return out;
}

namespace {

// The size of `hashes` doubles as the next tick expected, so it must come in empty. On failure it
// keeps the lines read so far.
bool read_hash_log(std::string_view text, std::vector<std::uint64_t>& hashes,
                   std::string& problem) {
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    // Also drops the '\r' of Windows line ends. The cast is needed because isspace is undefined
    // for negative char values.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string expected_tick = std::to_string(hashes.size());
    // The 17 is the space and 16 digits, so the line for tick 12 has 19 characters. A skipped,
    // repeated or zero-padded tick fails here, and testing the size first keeps the later index in
    // range.
    const bool shaped = line.size() == expected_tick.size() + 17 &&
                        line.substr(0, expected_tick.size()) == expected_tick &&
                        line[expected_tick.size()] == ' ';
    std::uint64_t hash = 0;
    bool hex = shaped;
    for (char c : shaped ? line.substr(expected_tick.size() + 1) : std::string_view()) {
      // Only lowercase hex digits pass. Sixteen of them fill the 64 bits exactly, so the shift
      // loses nothing.
      const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
      if (digit < 0) hex = false;
      hash = (hash << 4) | static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
    }
    if (!hex) {
      problem = "line " + std::to_string(line_number) + ": wants \"" + expected_tick +
                " HASH\" (a hash log counts ticks from 0, one per line, 16 hex digits each)";
      return false;
    }
    hashes.push_back(hash);
  }
  if (hashes.empty()) {
    problem = "is neither a scenario nor a hash log (it is empty)";
    return false;
  }
  return true;
}

}  // namespace

// Blank text has no first character to test and goes to the log reader, which reports it as empty.
bool read_compare_input(std::string_view text, CompareInput& out, std::string& problem) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') {
    const ScenarioReadResult read = read_scenario_text(text);
    if (!read.ok) {
      problem = read.problem.text();
      return false;
    }
    out.is_scenario = true;
    out.scenario = read.scenario;
    return true;
  }
  out.is_scenario = false;
  return read_hash_log(text, out.hashes, problem);
}

namespace {

// Both runs raced side by side, so the differing field can be named.
CompareResult compare_races(const Scenario& a, const Scenario& b) {
  // States are compared before each advance, so the starting worlds are checked as tick 0. When
  // they differ, the tick counts reach only as far as the parting tick, as neither race is run on.
  CompareResult result;
  ScenarioRace race_a(a, {});
  ScenarioRace race_b(b, {});
  for (std::int64_t t = 0;; ++t) {
    result.hash_a = race_a.world().state_hash();
    result.hash_b = race_b.world().state_hash();
    result.ticks_a = result.ticks_b = t + 1;
    if (result.hash_a != result.hash_b) {
      result.part_tick = t;
      result.difference = first_state_difference(race_a.world(), race_b.world());
      return result;
    }
    // Both calls are made before either result is looked at, so the two races stay on the same
    // tick.
    const bool more_a = race_a.advance();
    const bool more_b = race_b.advance();
    if (more_a != more_b) {
      // One run goes on after the other has ended: count how far.
      result.part_tick = t + 1;
      ScenarioRace& longer = more_a ? race_a : race_b;
      std::int64_t& ticks = more_a ? result.ticks_a : result.ticks_b;
      // The longer run has already advanced once more, hence t + 2 states. If the last shared tick
      // is 9, the runs part at 10 and the longer one starts from 11 and gains one per further
      // advance.
      for (ticks = t + 2; longer.advance();) ++ticks;
      return result;
    }
    // Neither race moved and their states matched just above, so the hashes already stored are
    // those of the last tick.
    if (!more_a) {
      result.agree = true;
      return result;
    }
  }
}

}  // namespace

CompareResult compare_runs(const CompareInput& a, const CompareInput& b) {
  if (a.is_scenario && b.is_scenario) return compare_races(a.scenario, b.scenario);
  // A scenario set against a log is raced in full first, so the tick counts here are whole lengths
  // even when the runs part early.
  const std::vector<std::uint64_t> ha =
      a.is_scenario ? scenario_state_hashes(a.scenario) : a.hashes;
  const std::vector<std::uint64_t> hb =
      b.is_scenario ? scenario_state_hashes(b.scenario) : b.hashes;
  CompareResult result;
  result.ticks_a = static_cast<std::int64_t>(ha.size());
  result.ticks_b = static_cast<std::int64_t>(hb.size());
  const std::size_t both = std::min(ha.size(), hb.size());
  for (std::size_t t = 0; t < both; ++t) {
    if (ha[t] != hb[t]) {
      result.part_tick = static_cast<std::int64_t>(t);
      result.hash_a = ha[t];
      result.hash_b = hb[t];
      return result;
    }
  }
  // All shared ticks matched, so the runs part at the first tick only the longer one has. The
  // hashes stay 0, and compare_report does not print them in this case.
  if (ha.size() != hb.size()) {
    result.part_tick = static_cast<std::int64_t>(both);
    return result;
  }
  result.agree = true;
  result.hash_a = ha.empty() ? 0 : ha.back();
  result.hash_b = result.hash_a;
  return result;
}

std::string compare_report(const CompareResult& r, std::string_view name_a,
                           std::string_view name_b) {
  const std::string a(name_a), b(name_b);
  if (r.agree)
    return "the runs agree on ticks 0 to " + std::to_string(r.ticks_a - 1) + ", state hash " +
           state_hash_text(r.hash_a) + " after the last\n";
  const std::string tick = std::to_string(r.part_tick);
  // A parting tick past the end of the shorter run means one has ended, not that the states
  // differ. With 10 and 16 ticks and a parting at 10, the longer one goes on to tick 15.
  if (r.part_tick >= std::min(r.ticks_a, r.ticks_b)) {
    const bool a_ends = r.ticks_a < r.ticks_b;
    return "the runs part at tick " + tick + ": " + (a_ends ? a : b) + " has ended, " +
           (a_ends ? b : a) + " goes on to tick " +
           std::to_string(std::max(r.ticks_a, r.ticks_b) - 1) + "\n";
  }
  std::string out = "the runs part at tick " + tick + ": ";
  // Filled in only by compare_races; a comparison that involves a log takes the other branch.
  if (r.difference) {
    out += r.difference->field + " is " + r.difference->a + " in " + a + " and " + r.difference->b +
           " in " + b + "\n";
  } else {
    out += "the state hashes differ (compare two scenario files to name the field)\n";
  }
  out += "state hash at tick " + tick + ": " + state_hash_text(r.hash_a) + " in " + a + ", " +
         state_hash_text(r.hash_b) + " in " + b + "\n";
  return out;
}

}  // namespace fernhop::race_tool
