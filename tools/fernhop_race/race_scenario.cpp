/*
 * Turns a JSON document into a Scenario, stopping at the first problem and reporting it with the
 * path of its key. read_scenario_text parses the text and hands it to read_scenario, which runs
 * read and turns a thrown Stop into a failed result. The order inside read matters: the tick count
 * comes before the runners, whose ticks it bounds, and the runners' account ids come before the
 * snapshot requests that refer to them. The small readers take the path of the object they look
 * in, so a message can name the full key. Tick lists, frames and events leave here sorted by tick.
 */
#include "race_scenario.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "sim/fernhop_course_catalog.h"

namespace fernhop::race_tool {
namespace {

constexpr std::int64_t MAX_TICKS = 10'000'000;  // about 46 hours of racing
constexpr std::size_t MAX_RUNNERS = 256;
// Bounds how many frames one jump can expand to in read_runner: a hold of 600 makes a press, 599
// held frames and a release.
constexpr std::int64_t MAX_HOLD = 600;

// Thrown inside this file only, to stop at the first problem; read_scenario
// turns it into a result.
struct Stop {
  ScenarioProblem problem;
};

// Being noreturn lets the readers carry on after a failed check without a branch, and lets
// choice_key end in a call to it.
[[noreturn]] void fail(std::string where, std::string message) {
  throw Stop{{std::move(where), std::move(message)}};
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.as_bool() ? "true" : "false";
    case Value::Type::Int:
    case Value::Type::Double: return to_json(v);
    case Value::Type::String: {
      std::string s = v.as_string();
      // Cut before to_json adds the quotes, so shortened text still shows its closing quote in the
      // message.
      if (s.size() > 40) s = s.substr(0, 40) + "...";
      return to_json(Value(s));
    }
    case Value::Type::Array: return "an array";
    case Value::Type::Dict: return "an object";
  }
  return "a value";
}

// Top-level keys have an empty path and so get no leading dot: "seed" stays "seed", while
// "runners[1]" and "name" give "runners[1].name".
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string index(const std::string& path, std::size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// The readers below fall back to a default when a key is absent, so a misspelled key would go
// unnoticed without this check. The message lists the allowed keys in the order the caller gives
// them.
void only_keys(const Dict& d, const std::string& path,
               std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : d) {
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    std::string list;
    for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    fail(join(path, key), "unknown key (known keys here: " + list + ")");
  }
}

// Accepts a double with no fraction, so 3.0 reads as 3 while 3.5 is refused. `out` is written only
// when the result is true.
bool whole_number(const Value& v, std::int64_t& out) {
  if (v.is_int()) {
    out = v.as_int();
    return true;
  }
  if (v.is_double()) {
    const double d = v.as_double();
    // Below 9.0e15 a double still holds whole numbers exactly (the limit for that is 2^53, about
    // 9.007e15), so the cast neither rounds nor overflows.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) {
      out = static_cast<std::int64_t>(d);
      return true;
    }
  }
  return false;
}

// Both bounds are inclusive, which is why callers that mean "a tick that gets stepped" pass ticks
// - 1.
std::int64_t read_int(const Value& v, const std::string& where, std::int64_t lo, std::int64_t hi) {
  std::int64_t n = 0;
  if (!whole_number(v, n)) fail(where, "must be a whole number, got " + describe(v));
  if (n < lo || n > hi)
    fail(where, "must be from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " +
                    std::to_string(n));
  return n;
}

// The fallback is returned without a range check, so a caller has to pass one that suits it.
std::int64_t int_key(const Dict& d, const std::string& path, std::string_view key, std::int64_t lo,
                     std::int64_t hi, std::int64_t fallback) {
  const Value* v = d.find(key);
  return v ? read_int(*v, join(path, key), lo, hi) : fallback;
}

std::int64_t required_int(const Dict& d, const std::string& path, std::string_view key,
                          std::int64_t lo, std::int64_t hi) {
  const Value* v = d.find(key);
  if (!v) fail(join(path, key), "is required");
  return read_int(*v, join(path, key), lo, hi);
}

bool bool_key(const Dict& d, const std::string& path, std::string_view key, bool fallback) {
  const Value* v = d.find(key);
  if (!v) return fallback;
  if (!v->is_bool()) fail(join(path, key), "must be true or false, got " + describe(*v));
  return v->as_bool();
}

std::string string_key(const Dict& d, const std::string& path, std::string_view key,
                       std::string fallback) {
  const Value* v = d.find(key);
  if (!v) return fallback;
  if (!v->is_string()) fail(join(path, key), "must be text, got " + describe(*v));
  return v->as_string();
}

