// The retained control tree. Every control has a rectangle in canvas space
// (set by layout), a minimum size, size flags for the container it sits in,
// focus and mouse settings, and draws itself through `Canvas`. A `UiRoot`
// owns the tree, lays it out, routes `InputEvent`s and keeps keyboard focus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/event.h"
#include "platform/canvas.h"
#include "platform/clipboard.h"
#include "platform/input_event.h"
#include "ui/theme.h"

namespace fernhop {

class UiRoot;
class ScrollArea;

enum class FocusMode {
  none,   // never takes focus
  click,  // only from a mouse click or touch (no Tab, arrows or D-pad)
  all,    // mouse, keyboard and controller
};

enum class MouseFilter {
  stop,    // receives pointer events and blocks what lies beneath
  ignore,  // invisible to the pointer (children still receive)
};

// Where a control sits inside the space a container gives it.
enum class SizeAlign { fill, begin, center, end };

enum class FocusDirection { left, right, up, down };

enum class AnchorPreset {
  full_rect,
  top_left,
  top_right,
  bottom_left,
  bottom_right,
  center,
  center_top,
  center_bottom,
  center_left,
  center_right,
  top_wide,
  bottom_wide,
};

class Control {
 public:
  explicit Control(std::string name = {});
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // ---- Tree ----
  template <typename T, typename... A>
  T* add(A&&... args) {
    return static_cast<T*>(add_child(std::make_unique<T>(std::forward<A>(args)...)));
  }
  Control* add_child(std::unique_ptr<Control> child);
  // Moves a child to another index in drawing / tree order.
  void move_child(Control* child, std::size_t index);
  // Detaches a child and hands it back (focus and hover leave it first).
  std::unique_ptr<Control> remove_child(Control* child);
  // Detaches now and frees later: safe from inside this control's own events.
  void queue_free();
  // Frees every child (deferred when attached to a root).
  void clear_children();
  Control* parent() const { return _parent; }
  std::size_t child_count() const { return _children.size(); }
  Control* child(std::size_t i) const {
    return i < _children.size() ? _children[i].get() : nullptr;
  }
  const std::vector<std::unique_ptr<Control>>& children() const { return _children; }
  bool is_ancestor_of(const Control* other) const;
  // Depth-first search by name, this control included.
  Control* find_by_name(std::string_view name);
  UiRoot* root() const { return _root; }

  // ---- Properties ----
  const std::string& name() const { return _name; }
  void set_name(std::string name) { _name = std::move(name); }
  bool is_visible() const { return _visible; }
  void set_visible(bool visible);
  void show() { set_visible(true); }
  void hide() { set_visible(false); }
  bool is_visible_in_tree() const;
  bool is_disabled() const { return _disabled; }
  void set_disabled(bool disabled);
  FocusMode focus_mode() const { return _focus_mode; }
  void set_focus_mode(FocusMode mode);
  MouseFilter mouse_filter() const { return _mouse_filter; }
  void set_mouse_filter(MouseFilter f) { _mouse_filter = f; }
  const std::string& tooltip() const { return _tooltip; }
  void set_tooltip(std::string text) { _tooltip = std::move(text); }

  // Layout inside containers.
  Vec2 custom_minimum_size() const { return _custom_min; }
  void set_custom_minimum_size(Vec2 size);
  SizeAlign h_align() const { return _h_align; }
  SizeAlign v_align() const { return _v_align; }
  void set_h_align(SizeAlign a);
  void set_v_align(SizeAlign a);
  bool expand_h() const { return _expand_h; }
  bool expand_v() const { return _expand_v; }
  void set_expand_h(bool e);
  void set_expand_v(bool e);
  float stretch_ratio() const { return _stretch; }
  void set_stretch_ratio(float r);

  // Placement inside a plain (non-container) parent: anchors are fractions of
  // the parent's rectangle, offsets are added in pixels; a control never gets
  // smaller than its minimum size, growing away from its anchor.
  void set_anchors(float left, float top, float right, float bottom);
  void set_offsets(float left, float top, float right, float bottom);
  void set_anchors_preset(AnchorPreset preset, float margin = 0.0f);

  // Minimum size: the larger of the custom minimum and what the content needs.
  Vec2 minimum_size() const;
  // Minimum height once the width is known (wrapped text grows downward).
  float minimum_height_for_width(float width) const;

  // Rectangle in canvas space after the last layout.
  const Rect& rect() const { return _rect; }
  Vec2 size() const { return {_rect.w, _rect.h}; }
  // The part of the rectangle not clipped away by scroll areas above it, in
  // canvas space.
  Rect visible_rect() const;
  // This control's rectangle in canvas space (differs from `rect()` inside a
  // scaled view, whose children are laid out in design units).
  Rect canvas_rect() const;
  // A point in canvas space expressed in the space `rect()` is given in.
  Vec2 canvas_to_local(Vec2 p) const;
  Vec2 local_to_canvas(Vec2 p) const;

