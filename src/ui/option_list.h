// A choice among named items: either a drop-down (a press opens the list) or
// a cycling selector (a press, Left/Right or the D-pad step through items).
#pragma once

#include "ui/button.h"

namespace fernhop {

class Popup;

enum class OptionMode { drop_down, cycle };

struct OptionItem {
  std::string text;
  std::string id;
};

class OptionList : public Button {
 public:
  explicit OptionList(OptionMode mode = OptionMode::drop_down, std::string name = {});
  ~OptionList() override;

  void add_item(std::string text, std::string id = {});
  void clear_items();
  std::size_t item_count() const { return _items.size(); }
  const OptionItem& item(std::size_t i) const { return _items.at(i); }
  int selected() const { return _selected; }
  // Selects without an event (-1 for none).
  void select(int index);
  // Selects the item with this id; false when there is none.
  bool select_id(std::string_view id);
  std::string selected_id() const;
  std::string selected_text() const;
  OptionMode mode() const { return _mode; }
  bool is_open() const;
  // The open drop-down list, if any.
  Popup* list_popup() const { return _popup; }

  Event<int> item_selected;

  std::string shown_text() const override { return selected_text(); }
  bool _gui_input(const InputEvent& e) override;
  void _draw(Canvas& canvas) override;
  void _exit_tree() override;

 protected:
  Vec2 _content_minimum_size() const override;

 private:
  void _choose(int index);
  void _open_list();
  OptionMode _mode;
  std::vector<OptionItem> _items;
  int _selected = -1;
  Popup* _popup = nullptr;
};

}  // namespace fernhop