// The match is exact, upper and lower case included. A value that is not text falls through to the
// same message as an unknown word, and the fallback is not compared with the choices.
std::string choice_key(const Dict& d, const std::string& path, std::string_view key,
                       std::initializer_list<std::string_view> choices, std::string fallback) {
  const Value* v = d.find(key);
  if (!v) return fallback;
  std::string list;
  for (std::string_view c : choices) list += (list.empty() ? "\"" : ", \"") + std::string(c) + "\"";
  if (v->is_string())
    for (std::string_view c : choices)
      if (v->string_ref() == c) return v->as_string();
  fail(join(path, key), "must be one of " + list + ", got " + describe(*v));
}

// An absent key gives the dict of null_value(), so callers can read an optional object without
// testing for it first. The result is a reference, so callers that keep the object copy it.
const Dict& object_key(const Dict& d, const std::string& path, std::string_view key) {
  const Value* v = d.find(key);
  if (!v) return null_value().as_dict();
  if (!v->is_dict()) fail(join(path, key), "must be an object, got " + describe(*v));
  return v->as_dict();
}

const Array& array_key(const Dict& d, const std::string& path, std::string_view key) {
  const Value* v = d.find(key);
  if (!v) return null_value().as_array();
  if (!v->is_array()) fail(join(path, key), "must be an array, got " + describe(*v));
  return v->as_array();
}

const Dict& object_at(const Value& v, const std::string& where) {
  if (!v.is_dict()) fail(where, "must be an object, got " + describe(v));
  return v.as_dict();
}

// Checks the keys named here and hands the whole object on as it came. There is no only_keys call,
// so other settings pass through without a complaint.
Dict read_settings(const Dict& d, const std::string& path) {
  const std::string mode =
      choice_key(d, path, "course_mode", {"endless", "trail"}, std::string("endless"));
  // An id no row has would silently become the fallback course: say so.
  if (const Value* map = d.find("map_id")) {
    // Stays false for a value that is not text too, so a number gets the same message. The
    // accepted ids come from the catalog rows but the message spells them out, so a new row needs
    // the message changed as well.
    bool known = false;
    for (const CourseMapRow& row : FernhopCourseCatalog::map_rows())
      known = known || (map->is_string() && map->string_ref() == row.id);
    if (!known)
      fail(join(path, "map_id"),
           "must be \"meadow\", \"desert\" or \"mountains\", got " + describe(*map));
  }
  if (const Value* diff = d.find("difficulty_id")) {
    bool known = false;
    for (const CourseDifficultyRow& row : FernhopCourseCatalog::difficulty_rows())
      known = known || (diff->is_string() && diff->string_ref() == row.id);
    if (!known)
      fail(join(path, "difficulty_id"),
           "must be \"relaxed\", \"standard\" or \"expert\", got " + describe(*diff));
  }
  // Called for its check alone; the number itself travels on inside the returned settings.
  if (const Value* lives = d.find("shared_lives"))
    read_int(*lives, join(path, "shared_lives"), 0, 1000);
  (void)mode;
  return d;
}

// Sorted because SnapshotRequest::wants does a binary search; repeated ticks are kept. `last` is
// inclusive, and callers pass the full tick count because the state after the final step can be
// printed too.
std::vector<std::int64_t> read_ticks(const Dict& d, const std::string& path, std::string_view key,
                                     std::int64_t last) {
  std::vector<std::int64_t> out;
  const Array& a = array_key(d, path, key);
  for (std::size_t i = 0; i < a.size(); ++i)
    out.push_back(read_int(a[i], index(join(path, key), i), 0, last));
  std::sort(out.begin(), out.end());
  return out;
}

