/*
 * Keeps a list of items and the index of the chosen one, whose text is shown on the button. In
 * cycle mode, presses, arrows and the D-pad step the index with wrap-around; in drop-down mode a
 * press fills a popup in the root's overlay with one button per item. User choices from both modes
 * meet in _choose, which emits item_selected, while changes made by code go through select and
 * stay silent. The popup belongs to the overlay, so it is checked for being alive before use and
 * removed when this control leaves the tree.
 */
#include "ui/option_list.h"

#include <algorithm>

#include "ui/containers.h"
#include "ui/popup.h"

namespace fernhop {

OptionList::OptionList(OptionMode mode, std::string name)
    : Button({}, std::move(name)), _mode(mode) {
  set_text_align(TextAlign::left);
  pressed.connect([this] {
    if (_mode == OptionMode::cycle) {
      // With nothing selected, -1 + 1 picks the first item; from the last of three, (2 + 1) % 3
      // returns to 0.
      if (!_items.empty()) _choose((_selected + 1) % static_cast<int>(_items.size()));
    } else {
      _open_list();
    }
  });
}

OptionList::~OptionList() = default;

void OptionList::add_item(std::string text, std::string id) {
  _items.push_back({std::move(text), std::move(id)});
  // After a select(-1), adding an item selects index 0, not the item just added.
  if (_selected < 0) _selected = 0;
  set_text(selected_text());
  // A new item can widen the control even when the shown text stays the same.
  _queue_layout();
}

void OptionList::clear_items() {
  _items.clear();
  _selected = -1;
  set_text({});
}

void OptionList::select(int index) {
  // An index out of range becomes -1, for which the text and id are empty strings.
  _selected = (index >= 0 && index < static_cast<int>(_items.size())) ? index : -1;
  set_text(selected_text());
}

// The first match wins when ids repeat. A failed search leaves the selection as it was.
bool OptionList::select_id(std::string_view id) {
  for (std::size_t i = 0; i < _items.size(); ++i) {
    if (_items[i].id == id) {
      select(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

std::string OptionList::selected_id() const {
  return _selected >= 0 ? _items[static_cast<std::size_t>(_selected)].id : std::string{};
}

std::string OptionList::selected_text() const {
  return _selected >= 0 ? _items[static_cast<std::size_t>(_selected)].text : std::string{};
}

bool OptionList::is_open() const {
  return _popup && root() && root()->is_alive(_popup) && _popup->is_open();
}

// Choosing the current item again emits nothing, so cycling through a single item is silent. The
// selection is updated before the event, so handlers already read the new one.
void OptionList::_choose(int index) {
  if (index < 0 || index >= static_cast<int>(_items.size())) return;
  if (index == _selected) return;
  select(index);
  item_selected.emit(index);
}

void OptionList::_open_list() {
  UiRoot* r = root();
  if (!r || _items.empty()) return;
  if (!_popup || !r->is_alive(_popup)) _popup = r->overlay()->add<Popup>(name() + "List");
  // The popup is reused between openings, but its rows are rebuilt to match the current items.
  _popup->panel()->clear_children();
  PanelStyle style = theme().popup_style;
  style.content = Margins{6, 6, 6, 6};
  _popup->panel()->set_style(style);
  // Long lists scroll inside the popup instead of running off the window.
  ScrollArea* scroll = _popup->panel()->add<ScrollArea>();
  scroll->set_horizontal_mode(ScrollMode::disabled);
  VBox* list = scroll->add<VBox>();
  list->set_separation(4.0f);
  Button* current = nullptr;
  for (std::size_t i = 0; i < _items.size(); ++i) {
    Button* b = list->add<Button>(_items[i].text);
    b->set_text_align(TextAlign::left);
    b->set_custom_minimum_size({0.0f, 40.0f});
    b->set_toggle_mode(false);
    if (static_cast<int>(i) == _selected) current = b;
    const int index = static_cast<int>(i);
    b->pressed.connect([this, index] {
      // Closing first hands focus back and hides the list before item_selected handlers run.
      Popup* p = _popup;
      if (p) p->close();
      _choose(index);
    });
  }
  // In a window 720 high the list may take 640; in one 150 high the floor of 120 applies instead
  // of 70. A shorter list keeps its own height.
  const float room = std::max(120.0f, r->size().y - 80.0f);
  scroll->set_custom_minimum_size({0.0f, std::min(list->minimum_size().y, room)});
  _popup->popup_at(canvas_rect());
  // popup_at has just focused the first button, so moving to the selected row has to come after
  // it.
  if (current) current->grab_focus();
}

void OptionList::_exit_tree() {
  // The list lives in the overlay: take it away with us, after this pass.
  UiRoot* r = root();
  Popup* p = _popup;
  // Cleared at once, so is_open() is false from here on even though the popup is freed later.
  _popup = nullptr;
  if (!r || !r->is_alive(p)) return;
  p->hide();
  // The callback captures the root and the popup but not this control, which may be gone when it
  // runs. The popup may be gone by then as well, hence the second check.
  r->call_deferred([r, p] {
    if (r->is_alive(p)) p->queue_free();
  });
}

bool OptionList::_gui_input(const InputEvent& e) {
  if (_mode == OptionMode::cycle && !_items.empty()) {
    const int n = static_cast<int>(_items.size());
    int dir = 0;
    if (e.type == InputEventType::key_down && !e.mods.ctrl && !e.mods.alt) {
      if (e.key == Key::left) dir = -1;
      if (e.key == Key::right) dir = 1;
    }
    if (e.type == InputEventType::controller_button_down) {
      if (e.controller_button == ControllerButton::dpad_left) dir = -1;
      if (e.controller_button == ControllerButton::dpad_right) dir = 1;
    }
    if (dir != 0) {
      // Adding n keeps the left operand of % from going negative: from 0 of 4 items, left gives (0
      // - 1 + 4) % 4 = 3. No selection counts as index 0.
      _choose(((_selected < 0 ? 0 : _selected) + dir + n) % n);
      return true;
    }
    // A click on the left third steps back.
    if (e.type == InputEventType::mouse_up || e.type == InputEventType::touch_up) {
      if (is_held() && rect().contains(e.position) && e.position.x < rect().x + rect().w / 3) {
        // This release does not reach Button::_gui_input, so the press is ended here. In a control
        // 300 wide, releases in the first 100 step back and the rest go on to Button.
        Button::_on_press_cancelled();
        _choose(((_selected < 0 ? 0 : _selected) - 1 + n) % n);
        return true;
      }
    }
  }
  return Button::_gui_input(e);
}

Vec2 OptionList::_content_minimum_size() const {
  TextStyle s = _text_style(look().text);
  float w = 0.0f;
  // Measuring every item, not just the selected one, keeps the width steady as the selection
  // changes.
  for (auto& it : _items) w = std::max(w, _measure(it.text, s).x);
  const Margins& m = look().normal.content;
  const float arrows = _mode == OptionMode::cycle ? 64.0f : 36.0f;
  return {w + m.horizontal() + arrows,
          std::max(theme().control_height, _line_height(s) + m.vertical())};
}

void OptionList::_draw(Canvas& canvas) {
  const Theme& t = theme();
  const Rect& r = rect();
  PanelStyle style = t.field_style;
  // An open list holds the focus itself, so is_open() is what keeps the border highlighted
  // meanwhile.
  if (is_hovered() || draws_focus() || is_open()) style.border = t.orange;
  if (is_disabled()) style.fill = style.fill.with_alpha(0.6f);
  draw_panel(canvas, r, style);
  TextStyle s = _text_style(t.ink.with_alpha(is_disabled() ? 0.5f : 1.0f));
  const float lh = _line_height(s);
  const float y = r.y + (r.h - lh) * 0.5f;
  const Margins& m = style.content;
  const std::string shown = selected_text();
  const Color arrow = t.orange_dark.with_alpha(is_disabled() ? 0.5f : 1.0f);
  const float cy = r.y + r.h * 0.5f;
  if (_mode == OptionMode::cycle) {
    const float w = _measure(shown, s).x;
    canvas.draw_text(shown, {r.x + (r.w - w) * 0.5f, y}, s);
    canvas.fill_polygon(
        {{r.x + m.left + 12, cy - 8}, {r.x + m.left + 12, cy + 8}, {r.x + m.left, cy}}, {arrow});
    const float rx = r.right() - m.right;
    canvas.fill_polygon({{rx - 12, cy - 8}, {rx, cy}, {rx - 12, cy + 8}}, {arrow});
  } else {
    canvas.draw_text(shown, {r.x + m.left + 4, y}, s);
    const float rx = r.right() - m.right - 4;
    canvas.fill_polygon({{rx - 16, cy - 5}, {rx, cy - 5}, {rx - 8, cy + 5}}, {arrow});
  }
}

}  // namespace fernhop
