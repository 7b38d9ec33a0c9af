// The window under SDL's dummy video driver: real SDL events pushed into the
// queue come back as InputEvents with positions mapped into canvas space.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "platform/game_window.h"
#include "platform/sdl_keys.h"

namespace fernhop {
namespace {

// Exercises GameWindow from the SDL side: events go into SDL's queue and poll_events() turns them
// into InputEvents and signals. The fixture opens a new window for each test. push() queues one
// event and returns whatever the next poll yields, and push_one() also expects exactly one result.
// Because a poll returns everything waiting, set-up and resizing end with a poll of their own, or
// their events would be counted with the next push. The last tests cover virtual controllers,
// window modes, drawing and the minimum size.
class WindowInput : public ::testing::Test {
 protected:
  // The poll lets the window take in its new size and drains the events this raised, so a
  // following push_one sees only its own.
  void resize(int w, int h) {
    window->set_size(w, h);
    window->poll_events();
  }
  void SetUp() override {
    // The final 0 keeps a driver already chosen in the environment. The variable has to be set
    // before the window is created, since SDL reads it when video starts.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    std::string error;
    window = GameWindow::create(WindowSettings{}, &error);
    ASSERT_NE(window, nullptr) << error;
    window->poll_events();  // drop the start-up events
  }

  std::vector<InputEvent> push(SDL_Event e) {
    // SDL_PushEvent copies the event and returns 1 on success; 0 means an event filter dropped it
    // and a negative value is an error.
    EXPECT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    return window->poll_events();
  }
  InputEvent push_one(SDL_Event e) {
    std::vector<InputEvent> got = push(e);
    EXPECT_EQ(got.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty result must still return something; front() on
    // an empty vector would be undefined.
    return got.empty() ? InputEvent{} : got.front();
  }
  static SDL_Event mouse_button(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
    // Zeroing the event leaves button.which at 0, which is not SDL's touch-mouse id, so these
    // clicks count as real mouse clicks unless a test sets it.
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
  }
  // Only the keycode is filled in, not the scancode, and modifiers travel inside the event rather
  // than coming from SDL's global keyboard state.
  static SDL_Event key(Uint32 type, SDL_Keycode sym, bool repeat = false, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
  }

  std::unique_ptr<GameWindow> window;
};

TEST_F(WindowInput, OpensWithTheDesignSpaceAndDefaults) {
  // SetUp has made sure the variable exists, so getenv cannot return null here. The check is
  // skipped when the environment picked another driver.
  if (std::string(std::getenv("SDL_VIDEODRIVER")) == "dummy") {
    EXPECT_FALSE(GameWindow::display_available());  // the dummy driver shows nothing
  }
  EXPECT_EQ(window->canvas().size(), (Vec2{1280, 720}));
  EXPECT_EQ(window->window_size(), (Vec2{1280, 720}));
  EXPECT_TRUE(window->vsync());
  EXPECT_EQ(window->mode(), WindowMode::windowed);
  EXPECT_FALSE(window->renderer_name().empty());
}

TEST_F(WindowInput, PointerPositionsMapThroughTheLetterbox) {
  struct Case {
    int w, h;      // window size
    int x, y;      // click in window points
    float cx, cy;  // expected canvas point
  } cases[] = {
      {1280, 720, 640, 360, 640, 360},
      {640, 360, 320, 180, 640, 360},        // half size: scale 0.5
      {1000, 1000, 500, 500, 640, 360.96f},  // tall window: scale 0.78125, 218-px bars
      {1000, 1000, 0, 218, 0, 0},            // design top-left sits below the bar
      {1000, 1000, 500, 10, 640, -266.24f},  // a click on the bar lies outside the canvas
      {2560, 720, 640, 0, 0, 0},             // wide window: 640 px bars each side
      {2560, 720, 1920, 720, 1280, 720},
  };
  for (const Case& c : cases) {
    resize(c.w, c.h);
    // The way back is (point - bar) / scale. In the 1000 x 1000 window a click at y = 500 gives
    // (500 - 218) / 0.78125 = 360.96, and one at y = 10 gives -266.24, which is kept negative
    // rather than clamped.
    InputEvent e = push_one(mouse_button(SDL_MOUSEBUTTONDOWN, c.x, c.y));
    EXPECT_EQ(e.type, InputEventType::mouse_down);
    EXPECT_NEAR(e.position.x, c.cx, 0.6f) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
    EXPECT_NEAR(e.position.y, c.cy, 0.6f) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
    // The direct conversion must agree with the one applied to events.
    Vec2 direct = window->window_to_canvas({float(c.x), float(c.y)});
    EXPECT_NEAR(direct.x, e.position.x, 1e-3f);
  }
}

TEST_F(WindowInput, StretchModeScalesAxesIndependently) {
  resize(640, 720);
  window->set_scale_mode(ScaleMode::stretch);
  // A 640 x 720 window doubles x, since 1280 / 640 = 2, and leaves y as it is, with no bars to
  // subtract.
  InputEvent e = push_one(mouse_button(SDL_MOUSEBUTTONUP, 320, 360));
  EXPECT_EQ(e.type, InputEventType::mouse_up);
  EXPECT_NEAR(e.position.x, 640, 0.01f);
  EXPECT_NEAR(e.position.y, 360, 0.01f);
  // Window scaling: the canvas is the window, and follows it when it resizes.
  window->set_scale_mode(ScaleMode::window);
  // The canvas takes the window's size as soon as the mode changes, with no poll in between.
  EXPECT_EQ(window->canvas().size(), (Vec2{640, 720}));
  resize(1099, 600);
  EXPECT_EQ(window->canvas().size(), (Vec2{1099, 600}));
  InputEvent click = push_one(mouse_button(SDL_MOUSEBUTTONDOWN, 1000, 500));
  EXPECT_NEAR(click.position.x, 1000, 0.01f);
  EXPECT_NEAR(click.position.y, 500, 0.01f);
}

TEST_F(WindowInput, TouchesMapFromWindowFractions) {
  resize(1000, 1000);
  SDL_Event e{};
  e.type = SDL_FINGERDOWN;
  e.tfinger.fingerId = 42;
  // SDL gives finger positions as fractions of the window: 0.5 of 1000 is 500, which then goes
  // through the letterbox like a click and lands on 640, 360.96.
  e.tfinger.x = 0.5f;
  e.tfinger.y = 0.5f;
  InputEvent down = push_one(e);
  EXPECT_EQ(down.type, InputEventType::touch_down);
  EXPECT_EQ(down.touch_id, 42);
  EXPECT_NEAR(down.position.x, 640, 0.6f);
  EXPECT_NEAR(down.position.y, 360.96f, 0.6f);
  e.type = SDL_FINGERUP;
  // The event is reused, so y stays at 0.5. The right edge is 1000 / 0.78125 = 1280.
  e.tfinger.x = 1.0f;
  InputEvent up = push_one(e);
  EXPECT_EQ(up.type, InputEventType::touch_up);
  EXPECT_NEAR(up.position.x, 1280, 0.6f);

  // A click the system made from a touch is flagged as such.
  SDL_Event m = mouse_button(SDL_MOUSEBUTTONDOWN, 10, 500);
  // SDL marks mouse events it makes from touches with this id. PointerHold relies on the resulting
  // flag to avoid counting one tap twice.
  m.button.which = SDL_TOUCH_MOUSEID;
  EXPECT_TRUE(push_one(m).from_touch);
  EXPECT_FALSE(push_one(mouse_button(SDL_MOUSEBUTTONUP, 10, 500)).from_touch);
}

TEST_F(WindowInput, KeysCarryNamesModifiersAndTheEchoFlag) {
  InputEvent first = push_one(key(SDL_KEYDOWN, SDLK_SPACE));
  EXPECT_EQ(first.type, InputEventType::key_down);
  EXPECT_EQ(first.key, Key::space);
  EXPECT_EQ(first.keycode, SDLK_SPACE);
  EXPECT_FALSE(first.echo);
  EXPECT_TRUE(push_one(key(SDL_KEYDOWN, SDLK_SPACE, true)).echo);
  InputEvent up = push_one(key(SDL_KEYUP, SDLK_SPACE));
  EXPECT_EQ(up.type, InputEventType::key_up);

  // Only the left-hand modifier bits are set, so one side alone must be enough to report ctrl and
  // shift.
  InputEvent copy = push_one(key(SDL_KEYDOWN, SDLK_c, false, KMOD_LCTRL | KMOD_LSHIFT));
  EXPECT_EQ(copy.key, Key::c);
  EXPECT_TRUE(copy.mods.ctrl);
  EXPECT_TRUE(copy.mods.shift);
  EXPECT_FALSE(copy.mods.alt);

  // A key without a name in the Key enum still carries its SDL keycode, so a binding by keycode
  // can use it.
  InputEvent odd = push_one(key(SDL_KEYDOWN, SDLK_F5));
  EXPECT_EQ(odd.key, Key::other);
  EXPECT_EQ(odd.keycode, SDLK_F5);
  // Keypad Enter has its own SDL keycode but reports the plain Key::enter.
  EXPECT_EQ(push_one(key(SDL_KEYDOWN, SDLK_KP_ENTER)).key, Key::enter);
}

TEST_F(WindowInput, TextWheelAndControllerButtons) {
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  // The text lives in a fixed array inside the event, so the copy is bounded by its size. The
  // accented letter takes two bytes and must arrive whole.
  SDL_strlcpy(t.text.text, "h\xC3\xA9", sizeof t.text.text);
  InputEvent text = push_one(t);
  EXPECT_EQ(text.type, InputEventType::text_input);
  EXPECT_EQ(text.text, "h\xC3\xA9");

  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.y = -2;
  // The whole and the precise step are set to the same amount, so the result does not depend on
  // which one is read.
  w.wheel.preciseY = -2.0f;
  w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  // The window still has its 1280 x 720 design size here, so window and canvas points are equal.
  w.wheel.mouseX = 640;
  w.wheel.mouseY = 360;
  InputEvent wheel = push_one(w);
  EXPECT_EQ(wheel.type, InputEventType::mouse_wheel);
  EXPECT_FLOAT_EQ(wheel.wheel.y, 2.0f);  // natural scrolling turned back into steps
  EXPECT_NEAR(wheel.position.x, 640, 0.01f);

  SDL_Event b{};
  b.type = SDL_CONTROLLERBUTTONDOWN;
  b.cbutton.which = 7;
  b.cbutton.button = SDL_CONTROLLER_BUTTON_START;
  InputEvent pad = push_one(b);
  EXPECT_EQ(pad.type, InputEventType::controller_button_down);
  EXPECT_EQ(pad.controller_id, 7);
  EXPECT_EQ(pad.controller_button, ControllerButton::start);

  SDL_Event a{};
  a.type = SDL_CONTROLLERAXISMOTION;
  a.caxis.which = 7;
  a.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
  // The lowest 16-bit value has no positive twin: divided by 32767 it would give about -1.00003,
  // so the conversion has to end at exactly -1.
  a.caxis.value = -32768;
  InputEvent axis = push_one(a);
  EXPECT_EQ(axis.type, InputEventType::controller_axis);
  EXPECT_FLOAT_EQ(axis.axis_value, -1.0f);

  // Events the game does not read come back as nothing.
  SDL_Event other{};
  other.type = SDL_CLIPBOARDUPDATE;
  EXPECT_TRUE(push(other).empty());
}

TEST_F(WindowInput, FocusCloseAndResizeRaiseWindowEvents) {
  std::vector<bool> focus;
  int closes = 0;
  std::vector<Vec2> sizes;
  // The signals fire while poll_events runs, so these records are up to date as soon as push_one
  // returns.
  window->focus_changed.connect([&](bool gained) { focus.push_back(gained); });
  window->close_requested_event.connect([&] { ++closes; });
  window->resized.connect([&](Vec2 s) { sizes.push_back(s); });

  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  EXPECT_EQ(push_one(e).type, InputEventType::focus_lost);
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  EXPECT_EQ(push_one(e).type, InputEventType::focus_gained);
  EXPECT_EQ(focus, (std::vector<bool>{false, true}));

  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  // For a size event, data1 is the width and data2 the height. The real window is not resized, so
  // the reported size comes from the event.
  e.window.data1 = 800;
  e.window.data2 = 600;
  InputEvent resized = push_one(e);
  EXPECT_EQ(resized.type, InputEventType::window_resized);
  EXPECT_EQ(resized.window_size, (Vec2{800, 600}));
  ASSERT_EQ(sizes.size(), 1u);

  EXPECT_FALSE(window->close_requested());
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  EXPECT_EQ(push_one(e).type, InputEventType::quit_requested);
  // The quit SDL posts after the close is the same request, not a second one.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  EXPECT_TRUE(push(quit).empty());
  // The swallowed quit must not raise the signal again either.
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(window->close_requested());
  // Once the shell has dealt with it (say, asked to confirm), a new one counts.
  window->clear_close_request();
  // With the request cleared, the same SDL_QUIT that was swallowed above is reported and raises
  // the signal a second time.
  EXPECT_EQ(push_one(quit).type, InputEventType::quit_requested);
  EXPECT_EQ(closes, 2);
}

TEST_F(WindowInput, ControllersPluggedInWhileRunning) {
  // A virtual pad stands in for a real one: SDL treats it as a device. The
  // dummy window never has focus, and SDL holds pad events back from an
  // unfocused game unless told otherwise.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // The pad has 6 axes, 15 buttons and no hats. The call returns a device index, or a negative
  // value on failure.
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  std::vector<InputEvent> events = window->poll_events();
  const InputEvent* added = nullptr;
  for (const InputEvent& e : events)
    if (e.type == InputEventType::controller_added) added = &e;
  ASSERT_NE(added, nullptr);
  // Events and lookups use the instance id, while detaching below needs the device index; the two
  // are not interchangeable.
  std::int32_t id = added->controller_id;
  EXPECT_EQ(window->controller_count(), 1);

  // SDL finds only opened joysticks this way, so a non-null result shows that the window opened
  // the pad when it was added.
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(id);
  ASSERT_NE(joystick, nullptr);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  // Setting a virtual button only stores its state; the update is what turns it into an event.
  SDL_JoystickUpdate();
  bool saw_a = false;
  // Other pad events may arrive in the same poll, so the loop looks for the press instead of
  // expecting a single result.
  for (const InputEvent& e : window->poll_events()) {
    if (e.type == InputEventType::controller_button_down &&
        e.controller_button == ControllerButton::a) {
      saw_a = true;
      EXPECT_EQ(e.controller_id, id);
    }
  }
  EXPECT_TRUE(saw_a);

  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
  bool removed = false;
  for (const InputEvent& e : window->poll_events())
    if (e.type == InputEventType::controller_removed && e.controller_id == id) removed = true;
  EXPECT_TRUE(removed);
  EXPECT_EQ(window->controller_count(), 0);
}

// From windowed, the toggle goes to borderless. From either fullscreen mode it goes back to
// windowed, so exclusive is reached only through set_mode.
TEST_F(WindowInput, FullscreenTogglesBackToWindowed) {
  window->toggle_fullscreen();
  EXPECT_EQ(window->mode(), WindowMode::borderless);
  window->toggle_fullscreen();
  EXPECT_EQ(window->mode(), WindowMode::windowed);
  window->set_mode(WindowMode::exclusive);
  window->toggle_fullscreen();
  EXPECT_EQ(window->mode(), WindowMode::windowed);
}

TEST_F(WindowInput, WindowCanvasDrawsAndReadsBack) {
  SdlCanvas& c = window->canvas();
  c.begin_frame(Color::rgb(0, 0, 0));
  // Red covers the left half only, so the sample at x = 10 must be red and the one at x = 1000
  // still the black of begin_frame.
  c.fill_rect({0, 0, 640, 720}, Color::rgb(255, 0, 0));
  Image shot = c.read_pixels();
  c.end_frame();
  ASSERT_EQ(shot.width, 1280);
  EXPECT_LE(shot.pixel(10, 10).distance({255, 0, 0, 255}), 2);
  EXPECT_LE(shot.pixel(1000, 10).distance({0, 0, 0, 255}), 2);
}

// A window asked to shrink below its minimum stops at the minimum, and the
// canvas of a window-sized layout follows the size it really has.
TEST(WindowMinimum, ResizingStopsAtTheMinimumSize) {
  // This test does not use the fixture, so it has to choose the driver itself before creating the
  // window.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  WindowSettings settings;
  settings.minimum_size = {600.0f, 480.0f};
  settings.scale_mode = ScaleMode::window;
  std::string error;
  std::unique_ptr<GameWindow> window = GameWindow::create(settings, &error);
  ASSERT_NE(window, nullptr) << error;
  window->poll_events();
  const struct {
    int w, h;
    Vec2 expected;
  } cases[] = {{300, 200, {600, 480}},
               {599, 900, {600, 900}},
               {1390, 479, {1390, 480}},
               {640, 480, {640, 480}}};
  // Each axis is held to its minimum separately: 599 x 900 becomes 600 x 900, and 1390 x 479
  // becomes 1390 x 480. The window is reused, so each row starts from the size the previous one
  // left.
  for (const auto& c : cases) {
    window->set_size(c.w, c.h);
    window->poll_events();
    EXPECT_EQ(window->window_size(), c.expected) << c.w << "x" << c.h;
    EXPECT_EQ(window->canvas().size(), c.expected) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace fernhop