// Gathers the frames from "inputs" and those expanded from "jumps" into one list, then sorts it.
// Input and event ticks stop at ticks - 1, since no step follows the last state.
ScenarioRunner read_runner(const Dict& d, const std::string& path, std::int64_t ticks) {
  only_keys(d, path,
            {"account_id", "name", "role", "skin", "inputs", "jumps", "join_tick", "events"});
  ScenarioRunner r;
  r.account_id = required_int(d, path, "account_id", 1, 9'000'000'000'000'000);
  r.name = string_key(d, path, "name", "Runner " + std::to_string(r.account_id));
  // Checked ahead of choice_key, which would refuse the word too but could not say why.
  const Value* role = d.find("role");
  if (role && role->is_string() && role->string_ref() == "spectator")
    fail(join(path, "role"), "spectators have no runner: list only \"host\" or \"player\" runners");
  r.role = choice_key(d, path, "role", {"host", "player"}, std::string("player"));
  r.skin = object_key(d, path, "skin");
  r.join_tick = int_key(d, path, "join_tick", 0, ticks - 1, 0);

  if (const Value* inputs = d.find("inputs")) {
    const std::string where = join(path, "inputs");
    if (inputs->is_string()) {
      if (inputs->string_ref() != "autopilot")
        fail(where, "must be \"autopilot\" or an array of input frames, got " + describe(*inputs));
      r.autopilot = true;
    } else if (inputs->is_array()) {
      const Array& frames = inputs->as_array();
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string fp = index(where, i);
        const Dict& f = object_at(frames[i], fp);
        only_keys(f, fp,
                  {"tick", "jump_pressed", "jump_held", "jump_released", "sequence", "client_tick",
                   "metrics"});
        ScenarioFrame frame;
        frame.tick = required_int(f, fp, "tick", 0, ticks - 1);
        frame.jump_pressed = bool_key(f, fp, "jump_pressed", false);
        frame.jump_held = bool_key(f, fp, "jump_held", false);
        frame.jump_released = bool_key(f, fp, "jump_released", false);
        // The has() tests keep an absent key as an empty optional, which is different from a 0
        // that was written down. The fallback 0 is therefore not used.
        if (f.has("sequence"))
          frame.sequence = int_key(f, fp, "sequence", -1'000'000'000'000, 9'000'000'000'000'000, 0);
        if (f.has("client_tick"))
          frame.client_tick = int_key(f, fp, "client_tick", -1, 9'000'000'000'000'000, 0);
        frame.metrics = object_key(f, fp, "metrics");
        r.frames.push_back(std::move(frame));
      }
    } else {
      fail(where, "must be \"autopilot\" or an array of input frames, got " + describe(*inputs));
    }
  }

  const Array& jumps = array_key(d, path, "jumps");
  // An empty "jumps" array is allowed beside the autopilot, and a list of input frames may be
  // combined with jumps.
  if (!jumps.empty() && r.autopilot)
    fail(join(path, "jumps"), "cannot be combined with \"inputs\": \"autopilot\"");
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    const std::string jp = index(join(path, "jumps"), i);
    const Dict& j = object_at(jumps[i], jp);
    only_keys(j, jp, {"tick", "hold"});
    const std::int64_t tick = required_int(j, jp, "tick", 0, ticks - 1);
    const std::int64_t hold = int_key(j, jp, "hold", 0, MAX_HOLD, 0);
    // A jump is a press, the ticks it stays held, and the release.
    ScenarioFrame press;
    // With no hold, the press and the release share one frame. With a hold, the press frame also
    // counts as the first held tick.
    press.tick = tick;
    press.jump_pressed = true;
    press.jump_held = hold > 0;
    press.jump_released = hold == 0;
    r.frames.push_back(press);
    // For tick 10 and hold 3 the press is at 10, held frames follow at 11 and 12, and the release
    // is at 13. If the scenario has only 12 ticks, the held frame at 12 and the release are
    // dropped.
    for (std::int64_t t = tick + 1; t < tick + hold && t < ticks; ++t) {
      ScenarioFrame held;
      held.tick = t;
      held.jump_held = true;
      r.frames.push_back(held);
    }
    if (hold > 0 && tick + hold < ticks) {
      ScenarioFrame release;
      release.tick = tick + hold;
      release.jump_released = true;
      r.frames.push_back(release);
    }
  }
  // Stable, so for equal ticks the listed input frames stay ahead of the frames made from jumps,
  // which were added after them.
  std::stable_sort(r.frames.begin(), r.frames.end(),
                   [](const ScenarioFrame& a, const ScenarioFrame& b) { return a.tick < b.tick; });

  const Array& events = array_key(d, path, "events");
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string ep = index(join(path, "events"), i);
    const Dict& e = object_at(events[i], ep);
    only_keys(e, ep, {"tick", "action", "skin"});
    ScenarioEvent event;
    event.tick = required_int(e, ep, "tick", 0, ticks - 1);
    // Tested here because choice_key would quietly return its fallback for an absent key.
    if (!e.has("action")) fail(join(ep, "action"), "is required");
    const std::string action =
        choice_key(e, ep, "action", {"connect", "disconnect", "skin"}, std::string());
    // choice_key lets only the three listed words through, so the last branch can only mean
    // "skin". A new action has to be added in both places.
    event.action = action == "connect"      ? ScenarioAction::connect
                   : action == "disconnect" ? ScenarioAction::disconnect
                                            : ScenarioAction::skin;
    if (event.action == ScenarioAction::skin) {
      if (!e.has("skin")) fail(join(ep, "skin"), "is required for the \"skin\" action");
      event.skin = object_key(e, ep, "skin");
    } else if (e.has("skin")) {
      fail(join(ep, "skin"), "belongs only to the \"skin\" action");
    }
    // An event on the join tick itself is accepted; only earlier ones are refused.
    if (event.tick < r.join_tick)
      fail(join(ep, "tick"),
           "comes before the runner joins at tick " + std::to_string(r.join_tick));
    r.events.push_back(std::move(event));
  }
  std::stable_sort(r.events.begin(), r.events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.tick < b.tick; });
  return r;
}

