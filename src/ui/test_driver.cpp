/*
 * Looks up controls in a live UI tree by text and acts on them by sending made-up events into the
 * root, so the normal input path runs. press and tap chain find, _reach and a pair of events, and
 * _reach leaves its reason for refusing in _error. key, controller, click_at and drag skip those
 * checks and return whether the root used the opening event, whatever became of the release.
 */
#include "ui/test_driver.h"

#include <algorithm>

#include "ui/text_util.h"

namespace fernhop {
namespace {

// A hidden control cuts off its whole subtree. Parents come before their children, which settles
// what "first" means in the lookups.
void walk(Control* c, std::vector<Control*>& out) {
  if (!c->is_visible()) return;
  out.push_back(c);
  for (auto& ch : c->children()) walk(ch.get(), out);
}

}  // namespace

// Starting one level above the content takes in its siblings as well; an open modal replaces that
// start entirely.
static std::vector<Control*> reachable(UiRoot& root) {
  std::vector<Control*> out;
  Control* m = root.modal();
  walk(m ? m : root.content()->parent(), out);
  return out;
}

// Each rank is a full pass, so a later control showing "Play" wins over an earlier one merely
// named "Play".
Control* UiTestDriver::find(std::string_view text) const {
  _root.layout();
  const auto all = reachable(_root);
  for (Control* c : all)
    if (c->shown_text() == text) return c;
  for (Control* c : all)
    if (!c->name().empty() && c->name() == text) return c;
  for (Control* c : all)
    if (c->hint_text() == text) return c;
  return nullptr;
}

std::vector<Control*> UiTestDriver::find_all(std::string_view text) const {
  std::vector<Control*> out;
  for (Control* c : reachable(_root))
    if (c->shown_text() == text) out.push_back(c);
  return out;
}

Control* UiTestDriver::find_containing(std::string_view part) const {
  for (Control* c : reachable(_root))
    if (c->shown_text().find(part) != std::string::npos) return c;
  return nullptr;
}

std::vector<std::string> UiTestDriver::visible_texts() const {
  _root.layout();
  std::vector<Control*> all;
  // Starts from the content's parent even under an open modal, so this can list texts that find
  // does not return.
  walk(_root.content()->parent(), all);
  std::vector<std::string> out;
  for (Control* c : all) {
    std::string t = c->shown_text();
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Empty both when nothing matches and when the match shows no text.
std::string UiTestDriver::text_of(std::string_view text_or_name) const {
  Control* c = find(text_or_name);
  return c ? c->shown_text() : std::string{};
}

std::string UiTestDriver::focused_text() const {
  Control* f = _root.focus_owner();
  return f ? f->shown_text() : std::string{};
}

bool UiTestDriver::_reach(Control* c, Vec2& point, std::string_view what) {
  _error.clear();
  // The null and liveness test must come first, as the later ones use the control.
  if (!c || !_root.is_alive(c)) {
    _error = "no control shows \"" + std::string(what) + "\"";
    return false;
  }
  if (!c->is_visible_in_tree()) {
    _error = "\"" + std::string(what) + "\" is hidden";
    return false;
  }
  if (c->is_disabled()) {
    _error = "\"" + std::string(what) + "\" is disabled";
    return false;
  }
  // Scrolling needs current positions, and the visible rectangle must be read after it.
  _root.layout();
  // Scroll it into view the way focus would.
  _root.scroll_into_view(c);
  const Rect v = c->visible_rect();
  if (v.w < 1.0f || v.h < 1.0f) {
    _error = "\"" + std::string(what) + "\" is outside the visible area";
    return false;
  }
  point = {v.x + v.w * 0.5f, v.y + v.h * 0.5f};
  Control* hit = _root.control_at(point);
  // A hit on a descendant counts, so a control is not reported as covered by its own child.
  if (hit != c && !c->is_ancestor_of(hit)) {
    _error = "\"" + std::string(what) + "\" is covered by " +
             (hit ? "\"" + (hit->name().empty() ? hit->shown_text() : hit->name()) + "\""
                  : std::string("nothing that takes the pointer"));
    return false;
  }
  return true;
}

bool UiTestDriver::press(Control* c) {
  Vec2 p;
  if (!_reach(c, p, c ? (c->shown_text().empty() ? c->name() : c->shown_text()) : "")) return false;
  move_to(p);
  return click_at(p);
}

bool UiTestDriver::press(std::string_view text) {
  Vec2 p;
  if (!_reach(find(text), p, text)) return false;
  move_to(p);
  // False here with an empty last_error means the control was reached but nothing used the click.
  return click_at(p);
}

bool UiTestDriver::tap(std::string_view text) {
  Vec2 p;
  if (!_reach(find(text), p, text)) return false;
  InputEvent e;
  e.type = InputEventType::touch_down;
  e.position = p;
  _send(e);
  e.type = InputEventType::touch_up;
  // Returns the answer to the release, unlike click_at, which reports the press.
  return _send(e);
}

// Does not go through _reach, so a covered control can still be pressed this way if it takes
// focus.
bool UiTestDriver::press_with_keyboard(std::string_view text) {
  _error.clear();
  Control* c = find(text);
  if (!c) {
    _error = "no control shows \"" + std::string(text) + "\"";
    return false;
  }
  if (!c->grab_focus()) {
    _error = "\"" + std::string(text) + "\" cannot take focus";
    return false;
  }
  return key(Key::enter);
}

bool UiTestDriver::type(std::string_view field, std::string_view text) {
  if (!press(field)) return false;
  type_text(text);
  return true;
}

void UiTestDriver::type_text(std::string_view text) {
  // One text event per character, as keyboards deliver them.
  for (std::size_t i = 0, n = utf8_count(text); i < n; ++i) {
    InputEvent e;
    e.type = InputEventType::text_input;
    e.text = utf8_slice(text, i, 1);
    _send(e);
  }
}

bool UiTestDriver::key(Key k, KeyModifiers mods) {
  InputEvent e;
  e.type = InputEventType::key_down;
  e.key = k;
  e.mods = mods;
  const bool used = _send(e);
  e.type = InputEventType::key_up;
  _send(e);
  return used;
}

bool UiTestDriver::controller(ControllerButton b) {
  InputEvent e;
  e.type = InputEventType::controller_button_down;
  e.controller_button = b;
  const bool used = _send(e);
  e.type = InputEventType::controller_button_up;
  _send(e);
  return used;
}

bool UiTestDriver::move_to(Vec2 p) {
  InputEvent e;
  e.type = InputEventType::mouse_motion;
  e.position = p;
  return _send(e);
}

bool UiTestDriver::click_at(Vec2 p, MouseButton button) {
  InputEvent e;
  e.type = InputEventType::mouse_down;
  e.mouse_button = button;
  e.position = p;
  const bool used = _send(e);
  e.type = InputEventType::mouse_up;
  _send(e);
  return used;
}

bool UiTestDriver::drag(Vec2 from, Vec2 to, int steps) {
  move_to(from);
  InputEvent e;
  e.type = InputEventType::mouse_down;
  e.mouse_button = MouseButton::left;
  e.position = from;
  const bool used = _send(e);
  steps = std::max(1, steps);
  for (int k = 1; k <= steps; ++k) {
    InputEvent m;
    m.type = InputEventType::mouse_motion;
    // The last step lands on `to`: four steps from 0 to 100 visit 25, 50, 75 and 100.
    m.position = from + (to - from) * (static_cast<float>(k) / static_cast<float>(steps));
    _send(m);
  }
  e.type = InputEventType::mouse_up;
  e.position = to;
  _send(e);
  return used;
}

// A positive steps_y makes a focused NumberBox step up.
bool UiTestDriver::wheel(Vec2 at, float steps_y) {
  move_to(at);
  InputEvent e;
  e.type = InputEventType::mouse_wheel;
  e.position = at;
  e.wheel = {0.0f, steps_y};
  return _send(e);
}

}  // namespace fernhop
