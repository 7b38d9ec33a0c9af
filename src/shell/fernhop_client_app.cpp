/*
 * Turns the command line into ClientAppOptions, opens the game window and runs a FernhopGameRoot
 * on a MainLoop until something asks the loop to quit. Two callbacks carry the work: a poll hook
 * passes window events to the root, and a frame callback draws the root on the window's canvas.
 * Both callbacks, and the start-up reporter, refer to locals of run_fernhop_client, so they are
 * valid only while that function is running. It returns 2 for a bad option, 1 when there is no
 * display or window, and otherwise what the loop returns.
 */
#include "shell/fernhop_client_app.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/main_loop.h"
#include "platform/game_window.h"
#include "platform/system_browser.h"
#include "shell/fernhop_game_root.h"
#include "shell/fernhop_shell_frame.h"

namespace fernhop {

namespace {

constexpr int MIN_WIDTH = static_cast<int>(ShellFrame::MINIMUM_WINDOW_SIZE.x);
constexpr int MIN_HEIGHT = static_cast<int>(ShellFrame::MINIMUM_WINDOW_SIZE.y);

}  // namespace

// Reads on to the end even after a bad argument, so with several mistakes `error` holds the last
// one. A non-empty `error` means the caller must not start the client with these options.
ClientAppOptions parse_client_arguments(const std::vector<std::string>& args) {
  ClientAppOptions options;
  const char* env = std::getenv("FERNHOP_REPORT_STARTUP");
  // An unset, empty or "0" variable leaves the report off; any other text turns it on.
  if (env && *env && std::string(env) != "0") options.report_startup = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--report-startup") {
      options.report_startup = true;
    } else if (arg == "--exit-after-start") {
      // The quit is requested from inside the start-up reporter, which is installed only when
      // report_startup is set, so this option has to turn on both.
      options.report_startup = true;
      options.exit_after_start = true;
    } else if (arg == "--fullscreen") {
      options.fullscreen = true;
    } else if (arg == "--size" && i + 1 < args.size()) {
      int w = 0, h = 0;
      // Both numbers must parse and lie between the minimum and 16384. "800x" fills only w, so
      // sscanf returns 1 and the error is set. The ++i uses up the value even when it is refused,
      // so it is not read again as an option. A "--size" in last place has no value and ends up as
      // an unknown option.
      if (std::sscanf(args[++i].c_str(), "%dx%d", &w, &h) == 2 && w >= MIN_WIDTH &&
          h >= MIN_HEIGHT && w <= 16384 && h <= 16384) {
        options.width = w;
        options.height = h;
      } else {
        options.error = "--size wants WIDTHxHEIGHT, at least " + std::to_string(MIN_WIDTH) + "x" +
                        std::to_string(MIN_HEIGHT);
      }
    } else {
      options.error = "unknown option '" + arg + "'";
    }
  }
  return options;
}

std::string client_usage_text() {
  return "Client options:\n"
         "  --size WxH         open the window at this size (default 1280x720, at least " +
         std::to_string(MIN_WIDTH) + "x" + std::to_string(MIN_HEIGHT) +
         ")\n"
         "  --fullscreen       start in full screen\n"
         "  --report-startup   print when the title screen becomes interactive\n"
         "                     (also FERNHOP_REPORT_STARTUP=1)\n"
         "  --exit-after-start quit as soon as the title screen is interactive\n";
}

