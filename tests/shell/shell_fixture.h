// A whole client shell on a manual clock: real progress files in a temporary
// data directory, real headless text measuring, the real UI driver, and the
// sound node mixing into a capture instead of a device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audio/audio_output.h"
#include "core/files.h"
#include "core/main_loop.h"
#include "online_support/loopback_port.h"
#include "platform/headless_canvas.h"
#include "scratch_dir.h"
#include "shell/fernhop_shell.h"
#include "sim/fernhop_autopilot.h"
#include "ui/test_driver.h"

namespace fernhop {

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir = make_scratch_dir("fernhop-shell");
    ASSERT_FALSE(data_dir.empty());
    canvas = HeadlessCanvas::create(1280, 720);
    ASSERT_NE(canvas, nullptr);
  }
  void TearDown() override {
    shell.reset();
    remove_scratch_dir(data_dir);
  }

  // Starts the client; a test may write a progress file or pick a size first.
  void start(Vec2 viewport = {1280.0f, 720.0f}, bool touch = false) {
    FernhopShellOptions options;
    options.loop = &loop;
    options.canvas = canvas.get();
    options.viewport = viewport;
    options.data_directory = data_dir;
    options.audio.clock = &clock;
    options.audio.sink = std::make_unique<CaptureSink>();
    options.window.touch_screen = touch;
    options.window.is_fullscreen = [this] { return fullscreen; };
    options.window.set_fullscreen = [this](bool on) { fullscreen = on; };
    options.window.open_url = [this](const std::string& url) {
      opened_urls.push_back(url);
      return true;
    };
    // Never the deployment's service: a test's own one, or a closed port.
    options.website_base_url = website_base_url.empty() ? closed_loopback_url() : website_base_url;
    shell = std::make_unique<FernhopShell>(std::move(options));
    driver = std::make_unique<UiTestDriver>(shell->ui());
    frame();
  }

  // A fresh game in a window of this size, drawing into a canvas of that size.
  void start_in_window(Vec2 size) {
    shell.reset();
    canvas = HeadlessCanvas::create(static_cast<int>(size.x), static_cast<int>(size.y));
    ASSERT_NE(canvas, nullptr);
    start(size);
  }
  // Lays out and draws the whole game once, over magenta so that anything
  // left undrawn shows.
  void draw_frame() {
    shell->ui().layout();
    canvas->begin_frame(Color::rgb(255, 0, 255));
    shell->draw(*canvas);
    canvas->end_frame();
  }

  // One frame of 1/60 s: exactly one fixed tick.
  void frame() {
    clock.advance_us(16667);
    loop.run_frame();
    shell->ui().layout();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  void seconds(double s) { frames(static_cast<int>(s * 60.0 + 0.5)); }

  bool press(std::string_view text) {
    bool ok = driver->press(text);
    EXPECT_TRUE(ok) << "pressing " << text << ": " << driver->last_error();
    frame();
    return ok;
  }
  bool key(Key k) {
    InputEvent down;
    down.type = InputEventType::key_down;
    down.key = k;
    down.keycode = key_code(k);
    bool used = shell->handle_input(down);
    InputEvent up = down;
    up.type = InputEventType::key_up;
    shell->handle_input(up);
    frame();
    return used;
  }
  static std::int32_t key_code(Key k) {
    switch (k) {
      case Key::escape: return 27;
      case Key::space: return 32;
      case Key::f: return 'f';
      case Key::enter: return 13;
      default: return 0;
    }
  }
  // The latest state packet in its dictionary form; empty when there is none.
  Dict latest_state() const {
    const FernhopStatePacket* state = shell->latest_state();
    return state != nullptr ? state->to_dict() : Dict();
  }
  void lose_focus() {
    InputEvent e;
    e.type = InputEventType::focus_lost;
    shell->handle_input(e);
    frame();
  }
  // Plays the solo run with the autopilot pressing the real jump key until
  // the run is over.
  void autoplay(int max_frames = 60 * 600) {
    FernhopAutopilot pilot(1);
    bool down = false;
    for (int i = 0; i < max_frames && !shell->solo_session()->finished(); ++i) {
      const InputFrame want = pilot.decide(latest_state());
      if (want.jump_pressed && !down) {
        space(true);
        down = true;
      }
      if ((want.jump_released || !want.jump_held) && down) {
        space(false);
        down = false;
      }
      frame();
    }
    if (down) space(false);
  }
  void space(bool down) {
    InputEvent e;
    e.type = down ? InputEventType::key_down : InputEventType::key_up;
    e.key = Key::space;
    e.keycode = 32;
    shell->handle_input(e);
  }
  std::string progress_file() const {
    std::string text;
    read_file(path_join(data_dir, "fernhop_local.cfg"), text);
    return text;
  }
  void write_progress_file(const std::string& text) const {
    ASSERT_EQ(write_file(path_join(data_dir, "fernhop_local.cfg"), text), Error::ok);
  }
  // Whether the sound node took this cue (playing, or waiting for its buffer).
  bool cue_taken(std::string_view cue) const {
    const std::string key = "cue:" + std::string(cue);
    for (const AudioVoice& v : shell->audio().effect_voices())
      if (v.key() == key) return true;
    for (const auto& p : shell->audio().pending_cues())
      if (p.key == key) return true;
    return false;
  }

  std::string data_dir;
  std::string website_base_url;  // empty: a closed port
  std::vector<std::string> opened_urls;
  ManualClock clock;
  MainLoop loop{clock};
  std::unique_ptr<HeadlessCanvas> canvas;
  std::unique_ptr<FernhopShell> shell;
  std::unique_ptr<UiTestDriver> driver;
  bool fullscreen = false;
};

}  // namespace fernhop
