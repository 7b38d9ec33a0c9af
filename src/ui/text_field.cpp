/*
 * Edits one line of text with a caret, a selection, the clipboard and sideways scrolling.
 * Positions count characters, not bytes, and the utf8 helpers do the slicing. The selection runs
 * between _anchor and _caret, and setting both alike drops it. Typing, pasting and deleting meet
 * in _edit, which cleans the result, fits it to _max_length, places the caret and emits
 * text_changed; set_text goes around it and emits nothing. Caret moves call _keep_caret_visible,
 * which updates the _scroll_x used for drawing and for mapping a click to a position.
 */
#include "ui/text_field.h"

#include <algorithm>
#include <cmath>

#include "ui/text_util.h"

namespace fernhop {
namespace {

// Pastes longer than this are cut before cleaning: a field is one line.
constexpr std::size_t MAX_INSERT = 4096;

}  // namespace

TextField::TextField(std::string placeholder, std::string name)
    : Control(std::move(name)), _placeholder(std::move(placeholder)) {
  set_focus_mode(FocusMode::all);
  set_mouse_filter(MouseFilter::stop);
}

// Only the single-line and length rules apply here, not _clean, and a _max_length of 0 means no
// limit. Caret and anchor are pulled in separately: a caret at 8 moves to 5 when the new text has
// 5 characters.
void TextField::set_text(std::string text) {
  text = utf8_single_line(text);
  if (_max_length > 0 && utf8_count(text) > _max_length) text = utf8_slice(text, 0, _max_length);
  _text = std::move(text);
  const std::size_t n = utf8_count(_text);
  _caret = std::min(_caret, n);
  _anchor = std::min(_anchor, n);
  _keep_caret_visible();
}

void TextField::set_max_length(std::size_t n) {
  _max_length = n;
  if (n > 0 && utf8_count(_text) > n) set_text(_text);
}

void TextField::set_caret(std::size_t pos) { _move_caret(pos, false); }

std::string TextField::selected_text() const {
  return utf8_slice(_text, selection_start(), selection_end() - selection_start());
}

void TextField::select(std::size_t from, std::size_t to) {
  const std::size_t n = utf8_count(_text);
  _anchor = std::min(from, n);
  _caret = std::min(to, n);
  _keep_caret_visible();
}

void TextField::select_all() { select(0, utf8_count(_text)); }

// With extend the anchor stays put: anchor 2 and a caret moving from 5 to 6 select 2 to 6.
// Restarting the blink shows the caret right after a move.
void TextField::_move_caret(std::size_t pos, bool extend) {
  _caret = std::min(pos, utf8_count(_text));
  if (!extend) _anchor = _caret;
  _blink_from = root() ? root()->time() : 0.0;
  _keep_caret_visible();
}

// Replaces the characters from `from` up to but not including `to`; an empty `ins` deletes.
void TextField::_edit(std::size_t from, std::size_t to, std::string ins) {
  const std::string before = utf8_slice(_text, 0, from);
  const std::string after = utf8_slice(_text, to, std::string::npos);
  if (utf8_count(ins) > MAX_INSERT) ins = utf8_slice(ins, 0, MAX_INSERT);
  std::size_t take = utf8_count(ins);
  auto compose = [&](std::size_t k) { return before + utf8_slice(ins, 0, k) + after; };
  // Cleaned as a whole, so _clean sees the insert together with its surroundings.
  std::string cleaned = _clean(compose(take));
  if (_max_length > 0) {
    // Keep as much of the typed or pasted text as fits once cleaned.
    if (utf8_count(cleaned) > _max_length) {
      // The longest prefix of the insert that still fits, found by halving
      // (cleaning never grows when less is inserted), so a long paste costs
      // a dozen cleanings rather than one per character.
      std::size_t lo = 0, hi = take;
      // With limit 5, text "abc" and "wxyz" typed at its end, 2 characters fit and 3 do not, so
      // "abcwx" results if cleaning removes nothing.
      while (lo < hi) {
        // Rounding up is needed: with lo 2 and hi 3, rounding down gives 2 again and the loop
        // would not end.
        const std::size_t mid = (lo + hi + 1) / 2;
        if (utf8_count(_clean(compose(mid))) <= _max_length)
          lo = mid;
        else
          hi = mid - 1;
      }
      take = lo;
      cleaned = _clean(compose(take));
    }
    if (utf8_count(cleaned) > _max_length) cleaned = utf8_slice(cleaned, 0, _max_length);
  }
  // Nothing the field may hold was typed: text and caret stay as they were.
  if (cleaned == _text) return;
  // The caret follows what was typed: where the cleaned text of everything
  // before it ends, never past the end.
  const std::size_t raw_caret = utf8_count(before) + take;
  // Cleaning may drop characters ahead of the caret; if one of five goes, the caret belongs at 4.
  const std::string prefix = _clean(utf8_slice(compose(take), 0, raw_caret));
  const std::size_t pos = std::min(utf8_count(prefix), utf8_count(cleaned));
  // Stored first because _move_caret clamps to _text, and emitted last so that listeners see text
  // and caret in agreement.
  _text = std::move(cleaned);
  _move_caret(pos, false);
  text_changed.emit(_text);
}

void TextField::insert_text(std::string_view typed) {
  if (!_editable) return;
  std::string ins = utf8_single_line(typed);
  // Returning here keeps an empty insert from deleting the selection.
  if (ins.empty()) return;
  _edit(selection_start(), selection_end(), std::move(ins));
}

// Skips spaces, then the word: in "one two" followed by two spaces, position 9 goes to 4. Only the
// space character separates words.
std::size_t TextField::_word_left(std::size_t pos) const {
  const auto n = utf8_count(_text);
  pos = std::min(pos, n);
  auto ch = [&](std::size_t i) { return utf8_slice(_text, i, 1); };
  while (pos > 0 && ch(pos - 1) == " ") --pos;
  while (pos > 0 && ch(pos - 1) != " ") --pos;
  return pos;
}

// Stops at a word's end rather than at the next one's start: in "one two", 0 goes to 3 and 3 goes
// to 7.
std::size_t TextField::_word_right(std::size_t pos) const {
  const auto n = utf8_count(_text);
  auto ch = [&](std::size_t i) { return utf8_slice(_text, i, 1); };
  while (pos < n && ch(pos) == " ") ++pos;
  while (pos < n && ch(pos) != " ") ++pos;
  return pos;
}

void TextField::delete_backward(bool word) {
  if (!_editable) return;
  if (has_selection()) {
    _edit(selection_start(), selection_end(), {});
    return;
  }
  // Positions are unsigned, so 0 minus 1 would wrap to a huge number.
  if (_caret == 0) return;
  _edit(word ? _word_left(_caret) : _caret - 1, _caret, {});
}

void TextField::delete_forward(bool word) {
  if (!_editable) return;
  if (has_selection()) {
    _edit(selection_start(), selection_end(), {});
    return;
  }
  if (_caret >= utf8_count(_text)) return;
  _edit(_caret, word ? _word_right(_caret) : _caret + 1, {});
}

void TextField::copy() {
  if (!has_selection() || _secret || !root()) return;
  root()->clipboard().set_text(selected_text());
}

// A secret field keeps its text here as well as its clipboard silence. The copy must precede
// _edit, which removes the selected text.
void TextField::cut() {
  if (!has_selection() || _secret || !_editable || !root()) return;
  root()->clipboard().set_text(selected_text());
  _edit(selection_start(), selection_end(), {});
}

void TextField::paste() {
  if (!_editable || !root()) return;
  insert_text(root()->clipboard().get_text());
}

// One dot per character keeps positions in the shown text equal to those in _text, which _x_of
// relies on.
std::string TextField::_display() const {
  if (!_secret) return _text;
  std::string dots;
  for (std::size_t i = 0, n = utf8_count(_text); i < n; ++i) dots += "\xE2\x80\xA2";
  return dots;
}

std::string TextField::shown_text() const { return _display(); }

TextStyle TextField::_style() const {
  TextStyle s;
  s.size = theme().font_size;
  s.color = theme().ink;
  return s;
}

Rect TextField::_inner() const {
  const Margins& m = theme().field_style.content;
  const Rect& r = rect();
  return Rect{r.x + m.left, r.y + m.top, std::max(0.0f, r.w - m.horizontal()),
              std::max(0.0f, r.h - m.vertical())};
}

float TextField::_x_of(std::size_t pos) const {
  if (pos == 0) return 0.0f;
  const std::string shown = _display();
  return _measure(utf8_slice(shown, 0, pos), _style()).x;
}

// Adding _scroll_x undoes the scroll. With boundaries at 0, 10 and 20, a local x of 14 is below
// the midpoint 15, so the result is 1. A point left of the text gives 0.
std::size_t TextField::_pos_at(float x) const {
  const float local = x - _inner().x + _scroll_x;
  const std::size_t n = utf8_count(_text);
  // Nearest boundary between characters.
  float prev = 0.0f;
  for (std::size_t i = 1; i <= n; ++i) {
    const float w = _x_of(i);
    if (local < (prev + w) * 0.5f) return i - 1;
    prev = w;
  }
  return n;
}

void TextField::_keep_caret_visible() {
  const float inner_w = _inner().w;
  // With no room inside there is nothing to scroll; _draw runs this again, so the offset is worked
  // out once the field has a size.
  if (inner_w <= 0.0f) {
    _scroll_x = 0.0f;
    return;
  }
  const float cx = _x_of(_caret);
  // The 2 is the caret's drawn width: an inner width of 100 and a caret at 150 give a scroll of
  // 52, so the caret fills 98 to 100.
  if (cx - _scroll_x > inner_w - 2.0f) _scroll_x = cx - inner_w + 2.0f;
  if (cx < _scroll_x) _scroll_x = cx;
  const float total = _x_of(utf8_count(_text));
  // Pulls the text back after deletions so that no gap stays on the right: text 120 wide in 100
  // scrolls by at most 22.
  _scroll_x = std::clamp(_scroll_x, 0.0f, std::max(0.0f, total - inner_w + 2.0f));
}

Vec2 TextField::_content_minimum_size() const {
  const Margins& m = theme().field_style.content;
  return {120.0f, std::max(theme().control_height, _line_height(_style()) + m.vertical())};
}

void TextField::_on_focus_changed(bool focused) {
  // If focus leaves in the middle of a drag, later motion must not go on extending the selection.
  _mouse_selecting = false;
  _blink_from = root() ? root()->time() : 0.0;
}

bool TextField::_gui_input(const InputEvent& e) {
  switch (e.type) {
    case InputEventType::mouse_down:
    case InputEventType::touch_down:
      if (e.type == InputEventType::mouse_down && e.mouse_button != MouseButton::left) return false;
      _move_caret(_pos_at(e.position.x), e.mods.shift);
      _mouse_selecting = true;
      return true;
    case InputEventType::mouse_motion:
    case InputEventType::touch_motion:
      if (!_mouse_selecting) return false;
      _move_caret(_pos_at(e.position.x), true);
      return true;
    case InputEventType::mouse_up:
    case InputEventType::touch_up: _mouse_selecting = false; return true;
    case InputEventType::text_input: insert_text(e.text); return true;
    default: break;
  }
  if (e.type != InputEventType::key_down) {
    // Key releases of keys this field acts on stay here too.
    return e.type == InputEventType::key_up &&
           (e.key == Key::backspace || e.key == Key::del || e.key == Key::left ||
            e.key == Key::right || e.key == Key::home || e.key == Key::end);
  }
  const bool shift = e.mods.shift, ctrl = e.mods.ctrl;
  const std::size_t n = utf8_count(_text);
  switch (e.key) {
    case Key::left:
      // Unshifted arrows collapse a selection to its near edge, so 2 to 5 becomes 2 on Left and 5
      // on Right, even with Ctrl.
      if (has_selection() && !shift)
        _move_caret(selection_start(), false);
      else
        _move_caret(ctrl ? _word_left(_caret) : (_caret > 0 ? _caret - 1 : 0), shift);
      return true;
    case Key::right:
      if (has_selection() && !shift)
        _move_caret(selection_end(), false);
      else
        _move_caret(ctrl ? _word_right(_caret) : std::min(n, _caret + 1), shift);
      return true;
    case Key::home: _move_caret(0, shift); return true;
    case Key::end: _move_caret(n, shift); return true;
    case Key::backspace: delete_backward(ctrl); return true;
    case Key::del: delete_forward(ctrl); return true;
    case Key::enter:
      // Repeats of a held Enter are used up here, so one press submits once.
      if (e.echo) return true;
      text_submitted.emit(_text);
      return true;
    case Key::a:
      if (!ctrl) return false;
      select_all();
      return true;
    case Key::c:
      if (!ctrl) return false;
      copy();
      return true;
    case Key::x:
      if (!ctrl) return false;
      cut();
      return true;
    case Key::v:
      if (!ctrl) return false;
      paste();
      return true;
    default:
      // Letters without Ctrl arrive as text input; keep their key presses from
      // reaching game actions bound to the same keys (W jumps, F goes full screen).
      return !ctrl && !e.mods.alt && e.key != Key::escape && e.key != Key::tab &&
             e.key != Key::up && e.key != Key::down && e.key != Key::page_up &&
             e.key != Key::page_down && e.key != Key::f11;
  }
}

void TextField::_draw(Canvas& canvas) {
  const Theme& t = theme();
  PanelStyle style = t.field_style;
  if (has_focus()) style.border = t.orange;
  if (is_disabled()) style.fill = style.fill.with_alpha(0.6f);
  draw_panel(canvas, rect(), style);
  _keep_caret_visible();
  const Rect in = _inner();
  TextStyle ts = _style();
  const float lh = _line_height(ts);
  const float y = in.y + (in.h - lh) * 0.5f;
  canvas.push_clip(in);
  if (_text.empty()) {
    TextStyle ph = ts;
    ph.color = t.ink.with_alpha(0.45f);
    canvas.draw_text(_placeholder, {in.x, y}, ph);
  } else {
    // The selection survives a loss of focus but is not drawn then.
    if (has_selection() && has_focus()) {
      const float a = _x_of(selection_start()) - _scroll_x;
      const float b = _x_of(selection_end()) - _scroll_x;
      canvas.fill_rect(Rect{in.x + a, y, b - a, lh}, t.selection);
    }
    canvas.draw_text(_display(), {in.x - _scroll_x, y}, ts);
  }
  if (has_focus() && _editable) {
    const double since = (root() ? root()->time() : 0.0) - _blink_from;
    // Lit for the first 0.6 of each second since the last restart: 2.3 shows the caret, 2.7 does
    // not.
    if (std::fmod(since, 1.0) < 0.6) {
      canvas.fill_rect(Rect{in.x + _x_of(_caret) - _scroll_x, y, 2.0f, lh}, t.orange_dark);
    }
  }
  canvas.pop_clip();
}

void TextField::_draw_over(Canvas& canvas) {
  if (draws_focus()) draw_focus_outline(canvas, rect(), theme().field_style.radius, theme().button);
}

}  // namespace fernhop