  // ---- Focus ----
  bool has_focus() const;
  // Takes keyboard focus if this control can hold it (visible, enabled,
  // focus mode not none). Returns whether it now has focus.
  bool grab_focus();
  void release_focus();
  bool can_take_focus(bool from_keyboard) const;
  // Explicit neighbours override the spatial search for one direction.
  void set_focus_neighbor(FocusDirection dir, Control* neighbor);
  Control* focus_neighbor(FocusDirection dir) const;

  // Whether the focus outline shows on it: it has focus, and the focus came
  // from keys, a controller or a screen rather than a click.
  bool draws_focus() const;

  bool is_hovered() const;

  // What the control shows as text (labels, buttons, fields...), read by the
  // test driver and by accessibility summaries.
  virtual std::string shown_text() const { return {}; }
  // A hint shown in place of empty content (a field's placeholder).
  virtual std::string hint_text() const { return {}; }
  // Whether this control is a button-like control for first-focus rules.
  virtual bool is_button() const { return false; }

  // ---- For subclasses and the root ----
  virtual void _draw(Canvas& canvas) {}
  // Drawn after the children (outlines, scroll bars).
  virtual void _draw_over(Canvas& canvas) {}
  // Positions are in canvas space. Return true when the event was used.
  virtual bool _gui_input(const InputEvent& event) { return false; }
  virtual void _on_focus_changed(bool focused) {}
  virtual void _on_hover_changed(bool hovered) {}
  // The mouse button was released elsewhere or the press was taken away.
  virtual void _on_press_cancelled() {}
  virtual bool _clips_children() const { return false; }
  // A modal popup takes every pointer event and confines focus to itself.
  virtual bool _is_modal() const { return false; }
  // Asked of each ancestor (innermost first) when a descendant gains focus.
  virtual void _ensure_visible(const Rect& r) {}
  // The control is leaving its root's tree (removed, or an ancestor was).
  virtual void _exit_tree() {}
  // Whether typed text goes to this control while it has focus.
  virtual bool _wants_text_input() const { return false; }
  // Whether a touch drag starting on a child may scroll this control.
  virtual bool _scrolls_by_touch() const { return false; }
  // A uniform scale and offset from children's space to this control's own
  // (scaled views); false when the children share this control's space.
  virtual bool _child_transform(float& scale, Vec2& offset) const { return false; }
  // Whether this control follows a finger itself (sliders), so a drag that
  // starts on it never turns into scrolling.
  virtual bool _takes_touch_drags() const { return false; }
  // Per-frame update with the root's clock.
  virtual void _process(double delta_seconds) {}

  void _apply_rect(const Rect& r);
  // Where this control goes inside a plain parent's rectangle.
  Rect _anchored_rect(const Rect& parent) const;
  // Offset applied to the subtree after layout (scrolling).
  void _shift(Vec2 by);

 protected:
  virtual Vec2 _content_minimum_size() const { return {0, 0}; }
  virtual float _content_height_for_width(float width) const { return _content_minimum_size().y; }
  // Places children; the default follows each child's anchors.
  virtual void _layout_children();
  // Call when something changes the minimum size or arrangement.
  void _queue_layout();
  const Theme& theme() const;
  Vec2 _measure(std::string_view text, const TextStyle& style) const;
  float _line_height(const TextStyle& style) const;
  // Removes descendants from focus, hover and capture before a detach/hide.
  void _leave_interaction();

 private:
  friend class UiRoot;
  void _attach(UiRoot* root);
  void _detach();

