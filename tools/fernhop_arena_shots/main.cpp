// fernhop-arena-shots: runs a solo race headlessly through the real race view
// (a local world stepped by the view's own input frames, exactly as a solo
// run does) and saves frames as PNG files at chosen ticks or moments.
//
//   fernhop-arena-shots --out DIR [--mode endless|trail] [--map ID]
//       [--difficulty ID] [--seed N] [--ticks N] [--at TICK]... [--on MOMENT]...
//       [--script FILE] [--blind-from TICK] [--size WxH] [--reduced-motion]
//       [--no-hints] [--no-carrots]
//
// Input comes from the simulation's autopilot, fed through the view's pointer
// path as a player's presses would be, or from a script: a JSON array of
// {"tick": N, "hold": H} presses (hold 0 is a tap). --blind-from stops the
// autopilot pressing from that tick on, so the runner meets what comes.
// --no-carrots takes every carrot off the course as it is built: the
// floating gain then never hides a checkpoint banner.
//
// Moments (--on), each saved once, a few ticks after it happens:
//   start       the first frames with the onboarding hint
//   jump        the first jump cue
//   crash       the first crash, while its flash and text show
//   sky         the view raised high above the ground (camera above 150 px)
//   checkpoint  the first trail checkpoint banner, once it is drawn
//   scene       the first scene cue
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/main_loop.h"
#include "core/value.h"
#include "platform/headless_canvas.h"
#include "sim/fernhop_autopilot.h"
#include "sim/fernhop_course_catalog.h"
#include "sim/fernhop_snapshot.h"
#include "sim/fernhop_world.h"
#include "tool_args.h"
#include "view/fernhop_arena.h"

