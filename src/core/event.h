// A small typed event: connect handlers, disconnect them by id, emit to all.
//
// Emission is safe against handlers that disconnect themselves or others, add
// new handlers (they first hear the next emission), or destroy the object that
// owns the event: the handler list is shared and kept alive for the emission,
// and once the event is gone the handlers not yet reached are skipped (they may
// well point into the destroyed owner).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace fernhop {

using ConnectionId = std::uint64_t;

template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() : _state(std::make_shared<State>()) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&& other) noexcept : _state(std::exchange(other._state, std::make_shared<State>())) {}
  Event& operator=(Event&& other) noexcept {
    if (this != &other) {
      _retire();
      _state = std::exchange(other._state, std::make_shared<State>());
    }
    return *this;
  }
  ~Event() { _retire(); }

  ConnectionId connect(Handler handler) {
    ConnectionId id = ++_state->next_id;
    _state->slots.push_back(std::make_shared<Slot>(Slot{id, std::move(handler), true}));
    return id;
  }

  bool disconnect(ConnectionId id) {
    auto& slots = _state->slots;
    for (auto it = slots.begin(); it != slots.end(); ++it) {
      if ((*it)->id == id) {
        (*it)->live = false;
        slots.erase(it);
        return true;
      }
    }
    return false;
  }

  void disconnect_all() {
    for (auto& s : _state->slots) s->live = false;
    _state->slots.clear();
  }

  bool is_connected(ConnectionId id) const {
    for (const auto& s : _state->slots)
      if (s->id == id) return true;
    return false;
  }

  std::size_t handler_count() const { return _state->slots.size(); }

  void emit(Args... args) const {
    // Hold the state and a snapshot of the slots: a handler may destroy this
    // event (and its owner) or change the list while we walk it.
    std::shared_ptr<State> state = _state;
    if (state->slots.empty()) return;
    std::vector<std::shared_ptr<Slot>> snapshot = state->slots;
    for (const auto& slot : snapshot) {
      if (slot->live) slot->handler(args...);
    }
  }

 private:
  // Handlers of a retired list never run again, even from an emission that
  // is under way.
  void _retire() {
    if (!_state) return;
    for (auto& s : _state->slots) s->live = false;
    _state->slots.clear();
  }

  struct Slot {
    ConnectionId id;
    Handler handler;
    bool live;
  };
  struct State {
    ConnectionId next_id = 0;
    std::vector<std::shared_ptr<Slot>> slots;
  };
  std::shared_ptr<State> _state;
};

}  // namespace fernhop
