/*
 * Shows the shop and the player's own items by rebuilding its controls from an inventory copy, a
 * working skin, the category and the selection. New inventory and clicks on views, tabs, cards or
 * poses set fields and call _refresh, which discards the old controls and builds new ones. Dye
 * edits and notices update existing controls instead, so an open picker survives. Buying and
 * wearing are just emitted as requests; the result appears when set_inventory is called again.
 * Pointers to built controls hold until the next rebuild, and focus is restored later, in
 * _process.
 */
#include "shell/fernhop_wardrobe_screen.h"

#include <algorithm>

#include "core/text.h"
#include "shell/fernhop_screen_kit.h"
#include "sim/fernhop_cosmetic_catalog.h"
#include "sim/fernhop_shop_catalog.h"
#include "view/fernhop_mascot.h"
#include "view/fernhop_prop_art.h"

namespace fernhop {
namespace {

constexpr Color DEEP = Color::rgb(0x14, 0x26, 0x1c, 0.94f);
constexpr Color CARD = Color::rgb(0x24, 0x40, 0x30);
constexpr Color CARD_HOVER = Color::rgb(0x2f, 0x52, 0x3d);
constexpr Color CARD_SELECTED = Color::rgb(0x3a, 0x5e, 0x46);
constexpr Color MUTED = Color::rgb(0xc8, 0xd6, 0xc8);
constexpr Color DISABLED = Color::rgb(0x4a, 0x55, 0x4e);
constexpr std::string_view DYE_ID = "bunny_dye";

// Returns the label so that callers can add a name or an outline.
Label* add_text(Control* parent, std::string_view text, Rect at, float size, Color color, bool bold,
                TextAlign align = TextAlign::left, bool wrap = false) {
  auto* l = parent->add<Label>(std::string(text));
  l->set_font_size(size);
  l->set_color(color);
  l->set_bold(bold);
  l->set_align(align);
  l->set_wrap(wrap);
  place_at(l, at);
  return l;
}

// Tabs, view and pose buttons: a quiet forest button, or sun yellow when it
// is the current one.
ButtonLook choice_look(bool highlighted, float font_size) {
  // Starts from the standard theme, so whatever is not set below keeps the theme's value.
  ButtonLook look = Theme::standard().button;
  const Color fill = highlighted ? shell_colors::YELLOW : CARD;
  const Color border = highlighted ? shell_colors::ORANGE : shell_colors::PANEL_BORDER;
  look.normal = _panel_style(fill, border, 12.0f, 2.0f);
  // A highlighted button stays yellow under the pointer and shows the hover by its cream border
  // alone.
  look.hover = _panel_style(highlighted ? shell_colors::YELLOW : CARD_HOVER, shell_colors::CREAM,
                            12.0f, 2.0f);
  look.pressed = _panel_style(shell_colors::ORANGE_DARK, shell_colors::ORANGE_DARK, 12.0f, 2.0f);
  look.disabled = _panel_style(DISABLED, DISABLED, 12.0f, 2.0f);
  // Done after the four assignments above, each of which replaces a whole style and would discard
  // a shadow set earlier.
  for (PanelStyle* s : {&look.normal, &look.hover, &look.pressed, &look.disabled})
    s->shadow_size = 4.0f;
  // Dark text on the yellow fill, cream on the green one. Pressed text is cream in both cases
  // because the pressed fill is dark orange either way.
  look.text = highlighted ? shell_colors::INK : shell_colors::CREAM;
  look.text_hover = highlighted ? shell_colors::INK : shell_colors::CREAM;
  look.text_pressed = shell_colors::CREAM;
  look.text_disabled = MUTED.with_alpha(0.7f);
  look.font_size = font_size;
  look.bold = true;
  look.focus_outline = shell_colors::CREAM;
  return look;
}

// The buy, wear and unlock buttons: the orange game button, greyed out when
// it cannot be pressed.
ButtonLook action_look(float font_size) {
  // Only the disabled state and the font size depart from the shared game button.
  ButtonLook look = ScreenKit::game_button_look(false);
  look.disabled = _panel_style(DISABLED, DISABLED, 14.0f, 3.0f);
  look.disabled.shadow_size = 4.0f;
  look.text_disabled = MUTED.with_alpha(0.85f);
  look.font_size = font_size;
  return look;
}

// A flat panel that places its children by their anchors.
class FramePanel : public Control {
 public:
  // Keeps its own copy of the style, so callers can pass a local one.
  FramePanel(PanelStyle style, std::string name) : Control(std::move(name)), _style(style) {}
  void _draw(Canvas& canvas) override { draw_panel(canvas, rect(), _style); }

