/*
 * Wires the events of a wardrobe screen and a progress store to each other for as long as one link
 * object lives. Requests run from screen to store, and the store's change event makes the screen
 * take a fresh record. Each handler tests a lifetime token before it touches the other side.
 */
#include "shell/fernhop_progress_store.h"
#include "shell/fernhop_wardrobe_screen.h"

namespace fernhop {

FernhopWardrobeStoreLink::FernhopWardrobeStoreLink(FernhopWardrobeScreen& screen,
                                                   FernhopProgressStore& store)
    : _screen(&screen), _screen_life(screen.lifetime()), _store(store) {
  // Requests reach the store only while the link lives; the store's news
  // reaches the screen only while the screen lives.
  FernhopProgressStore* target = &store;
  // Held weakly, so the handlers don't keep the token alive: it expires with the link, and a
  // leftover handler then does nothing.
  std::weak_ptr<const int> link = _life;
  _purchase_id = screen.purchase_requested.connect(
      [target, link](const std::string& category, const std::string& id) {
        if (!link.expired()) target->purchase_shop_item(category, id);
      });
  _equip_id = screen.equip_requested.connect(
      [target, link](const std::string& category, const std::string& id) {
        if (!link.expired()) target->equip_shop_item(category, id);
      });
  _color_id = screen.dye_color_changed.connect([target, link](const std::string& color) {
    if (!link.expired()) target->set_bunny_dye_color(color);
  });
  _enabled_id = screen.dye_enabled_changed.connect([target, link](bool on) {
    if (!link.expired()) target->set_bunny_dye_enabled(on);
  });
  // Colour drags only mark the store dirty; the end of the edit writes once.
  _finished_id = screen.dye_edit_finished.connect([target, link] {
    if (!link.expired()) target->flush_local_progress();
  });

  FernhopWardrobeScreen* shown = &screen;
  std::weak_ptr<const int> life = _screen_life;
  // The event carries no data, so the handler fetches the record itself.
  _inventory_id = store.inventory_changed.connect([shown, life, target] {
    if (!life.expired()) shown->set_inventory(target->shop_state());
  });
  _notice_id = store.notice.connect([shown, life](const std::string& text) {
    if (!life.expired()) shown->show_notice(text);
  });

  // Connecting delivers only later changes, so the current state is pushed once here.
  screen.set_inventory(store.shop_state());
  if (store.save_blocked()) screen.show_notice(FernhopProgressStore::WARDROBE_BLOCKED_NOTICE);
}

// The store is used unconditionally, so it must outlive the link. The screen may already be gone,
// and its pointer is followed only after the token check.
FernhopWardrobeStoreLink::~FernhopWardrobeStoreLink() {
  _store.inventory_changed.disconnect(_inventory_id);
  _store.notice.disconnect(_notice_id);
  if (_screen_life.expired()) return;
  _screen->purchase_requested.disconnect(_purchase_id);
  _screen->equip_requested.disconnect(_equip_id);
  _screen->dye_color_changed.disconnect(_color_id);
  _screen->dye_enabled_changed.disconnect(_enabled_id);
  _screen->dye_edit_finished.disconnect(_finished_id);
}

}  // namespace fernhop
