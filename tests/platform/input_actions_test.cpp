// Named actions: default bindings, frame edges, echoes, focus loss,
// rebinding and the pointer hold of the race view.
#include <gtest/gtest.h>

#include <SDL_keycode.h>

#include "platform/input_actions.h"

namespace fernhop {
namespace {

// Feeds hand-built InputEvents to InputActions and PointerHold, with no window or SDL queue
// involved. Small builders make key, controller and pointer events. handle() records an event in
// the held state and returns the actions that changed, while edge_of() only says what an event
// would mean against the state so far. Frame edges stay readable until next_frame(), so tests call
// it between steps that need a clean slate. Later tests change bindings, save and load them, and
// read their labels; each test builds its own objects, so no state passes between them.
InputEvent key_event(InputEventType type, std::int32_t code, bool echo = false) {
  InputEvent e;
  e.type = type;
  e.keycode = code;
  e.echo = echo;
  return e;
}
// The echo flag defaults to false, so a second down(code) looks like a fresh press and only the
// held state can reveal it as a repeat.
InputEvent down(std::int32_t code, bool echo = false) {
  return key_event(InputEventType::key_down, code, echo);
}
InputEvent up(std::int32_t code) { return key_event(InputEventType::key_up, code); }
// The id keeps controllers apart: the same button on pads 3 and 4 counts as two separate holds of
// one action.
InputEvent pad(InputEventType type, ControllerButton b, int id = 1) {
  InputEvent e;
  e.type = type;
  e.controller_button = b;
  e.controller_id = id;
  return e;
}
InputEvent pointer(InputEventType type, Vec2 at, std::int64_t finger = 0) {
  InputEvent e;
  e.type = type;
  e.position = at;
  e.touch_id = finger;
  // Only mouse presses and releases get a button. Touch events keep the default value, and a test
  // that wants another button overwrites the field afterwards.
  if (type == InputEventType::mouse_down || type == InputEventType::mouse_up)
    e.mouse_button = MouseButton::left;
  return e;
}

// Each event is tried against every default action name, not just its own, so a key that also
// triggers a second action fails here.
TEST(InputActions, DefaultBindingsMatchTheGamesTexts) {
  InputActions actions;
  struct Case {
    InputEvent event;
    const char* action;
  } cases[] = {
      {down(SDLK_SPACE), ACTION_JUMP},
      {down(SDLK_w), ACTION_JUMP},
      {down(SDLK_UP), ACTION_JUMP},
      {pad(InputEventType::controller_button_down, ControllerButton::a), ACTION_JUMP},
      {down(SDLK_f), ACTION_FULLSCREEN},
      {down(SDLK_RETURN), ACTION_START_RACE},
      {down(SDLK_KP_ENTER), ACTION_START_RACE},
      {pad(InputEventType::controller_button_down, ControllerButton::start), ACTION_START_RACE},
      {down(SDLK_ESCAPE), ACTION_UI_CANCEL},
      {pad(InputEventType::controller_button_down, ControllerButton::b), ACTION_UI_CANCEL},
  };
  for (const Case& c : cases) {
    for (const std::string& name : InputActions::default_action_names()) {
      // For SDLK_w the jump action expects pressed and all the other names expect none.
      ActionEdge want = name == c.action ? ActionEdge::pressed : ActionEdge::none;
      // edge_of leaves the held state alone. Were Space recorded as held by the first row, the
      // later jump rows would no longer read as a new press.
      EXPECT_EQ(actions.edge_of(c.event, name), want)
          << name << " for keycode " << c.event.keycode << " / button "
          << int(c.event.controller_button);
    }
  }
  // Keys named only by the game's key enum match too.
  InputEvent named;
  named.type = InputEventType::key_down;
  named.key = Key::space;
  EXPECT_EQ(actions.edge_of(named, ACTION_JUMP), ActionEdge::pressed);
  EXPECT_EQ(actions.edge_of(down(SDLK_s), ACTION_JUMP), ActionEdge::none);
  // A left click is not among the jump bindings; presses in the race view go through PointerHold
  // instead.
  EXPECT_EQ(actions.edge_of(pointer(InputEventType::mouse_down, {1, 1}), ACTION_JUMP),
            ActionEdge::none);
  // An unknown action name is answered with none rather than treated as an error.
  EXPECT_EQ(actions.edge_of(down(SDLK_SPACE), "no_such_action"), ActionEdge::none);
}

TEST(InputActions, FrameEdgesAndEchoes) {
  InputActions a;
  a.handle(down(SDLK_SPACE));
  EXPECT_TRUE(a.pressed(ACTION_JUMP));
  EXPECT_TRUE(a.just_pressed(ACTION_JUMP));
  // Moving to the next frame drops the just-pressed edge but keeps the action held, since no
  // release has arrived.
  a.next_frame();
  EXPECT_TRUE(a.pressed(ACTION_JUMP));
  EXPECT_FALSE(a.just_pressed(ACTION_JUMP));

  // Auto-repeat: flagged or not, a second down of a held key is no press.
  EXPECT_EQ(a.edge_of(down(SDLK_SPACE, true), ACTION_JUMP), ActionEdge::echo);
  EXPECT_EQ(a.edge_of(down(SDLK_SPACE, false), ACTION_JUMP), ActionEdge::echo);
  EXPECT_TRUE(a.handle(down(SDLK_SPACE, true)).empty());
  EXPECT_TRUE(a.handle(down(SDLK_SPACE)).empty());
  EXPECT_FALSE(a.just_pressed(ACTION_JUMP));

  // The result lists pairs of action name and edge. The echoes above added no extra holds, so a
  // single release is enough to end the press.
  auto changed = a.handle(up(SDLK_SPACE));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].first, ACTION_JUMP);
  EXPECT_EQ(changed[0].second, ActionEdge::released);
  EXPECT_FALSE(a.pressed(ACTION_JUMP));
  EXPECT_TRUE(a.just_released(ACTION_JUMP));
  a.next_frame();
  EXPECT_FALSE(a.just_released(ACTION_JUMP));