 private:
  PanelStyle _style;
};

// The carrot from the prop art, beside the wallet.
class CarrotIcon : public Control {
 public:
  CarrotIcon() : Control("WardrobeCarrot") {}
  void _draw(Canvas& canvas) override {
    const Rect& r = rect();
    const AtlasRegion carrot = FernhopPropArt::pickup_texture(canvas, 1);
    if (!carrot.valid()) {
      // No art packaged: a plain carrot shape keeps the wallet readable.
      canvas.fill_polygon({{r.x + r.w * 0.5f, r.y + r.h},
                           {r.x + r.w * 0.2f, r.y + r.h * 0.3f},
                           {r.x + r.w * 0.8f, r.y + r.h * 0.3f}},
                          {shell_colors::ORANGE});
      return;
    }
    // Fit the image into the square, keeping its shape.
    const float k = std::min(r.w / carrot.source.w, r.h / carrot.source.h);
    // In a 44 by 44 square, a 20 by 40 image gets k = min(2.2, 1.1) = 1.1 and is drawn 22 by 44,
    // with 11 of empty space on either side.
    const float w = carrot.source.w * k, h = carrot.source.h * k;
    canvas.draw_region(carrot, {r.x + (r.w - w) * 0.5f, r.y + (r.h - h) * 0.5f, w, h});
  }
};

// A row of sample fur shades on the locked dye panel: what the unlock opens.
class ShadeStrip : public Control {
 public:
  ShadeStrip() : Control("WardrobeDyeShades") {}
  void _draw(Canvas& canvas) override {
    static constexpr Color SHADES[] = {
        Color::rgb(0xff, 0xff, 0xff), Color::rgb(0xf4, 0x9a, 0xc1), Color::rgb(0xd0, 0x99, 0xdd),
        Color::rgb(0x8f, 0x7c, 0xe0), Color::rgb(0x6f, 0xb7, 0xe8), Color::rgb(0x4f, 0x9d, 0x9a),
        Color::rgb(0x7c, 0xc5, 0x76), Color::rgb(0xff, 0xd5, 0x4f), Color::rgb(0xf2, 0x8a, 0x2e),
        Color::rgb(0xe0, 0x5a, 0x5a), Color::rgb(0x9a, 0x63, 0x3d), Color::rgb(0x3a, 0x3a, 0x3a)};
    const Rect& r = rect();
    // The 12 here and in the loop must match the number of shades above.
    const float step = r.w / 12.0f;
    // The smaller of column width and height limits the circle, so neighbours never touch and none
    // leaves the strip. At 644 by 44 the step is about 53.7 and the radius 17.6.
    const float radius = std::min(step, r.h) * 0.4f;
    for (int i = 0; i < 12; ++i) {
      const Vec2 c{r.x + step * (static_cast<float>(i) + 0.5f), r.y + r.h * 0.5f};
      canvas.fill_circle(c, radius, SHADES[i]);
      canvas.stroke_circle(c, radius, 2.0f, shell_colors::INK.with_alpha(0.6f));
    }
  }
};

std::string price_text(std::int64_t price) { return std::to_string(price) + " CARROTS"; }

// A negative price counts as 0, which any wallet can pay, since wallet_of never goes below 0.
std::int64_t item_price(const Dict& row) { return std::max<std::int64_t>(0, row.get_int("price")); }

bool valid_category(std::string_view category) {
  return std::find(FernhopShopCatalog::CATEGORIES.begin(), FernhopShopCatalog::CATEGORIES.end(),
                   category) != FernhopShopCatalog::CATEGORIES.end();
}

}  // namespace

// ---- Item card -----------------------------------------------------------------------

FernhopWardrobeCard::FernhopWardrobeCard(std::string item_id, std::string name, std::string state,
                                         bool selected, Color swatch)
    : Button(name, "WardrobeCard:" + item_id),
      _item_id(std::move(item_id)),
      _state(std::move(state)),
      _selected(selected),
      _swatch(swatch) {
  // The face is stacked in fixed bands from the top: mascot 4 to 108, name 108 to 132, state 134
  // to 154, inside the minimum height of 160.
  set_focus_mode(FocusMode::all);
  set_tooltip(name);
  set_custom_minimum_size({214.0f, 160.0f});
  _mascot = add<FernhopMascot>();
  _mascot->set_name("WardrobeCardMascot");
  _mascot->set_show_lure(false);
  _mascot->set_preview_pose(FernhopMascot::POSE_STAND);
  // Anchored to both sides and to the top, so a wider card widens the mascot's area but keeps its
  // height. The two labels do the same.
  _mascot->set_anchors(0, 0, 1, 0);
  _mascot->set_offsets(30, 4, -30, 108);
  _name_label = add<Label>(name, "WardrobeCardName");
  _name_label->set_align(TextAlign::center);
  _name_label->set_font_size(18.0f);
  _name_label->set_bold(true);
  _name_label->set_color(shell_colors::CREAM);
  _name_label->set_anchors(0, 0, 1, 0);
  _name_label->set_offsets(6, 108, -6, 132);
  // Reads the member, because the parameter was moved from in the initialiser list.
  _state_label = add<Label>(_state, "WardrobeCardState");
  _state_label->set_align(TextAlign::center);
  _state_label->set_font_size(14.0f);
  _state_label->set_bold(true);
  // The colour is chosen by the text itself, so these words must match the ones _build_cards
  // passes. Anything else is a price and turns orange.
  _state_label->set_color(_state == "EQUIPPED" ? shell_colors::YELLOW
                          : _state == "OWNED"  ? shell_colors::LEAF
                                               : shell_colors::ORANGE);
  _state_label->set_anchors(0, 0, 1, 0);
  _state_label->set_offsets(6, 134, -6, 154);
}

// Paints the card without calling the button's own drawing; the caption the player reads comes
// from the child labels.
void FernhopWardrobeCard::_draw(Canvas& canvas) {
  const bool hot = is_hovered() || is_held();
  // Selection outranks hover in both fill and border, so the chosen card does not change under the
  // pointer.
  const Color fill = _selected ? CARD_SELECTED : hot ? CARD_HOVER : CARD;
  const Color border = _selected ? shell_colors::YELLOW
                       : hot     ? shell_colors::CREAM
                                 : shell_colors::PANEL_BORDER;
  PanelStyle style = _panel_style(fill, border, 14.0f, _selected ? 4.0f : 2.0f);
  style.shadow_size = 5.0f;
  draw_panel(canvas, rect(), style);
  // The item's swatch in the corner, like a price tag on a market stall.
  canvas.fill_circle({rect().x + 18.0f, rect().y + 18.0f}, 8.0f, _swatch);
  canvas.stroke_circle({rect().x + 18.0f, rect().y + 18.0f}, 8.0f, 1.5f, shell_colors::CREAM);
}

// ---- Screen ---------------------------------------------------------------------------

FernhopWardrobeScreen::FernhopWardrobeScreen(const Dict& inventory, bool owned_only,
                                             bool reduced_motion)
    : ScaledView({1280.0f, 720.0f}, "WardrobeScreen"),
      _owned_only(owned_only),
      _reduced_motion(reduced_motion) {
  set_expand_h(true);
  set_expand_v(true);
  // The screen takes the pointer so that a click between controls does not
  // fall through to whatever lies beneath it.
  set_mouse_filter(MouseFilter::stop);
  // Makes the first build. The flags that _refresh reads are already set by the initialiser list.
  set_inventory(inventory);
}

FernhopWardrobeScreen::~FernhopWardrobeScreen() = default;

void FernhopWardrobeScreen::set_inventory(const Value& value) { set_inventory(value.as_dict()); }

void FernhopWardrobeScreen::set_inventory(const Dict& value) {
  // Replaces the working skin too, so a dye edit shown here but absent from the new inventory is
  // lost.
  _inventory = value;
  _skin = FernhopCosmeticCatalog::normalize_skin(_inventory.get_dict("skin"));
  _refresh();
}

void FernhopWardrobeScreen::show_notice(std::string_view text) {
  // Stored as well as shown, because a rebuild makes a new label from the stored text. Changing
  // just the label leaves focus and an open picker alone.
  _notice = std::string(text);
  if (_notice_label) _notice_label->set_text(_notice);
}

void FernhopWardrobeScreen::set_owned_only(bool owned_only) {
  // Unlike _switch_view, this keeps the selection where it can: _refresh replaces it if the item
  // is no longer listed.
  _owned_only = owned_only;
  _refresh();
}

void FernhopWardrobeScreen::set_reduced_motion(bool reduced_motion) {
  _reduced_motion = reduced_motion;
  _refresh();
}

// ---- Rules ------------------------------------------------------------------------------

bool FernhopWardrobeScreen::owns(const Dict& inventory, std::string_view category,
                                 std::string_view id) {
  // An unknown category owns nothing, and is turned away before its name becomes part of a key.
  if (!valid_category(category)) return false;
  // Ownership is a flag per item under a key built from the category: "breed" is looked up in
  // "owned_breed". A missing table or id means not owned.
  return inventory.get_dict("owned_" + std::string(category)).get_bool(id, false);
}

std::int64_t FernhopWardrobeScreen::wallet_of(const Dict& inventory) {
  return std::max<std::int64_t>(0, inventory.get_int("wallet", 0));
}

std::vector<std::string> FernhopWardrobeScreen::visible_items(const Dict& inventory,
                                                              std::string_view category,
                                                              bool owned_only) {
  std::vector<std::string> ids;
  // Items keep the order of the shop catalog.
  for (const Value& row : FernhopShopCatalog::entries(category)) {
    const std::string id = row.as_dict().get_string("id");
    // Dye is listed even when it is not owned, so the player's own view can still select it and
    // offer the unlock.
    if (owned_only && category != "dye" && !owns(inventory, category, id)) continue;
    ids.push_back(id);
  }
  return ids;
}

// Gives the id that counts as worn, with "cream" and "none" for a skin that names nothing. Dye
// gives its fixed id whatever the skin says, so the dye tab selects it by default.
std::string FernhopWardrobeScreen::worn_item(const Dict& skin, std::string_view category) {
  if (category == "breed") return skin.get_string("breed", "cream");
  if (category == "outfit") return skin.get_string("outfit", "none");
  if (category == "dye") return std::string(DYE_ID);
  return {};
}

std::string FernhopWardrobeScreen::tab_label(std::string_view category) {
  if (category == "breed") return "BUNNIES";
  if (category == "outfit") return "OUTFITS";
  if (category == "dye") return "DYE";
  return to_upper_ascii(category);
}

Dict FernhopWardrobeScreen::preview_skin() const {
  // Lays the selected breed or outfit over the working skin without changing it, so trying on
  // leaves no trace. Dye has no such overlay: its edits are already in the skin. The normalisation
  // comes last, because it must see the combined look.
  Dict look = _skin;
  if (!_selected_id.empty() && (_category == "breed" || _category == "outfit"))
    look.set(_category, _selected_id);
  return FernhopCosmeticCatalog::normalize_skin(look);
}

// ---- Building ---------------------------------------------------------------------------

void FernhopWardrobeScreen::_refresh() {
  // The root is null during the constructor's first build, which counts as visible focus. The
  // focus state has to be read before the children are cleared, since the control that holds focus
  // may be one of them.
  UiRoot* r = root();
  // Keep the way the player is moving: quiet focus for the mouse, the outline
  // for keys and controllers (and on first opening).
  _focus_visible = r ? (r->focus_owner() == nullptr || r->focus_visible()) : true;
  ++_rebuilds;
  clear_children();
  // These pointers led to the controls just cleared. show_notice, the dye handlers and
  // _update_dye_preview test them, so null keeps them off the old tree; the builders below set the
  // ones that apply to this category.
  _preview = nullptr;
  _notice_label = nullptr;
  _dye_toggle = nullptr;
  _dye_picker = nullptr;
  _cards.clear();
  _focus_target = nullptr;

  // Settled before anything is looked up by category.
  if (!valid_category(_category)) _category = "breed";
  const std::vector<std::string> visible = visible_items(_inventory, _category, _owned_only);
  // Selection: keep it while it is shown, else the worn item, else the first.
  if (std::find(visible.begin(), visible.end(), _selected_id) == visible.end()) {
    // With an empty list the selection becomes empty too, and the builders test for that before
    // they look up an item.
    const std::string worn = worn_item(_skin, _category);
    if (std::find(visible.begin(), visible.end(), worn) != visible.end())
      _selected_id = worn;
    else
      _selected_id = visible.empty() ? std::string() : visible.front();
  }

  // All controls of one build hang under this full-size child.
  _canvas = add<Control>("WardrobeCanvas");
  _canvas->set_anchors_preset(AnchorPreset::full_rect);

  _build_header(_canvas);
  _build_preview(_canvas);
  _build_tabs(_canvas);
  if (_category == "dye")
    _build_dye_panel(_canvas);
  else
    _build_cards(_canvas, visible);

  // Built from the stored text, so a notice outlives the rebuild that a purchase or a click
  // causes.
  _notice_label = add_text(_canvas, _notice, {232.0f, 660.0f, 1008.0f, 40.0f}, 18.0f,
                           shell_colors::CREAM, true, TextAlign::center, true);
  _notice_label->set_name("WardrobeNotice");
  Button* back = _button(_canvas, "BACK", false, {40.0f, 652.0f, 170.0f, 52.0f}, 20.0f);
  back->pressed.connect([this] { _back(); });

  // The builders above have had their chance to name a target. BACK takes the focus when they did
  // not, as with an empty card list or an unlock button that is disabled.
  if (!_focus_target) _focus_target = back;
  // Focus cannot be set here, as the screen may not have a root yet. _process does it.
  _focus_queued = true;
}

void FernhopWardrobeScreen::_build_header(Control* canvas) {
  auto* title =
      add_text(canvas, TITLE, {44.0f, 18.0f, 460.0f, 56.0f}, 44.0f, shell_colors::CREAM, true);
  title->set_outline(5.0f, shell_colors::INK);
  add_text(canvas, _owned_only ? OWNED_SUBTITLE : SHOP_SUBTITLE, {48.0f, 76.0f, 460.0f, 28.0f},
           19.0f, MUTED, false);

  // The two view buttons act as a pair: the one for the current view is highlighted, and pressing
  // it again still rebuilds.
  Button* shop = _button(canvas, "SHOP", !_owned_only, {528.0f, 30.0f, 150.0f, 50.0f}, 20.0f);
  shop->pressed.connect([this] { _switch_view(false); });
  Button* mine = _button(canvas, "CUSTOMIZE", _owned_only, {690.0f, 30.0f, 190.0f, 50.0f}, 20.0f);
  mine->pressed.connect([this] { _switch_view(true); });

  PanelStyle pill = _panel_style(DEEP, shell_colors::ORANGE, 26.0f, 3.0f);
  auto* wallet = canvas->add<FramePanel>(pill, "WardrobeWallet");
  place_at(wallet, {1030.0f, 26.0f, 210.0f, 58.0f});
  auto* icon = wallet->add<CarrotIcon>();
  place_at(icon, {14.0f, 7.0f, 44.0f, 44.0f});
  auto* amount =
      add_text(wallet, std::to_string(wallet_of(_inventory)), {62.0f, 10.0f, 134.0f, 40.0f}, 30.0f,
               shell_colors::YELLOW, true, TextAlign::right);
  amount->set_name("WardrobeWalletAmount");
  amount->set_outline(3.0f, shell_colors::INK);
}

// Shows the selection on a large mascot with its name and status. The mascot's pointer is kept so
// that dye edits can recolour it without a rebuild.
void FernhopWardrobeScreen::_build_preview(Control* canvas) {
  PanelStyle frame = _panel_style(DEEP, shell_colors::PANEL_BORDER, 18.0f, 2.0f);
  auto* panel = canvas->add<FramePanel>(frame, "WardrobePreview");
  place_at(panel, {36.0f, 118.0f, 470.0f, 520.0f});

  // A soft sunlit floor under the rabbit.
  auto* floor = panel->add<ColorRect>(Color::rgb(0x5f, 0xb0, 0x5a, 0.25f), "WardrobeFloor");
  place_at(floor, {24.0f, 300.0f, 422.0f, 6.0f});

  _preview = panel->add<FernhopMascot>();
  _preview->set_name("WardrobeMascot");
  _preview->set_show_lure(false);
  _preview->set_preferences(_reduced_motion);
  _preview->set_skin(Value(preview_skin()));
  _preview->set_preview_pose(_pose);
  place_at(_preview, {35.0f, 0.0f, 400.0f, 318.0f});

  // What is shown when the list is empty and nothing is selected.
  std::string name = "Your bunny";
  std::string status;
  if (!_selected_id.empty()) {
    const Dict& row = FernhopShopCatalog::item(_category, _selected_id);
    // A catalog row without a name shows its id.
    name = to_upper_ascii(row.get_string("name", _selected_id));
    if (_category == "dye") {
      status = owns(_inventory, "dye", _selected_id) ? "YOUR OWN COLOR" : "UNLOCK EVERY COLOR";
    } else if (!owns(_inventory, _category, _selected_id)) {
      status = "TRYING ON";
    } else if (worn_item(_skin, _category) == _selected_id) {
      status = "EQUIPPED";
    } else {
      status = "READY TO WEAR";
    }
  }
  auto* name_label = add_text(panel, name, {16.0f, 324.0f, 438.0f, 44.0f}, 32.0f,
                              shell_colors::CREAM, true, TextAlign::center);
  name_label->set_name("WardrobePreviewName");
  name_label->set_outline(4.0f, shell_colors::INK);
  // The colour follows the text, so the comparison must change along with the wording above.
  auto* status_label = add_text(panel, status, {16.0f, 372.0f, 438.0f, 28.0f}, 19.0f,
                                status == "TRYING ON" ? shell_colors::ORANGE : shell_colors::YELLOW,
                                true, TextAlign::center);
  status_label->set_name("WardrobePreviewStatus");

  static constexpr std::string_view POSES[] = {"RUN", "STAND", "HOP"};
  // The index is the pose number handed to the mascot, so the order of the words matters. The
  // buttons start at 28, 170 and 312, and with a width of 130 they leave gaps of 12.
  for (int i = 0; i < 3; ++i) {
    Button* pose = _button(panel, POSES[i], _pose == i,
                           {28.0f + static_cast<float>(i) * 142.0f, 436.0f, 130.0f, 52.0f}, 18.0f);
    pose->pressed.connect([this, i] { _set_pose(i); });
  }
}

void FernhopWardrobeScreen::_build_tabs(Control* canvas) {
  const auto& categories = FernhopShopCatalog::CATEGORIES;
  // There is a tab for each catalog category, 194 apart: the third starts at 540 + 388 = 928. More
  // categories would run further right, as nothing wraps.
  for (std::size_t i = 0; i < categories.size(); ++i) {
    const std::string category(categories[i]);
    const float x = 540.0f + 194.0f * static_cast<float>(i);
    Button* tab = _button(canvas, tab_label(category), _category == category,
                          {x, 120.0f, 180.0f, 50.0f}, 20.0f);
    // The name is captured by value because the handler outlives this loop.
    tab->pressed.connect([this, category] { _switch_category(category); });
  }
}

// Fills the grid from the list _refresh used to settle the selection, then adds the detail line
// and the action button for the selected item.
void FernhopWardrobeScreen::_build_cards(Control* canvas, const std::vector<std::string>& visible) {
  auto* grid = canvas->add<GridContainer>(CARDS_PER_ROW, "WardrobeCards");
  grid->set_separation(14.0f, 14.0f);
  place_at(grid, {540.0f, 186.0f, 700.0f, 334.0f});

  const std::string worn = worn_item(_skin, _category);
  for (const std::string& id : visible) {
    const Dict& row = FernhopShopCatalog::item(_category, id);
    const bool owned = owns(_inventory, _category, id);
    // Worn is tested first, so the worn item never shows a price. The words also decide the
    // label's colour in the card.
    const std::string state = worn == id ? "EQUIPPED"
                              : owned    ? "OWNED"
                                         : price_text(item_price(row));
    auto* card =
        grid->add<FernhopWardrobeCard>(id, row.get_string("name", id), state, id == _selected_id,
                                       Color::from_hex(row.get_string("color", "#ffffff")));
    card->set_expand_h(true);
    // Each card dresses the working skin in its own item, so the player sees it with the rest of
    // their look, dye included.
    Dict look = _skin;
    look.set(_category, id);
    card->mascot()->set_skin(Value(FernhopCosmeticCatalog::normalize_skin(look)));
    card->mascot()->set_preferences(_reduced_motion);
    // The id is captured by value. _select rebuilds the screen, which removes this very card, so
    // nothing may follow that call.
    card->pressed.connect([this, id] {
      button_cue.emit("ui");
      _select(id);
    });
    _cards.push_back(card);
    // After the rebuild that a card press causes, focus returns to the same item, and a player on
    // keys or a controller keeps their place.
    if (id == _selected_id) _focus_target = card;
  }

  // An empty list has no detail and no action button.
  if (_selected_id.empty()) return;
  const Dict& row = FernhopShopCatalog::item(_category, _selected_id);
  auto* detail = add_text(canvas, row.get_string("detail"), {544.0f, 530.0f, 692.0f, 30.0f}, 19.0f,
                          MUTED, false, TextAlign::center, true);
  detail->set_name("WardrobeDetail");

  const bool owned = owns(_inventory, _category, _selected_id);
  const std::int64_t price = item_price(row);
  const std::int64_t wallet = wallet_of(_inventory);
  std::string text;
  bool enabled = false;
  bool buy = false;
  // The order decides the action: worn items offer nothing, owned ones can be worn, affordable
  // ones bought. Otherwise the button states what is lacking: price 300 and wallet 120 give 180
  // MORE CARROTS TO UNLOCK. A wallet of exactly 300 can buy.
  if (worn == _selected_id) {
    text = "EQUIPPED";
  } else if (owned) {
    text = "WEAR THIS";
    // While busy the button keeps its wording but cannot be pressed.
    enabled = !_busy();
  } else if (wallet >= price) {
    text = "BUY & WEAR  \xC2\xB7  " + price_text(price);
    enabled = !_busy();
    buy = true;
  } else {
    text = std::to_string(price - wallet) + " MORE CARROTS TO UNLOCK";
  }
  auto* action = canvas->add<Button>(text, "WardrobeAction");
  action->set_look(action_look(22.0f));
  action->set_focus_mode(FocusMode::all);
  action->set_disabled(!enabled);
  place_at(action, {660.0f, 570.0f, 460.0f, 60.0f});
  // The handler keeps the item and the kind of request this button was labelled with, and does not
  // read the fields again at press time.
  const std::string category = _category, id = _selected_id;
  action->pressed.connect([this, category, id, buy] {
    button_cue.emit("ui");
    // Neither branch changes the inventory or the skin here.
    if (buy)
      purchase_requested.emit(category, id);
    else
      equip_requested.emit(category, id);
  });
}

// Builds one of two panels. Without the dye it shows the offer and returns early, leaving the
// switch and picker pointers null; with it, it shows the switch, the picker and the restore
// button.
void FernhopWardrobeScreen::_build_dye_panel(Control* canvas) {
  PanelStyle frame = _panel_style(DEEP, shell_colors::PANEL_BORDER, 18.0f, 2.0f);
  auto* panel = canvas->add<FramePanel>(frame, "WardrobeDyePanel");
  place_at(panel, {540.0f, 186.0f, 700.0f, 450.0f});
  auto* title =
      add_text(panel, DYE_TITLE, {28.0f, 20.0f, 644.0f, 44.0f}, 34.0f, shell_colors::CREAM, true);
  title->set_outline(4.0f, shell_colors::INK);
  add_text(panel, DYE_COPY, {28.0f, 70.0f, 644.0f, 52.0f}, 19.0f, MUTED, false, TextAlign::left,
           true);

  const Dict& row = FernhopShopCatalog::item("dye", DYE_ID);
  // The default price stands in for a missing row as well as a row without a price. A negative
  // price becomes 0.
  const std::int64_t price =
      row.empty() ? DEFAULT_DYE_PRICE
                  : std::max<std::int64_t>(0, row.get_int("price", DEFAULT_DYE_PRICE));
  if (!owns(_inventory, "dye", DYE_ID)) {
    add_text(panel, DYE_PERMANENT, {28.0f, 150.0f, 644.0f, 30.0f}, 22.0f, shell_colors::YELLOW,
             true);
    add_text(panel, DYE_KEEPS, {28.0f, 186.0f, 644.0f, 52.0f}, 19.0f, shell_colors::CREAM, false,
             TextAlign::left, true);
    place_at(panel->add<ShadeStrip>(), {28.0f, 232.0f, 644.0f, 44.0f});
    const std::int64_t wallet = wallet_of(_inventory);
    // A wallet equal to the price is enough.
    const bool short_of = wallet < price;
    const std::string text = short_of ? std::to_string(price - wallet) + " MORE CARROTS TO UNLOCK"
                                      : "UNLOCK DYE  \xC2\xB7  " + price_text(price);
    auto* unlock = panel->add<Button>(text, "WardrobeDyeUnlock");
    unlock->set_look(action_look(24.0f));
    unlock->set_focus_mode(FocusMode::all);
    unlock->set_disabled(short_of || _busy());
    place_at(unlock, {28.0f, 290.0f, 644.0f, 70.0f});
    unlock->pressed.connect([this] {
      button_cue.emit("ui");
      purchase_requested.emit("dye", std::string(DYE_ID));
    });
    // A button that cannot be pressed is not offered focus.
    if (!unlock->is_disabled()) _focus_target = unlock;
    return;
  }

  // A lighter strip behind the switch: its off track is dark.
  auto* toggle_row = panel->add<FramePanel>(
      _panel_style(CARD, shell_colors::PANEL_BORDER, 12.0f, 2.0f), "WardrobeDyeToggleRow");
  place_at(toggle_row, {20.0f, 146.0f, 440.0f, 60.0f});
  _dye_toggle =
      panel->add<CheckButton>(std::string(DYE_TOGGLE), CheckLook::switch_, "WardrobeDyeToggle");
  _dye_toggle->set_focus_mode(FocusMode::all);
  _dye_toggle->set_toggle_mode(true);
  // Set silently, since showing the stored state is not a change made by the player.
  _dye_toggle->set_pressed_no_signal(_skin.get_bool("dye_enabled", false));
  _dye_toggle->set_disabled(_busy());
  place_at(_dye_toggle, {28.0f, 150.0f, 420.0f, 52.0f});
  _dye_toggle->toggled.connect([this](bool on) {
    button_cue.emit("ui");
    _on_dye_toggled(on);
  });

  // A skin without a dye colour starts the picker at white.
  const Color current = Color::from_hex(_skin.get_string("dye_color", "#ffffff"));
  _dye_picker = panel->add<ColorPickerButton>(std::string(DYE_PICK), current, "WardrobeDyePicker");
  _dye_picker->set_tooltip(std::string(DYE_PICK_TOOLTIP));
  _dye_picker->set_focus_mode(FocusMode::all);
  _dye_picker->set_look(choice_look(false, 20.0f));
  _dye_picker->set_disabled(_busy());
  place_at(_dye_picker, {28.0f, 222.0f, 320.0f, 58.0f});
  _dye_picker->pressed.connect([this] { button_cue.emit("ui"); });
  // Colours are reported as they change, while closing the picker reports the end of the edit.
  // Listeners can tell the two apart.
  _dye_picker->color_changed.connect([this](Color c) { _on_dye_color(c); });
  _dye_picker->picker_closed.connect([this] { dye_edit_finished.emit(); });

  Button* restore = _button(panel, DYE_RESTORE, false, {28.0f, 300.0f, 320.0f, 52.0f}, 18.0f);
  restore->set_name("WardrobeDyeRestore");
  restore->set_disabled(_busy());
  restore->pressed.connect([this] {
    // The switch is moved silently and the handler called directly, so listeners hear of the
    // change once. The dye colour stays in the skin, and switching the dye on again brings it
    // back.
    if (_dye_toggle) _dye_toggle->set_pressed_no_signal(false);
    _on_dye_toggled(false);
  });

  add_text(panel, DYE_KEEPS, {28.0f, 376.0f, 644.0f, 52.0f}, 17.0f, MUTED, false, TextAlign::left,
           true);
  // The switch takes the focus when it can; while busy it is disabled and BACK gets it.
  if (!_dye_toggle->is_disabled()) _focus_target = _dye_toggle;
}

// The button emits its own cue, so callers connect just the action and must not emit a second one.
Button* FernhopWardrobeScreen::_button(Control* parent, std::string_view text, bool highlighted,
                                       Rect at, float font_size) {
  auto* b = parent->add<Button>(std::string(text));
  b->set_look(choice_look(highlighted, font_size));
  b->set_focus_mode(FocusMode::all);
  place_at(b, at);
  // The cue first: the press may rebuild the canvas.
  b->pressed.connect([this] { button_cue.emit("ui"); });
  return b;
}

// ---- Actions ----------------------------------------------------------------------------

void FernhopWardrobeScreen::_switch_view(bool owned_only) {
  // Sent before the rebuild removes the picker, so an edit in progress is closed off. It is sent
  // even when no colour was edited, and listeners must accept that.
  dye_edit_finished.emit();
  _owned_only = owned_only;
  // An empty selection makes _refresh start the new view on the worn item, or on the first one if
  // that is not listed.
  _selected_id.clear();
  _refresh();
}

void FernhopWardrobeScreen::_switch_category(const std::string& category) {
  dye_edit_finished.emit();
  _category = valid_category(category) ? category : "breed";
  _selected_id.clear();
  _refresh();
}

void FernhopWardrobeScreen::_select(const std::string& id) {
  // Copied before the rebuild: the reference leads to the string held by the pressed card's
  // handler, and that card is removed.
  _selected_id = id;
  _refresh();
}

void FernhopWardrobeScreen::_set_pose(int pose) {
  // Clamped before the rebuild, which uses the number to highlight a button and pose the mascot.
  _pose = FernhopMascot::clamp_pose(pose);
  _refresh();
}

void FernhopWardrobeScreen::_back() {
  // The edit is reported as finished before the request to leave, so a listener gets the two in
  // that order.
  dye_edit_finished.emit();
  back_requested.emit();
}

void FernhopWardrobeScreen::_on_dye_color(Color color) {
  const std::string hex = color.to_hex();
  _skin.set("dye_color", hex);
  // Picking a colour also turns the dye on. The switch follows silently and dye_enabled_changed is
  // not emitted, so a listener must take dye_color_changed to mean enabled as well.
  _skin.set("dye_enabled", true);
  if (_dye_toggle) _dye_toggle->set_pressed_no_signal(true);
  _update_dye_preview();
  dye_color_changed.emit(hex);
}

void FernhopWardrobeScreen::_on_dye_toggled(bool enabled) {
  // Leaves dye_color as it was. The working skin and the preview are updated before listeners are
  // told.
  _skin.set("dye_enabled", enabled);
  _update_dye_preview();
  dye_enabled_changed.emit(enabled);
}

void FernhopWardrobeScreen::_update_dye_preview() {
  // Only the preview changes: a rebuild would close the open picker.
  if (_preview) _preview->set_skin(Value(preview_skin()));
}

void FernhopWardrobeScreen::_process(double delta_seconds) {
  ScaledView::_process(delta_seconds);
  // Until the screen has a root the request stays queued and is tried again on the next call.
  if (!_focus_queued || !root()) return;
  // Cleared before the popup test, so a request that meets a popup is dropped and does not take
  // the focus once the popup closes.
  _focus_queued = false;
  // Only when focus has nowhere better to be: a popup of ours keeps it.
  if (root()->modal()) return;
  // The target was chosen during the build and may since have gone or been disabled. The outline
  // follows the state recorded before that build.
  if (_focus_target && root()->is_alive(_focus_target) && _focus_target->can_take_focus(true))
    root()->set_focus(_focus_target, _focus_visible);
}

void FernhopWardrobeScreen::_draw(Canvas& canvas) {
  // The dim backdrop covers the whole window, letterbox bands included.
  canvas.fill_rect(rect(), Color{0.02f, 0.06f, 0.04f, 0.62f});
}

bool FernhopWardrobeScreen::_gui_input(const InputEvent& event) {
  // Key repeats are ignored, so holding Escape goes back once.
  const bool cancel =
      (event.type == InputEventType::key_down && event.key == Key::escape && !event.echo) ||
      (event.type == InputEventType::controller_button_down &&
       event.controller_button == ControllerButton::b);
  if (!cancel) return false;
  // No button was pressed, so the cue is emitted by hand before taking the same path as BACK.
  button_cue.emit("ui");
  _back();
  return true;
}

}  // namespace fernhop
