// A single-line text field: caret, selection, clipboard, a length limit and
// an edit hook through which a screen cleans every edit (for example
// upper-casing a room code and dropping characters it cannot hold).
#pragma once

#include <functional>

#include "ui/control.h"

namespace fernhop {

class TextField : public Control {
 public:
  // Gets the whole text after an edit and returns it cleaned.
  using EditHook = std::function<std::string(const std::string&)>;

  explicit TextField(std::string placeholder = {}, std::string name = {});

  const std::string& text() const { return _text; }
  // Sets the text as given (no hook, no event); cut to the length limit.
  void set_text(std::string text);
  const std::string& placeholder() const { return _placeholder; }
  void set_placeholder(std::string p) { _placeholder = std::move(p); }
  // Most code points the text may hold; 0 for no limit.
  void set_max_length(std::size_t n);
  std::size_t max_length() const { return _max_length; }
  void set_edit_hook(EditHook hook) { _hook = std::move(hook); }
  void set_editable(bool e) { _editable = e; }
  bool editable() const { return _editable; }
  // Shows dots in place of the characters and refuses to copy them.
  void set_secret(bool s) { _secret = s; }

  // Caret and selection, in code points.
  std::size_t caret() const { return _caret; }
  void set_caret(std::size_t pos);
  bool has_selection() const { return _anchor != _caret; }
  std::size_t selection_start() const { return std::min(_anchor, _caret); }
  std::size_t selection_end() const { return std::max(_anchor, _caret); }
  std::string selected_text() const;
  void select(std::size_t from, std::size_t to);
  void select_all();
  void deselect() { _anchor = _caret; }

  // Editing as typing does (the hook, the limit and `text_changed` apply).
  void insert_text(std::string_view typed);
  void delete_backward(bool word = false);
  void delete_forward(bool word = false);
  void copy();
  void cut();
  void paste();

  Event<const std::string&> text_changed;
  Event<const std::string&> text_submitted;

  std::string shown_text() const override;
  std::string hint_text() const override { return _placeholder; }
  bool _gui_input(const InputEvent& e) override;
  void _draw(Canvas& canvas) override;
  void _draw_over(Canvas& canvas) override;
  void _on_focus_changed(bool focused) override;
  bool _wants_text_input() const override { return _editable && !is_disabled(); }

 protected:
  Vec2 _content_minimum_size() const override;

 private:
  TextStyle _style() const;
  Rect _inner() const;
  std::string _display() const;
  float _x_of(std::size_t pos) const;
  std::size_t _pos_at(float x) const;
  // Replaces [from, to) with `ins`, cleans through the hook and the limit.
  void _edit(std::size_t from, std::size_t to, std::string ins);
  std::string _clean(const std::string& s) const { return _hook ? _hook(s) : s; }
  void _move_caret(std::size_t pos, bool extend);
  std::size_t _word_left(std::size_t pos) const;
  std::size_t _word_right(std::size_t pos) const;
  void _keep_caret_visible();

  std::string _text;
  std::string _placeholder;
  std::size_t _max_length = 0;
  EditHook _hook;
  bool _editable = true;
  bool _secret = false;
  std::size_t _caret = 0;
  std::size_t _anchor = 0;
  float _scroll_x = 0.0f;
  bool _mouse_selecting = false;
  double _blink_from = 0.0;
};

}  // namespace fernhop