int run_fernhop_client(const std::vector<std::string>& args) {
  ClientAppOptions options = parse_client_arguments(args);
  if (!options.error.empty()) {
    std::fprintf(stderr, "fernhop: %s\n%s", options.error.c_str(), client_usage_text().c_str());
    return 2;
  }
  WindowSettings settings;
  settings.width = options.width;
  settings.height = options.height;
  settings.scale_mode = ScaleMode::window;
  settings.minimum_size = ShellFrame::MINIMUM_WINDOW_SIZE;
  settings.mode = options.fullscreen ? WindowMode::borderless : WindowMode::windowed;
  // With no display SDL falls back to a driver that draws nowhere; a game
  // nobody can see is no use unless someone asked for it by name.
  if (!std::getenv("SDL_VIDEODRIVER") && !GameWindow::display_available()) {
    std::fprintf(stderr,
                 "fernhop: no display to show the game on (DISPLAY and WAYLAND_DISPLAY are "
                 "unset); start it from a desktop session, or without --client to run the "
                 "race server.\n");
    return 1;
  }
  std::string error;
  std::unique_ptr<GameWindow> window = GameWindow::create(settings, &error);
  if (!window) {
    std::fprintf(stderr, "fernhop: cannot open the game window: %s\n", error.c_str());
    return 1;
  }

  SystemClock clock;
  MainLoop loop(clock);
  // The raw pointer is copied into the callbacks below, while the unique_ptr in this function
  // keeps ownership and outlives the root that holds them.
  GameWindow* w = window.get();
  FernhopShellOptions shell_options;
  shell_options.loop = &loop;
  shell_options.canvas = &window->canvas();
  shell_options.viewport = window->canvas().size();
  shell_options.window.touch_screen = GameWindow::has_touch_screen();
  shell_options.window.is_fullscreen = [w] { return w->mode() != WindowMode::windowed; };
  shell_options.window.set_fullscreen = [w](bool on) {
    w->set_mode(on ? WindowMode::borderless : WindowMode::windowed);
  };
  shell_options.window.open_url = [](const std::string& url) {
    return open_url_in_system_browser(url);
  };
  // The options are moved from here and must not be read afterwards. The root is declared after
  // the clock, loop and window, so it is destroyed before them and can still cancel its calls on
  // the loop.
  FernhopGameRoot root(std::move(shell_options));
  if (options.report_startup) {
    root.shell().set_interactive_reporter([&clock, &loop, &options] {
      // Microseconds are split into seconds and a zero-padded fraction: 5000042 prints as
      // 5.000042.
      const std::int64_t unix_us = clock.unix_us();
      std::printf("FERNHOP_TITLE_INTERACTIVE since_process_start_ms=%.1f unix=%lld.%06lld\n",
                  static_cast<double>(clock.monotonic_us()) / 1000.0,
                  static_cast<long long>(unix_us / 1000000),
                  static_cast<long long>(unix_us % 1000000));
      // Output to a pipe is normally buffered; the flush lets a waiting reader get the line right
      // away.
      std::fflush(stdout);
      if (options.exit_after_start) loop.request_quit(0);
    });
  }

  loop.add_poll_hook([&] {
    for (const InputEvent& event : w->poll_events()) {
      if (event.type == InputEventType::window_resized) root.set_viewport_size(w->canvas().size());
      if (event.type == InputEventType::quit_requested) {
        root.on_close_requested();
        loop.request_quit(0);
        continue;
      }
      root.handle_input(event);
      // Asked again after each event, because an event may have moved the focus into or out of a
      // text field.
      if (root.shell().ui().wants_text_input())
        w->start_text_input();
      else
        w->stop_text_input();
    }
    if (w->close_requested()) {
      // Cleared before acting, or the next poll would handle the same close request once more.
      w->clear_close_request();
      root.on_close_requested();
      loop.request_quit(0);
    }
  });
  // Draw at most once per display refresh: the loop itself spins faster so
  // polling stays responsive.
  std::int64_t last_draw_us = -1'000'000;
  // Skips the draw until 15 ms have passed since the last one, which still lets a 60 Hz display
  // (about 16.7 ms) have a draw per refresh. The start value of minus one second makes the first
  // call draw even if the clock reads 0.
  loop.add_frame_callback([&](double) {
    const std::int64_t now = clock.monotonic_us();
    if (now - last_draw_us < 15'000) return;
    last_draw_us = now;
    Vec2 size = w->canvas().size();
    // Compares sizes before drawing, so a canvas that changed size without a resize event still
    // gets a matching layout.
    if (size.x != root.shell().viewport().x || size.y != root.shell().viewport().y)
      root.set_viewport_size(size);
    SdlCanvas& canvas = w->canvas();
    canvas.begin_frame(Color::rgb(0x10, 0x1c, 0x16));
    root.draw(canvas);
    canvas.end_frame();
  });
  return loop.run();
}

}  // namespace fernhop
