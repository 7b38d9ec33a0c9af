// The wardrobe: a fixed 1280 x 720 design scaled to fit and centred, with two
// views (the shop that offers everything, and the owned-only view for
// dressing up), category tabs, item cards with small mascots trying the look
// on, a large preview with pose buttons, and the dye panel.
//
// The screen never changes the player's data. It reports purchase, equip and
// dye requests as events; whoever owns the progress store applies them, saves
// and hands a fresh inventory record back through `set_inventory`. The only
// thing it changes itself is its own copy of the look while the dye is edited,
// so the preview follows the picker without a round trip.
//
// `FernhopWardrobeStoreLink` is that round trip for a `FernhopProgressStore`:
// it connects the screen's requests to the store's operations and the store's
// inventory and notices back to the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.h"
#include "core/value.h"
#include "ui/ui.h"

namespace fernhop {

class FernhopMascot;
class FernhopProgressStore;

// One item card: a button that shows a small standing mascot wearing the look
// with this item in its slot, the item's name and a state line. The button's
// text is the item's name, so players' tools and tests find it by that.
class FernhopWardrobeCard : public Button {
 public:
  FernhopWardrobeCard(std::string item_id, std::string name, std::string state, bool selected,
                      Color swatch);
  const std::string& item_id() const { return _item_id; }
  // "EQUIPPED", "OWNED" or "%d CARROTS".
  const std::string& state_text() const { return _state; }
  bool selected() const { return _selected; }
  FernhopMascot* mascot() const { return _mascot; }
  void _draw(Canvas& canvas) override;

 private:
  std::string _item_id;
  std::string _state;
  bool _selected;
  Color _swatch;
  FernhopMascot* _mascot = nullptr;
  Label* _name_label = nullptr;
  Label* _state_label = nullptr;
};

class FernhopWardrobeScreen : public ScaledView {
 public:
  static constexpr int POSE_RUN = 0;
  static constexpr int POSE_STAND = 1;
  static constexpr int POSE_HOP = 2;
  static constexpr int CARDS_PER_ROW = 3;
  static constexpr int DEFAULT_DYE_PRICE = 250;

  static constexpr std::string_view TITLE = "YOUR WARREN";
  static constexpr std::string_view SHOP_SUBTITLE = "Try a look before you buy.";
  static constexpr std::string_view OWNED_SUBTITLE = "Your unlocked looks. Mix and match.";
  static constexpr std::string_view DEFAULT_NOTICE =
      "Collect carrots on your runs. Every look is yours to keep.";
  static constexpr std::string_view DYE_TITLE = "BUNNY DYE";
  static constexpr std::string_view DYE_COPY =
      "Unlock the color picker once. Choose any fur shade, on any bunny, whenever you like.";
  static constexpr std::string_view DYE_PERMANENT = "PERMANENT UNLOCK";
  static constexpr std::string_view DYE_KEEPS =
      "Breed markings stay visible. Eyes and outfits keep their own colors.";
  static constexpr std::string_view DYE_TOGGLE = "USE CUSTOM FUR COLOR";
  static constexpr std::string_view DYE_PICK = "PICK A COLOR";
  static constexpr std::string_view DYE_PICK_TOOLTIP = "Choose your bunny's fur color";
  static constexpr std::string_view DYE_RESTORE = "RESTORE BREED COLOR";

  // Settings before the screen is added: the inventory record (wallet, owned
  // sets, the current look, busy), the view and the motion preference.
  explicit FernhopWardrobeScreen(const Dict& inventory = {}, bool owned_only = false,
                                 bool reduced_motion = false);
  ~FernhopWardrobeScreen() override;

  // Keeps a copy and rebuilds the canvas.
  void set_inventory(const Value& value);
  void set_inventory(const Dict& value);
  // Replaces the notice line (kept across rebuilds).
  void show_notice(std::string_view text);
  void set_owned_only(bool owned_only);
  void set_reduced_motion(bool reduced_motion);

  // ---- What the player asks for ----
  Event<> back_requested;
  Event<const std::string&, const std::string&> purchase_requested;  // category, item id
  Event<const std::string&, const std::string&> equip_requested;     // category, item id
  Event<const std::string&> dye_color_changed;                       // "#rrggbb"
  Event<bool> dye_enabled_changed;
  Event<> dye_edit_finished;
  Event<const std::string&> button_cue;  // "ui" on every button press