  std::string _name;
  Control* _parent = nullptr;
  UiRoot* _root = nullptr;
  std::vector<std::unique_ptr<Control>> _children;
  bool _visible = true;
  bool _disabled = false;
  FocusMode _focus_mode = FocusMode::none;
  MouseFilter _mouse_filter = MouseFilter::ignore;
  std::string _tooltip;
  Vec2 _custom_min{0, 0};
  SizeAlign _h_align = SizeAlign::fill;
  SizeAlign _v_align = SizeAlign::fill;
  bool _expand_h = false;
  bool _expand_v = false;
  float _stretch = 1.0f;
  float _anchor[4] = {0, 0, 1, 1};
  float _offset[4] = {0, 0, 0, 0};
  Rect _rect;
  Control* _neighbors[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Owns the control tree and is the one entry point for input, layout and
// drawing. Two layers: `content()` for screens and `overlay()` for popups,
// dialogs and anything drawn above them.
class UiRoot {
 public:
  explicit UiRoot(Vec2 size = {1280.0f, 720.0f});
  ~UiRoot();
  UiRoot(const UiRoot&) = delete;
  UiRoot& operator=(const UiRoot&) = delete;

  Control* content() const { return _content; }
  Control* overlay() const { return _overlay; }

  void set_size(Vec2 size);
  Vec2 size() const { return _size; }
  // The canvas used to measure text (and usually to draw).
  void set_canvas(Canvas* canvas);
  Canvas* canvas() const { return _canvas; }
  void set_theme(std::shared_ptr<const Theme> theme);
  const Theme& theme() const { return *_theme; }
  void set_clipboard(std::shared_ptr<Clipboard> clipboard) { _clipboard = std::move(clipboard); }
  Clipboard& clipboard();

  // Recomputes layout when something changed since the last one.
  void layout();
  void queue_layout() { _layout_dirty = true; }
  bool layout_pending() const { return _layout_dirty; }
  // Routes one event; true when a control used it. Unused events belong to
  // the caller (game actions such as "ui_cancel" or "fullscreen").
  bool handle_input(const InputEvent& event);
  // Advances the root's clock: tooltips, caret blink, per-control updates
  // and deferred calls.
  void update(double delta_seconds);
  void draw(Canvas& canvas);
  double time() const { return _time; }

  // Runs `fn` at the end of the next update (after events of this frame).
  void call_deferred(std::function<void()> fn);

  // ---- Focus ----
  Control* focus_owner() const { return _focus; }
  // Whether the focus should be drawn (it came from keys, a controller or a
  // screen; a mouse click focuses quietly).
  bool focus_visible() const { return _focus_visible; }
  bool set_focus(Control* control, bool visible = true);
  void release_focus();
  bool focus_next();
  bool focus_previous();
  bool focus_direction(FocusDirection dir);
  // Focusable controls in tree order within the current focus scope.
  std::vector<Control*> focus_chain() const;
  // First visible, enabled button-like control under `from`, depth first.
  Control* first_button(Control* from) const;

  // Scrolls every scroll area above `c` so that it is in view.
  void scroll_into_view(Control* c);

  Control* hovered() const { return _hover; }
  // Re-reads what lies under the pointer (after a popup opens or closes).
  void refresh_hover();
  Control* control_at(Vec2 point) const;
  bool is_alive(const Control* c) const { return c && _alive.count(c) != 0; }

  // Whether the focused control takes typed text (the window starts text
  // input, and an on-screen keyboard where there is one).
  bool wants_text_input() const { return _focus && _focus->_wants_text_input(); }

  // The tooltip now shown ("" when none) and where.
  const std::string& tooltip_text() const { return _tooltip_text; }

  // Fired after focus moves (null when released).
  Event<Control*> focus_changed;

  // ---- Used by controls ----
  Vec2 measure_text(std::string_view text, const TextStyle& style);
  float line_height(const TextStyle& style);
  void _control_attached(Control* c);
  void _control_detaching(Control* c);
  void _control_hidden(Control* c);
  void _control_disabled(Control* c);
  void _bury(std::unique_ptr<Control> c);
  // The popup that holds focus and pointer, if any.
  Control* modal() const;
  void _begin_capture(Control* c) { _capture = c; }

 private:
  Control* _hit(Control* c, Vec2 p) const;
  Control* _scope() const;
  bool _dispatch_up(Control* target, const InputEvent& e);
  // Delivers a pointer event with its position in the control's own space.
  bool _deliver(Control* c, const InputEvent& e);
  bool _handle_pointer(const InputEvent& e);
  bool _handle_keys(const InputEvent& e);
  void _set_hover(Control* c);
  void _follow_focus(Control* c);
  void _flush_graveyard();
  void _draw_control(Canvas& canvas, Control* c);

  Vec2 _size;
  Canvas* _canvas = nullptr;
  std::shared_ptr<const Theme> _theme;
  std::shared_ptr<Clipboard> _clipboard;
  std::unique_ptr<Control> _base;
  Control* _content = nullptr;
  Control* _overlay = nullptr;
  bool _layout_dirty = true;
  double _time = 0.0;
  Control* _focus = nullptr;
  bool _focus_visible = false;
  Control* _hover = nullptr;
  Control* _capture = nullptr;
  double _hover_since = 0.0;
  double _focus_since = 0.0;
  Vec2 _pointer{-1, -1};
  Vec2 _press_origin{0, 0};
  std::string _tooltip_text;
  Vec2 _tooltip_pos;
  std::unordered_set<const Control*> _alive;
  std::vector<std::unique_ptr<Control>> _graveyard;
  std::vector<std::function<void()>> _deferred;
  std::unordered_map<int, int> _stick_dir;  // controller id -> last stick direction (-1 none)
  std::unordered_map<std::string, Vec2> _measure_cache;
  std::string _measure_key;  // measure_text(): the cache key being looked up
  bool _closing = false;
  std::vector<Rect> _clips;  // clip rectangles while drawing
  friend class Control;
};

}  // namespace fernhop