  // An echo that arrives first (the key went down before we listened) is no press.
  InputActions fresh;
  EXPECT_TRUE(fresh.handle(down(SDLK_SPACE, true)).empty());
  EXPECT_FALSE(fresh.pressed(ACTION_JUMP));
  // A stray release changes nothing.
  EXPECT_TRUE(fresh.handle(up(SDLK_w)).empty());
  EXPECT_FALSE(fresh.just_released(ACTION_JUMP));
}

// The press edge comes with the first binding to go down and the release edge with the last to
// come up. Space down, W down, Space up, W up therefore gives one press and one release.
TEST(InputActions, TwoBindingsHoldUntilBothLetGo) {
  InputActions a;
  a.handle(down(SDLK_SPACE));
  a.next_frame();
  EXPECT_TRUE(a.handle(down(SDLK_w)).empty());  // already held: no second press
  EXPECT_FALSE(a.just_pressed(ACTION_JUMP));
  EXPECT_TRUE(a.handle(up(SDLK_SPACE)).empty());
  EXPECT_TRUE(a.pressed(ACTION_JUMP));
  a.handle(up(SDLK_w));
  EXPECT_FALSE(a.pressed(ACTION_JUMP));
  EXPECT_TRUE(a.just_released(ACTION_JUMP));

  // A press and release within one frame leaves both edges for that frame.
  a.next_frame();
  a.handle(down(SDLK_UP));
  a.handle(up(SDLK_UP));
  EXPECT_TRUE(a.just_pressed(ACTION_JUMP));
  EXPECT_TRUE(a.just_released(ACTION_JUMP));
  EXPECT_FALSE(a.pressed(ACTION_JUMP));
}