  // ---- State, read by the shell, tools and tests ----
  const Dict& inventory() const { return _inventory; }
  bool owned_only() const { return _owned_only; }
  bool reduced_motion() const { return _reduced_motion; }
  const std::string& category() const { return _category; }
  const std::string& selected_id() const { return _selected_id; }
  int preview_pose() const { return _pose; }
  const std::string& notice() const { return _notice; }
  // The screen's copy of the look (the dye edits land here first).
  const Dict& skin() const { return _skin; }
  // The look the preview wears: the current look with the selection tried on.
  Dict preview_skin() const;
  FernhopMascot* preview() const { return _preview; }
  const std::vector<FernhopWardrobeCard*>& cards() const { return _cards; }
  // The control focused at the end of the frame after a rebuild.
  Control* focus_target() const { return _focus_target; }
  // How often the canvas has been rebuilt (a rebuild closes open popups).
  int rebuild_count() const { return _rebuilds; }
  // Expires when the screen is destroyed (screens are freed late, after the
  // frame's events, so holders check it rather than keep raw pointers).
  std::weak_ptr<const int> lifetime() const { return _life; }

  // ---- The rules (pure) ----
  // The category's catalog ids in catalog order; owned ones only in the
  // owned-only view, except for the dye, which always shows.
  static std::vector<std::string> visible_items(const Dict& inventory, std::string_view category,
                                                bool owned_only);
  // The worn item of a category: the look's breed or outfit, always the dye.
  static std::string worn_item(const Dict& skin, std::string_view category);
  static bool owns(const Dict& inventory, std::string_view category, std::string_view id);
  // The wallet, never below 0.
  static std::int64_t wallet_of(const Dict& inventory);
  static std::string tab_label(std::string_view category);

  // Escape and controller B leave, as "BACK" does.
  bool _gui_input(const InputEvent& event) override;
  void _draw(Canvas& canvas) override;
  // Focuses the focus target once the frame's events are done.
  void _process(double delta_seconds) override;

 private:
  void _refresh();
  void _build_header(Control* canvas);
  void _build_preview(Control* canvas);
  void _build_tabs(Control* canvas);
  void _build_cards(Control* canvas, const std::vector<std::string>& visible);
  void _build_dye_panel(Control* canvas);
  Button* _button(Control* parent, std::string_view text, bool highlighted, Rect at,
                  float font_size);
  void _switch_view(bool owned_only);
  void _switch_category(const std::string& category);
  void _select(const std::string& id);
  void _set_pose(int pose);
  void _back();
  void _on_dye_color(Color color);
  void _on_dye_toggled(bool enabled);
  void _update_dye_preview();
  void _focus_at_frame_end();
  bool _busy() const { return _inventory.get_bool("busy", false); }

  std::shared_ptr<const int> _life = std::make_shared<const int>(0);
  Dict _inventory;
  Dict _skin;
  bool _owned_only = false;
  bool _reduced_motion = false;
  std::string _category = "breed";
  std::string _selected_id;
  int _pose = POSE_RUN;
  std::string _notice{DEFAULT_NOTICE};
  int _rebuilds = 0;

  Control* _canvas = nullptr;
  FernhopMascot* _preview = nullptr;
  Label* _notice_label = nullptr;
  CheckButton* _dye_toggle = nullptr;
  ColorPickerButton* _dye_picker = nullptr;
  std::vector<FernhopWardrobeCard*> _cards;
  Control* _focus_target = nullptr;
  bool _focus_queued = false;
  bool _focus_visible = true;
};

// Connects a wardrobe screen to the progress store: purchases, equips and the
// dye go to the store, the edit's end flushes it, and the store's fresh
// inventory and notices come back to the screen. It also shows the blocked
// notice when the store could not read the existing save. Destroy the link
// before either side goes; it disconnects from both.
class FernhopWardrobeStoreLink {
 public:
  FernhopWardrobeStoreLink(FernhopWardrobeScreen& screen, FernhopProgressStore& store);
  ~FernhopWardrobeStoreLink();
  FernhopWardrobeStoreLink(const FernhopWardrobeStoreLink&) = delete;
  FernhopWardrobeStoreLink& operator=(const FernhopWardrobeStoreLink&) = delete;

 private:
  FernhopWardrobeScreen* _screen;
  std::weak_ptr<const int> _screen_life;
  FernhopProgressStore& _store;
  std::shared_ptr<const int> _life = std::make_shared<const int>(0);
  ConnectionId _purchase_id = 0;
  ConnectionId _equip_id = 0;
  ConnectionId _color_id = 0;
  ConnectionId _enabled_id = 0;
  ConnectionId _finished_id = 0;
  ConnectionId _inventory_id = 0;
  ConnectionId _notice_id = 0;
};

}  // namespace fernhop
