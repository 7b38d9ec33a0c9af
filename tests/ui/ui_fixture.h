// A UI root measuring and drawing with the real headless canvas, and a
// driver acting on it through the real event path.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/headless_canvas.h"
#include "ui/test_driver.h"
#include "ui/ui.h"

namespace fernhop {

class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = HeadlessCanvas::create(1280, 720);
    ASSERT_NE(canvas, nullptr);
    root.set_canvas(canvas.get());
  }
  void render() {
    canvas->begin_frame(Color::rgb(10, 20, 15));
    root.draw(*canvas);
    canvas->end_frame();
  }
  InputEvent key_event(Key k, KeyModifiers mods = {}) {
    InputEvent e;
    e.type = InputEventType::key_down;
    e.key = k;
    e.mods = mods;
    return e;
  }
  Control* screen() { return root.content(); }

  std::unique_ptr<HeadlessCanvas> canvas;
  UiRoot root{{1280.0f, 720.0f}};
  UiTestDriver driver{root};
};

}  // namespace fernhop