TEST(InputActions, FocusLossAndUnpluggedControllersRelease) {
  InputActions a;
  a.handle(down(SDLK_SPACE));
  // A controller button joins the held key so that focus loss has both kinds of device to let go.
  a.handle(pad(InputEventType::controller_button_down, ControllerButton::b, 3));
  a.next_frame();
  InputEvent lost;
  lost.type = InputEventType::focus_lost;
  auto changed = a.handle(lost);
  // One change for jump and one for cancel.
  EXPECT_EQ(changed.size(), 2u);
  EXPECT_FALSE(a.pressed(ACTION_JUMP));
  EXPECT_TRUE(a.just_released(ACTION_UI_CANCEL));
  // The key's release, arriving after focus returns, is not a second release.
  a.next_frame();
  EXPECT_TRUE(a.handle(up(SDLK_SPACE)).empty());

  // Both pads press the same button, so the jump now has two holds that differ only in controller
  // id.
  a.handle(pad(InputEventType::controller_button_down, ControllerButton::a, 3));
  a.handle(pad(InputEventType::controller_button_down, ControllerButton::a, 4));
  InputEvent removed;
  removed.type = InputEventType::controller_removed;
  removed.controller_id = 3;
  EXPECT_TRUE(a.handle(removed).empty());  // pad 4 still holds the jump
  EXPECT_TRUE(a.pressed(ACTION_JUMP));
  removed.controller_id = 4;
  // Removing the last pad that holds the jump reports the release, although no button-up event
  // ever came.
  EXPECT_EQ(a.handle(removed).size(), 1u);
  EXPECT_FALSE(a.pressed(ACTION_JUMP));
}

// rebind_from_event replaces the whole list of an action and takes the new binding away from any
// other action shown here, while bind adds to the list.
TEST(InputActions, RebindingMovesAKeyBetweenActions) {
  InputActions a;
  // "Press a key for jump": J becomes the only jump key.
  EXPECT_TRUE(a.rebind_from_event(ACTION_JUMP, down(SDLK_j)));
  EXPECT_EQ(a.bindings(ACTION_JUMP), (std::vector<InputBinding>{InputBinding::key(SDLK_j)}));
  EXPECT_EQ(a.edge_of(down(SDLK_SPACE), ACTION_JUMP), ActionEdge::none);
  // Binding Escape to jump takes it away from cancel.
  EXPECT_TRUE(a.rebind_from_event(ACTION_JUMP, down(SDLK_ESCAPE)));
  EXPECT_EQ(a.edge_of(down(SDLK_ESCAPE), ACTION_UI_CANCEL), ActionEdge::none);
  EXPECT_EQ(a.bindings(ACTION_UI_CANCEL).size(), 1u);  // controller B stays
  // Text or motion cannot be bound; unknown actions refuse.
  InputEvent text;
  text.type = InputEventType::text_input;
  EXPECT_FALSE(a.rebind_from_event(ACTION_JUMP, text));
  // Both refusals must be checked before add_action below, because from then on the name is known
  // and binding succeeds.
  EXPECT_FALSE(a.rebind_from_event("dance", down(SDLK_d)));
  EXPECT_FALSE(a.bind("dance", InputBinding::key(SDLK_d)));
  a.add_action("dance");
  EXPECT_TRUE(a.bind("dance", InputBinding::key(SDLK_d)));
  // Binding the same key again still reports success but stores nothing new, so the list stays at
  // one entry.
  EXPECT_TRUE(a.bind("dance", InputBinding::key(SDLK_d)));
  EXPECT_EQ(a.bindings("dance").size(), 1u);

  // Unbinding a held key releases the action it held.
  a.handle(down(SDLK_d));
  EXPECT_TRUE(a.pressed("dance"));
  EXPECT_TRUE(a.unbind("dance", InputBinding::key(SDLK_d)));
  EXPECT_FALSE(a.pressed("dance"));
  // Resetting restores the default lists and also drops actions added at run time.
  a.reset_to_defaults();
  EXPECT_EQ(a.bindings(ACTION_JUMP), InputActions::default_bindings(ACTION_JUMP));
  EXPECT_FALSE(a.has_action("dance"));
}

