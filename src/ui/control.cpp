/*
 * Keeps a tree of controls and runs it: layout, coordinate mapping, focus, pointer and key
 * routing, and drawing. A control owns its children and holds its rectangle in the space its
 * parent gives them; changes queue a layout on the UiRoot, which recomputes the rectangles from
 * the base down. The root holds focus, hover and capture as plain pointers, so removing, hiding or
 * disabling a control must go through the Control methods, which tell the root to let go of it.
 * Controls freed by queue_free() while attached wait in a graveyard until the root next flushes
 * it, so a handler can free the control it is running on.
 */
#include "ui/control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/text_util.h"

namespace fernhop {

// ---------------------------------------------------------------- Control

Control::Control(std::string name) : _name(std::move(name)) {}

Control::~Control() = default;

Control* Control::add_child(std::unique_ptr<Control> child) {
  if (!child) return nullptr;
  if (child->_parent) return nullptr;  // already owned elsewhere
  Control* raw = child.get();
  raw->_parent = this;
  _children.push_back(std::move(child));
  // A child added to a tree that has no root yet is attached later, when _attach() reaches it
  // through its ancestors.
  if (_root) raw->_attach(_root);
  _queue_layout();
  return raw;
}

// The index counts positions after the child has been taken out: moving A to 1 in A, B, C gives B,
// A, C. An index past the end puts it last, which draws it on top of its siblings and tests it
// first for hits.
void Control::move_child(Control* child, std::size_t index) {
  auto it = std::find_if(_children.begin(), _children.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (it == _children.end()) return;
  std::unique_ptr<Control> owned = std::move(*it);
  _children.erase(it);
  index = std::min(index, _children.size());
  _children.insert(_children.begin() + static_cast<std::ptrdiff_t>(index), std::move(owned));
  _queue_layout();
}

// Hands ownership to the caller, who destroys the control by dropping the result. For use inside
// an event handler, queue_free() is the call that delays destruction.
std::unique_ptr<Control> Control::remove_child(Control* child) {
  auto it = std::find_if(_children.begin(), _children.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (it == _children.end()) return nullptr;
  if (_root) {
    // Comes before the detach because the press, hover and focus handlers it triggers should still
    // find the control in the tree with its root.
    _root->_control_detaching(child);
    child->_detach();
  }
  std::unique_ptr<Control> owned = std::move(*it);
  _children.erase(it);
  owned->_parent = nullptr;
  _queue_layout();
  return owned;
}

void Control::queue_free() {
  if (!_parent) return;
  // Saved first, because remove_child() clears _root on this control.
  UiRoot* root = _root;
  std::unique_ptr<Control> self = _parent->remove_child(this);
  if (root) root->_bury(std::move(self));
  // Without a root nothing can be mid-event on this control: freed here.
}

// Each call takes the last child out of the list, which is what ends the loop.
void Control::clear_children() {
  while (!_children.empty()) _children.back()->queue_free();
}

bool Control::is_ancestor_of(const Control* other) const {
  // Starts at the parent of `other`, so a control does not count as its own ancestor; callers that
  // want it included compare separately.
  for (const Control* c = other ? other->_parent : nullptr; c; c = c->_parent)
    if (c == this) return true;
  return false;
}

Control* Control::find_by_name(std::string_view name) {
  if (_name == name) return this;
  for (auto& c : _children)
    if (Control* f = c->find_by_name(name)) return f;
  return nullptr;
}

void Control::set_visible(bool visible) {
  if (_visible == visible) return;
  _visible = visible;
  // The flag is already false here, so a handler that runs now cannot give focus back to this
  // control: can_take_focus() checks visibility up the tree.
  if (!visible && _root) _root->_control_hidden(this);
  _queue_layout();
}

bool Control::is_visible_in_tree() const {
  if (!_root) return false;
  for (const Control* c = this; c; c = c->_parent)
    if (!c->_visible) return false;
  return true;
}

void Control::set_disabled(bool disabled) {
  if (_disabled == disabled) return;
  _disabled = disabled;
  // Only this control stops working; its children (if any) keep focus.
  if (disabled && _root) _root->_control_disabled(this);
}

void Control::set_focus_mode(FocusMode mode) {
  _focus_mode = mode;
  // Focus held under the old mode is given up, as the control could no longer receive it.
  if (mode == FocusMode::none && has_focus()) release_focus();
}

void Control::set_custom_minimum_size(Vec2 size) {
  if (size == _custom_min) return;
  _custom_min = size;
  _queue_layout();
}

void Control::set_h_align(SizeAlign a) {
  _h_align = a;
  _queue_layout();
}
void Control::set_v_align(SizeAlign a) {
  _v_align = a;
  _queue_layout();
}
void Control::set_expand_h(bool e) {
  _expand_h = e;
  _queue_layout();
}
void Control::set_expand_v(bool e) {
  _expand_v = e;
  _queue_layout();
}
void Control::set_stretch_ratio(float r) {
  // A negative ratio would make the control shrink when spare room is shared out. With ratio 0 it
  // stays at its minimum even when it expands.
  _stretch = std::max(0.0f, r);
  _queue_layout();
}

void Control::set_anchors(float left, float top, float right, float bottom) {
  _anchor[0] = left;
  _anchor[1] = top;
  _anchor[2] = right;
  _anchor[3] = bottom;
  _queue_layout();
}

void Control::set_offsets(float left, float top, float right, float bottom) {
  _offset[0] = left;
  _offset[1] = top;
  _offset[2] = right;
  _offset[3] = bottom;
  _queue_layout();
}

// Anchors are fractions of the parent and offsets are added to them, so right and bottom edges
// take the margin as a negative. With margin 16 in an 800 x 600 parent, full_rect runs from 16,16
// to 784,584. Presets with equal anchors describe a point or a line, which _anchored_rect() grows
// to the minimum size.
void Control::set_anchors_preset(AnchorPreset preset, float m) {
  switch (preset) {
    case AnchorPreset::full_rect: set_anchors(0, 0, 1, 1), set_offsets(m, m, -m, -m); break;
    case AnchorPreset::top_left: set_anchors(0, 0, 0, 0), set_offsets(m, m, m, m); break;
    case AnchorPreset::top_right: set_anchors(1, 0, 1, 0), set_offsets(-m, m, -m, m); break;
    case AnchorPreset::bottom_left: set_anchors(0, 1, 0, 1), set_offsets(m, -m, m, -m); break;
    case AnchorPreset::bottom_right: set_anchors(1, 1, 1, 1), set_offsets(-m, -m, -m, -m); break;
    case AnchorPreset::center: set_anchors(.5f, .5f, .5f, .5f), set_offsets(0, 0, 0, 0); break;
    case AnchorPreset::center_top: set_anchors(.5f, 0, .5f, 0), set_offsets(0, m, 0, m); break;
    case AnchorPreset::center_bottom: set_anchors(.5f, 1, .5f, 1), set_offsets(0, -m, 0, -m); break;
    case AnchorPreset::center_left: set_anchors(0, .5f, 0, .5f), set_offsets(m, 0, m, 0); break;
    case AnchorPreset::center_right: set_anchors(1, .5f, 1, .5f), set_offsets(-m, 0, -m, 0); break;
    case AnchorPreset::top_wide: set_anchors(0, 0, 1, 0), set_offsets(m, m, -m, m); break;
    case AnchorPreset::bottom_wide: set_anchors(0, 1, 1, 1), set_offsets(m, -m, -m, -m); break;
  }
}

Vec2 Control::minimum_size() const {
  const Vec2 content = _content_minimum_size();
  // A custom minimum can raise what the content asks for but not lower it, on each axis
  // separately.
  return {std::max(_custom_min.x, content.x), std::max(_custom_min.y, content.y)};
}

float Control::minimum_height_for_width(float width) const {
  return std::max(_custom_min.y, _content_height_for_width(width));
}

Vec2 Control::local_to_canvas(Vec2 p) const {
  // Applies the ancestors' transforms from the inside out. A control's own transform is left out
  // because its rectangle lies in its parent's space. With offset 100 and scale 0.5, a local 40
  // becomes 120.
  for (const Control* a = _parent; a; a = a->_parent) {
    float k;
    Vec2 o;
    if (a->_child_transform(k, o)) p = Vec2{o.x + p.x * k, o.y + p.y * k};
  }
  return p;
}

Vec2 Control::canvas_to_local(Vec2 p) const {
  // Outermost ancestor first, by recursion: every pointer event is mapped
  // this way, so no list of ancestors is built.
  if (!_parent) return p;
  p = _parent->canvas_to_local(p);
  float k;
  Vec2 o;
  // Inverts the same mapping, so the offset is removed before the division; a scale of zero or
  // less is passed over because it cannot be inverted.
  if (_parent->_child_transform(k, o) && k > 0.0f) p = Vec2{(p.x - o.x) / k, (p.y - o.y) / k};
  return p;
}

Rect Control::canvas_rect() const {
  const Vec2 a = local_to_canvas({_rect.x, _rect.y});
  const Vec2 b = local_to_canvas({_rect.right(), _rect.bottom()});
  return Rect{a.x, a.y, b.x - a.x, b.y - a.y};
}

Rect Control::visible_rect() const {
  Rect r = canvas_rect();
  // Cuts the rectangle by each ancestor that clips, all in canvas space. A control scrolled fully
  // out of view ends with a width or height of zero, not a negative one.
  for (const Control* c = _parent; c; c = c->_parent) {
    if (!c->_clips_children()) continue;
    const Rect k = c->canvas_rect();
    const float x0 = std::max(r.x, k.x), y0 = std::max(r.y, k.y);
    const float x1 = std::min(r.right(), k.right()), y1 = std::min(r.bottom(), k.bottom());
    r = Rect{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
  }
  return r;
}

bool Control::has_focus() const { return _root && _root->focus_owner() == this; }

bool Control::grab_focus() { return _root && _root->set_focus(this, true); }

void Control::release_focus() {
  if (has_focus()) _root->release_focus();
}

bool Control::can_take_focus(bool from_keyboard) const {
  if (!_root || _disabled || !is_visible_in_tree()) return false;
  // Mode all accepts focus from anywhere, while click refuses it when the request comes from the
  // keyboard. Tab order and arrow keys ask with `from_keyboard` set, but UiRoot::set_focus() does
  // not, so grab_focus() works on both.
  if (_focus_mode == FocusMode::all) return true;
  return _focus_mode == FocusMode::click && !from_keyboard;
}

void Control::set_focus_neighbor(FocusDirection dir, Control* neighbor) {
  _neighbors[static_cast<int>(dir)] = neighbor;
}

Control* Control::focus_neighbor(FocusDirection dir) const {
  Control* n = _neighbors[static_cast<int>(dir)];
  // A neighbour freed since it was set is forgotten rather than followed.
  return (_root && _root->is_alive(n)) ? n : nullptr;
}

bool Control::draws_focus() const { return has_focus() && _root->focus_visible(); }

bool Control::is_hovered() const { return _root && _root->hovered() == this; }

void Control::_apply_rect(const Rect& r) {
  // Negative sizes are cut to zero here, so layout code further down can rely on sizes that are
  // not below zero.
  _rect = Rect{r.x, r.y, std::max(0.0f, r.w), std::max(0.0f, r.h)};
  _layout_children();
}

void Control::_shift(Vec2 by) {
  _rect.x += by.x;
  _rect.y += by.y;
  for (auto& c : _children) c->_shift(by);
}

// Turns anchors and offsets into a rectangle in the parent's space, then enlarges it if it is
// below the minimum size. Nothing limits it to the parent, so a large minimum can stick out.
Rect Control::_anchored_rect(const Rect& p) const {
  float x0 = p.x + p.w * _anchor[0] + _offset[0];
  float y0 = p.y + p.h * _anchor[1] + _offset[1];
  float x1 = p.x + p.w * _anchor[2] + _offset[2];
  float y1 = p.y + p.h * _anchor[3] + _offset[3];
  // The side that gives way follows the anchor. For a minimum of 100 in a parent 800 wide with
  // margin 10, a right anchor gives 690 to 790 and a left anchor 10 to 110; a centre anchor
  // without margin gives 350 to 450.
  auto grow = [](float& a, float& b, float need, float anchor_a, float anchor_b) {
    if (b - a >= need) return;
    if (anchor_a == anchor_b && anchor_a >= 1.0f) {
      a = b - need;
    } else if (anchor_a == anchor_b && anchor_a == 0.5f) {
      const float mid = (a + b) * 0.5f;
      a = mid - need * 0.5f;
      b = a + need;
    } else {
      b = a + need;
    }
  };
  const Vec2 min = minimum_size();
  grow(x0, x1, min.x, _anchor[0], _anchor[2]);
  // Uses the width after it has grown, since the height of wrapped content depends on it.
  grow(y0, y1, minimum_height_for_width(x1 - x0), _anchor[1], _anchor[3]);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

void Control::_layout_children() {
  for (auto& c : _children)
    if (c->_visible) c->_apply_rect(c->_anchored_rect(_rect));
}

void Control::_queue_layout() {
  if (_root) _root->queue_layout();
}

// A control outside a tree still gets a theme, so it can be measured before it is added.
const Theme& Control::theme() const { return _root ? _root->theme() : Theme::standard(); }

Vec2 Control::_measure(std::string_view text, const TextStyle& style) const {
  if (_root) return _root->measure_text(text, style);
  // A rough estimate for when there is no root to ask: 0.55 of the font size for each byte, and a
  // line of 1.25 times the size.
  return {style.size * 0.55f * static_cast<float>(text.size()), style.size * 1.25f};
}

float Control::_line_height(const TextStyle& style) const {
  if (_root) return _root->line_height(style);
  return style.size * 1.25f;
}

void Control::_leave_interaction() {
  // Drops press, hover and focus just as hiding does, but leaves the control visible.
  if (_root) _root->_control_hidden(this);
}

void Control::_attach(UiRoot* root) {
  _root = root;
  root->_control_attached(this);
  for (auto& c : _children) c->_attach(root);
}

void Control::_detach() {
  // Called while _root is still set, parents before their children. It is left out when the whole
  // root is closing.
  if (_root && !_root->_closing) _exit_tree();
  for (auto& c : _children) c->_detach();
  if (_root) {
    // Neighbour links do not survive removal; a control that is added again needs them set anew.
    for (auto& n : _neighbors) n = nullptr;
  }
  _root = nullptr;
}

// ---------------------------------------------------------------- UiRoot

UiRoot::UiRoot(Vec2 size) : _size(size), _theme(std::make_shared<Theme>()) {
  // The base holds two layers. Overlay is added second, so it is drawn above Content and hit
  // before it.
  _base = std::make_unique<Control>("UiRoot");
  _base->_attach(this);
  _content = _base->add<Control>("Content");
  _overlay = _base->add<Control>("Overlay");
}

UiRoot::~UiRoot() {
  // Set first so that _detach() skips the _exit_tree() calls while the root is being torn down.
  // The base goes last, after the pointers into it and the set of living controls have been
  // cleared.
  _closing = true;
  _focus = _hover = _capture = nullptr;
  _graveyard.clear();
  _base->_detach();
  _alive.clear();
  _base.reset();
}

void UiRoot::set_size(Vec2 size) {
  if (size == _size) return;
  _size = size;
  _layout_dirty = true;
}

void UiRoot::set_canvas(Canvas* canvas) {
  if (canvas == _canvas) return;
  _canvas = canvas;
  // Cached sizes belong to the previous canvas, and layouts built on them have to be redone as
  // well.
  _measure_cache.clear();
  _layout_dirty = true;
}

void UiRoot::set_theme(std::shared_ptr<const Theme> theme) {
  if (!theme) return;
  _theme = std::move(theme);
  _measure_cache.clear();
  _layout_dirty = true;
}

Clipboard& UiRoot::clipboard() {
  if (!_clipboard) _clipboard = make_sdl_clipboard();
  return *_clipboard;
}

Vec2 UiRoot::measure_text(std::string_view text, const TextStyle& style) {
  if (!_canvas) {
    // Lets layout run before a canvas exists: ten characters at size 20 count as 110 x 25.
    return {style.size * 0.55f * static_cast<float>(utf8_count(text)), style.size * 1.25f};
  }
  // Built in a buffer kept across calls: every label and button measures
  // each frame, and a cache hit should cost no allocation.
  std::string& key = _measure_key;
  // The key is the text, a separator, then size and outline in sixteenths with the weight between
  // them; "Hi" at size 14, not bold and without outline, ends in 224r0. A new style field that
  // affects the size of text must be added here, or different styles would share an entry.
  key.assign(text);
  key += '\x1f';
  key += std::to_string(static_cast<int>(style.size * 16.0f));
  key += style.bold ? 'b' : 'r';
  key += std::to_string(static_cast<int>(style.outline * 16.0f));
  auto it = _measure_cache.find(key);
  if (it != _measure_cache.end()) return it->second;
  // Keeps changing texts from growing the cache without end. Everything is dropped at once and
  // measured again when needed.
  if (_measure_cache.size() > 20000) _measure_cache.clear();
  const Vec2 m = _canvas->measure_text(text, style);
  _measure_cache.emplace(key, m);
  return m;
}

float UiRoot::line_height(const TextStyle& style) { return measure_text("Hg", style).y; }

void UiRoot::_control_attached(Control* c) { _alive.insert(c); }

void UiRoot::_control_detaching(Control* c) {
  // Runs before the subtree is forgotten, since its handlers may still ask whether controls are
  // alive.
  _control_hidden(c);
  // Forget the whole subtree.
  std::vector<Control*> stack{c};
  while (!stack.empty()) {
    Control* k = stack.back();
    stack.pop_back();
    _alive.erase(k);
    // Visits hidden children too, so that no pointer into the removed subtree passes is_alive()
    // afterwards.
    for (auto& ch : k->children()) stack.push_back(ch.get());
  }
  _layout_dirty = true;
}

void UiRoot::_control_hidden(Control* c) {
  // Covers the control and everything below it, because a hidden parent takes its children out of
  // reach as well.
  auto inside = [&](Control* k) { return k && (k == c || c->is_ancestor_of(k)); };
  if (inside(_capture)) {
    Control* cap = _capture;
    // Cleared before the handler runs, so a handler that hides more controls does not cancel the
    // same press twice.
    _capture = nullptr;
    cap->_on_press_cancelled();
  }
  if (inside(_hover)) _set_hover(nullptr);
  if (inside(_focus)) release_focus();
}

void UiRoot::_control_disabled(Control* c) {
  if (_capture == c) {
    _capture = nullptr;
    c->_on_press_cancelled();
  }
  if (_focus == c) release_focus();
}

void UiRoot::_bury(std::unique_ptr<Control> c) {
  if (c) _graveyard.push_back(std::move(c));
}

void UiRoot::_flush_graveyard() {
  // Destroying a control may bury more (its own handlers); loop until quiet.
  while (!_graveyard.empty()) {
    std::vector<std::unique_ptr<Control>> dead;
    // Moves the batch out first: a destructor that buries another control then adds to an empty
    // list, not to the one being destroyed.
    dead.swap(_graveyard);
  }
}

// Runs at the end of update(), once the per-control updates are over. Empty functions are dropped.
void UiRoot::call_deferred(std::function<void()> fn) {
  if (fn) _deferred.push_back(std::move(fn));
}

// Searches the overlay's direct children from the last to the first, so of several open popups the
// topmost visible one counts.
Control* UiRoot::modal() const {
  for (auto it = _overlay->children().rbegin(); it != _overlay->children().rend(); ++it) {
    Control* c = it->get();
    if (c->is_visible() && c->_is_modal()) return c;
  }
  return nullptr;
}

Control* UiRoot::_scope() const {
  // Keyboard focus stays inside this control: the open modal if there is one, otherwise the whole
  // tree.
  Control* m = modal();
  return m ? m : _base.get();
}

void UiRoot::layout() {
  int guard = 0;
  // Layout may reveal a changed minimum (wrapped text); settle in a few passes.
  while (_layout_dirty && guard++ < 3) {
    // Cleared before the pass so that a request made during it is noticed and leads to another
    // one. After three passes the flag is cleared regardless, so controls that keep asking cannot
    // hold up the frame.
    _layout_dirty = false;
    _base->_apply_rect(Rect{0, 0, _size.x, _size.y});
  }
  _layout_dirty = false;
}

// ---- focus

bool UiRoot::set_focus(Control* c, bool visible) {
  if (!c) {
    // Null means clearing the focus, which counts as success.
    release_focus();
    return true;
  }
  if (!is_alive(c) || !c->can_take_focus(false)) return false;
  Control* scope = _scope();
  // While a modal is open, controls outside it are refused, even when code asks for them directly.
  if (scope != _base.get() && !(c == scope || scope->is_ancestor_of(c))) return false;
  _focus_visible = visible;
  // Asking again for the focused control only updates whether the focus is shown; no handler runs
  // and the tooltip timer keeps going.
  if (_focus == c) return true;
  _focus_since = _time;
  Control* old = _focus;
  // Changed before the handlers run, so they already see the new owner. The old control hears
  // first and may itself move the focus, which the check after it catches.
  _focus = c;
  if (old) old->_on_focus_changed(false);
  if (_focus != c) return false;  // a handler moved focus elsewhere
  c->_on_focus_changed(true);
  _follow_focus(c);
  focus_changed.emit(c);
  return true;
}

void UiRoot::release_focus() {
  if (!_focus) return;
  Control* old = _focus;
  // Cleared first, so a handler that calls release_focus() again returns at once.
  _focus = nullptr;
  old->_on_focus_changed(false);
  focus_changed.emit(nullptr);
}

void UiRoot::_follow_focus(Control* c) { scroll_into_view(c); }

void UiRoot::scroll_into_view(Control* c) {
  if (!is_alive(c)) return;
  // Scrolling is computed from rectangles, so pending changes are applied first.
  layout();
  // Works from the innermost ancestor outwards and reads the control's rectangle again at each
  // level, because an inner scroll area may just have moved it.
  for (Control* p = c->parent(); p; p = p->parent()) {
    // The target in the space of this ancestor's own rectangle.
    const Rect cr = c->canvas_rect();
    const Vec2 a = p->canvas_to_local({cr.x, cr.y});
    const Vec2 b = p->canvas_to_local({cr.right(), cr.bottom()});
    p->_ensure_visible(Rect{a.x, a.y, b.x - a.x, b.y - a.y});
  }
}

// Lists controls in tree order, parents before children. Children are pushed in reverse so that
// the first one comes off the stack first. A hidden control ends its branch, but a disabled one
// does not: its children can still appear.
std::vector<Control*> UiRoot::focus_chain() const {
  std::vector<Control*> out;
  std::vector<Control*> stack{_scope()};
  while (!stack.empty()) {
    Control* c = stack.back();
    stack.pop_back();
    if (!c->is_visible()) continue;
    if (c->can_take_focus(true)) out.push_back(c);
    for (auto it = c->children().rbegin(); it != c->children().rend(); ++it)
      stack.push_back(it->get());
  }
  return out;
}

// Walks in the same order as focus_chain(), starting with `from` itself, and stops at the first
// match.
Control* UiRoot::first_button(Control* from) const {
  if (!from) return nullptr;
  std::vector<Control*> stack{from};
  while (!stack.empty()) {
    Control* c = stack.back();
    stack.pop_back();
    if (!c->is_visible()) continue;
    if (c->is_button() && c->can_take_focus(true)) return c;
    for (auto it = c->children().rbegin(); it != c->children().rend(); ++it)
      stack.push_back(it->get());
  }
  return nullptr;
}

bool UiRoot::focus_next() {
  layout();
  const auto chain = focus_chain();
  if (chain.empty()) return false;
  auto it = std::find(chain.begin(), chain.end(), _focus);
  // Wraps from the last control to the first, and also starts at the first when the current focus
  // is not in the chain.
  if (it == chain.end() || ++it == chain.end()) it = chain.begin();
  return set_focus(*it, true);
}

bool UiRoot::focus_previous() {
  layout();
  const auto chain = focus_chain();
  if (chain.empty()) return false;
  auto it = std::find(chain.begin(), chain.end(), _focus);
  // Stepping back from end() gives the last control, which covers both wrapping from the first and
  // a focus outside the chain. The early return above makes sure there is one.
  if (it == chain.end() || it == chain.begin()) it = chain.end();
  return set_focus(*(--it), true);
}

// An explicitly set neighbour wins if it can take focus; otherwise the chain is searched for the
// best control by position. Without a current focus in the chain, any direction goes to its first
// entry.
bool UiRoot::focus_direction(FocusDirection dir) {
  layout();
  const auto chain = focus_chain();
  if (chain.empty()) return false;
  if (!_focus || std::find(chain.begin(), chain.end(), _focus) == chain.end())
    return set_focus(chain.front(), true);
  if (Control* n = _focus->focus_neighbor(dir)) {
    if (n->can_take_focus(true)) return set_focus(n, true);
  }
  // Canvas rectangles are compared because controls may sit in differently scaled views, where
  // their own coordinates do not match.
  const Rect a = _focus->canvas_rect();
  const Vec2 ac{a.x + a.w / 2, a.y + a.h / 2};
  Control* best = nullptr;
  float best_score = std::numeric_limits<float>::max();
  for (Control* c : chain) {
    if (c == _focus) continue;
    const Rect b = c->canvas_rect();
    const Vec2 bc{b.x + b.w / 2, b.y + b.h / 2};
    // Distance along the direction (between facing edges) and the gap across
    // it (zero when the two overlap on that axis).
    float along = 0.0f, across = 0.0f;
    bool ahead = false;
    switch (dir) {
      case FocusDirection::right:
        // The candidate's centre must lie further on, and its far edge must not fall short of
        // ours. The second test drops small controls that lie within the focused one, and the half
        // pixel absorbs rounding.
        ahead = bc.x > ac.x + 0.5f && b.right() > a.right() - 0.5f;
        along = b.x - a.right();
        across = std::max({0.0f, b.y - a.bottom(), a.y - b.bottom()});
        break;
      case FocusDirection::left:
        ahead = bc.x < ac.x - 0.5f && b.x < a.x + 0.5f;
        along = a.x - b.right();
        across = std::max({0.0f, b.y - a.bottom(), a.y - b.bottom()});
        break;
      case FocusDirection::down:
        ahead = bc.y > ac.y + 0.5f && b.bottom() > a.bottom() - 0.5f;
        along = b.y - a.bottom();
        across = std::max({0.0f, b.x - a.right(), a.x - b.right()});
        break;
      case FocusDirection::up:
        ahead = bc.y < ac.y - 0.5f && b.y < a.y + 0.5f;
        along = a.y - b.bottom();
        across = std::max({0.0f, b.x - a.right(), a.x - b.right()});
        break;
    }
    if (!ahead) continue;
    // Rectangles that overlap along the direction give a negative distance, which counts as
    // touching.
    along = std::max(0.0f, along);
    // Controls in the same row or column win; then the nearest, with the
    // centre offset as a light tie-break.
    const bool horizontal = dir == FocusDirection::left || dir == FocusDirection::right;
    const float centre_off = horizontal ? std::fabs(bc.y - ac.y) : std::fabs(bc.x - ac.x);
    // A control 40 away in the same row scores 40. One only 10 away, but 12 off to the side with
    // its centre 30 off, scores 10 + 36 + 3 = 49 and loses. On equal scores the earlier one in the
    // chain stays.
    const float score = along + across * 3.0f + centre_off * 0.1f;
    if (score < best_score) {
      best_score = score;
      best = c;
    }
  }
  if (!best) return false;
  return set_focus(best, true);
}

// ---- pointer

void UiRoot::refresh_hover() {
  layout();
  // A pointer with negative x counts as being nowhere, so nothing is hovered.
  _set_hover(_pointer.x < 0 ? nullptr : control_at(_pointer));
}

void UiRoot::_set_hover(Control* c) {
  if (c == _hover) return;
  Control* old = _hover;
  _hover = c;
  // Restarts the tooltip delay, and the old tip goes away with the old hover.
  _hover_since = _time;
  _tooltip_text.clear();
  if (old) old->_on_hover_changed(false);
  // The handler of the old control may have changed the hover again; then the new one is not told
  // about a hover it no longer has.
  if (c && _hover == c) c->_on_hover_changed(true);
}

// Takes `p` in the space that holds the control's own rectangle and maps it onwards for its
// children. Children are tried from last to first, the reverse of drawing, so what is seen on top
// is hit first, and the control itself comes after them.
Control* UiRoot::_hit(Control* c, Vec2 p) const {
  if (!c->is_visible()) return nullptr;
  // Content scrolled out of view must not take clicks. Where a parent does not clip, children
  // outside its rectangle can still be hit.
  if (c->_clips_children() && !c->rect().contains(p)) return nullptr;
  float k;
  Vec2 o;
  Vec2 inner = p;
  if (c->_child_transform(k, o) && k > 0.0f) inner = Vec2{(p.x - o.x) / k, (p.y - o.y) / k};
  for (auto it = c->children().rbegin(); it != c->children().rend(); ++it) {
    if (Control* h = _hit(it->get(), inner)) return h;
  }
  if (c->mouse_filter() == MouseFilter::stop && c->rect().contains(p)) return c;
  return nullptr;
}

Control* UiRoot::control_at(Vec2 p) const {
  Control* m = modal();
  // With a modal open the rest of the tree is not searched, so a point beside it hits nothing.
  if (m) return _hit(m, p);
  return _hit(_base.get(), p);
}

bool UiRoot::_dispatch_up(Control* target, const InputEvent& e) {
  // Offers the event to the target and then upwards until one uses it. A control that frees itself
  // in its handler stays in the graveyard with its parent link cleared, so the walk simply ends
  // there.
  for (Control* c = target; c; c = c->parent()) {
    if (c->is_disabled()) {
      if (c == target) return true;  // a disabled control swallows its own input
      continue;
    }
    if (_deliver(c, e)) return true;
  }
  return false;
}

bool UiRoot::_deliver(Control* c, const InputEvent& e) {
  switch (e.type) {
    case InputEventType::mouse_motion:
    case InputEventType::mouse_down:
    case InputEventType::mouse_up:
    case InputEventType::mouse_wheel:
    case InputEventType::touch_down:
    case InputEventType::touch_up:
    case InputEventType::touch_motion: {
      InputEvent local = e;
      // Handlers compare the position with their own rect(), so it is mapped into that space for
      // each receiver. Wheel amounts and the other fields stay as they are.
      local.position = c->canvas_to_local(e.position);
      return c->_gui_input(local);
    }
    default: return c->_gui_input(e);
  }
}

bool UiRoot::_handle_pointer(const InputEvent& e) {
  const bool touch = e.type == InputEventType::touch_down || e.type == InputEventType::touch_up ||
                     e.type == InputEventType::touch_motion;
  _pointer = e.position;
  switch (e.type) {
    case InputEventType::mouse_motion:
    case InputEventType::touch_motion: {
      Control* hit = control_at(e.position);
      if (!touch) _set_hover(hit);
      // Controls that scroll by touch or take drags themselves keep the finger; others may lose it
      // to a scrolling ancestor.
      if (_capture && touch && !_capture->_scrolls_by_touch() && !_capture->_takes_touch_drags()) {
        // A finger that drags a button inside a scrolling menu means to
        // scroll: the button's press is taken away and the area drags.
        const Vec2 d = e.position - _press_origin;
        // The move must exceed 12 and be more vertical than horizontal, so a slightly shaky tap
        // still counts as a press.
        if (std::fabs(d.y) > 12.0f && std::fabs(d.y) > std::fabs(d.x)) {
          for (Control* p = _capture->parent(); p; p = p->parent()) {
            if (!p->_scrolls_by_touch()) continue;
            Control* was = _capture;
            _capture = p;
            was->_on_press_cancelled();
            // The new owner gets a press at the original point, so its drag begins there. The
            // motion delivered further down then makes up the whole distance: a finger from y 300
            // to 285 scrolls by 15.
            InputEvent down = e;
            down.type = InputEventType::touch_down;
            down.position = _press_origin;
            _deliver(p, down);
            break;
          }
        }
      }
      // While a press is held, motion goes to the control that took it, even when the pointer has
      // left its rectangle.
      if (_capture) {
        _deliver(_capture, e);
        return true;
      }
      return hit != nullptr;
    }
    case InputEventType::mouse_down:
    case InputEventType::touch_down: {
      Control* hit = control_at(e.position);
      if (!touch) _set_hover(hit);
      _tooltip_text.clear();
      _hover_since = _time;
      _press_origin = e.position;
      if (!hit) return false;
      if (hit->is_disabled()) return true;
      if (hit->can_take_focus(false)) set_focus(hit, false);
      // The focus handlers that just ran may have removed the control.
      if (!is_alive(hit)) return true;
      // Set before the press is sent, so a handler that hides or removes the control also clears
      // the capture through _control_hidden().
      _capture = hit;
      _dispatch_up(hit, e);
      return true;
    }
    case InputEventType::mouse_up:
    case InputEventType::touch_up: {
      if (_capture) {
        Control* cap = _capture;
        // Cleared before delivery: a release handler that closes its own menu would otherwise have
        // its press cancelled as well.
        _capture = nullptr;
        _deliver(cap, e);
        return true;
      }
      Control* hit = control_at(e.position);
      return hit != nullptr;
    }
    case InputEventType::mouse_wheel: {
      Control* hit = control_at(e.position);
      if (!hit) return false;
      _dispatch_up(hit, e);
      return true;
    }
    default: return false;
  }
}

namespace {

bool is_direction_button(ControllerButton b) {
  return b == ControllerButton::dpad_up || b == ControllerButton::dpad_down ||
         b == ControllerButton::dpad_left || b == ControllerButton::dpad_right;
}

FocusDirection direction_of(ControllerButton b) {
  switch (b) {
    case ControllerButton::dpad_up: return FocusDirection::up;
    case ControllerButton::dpad_down: return FocusDirection::down;
    case ControllerButton::dpad_left: return FocusDirection::left;
    default: return FocusDirection::right;
  }
}

}  // namespace

bool UiRoot::_handle_keys(const InputEvent& e) {
  Control* target = _focus;
  // Keys never reach beneath an open popup, even if focus was left there.
  if (Control* m = modal(); m && !(target == m || (target && m->is_ancestor_of(target))))
    target = m;
  // The focused control and its ancestors come first; only keys they leave unused move the focus.
  if (target && _dispatch_up(target, e)) return true;
  if (e.type == InputEventType::key_down) {
    switch (e.key) {
      case Key::tab: return e.mods.shift ? focus_previous() : focus_next();
      case Key::left:
      case Key::right:
      case Key::up:
      case Key::down: {
        // Arrows with Ctrl or Alt are left for others to handle.
        if (e.mods.ctrl || e.mods.alt) return false;
        const FocusDirection d = e.key == Key::left    ? FocusDirection::left
                                 : e.key == Key::right ? FocusDirection::right
                                 : e.key == Key::up    ? FocusDirection::up
                                                       : FocusDirection::down;
        // Noted before the move: with something focused, an arrow counts as used even when there
        // is nowhere to go.
        const bool had = _focus != nullptr;
        return focus_direction(d) || had;
      }
      default: return false;
    }
  }
  if (e.type == InputEventType::controller_button_down &&
      is_direction_button(e.controller_button)) {
    const bool had = _focus != nullptr;
    return focus_direction(direction_of(e.controller_button)) || had;
  }
  return false;
}

bool UiRoot::handle_input(const InputEvent& e) {
  // Freed controls go now, before any handler of this event is running, and the layout is brought
  // up to date so that hits are tested against current rectangles.
  _flush_graveyard();
  layout();
  bool used = false;
  switch (e.type) {
    case InputEventType::mouse_motion:
    case InputEventType::mouse_down:
    case InputEventType::mouse_up:
    case InputEventType::mouse_wheel:
    case InputEventType::touch_down:
    case InputEventType::touch_up:
    case InputEventType::touch_motion: used = _handle_pointer(e); break;
    case InputEventType::key_down:
    case InputEventType::key_up:
    case InputEventType::text_input:
    case InputEventType::controller_button_down:
    case InputEventType::controller_button_up: used = _handle_keys(e); break;
    case InputEventType::controller_axis: {
      // The left stick flicks like a D-pad: one step per push past the middle.
      if (e.axis != 0 && e.axis != 1) break;
      // One remembered direction per controller and axis: controller 1 has keys 2 and 3.
      const int key = e.controller_id * 2 + e.axis;
      int& last = _stick_dir[key];
      int now = 0;
      if (e.axis_value > 0.6f)
        now = 1;
      else if (e.axis_value < -0.6f)
        now = -1;
      else if (std::fabs(e.axis_value) > 0.3f)
        now = last;  // hysteresis
      // A push to 0.7 makes one step. Falling to 0.4 keeps the direction without a new step, and
      // only at 0.3 or below does it reset, so a stick trembling around 0.6 does not repeat.
      if (now != 0 && now != last) {
        InputEvent pad;
        pad.type = InputEventType::controller_button_down;
        pad.controller_id = e.controller_id;
        pad.controller_button =
            e.axis == 0 ? (now > 0 ? ControllerButton::dpad_right : ControllerButton::dpad_left)
                        : (now > 0 ? ControllerButton::dpad_down : ControllerButton::dpad_up);
        used = _handle_keys(pad);
      }
      last = now;
      break;
    }
    case InputEventType::focus_lost:
      // Keys and buttons held while the window loses focus are never released
      // to us: end every press now.
      if (_capture) {
        Control* cap = _capture;
        _capture = nullptr;
        cap->_on_press_cancelled();
      }
      if (_focus) _focus->_on_press_cancelled();
      break;
    default: break;
  }
  return used;
}

// Runs one frame: controls first, then tooltips, deferred calls, freeing and layout. The layout
// comes last so that it takes in whatever the earlier steps changed.
void UiRoot::update(double dt) {
  _flush_graveyard();
  if (dt > 0) _time += dt;
  // Per-control updates, over a snapshot: handlers may change the tree.
  std::vector<Control*> all;
  std::vector<Control*> stack{_base.get()};
  while (!stack.empty()) {
    Control* c = stack.back();
    stack.pop_back();
    if (!c->is_visible()) continue;
    all.push_back(c);
    for (auto& ch : c->children()) stack.push_back(ch.get());
  }
  for (Control* c : all)
    if (is_alive(c)) c->_process(dt);
  // Tooltip: the hovered control or its nearest ancestor with one.
  _tooltip_text.clear();
  // No tip appears while a press is held, or before the pointer has rested on the same control for
  // the delay.
  if (_hover && !_capture && _time - _hover_since >= _theme->tooltip_delay) {
    for (Control* c = _hover; c; c = c->parent()) {
      if (!c->tooltip().empty()) {
        _tooltip_text = c->tooltip();
        _tooltip_pos = _pointer;
        break;
      }
    }
  }
  // Players on keys or a controller see the tip of what they focus, just
  // below it.
  if (_tooltip_text.empty() && _focus && _focus_visible && !_focus->tooltip().empty() &&
      _time - _focus_since >= _theme->tooltip_delay) {
    const Rect r = _focus->visible_rect();
    _tooltip_text = _focus->tooltip();
    _tooltip_pos = Vec2{r.x, r.bottom() - 14.0f};
  }
  std::vector<std::function<void()>> calls;
  // Swapped out before running, so a call deferred from within one of these waits for the next
  // update instead of extending this loop.
  calls.swap(_deferred);
  for (auto& fn : calls) fn();
  _flush_graveyard();
  layout();
}

// Draws the control, then its children within its clip and transform, then its overlay. Each push
// has its matching pop in reverse order, so an early return must come before the first push.
void UiRoot::_draw_control(Canvas& canvas, Control* c) {
  if (!c->is_visible()) return;
  // Inside a scroll area, whatever lies wholly outside its view is skipped
  // (with room for shadows and focus outlines): long menus stay cheap. The
  // clip rectangles kept here are in the space being drawn.
  if (!_clips.empty()) {
    const Rect& k = _clips.back();
    const Rect& r = c->rect();
    const float pad = 24.0f;
    if (r.right() + pad < k.x || r.x - pad > k.right() || r.bottom() + pad < k.y ||
        r.y - pad > k.bottom())
      return;
  }
  c->_draw(canvas);
  const bool clip = c->_clips_children();
  if (clip) {
    Rect r = c->rect();
    if (!_clips.empty()) {
      const Rect& k = _clips.back();
      const float x0 = std::max(r.x, k.x), y0 = std::max(r.y, k.y);
      // Narrowed by the clip around it, so content in nested scroll areas is skipped when either
      // area hides it.
      r = Rect{x0, y0, std::max(0.0f, std::min(r.right(), k.right()) - x0),
               std::max(0.0f, std::min(r.bottom(), k.bottom()) - y0)};
    }
    _clips.push_back(r);
    canvas.push_clip(c->rect());
  }
  float k;
  Vec2 o;
  const bool scaled = c->_child_transform(k, o) && k > 0.0f;
  bool mapped_clip = false;
  if (scaled) {
    canvas.push_transform(Transform{k, 0, 0, k, o.x, o.y});
    if (!_clips.empty()) {
      const Rect q = _clips.back();
      // The skipping test compares with child rectangles, so the clip is brought into their space.
      // At offset 100,50 and scale 0.5, a clip at 100,50 of 200 x 100 becomes 0,0 of 400 x 200.
      _clips.push_back(Rect{(q.x - o.x) / k, (q.y - o.y) / k, q.w / k, q.h / k});
      mapped_clip = true;
    }
  }
  for (auto& ch : c->children()) _draw_control(canvas, ch.get());
  if (scaled) {
    canvas.pop_transform();
    if (mapped_clip) _clips.pop_back();
  }
  if (clip) {
    canvas.pop_clip();
    _clips.pop_back();
  }
  c->_draw_over(canvas);
}

void UiRoot::draw(Canvas& canvas) {
  // The first canvas drawn to is adopted for measuring. This also marks the layout as outdated, so
  // the layout below replaces estimated text sizes with real ones.
  if (_canvas == nullptr) set_canvas(&canvas);
  _flush_graveyard();
  layout();
  _draw_control(canvas, _base.get());
  if (!_tooltip_text.empty()) {
    const Theme& t = *_theme;
    TextStyle style;
    style.size = t.small_font_size;
    style.color = t.cream;
    const float max_w = 320.0f;
    auto lines = wrap_text_lines(_tooltip_text, max_w,
                                 [&](std::string_view s) { return measure_text(s, style).x; });
    float w = 0;
    // The box is fitted to the longest wrapped line, so a short tip stays narrow.
    for (auto& l : lines) w = std::max(w, measure_text(l, style).x);
    const float lh = line_height(style);
    const Margins& m = t.tooltip_style.content;
    Rect r{_tooltip_pos.x + 12, _tooltip_pos.y + 20, w + m.horizontal(),
           lh * static_cast<float>(lines.size()) + m.vertical()};
    // Slides left at the right edge, but flips above the anchor at the bottom so it does not cover
    // it. In a window 720 high, a tip 40 high anchored at y 700 goes to 652.
    if (r.right() > _size.x) r.x = std::max(0.0f, _size.x - r.w);
    if (r.bottom() > _size.y) r.y = std::max(0.0f, _tooltip_pos.y - 8 - r.h);
    draw_panel(canvas, r, t.tooltip_style);
    float y = r.y + m.top;
    for (auto& l : lines) {
      canvas.draw_text(l, {r.x + m.left, y}, style);
      y += lh;
    }
  }
}

}  // namespace fernhop