namespace {

using namespace fernhop;

struct Options {
  std::string out;
  std::string mode = "endless";
  std::string map = "meadow";
  std::string difficulty = "standard";
  std::int64_t seed = 1;
  std::int64_t ticks = 1800;
  std::set<std::int64_t> at;
  std::vector<std::string> on;
  std::string script;
  std::int64_t blind_from = -1;
  int width = 1280;
  int height = 720;
  bool reduced_motion = false;
  bool hints = true;
  bool no_carrots = false;
};

struct Press {
  std::int64_t tick = 0;
  std::int64_t hold = 0;
};

bool load_script(const std::string& path, std::vector<Press>& presses) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fernhop-arena-shots: cannot read '%s'\n", path.c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const JsonParseResult parsed = parse_json(text.str());
  if (!parsed.ok || !parsed.value.is_array()) {
    std::fprintf(stderr, "fernhop-arena-shots: '%s' is not a JSON array of presses\n",
                 path.c_str());
    return false;
  }
  for (const Value& v : parsed.value.as_array()) {
    if (!v.is_dict() || !v["tick"].is_int()) {
      std::fprintf(stderr, "fernhop-arena-shots: every press needs an integer \"tick\"\n");
      return false;
    }
    presses.push_back({v.as_dict().get_int("tick", 0),
                       std::max<std::int64_t>(0, v.as_dict().get_int("hold", 0))});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  tools::ToolArgs args(
      "fernhop-arena-shots",
      "--out DIR [--mode endless|trail] [--map ID] [--difficulty ID] [--seed N]\n"
      "         [--ticks N] [--at TICK]... [--on MOMENT]... [--script FILE] [--blind-from TICK]\n"
      "         [--size WxH] [--reduced-motion] [--no-hints] [--no-carrots]",
      "Runs a local race through the race view, with the autopilot or scripted presses,\n"
      "and saves frames as PNG at chosen ticks and moments.");
  const std::int64_t most_ticks = 60LL * 60 * 60;  // an hour of racing
  bool no_hints = false;
  args.text("--out", "DIR", &o.out, "folder to write the frames into (made if missing)");
  args.choice("--mode", &o.mode, {"endless", "trail"}, "course mode (default endless)");
  std::vector<std::string> map_ids, difficulty_ids;
  for (const CourseMapRow& row : FernhopCourseCatalog::map_rows()) map_ids.emplace_back(row.id);
  for (const CourseDifficultyRow& row : FernhopCourseCatalog::difficulty_rows())
    difficulty_ids.emplace_back(row.id);
  args.choice("--map", &o.map, map_ids, "map (default meadow)");
  args.choice("--difficulty", &o.difficulty, difficulty_ids, "trail difficulty (default standard)");
  args.integer("--seed", "N", &o.seed, 0, std::numeric_limits<std::uint32_t>::max(), "course seed");
  args.integer("--ticks", "N", &o.ticks, 1, most_ticks, "how long to run");
  args.integers(
      "--at", "TICK", [&o](std::int64_t t) { o.at.insert(t); }, 0, most_ticks,
      "save the frame of this tick");
  args.choices("--on", &o.on, {"start", "jump", "crash", "sky", "checkpoint", "scene"},
               "save the frame of the first such moment (may repeat)");
  args.text("--script", "FILE", &o.script,
            "JSON array of presses {\"tick\", \"hold\"} instead of the autopilot");
  args.integer("--blind-from", "TICK", &o.blind_from, 0, most_ticks,
               "the autopilot stops jumping from this tick");
  args.size("--size", &o.width, &o.height, 1, 1, 8192, "frame size (default 1280x720)");
  args.flag("--reduced-motion", &o.reduced_motion, "draw with less motion");
  args.flag("--no-hints", &no_hints, "hide the hop hints");
  args.flag("--no-carrots", &o.no_carrots, "leave carrots out of the course");
  if (const auto stop = args.parse(argc, argv)) return *stop;
  if (no_hints) o.hints = false;
  if (o.out.empty()) return args.fail("--out DIR is required");
  std::vector<Press> script;
  if (!o.script.empty() && !load_script(o.script, script)) return 2;
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  auto canvas = HeadlessCanvas::create(o.width, o.height);
  if (!canvas) {
    std::fprintf(stderr, "fernhop-arena-shots: the headless renderer did not start\n");
    return 1;
  }

  // The solo run, wired as the shell wires it.
  ManualClock clock;
  FernhopWorld world;
  Dict settings;
  settings.set("course_mode", o.mode);
  settings.set("map_id", o.map);
  settings.set("difficulty_id", o.difficulty);
  world.configure(o.seed, "classic_race", settings);
  world.add_player(1, "Review Runner", "player");
  FernhopArena arena(&clock);
  arena._apply_rect(Rect{0, 0, static_cast<float>(o.width), static_cast<float>(o.height)});
  arena.set_account(1);
  arena.set_preferences(o.reduced_motion);
  arena.set_starting_hints(o.hints);
  std::int64_t frames = 0;
  // Each frame steps the world once after the view's tick, as a solo
  // session does.
  std::optional<InputFrame> sampled;
  arena.input_frame.connect([&](const InputFrame& input) { sampled = input; });
  auto answer_frame = [&] {
    if (!sampled) return;
    ++frames;
    world.apply_input(1, frames, frames, *sampled);
    sampled.reset();
    world.step();
    if (o.no_carrots) world.setup_state().carrots.clear();
    FernhopStatePacket snap;
    snap.snapshot = world.typed_snapshot_for(1, frames % 12 == 0);
    const std::string phase = world.state().race_finished ? "results" : "racing";
    snap.phase = phase;
    snap.state_sequence = frames;
    arena.set_authoritative(std::move(snap));
    arena.set_phase(phase);
  };
  std::set<std::string> cued;
  arena.gameplay_cue.connect([&](const std::string& kind) { cued.insert(kind); });
  FernhopStatePacket first;
  first.snapshot = world.typed_snapshot_for(1, true);
  first.phase = "racing";
  first.state_sequence = 0;
  arena.set_authoritative(std::move(first));
  arena.set_phase("racing");

  FernhopAutopilot pilot(1);
  std::set<std::string> pending(o.on.begin(), o.on.end());
  struct Due {
    std::int64_t tick;
    std::string label;
  };
  std::vector<Due> due;
  for (std::int64_t t : o.at) due.push_back({t, "tick"});
  int saved = 0;

  // The view keeps running for two seconds after the race ends (no input
  // frames then), so a final crash still shows its feedback.
  std::int64_t finished_at = -1;
  for (std::int64_t tick = 0; tick <= o.ticks; ++tick) {
    if (world.state().race_finished && finished_at < 0) finished_at = tick;
    if (finished_at >= 0 && tick > finished_at + 120) break;
    // Presses land between ticks, through the view's pointer path.
    if (!script.empty()) {
      for (const Press& p : script) {
        if (p.tick == tick) arena.set_touch_jump(true);
        if (p.tick + p.hold == tick) {
          if (p.hold == 0) arena.set_touch_jump(true);
          arena.set_touch_jump(false);
        }
      }
    } else if (o.blind_from < 0 || tick < o.blind_from) {
      const InputFrame want = pilot.decide(arena.latest_state().to_dict());
      if (want.jump_pressed || (want.jump_held && !arena.touch_jump())) arena.set_touch_jump(true);
      if (want.jump_released || !want.jump_held) arena.set_touch_jump(false);
    } else {
      arena.set_touch_jump(false);
    }
    if (tick > 0) {
      clock.advance_us(16667);
      arena.tick(FernhopWorld::FIXED_DELTA);
      answer_frame();
    }

    // Moments: saved a few ticks after they happen, so their feedback shows.
    auto moment = [&](const std::string& name, bool happened, int delay) {
      if (pending.count(name) == 0 || !happened) return;
      pending.erase(name);
      due.push_back({tick + delay, name});
    };
    moment("start", tick >= 20, 0);
    moment("jump", cued.count("jump") > 0, 6);
    moment("crash", cued.count("impact") > 0, 4);
    moment("sky", arena.camera_y() < -150.0, 10);
    // The banner gives way to the floating gain, so wait until it is drawn.
    bool banner_drawn = false;
    for (const ArenaHudText& line : arena.hud_texts())
      if (line.id == "banner" && arena.checkpoint_banner_timer() > 0.0 && line.opacity > 0.9f)
        banner_drawn = true;
    moment("checkpoint", banner_drawn, 0);
    moment("scene", cued.count("scene") > 0, 8);

    for (auto it = due.begin(); it != due.end();) {
      if (it->tick != tick) {
        ++it;
        continue;
      }
      canvas->begin_frame(Color::rgb(0, 0, 0));
      arena.draw_arena(*canvas);
      canvas->end_frame();
      char name[96];
      std::snprintf(name, sizeof name, "arena_%06lld_%s.png", static_cast<long long>(tick),
                    it->label.c_str());
      const std::string path = (std::filesystem::path(o.out) / name).string();
      if (!canvas->save_png(path)) {
        std::fprintf(stderr, "fernhop-arena-shots: cannot write '%s'\n", path.c_str());
        return 1;
      }
      const FernhopRunner& me = arena.latest_snapshot().authoritative_player;
      std::printf("%s  tick %lld  distance %.0f  y %.1f  camera %.1f  score %lld  carrots %lld\n",
                  path.c_str(), static_cast<long long>(tick), arena.display_world_distance(),
                  arena.predicted().y, arena.camera_y(), static_cast<long long>(me.score),
                  static_cast<long long>(me.carrots));
      ++saved;
      it = due.erase(it);
    }
  }
  for (const std::string& m : pending)
    std::printf("moment '%s' did not happen within %lld ticks\n", m.c_str(),
                static_cast<long long>(o.ticks));
  std::printf("%d frame(s) saved; world tick %lld, distance %.0f%s\n", saved,
              static_cast<long long>(world.state().tick), world.state().world_distance,
              world.state().race_finished ? ", race finished" : "");
  return 0;
}