TEST(InputActions, BindingsSurviveADictionaryRoundTrip) {
  InputActions a;
  // One binding of each device kind, so the round trip covers the text form of keys, mouse buttons
  // and controller buttons.
  a.set_bindings(ACTION_JUMP,
                 {InputBinding::key(SDLK_j), InputBinding::mouse_button(MouseButton::right),
                  InputBinding::controller(ControllerButton::x)});
  Value saved = a.to_value();
  EXPECT_EQ(saved[ACTION_JUMP].as_array().size(), 3u);
  // The saved form is a device prefix, a colon and a name.
  EXPECT_EQ(saved[ACTION_JUMP][0].as_string(), "key:J");

  InputActions b;
  b.from_value(saved);
  EXPECT_EQ(b.bindings(ACTION_JUMP), a.bindings(ACTION_JUMP));
  EXPECT_EQ(b.bindings(ACTION_UI_CANCEL), a.bindings(ACTION_UI_CANCEL));

  // Damaged entries are skipped; missing actions keep their bindings.
  Dict damaged;
  // Of these four entries only key:Space survives: the others are an unknown key name, a number
  // instead of a string, and an unknown device prefix.
  damaged.set(ACTION_JUMP, Value(Array{Value("key:Space"), Value("key:NoSuchKey"), Value(12),
                                       Value("pedal:left")}));
  // A bare string where a list belongs counts as missing, so the action keeps its defaults instead
  // of ending up with no bindings.
  damaged.set(ACTION_FULLSCREEN, Value("F"));
  // Loading never creates actions; a name that was not registered beforehand is ignored.
  damaged.set("not_an_action", Value(Array{Value("key:A")}));
  InputActions c;
  c.from_value(Value(damaged));
  EXPECT_EQ(c.bindings(ACTION_JUMP), (std::vector<InputBinding>{InputBinding::key(SDLK_SPACE)}));
  EXPECT_EQ(c.bindings(ACTION_FULLSCREEN), InputActions::default_bindings(ACTION_FULLSCREEN));
  EXPECT_FALSE(c.has_action("not_an_action"));
}

// Labels are text for the player and differ from the saved form: no key prefix, and mouse buttons
// read as clicks.
TEST(InputActions, LabelsForHints) {
  struct Case {
    InputBinding binding;
    const char* label;
  } cases[] = {
      {InputBinding::key(SDLK_SPACE), "Space"},
      {InputBinding::key(SDLK_w), "W"},
      {InputBinding::key(SDLK_UP), "Up"},
      {InputBinding::controller(ControllerButton::a), "Controller A"},
      {InputBinding::mouse_button(MouseButton::left), "Left Click"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.binding.label(), c.label);
}

// The area matters only when a press begins. Once held, a release counts wherever it happens, so
// dragging out of the arena cannot leave the hold stuck.
TEST(PointerHold, PressInsideReleaseAnywhere) {
  PointerHold hold;
  // The arena ends at y = 620, so the press at y = 700 lies below it and the one at y = 300
  // inside.
  Rect arena{0, 0, 1280, 620};
  using C = PointerHold::Change;
  EXPECT_EQ(hold.handle(pointer(InputEventType::mouse_down, {640, 700}), arena), C::none);
  EXPECT_FALSE(hold.held());
  EXPECT_EQ(hold.handle(pointer(InputEventType::mouse_down, {640, 300}), arena), C::pressed);
  EXPECT_EQ(hold.handle(pointer(InputEventType::mouse_up, {640, 700}), arena), C::released);

  // Two fingers: the hold lasts until the last one lifts.
  EXPECT_EQ(hold.handle(pointer(InputEventType::touch_down, {10, 10}, 1), arena), C::pressed);
  // The second finger joins the running hold, so it reports no change of its own.
  EXPECT_EQ(hold.handle(pointer(InputEventType::touch_down, {20, 10}, 2), arena), C::none);
  EXPECT_EQ(hold.handle(pointer(InputEventType::touch_up, {10, 10}, 1), arena), C::none);
  EXPECT_EQ(hold.handle(pointer(InputEventType::touch_up, {2000, 10}, 2), arena), C::released);

  // The click the system makes from a touch does not press again.
  InputEvent synthetic = pointer(InputEventType::mouse_down, {10, 10});
  // The position is inside the arena, so only this flag can be the reason the press is refused.
  synthetic.from_touch = true;
  EXPECT_EQ(hold.handle(synthetic, arena), C::none);
  // Right button is not a jump.
  InputEvent right = pointer(InputEventType::mouse_down, {10, 10});
  right.mouse_button = MouseButton::right;
  EXPECT_EQ(hold.handle(right, arena), C::none);

  // Focus loss ends a hold.
  hold.handle(pointer(InputEventType::mouse_down, {10, 10}), arena);
  InputEvent lost;
  lost.type = InputEventType::focus_lost;
  EXPECT_EQ(hold.handle(lost, arena), C::released);
}

}  // namespace
}  // namespace fernhop