Scenario read(const Value& document) {
  if (!document.is_dict()) fail("", "a scenario must be a JSON object, got " + describe(document));
  const Dict& d = document.as_dict();
  only_keys(d, "", {"seed", "mode", "settings", "ticks", "finish_by_timer_at", "runners", "print"});
  Scenario s;
  s.seed = int_key(d, "", "seed", 1, 9'000'000'000'000'000, 1);
  s.mode = choice_key(d, "", "mode", {"classic_race", "friend_zone"}, std::string("classic_race"));
  s.settings = read_settings(object_key(d, "", "settings"), "settings");
  s.ticks = required_int(d, "", "ticks", 1, MAX_TICKS);
  // The optional stays empty without the key, so a time limit at tick 0 can be told from no time
  // limit.
  if (d.has("finish_by_timer_at"))
    s.timer_tick = int_key(d, "", "finish_by_timer_at", 0, s.ticks - 1, 0);

  // A missing list and an empty one get different messages, so presence is tested before array_key
  // hides the difference.
  if (!d.has("runners")) fail("runners", "is required (an array of runners)");
  const Array& runners = array_key(d, "", "runners");
  if (runners.empty()) fail("runners", "must list at least one runner");
  if (runners.size() > MAX_RUNNERS)
    fail("runners", "may list at most " + std::to_string(MAX_RUNNERS) + " runners");
  // Refuses a repeated account id, and later tells whether a snapshot request names a listed
  // runner.
  std::set<std::int64_t> ids;
  for (std::size_t i = 0; i < runners.size(); ++i) {
    const std::string rp = index("runners", i);
    ScenarioRunner r = read_runner(object_at(runners[i], rp), rp, s.ticks);
    if (!ids.insert(r.account_id).second)
      fail(join(rp, "account_id"),
           std::to_string(r.account_id) + " is already used by another runner");
    s.runners.push_back(std::move(r));
  }

  const Dict& print = object_key(d, "", "print");
  only_keys(print, "print", {"snapshots", "standings_ticks", "standings_every", "final"});
  const Array& requests = array_key(print, "print", "snapshots");
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string qp = index("print.snapshots", i);
    const Dict& q = object_at(requests[i], qp);
    only_keys(q, qp, {"runner", "ticks", "every", "full"});
    SnapshotRequest req;
    // 0 can stand for the spectator's view because runners' account ids start at 1.
    req.account_id = int_key(q, qp, "runner", 0, 9'000'000'000'000'000, 0);
    if (req.account_id != 0 && !ids.count(req.account_id))
      fail(join(qp, "runner"),
           std::to_string(req.account_id) +
               " is not a runner of this scenario (0 asks for a spectator's view)");
    req.ticks = read_ticks(q, qp, "ticks", s.ticks);
    req.every = int_key(q, qp, "every", 0, MAX_TICKS, 0);
    req.full = bool_key(q, qp, "full", false);
    // Such a request would never print, so it is reported instead of being ignored. An "every" of
    // 0 counts as not given.
    if (req.ticks.empty() && req.every == 0)
      fail(qp, "names no tick: give \"ticks\", \"every\" or both");
    s.snapshots.push_back(std::move(req));
  }
  s.standings_ticks = read_ticks(print, "print", "standings_ticks", s.ticks);
  s.standings_every = int_key(print, "print", "standings_every", 0, MAX_TICKS, 0);
  s.print_final = bool_key(print, "print", "final", true);
  return s;
}

}  // namespace

// An `every` of 60 matches ticks 0, 60, 120 and so on, tick 0 included. Testing every > 0 first
// avoids a division by zero, and `ticks` must be sorted for the search.
bool SnapshotRequest::wants(std::int64_t tick) const {
  if (every > 0 && tick % every == 0) return true;
  return std::binary_search(ticks.begin(), ticks.end(), tick);
}

// `ok` is set only after read has returned, so on a problem the scenario keeps its defaults. Only
// Stop is caught; other exceptions go on to the caller.
ScenarioReadResult read_scenario(const Value& document) {
  ScenarioReadResult result;
  try {
    result.scenario = read(document);
    result.ok = true;
  } catch (const Stop& stop) {
    result.problem = stop.problem;
  }
  return result;
}

ScenarioReadResult read_scenario_text(std::string_view text) {
  JsonParseResult parsed = parse_json(text);
  if (!parsed.ok) {
    ScenarioReadResult result;
    // No single key is to blame, so the path stays empty and text() gives the message alone.
    result.problem = {"", "not valid JSON: " + parsed.error};
    return result;
  }
  return read_scenario(parsed.value);
}

}  // namespace fernhop::race_tool
