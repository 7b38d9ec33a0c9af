// Events: emission stays safe while handlers change the handler list or
// destroy the object that owns the event.
#include "core/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace fernhop {
namespace {

TEST(Event, EmitsToEveryHandlerInConnectOrderWithArguments) {
  Event<int, const std::string&> changed;
  std::vector<std::string> heard;
  auto note = [&](char who, int n, const std::string& s) {
    std::string line(1, who);
    line += std::to_string(n);
    line += s;
    heard.push_back(line);
  };
  changed.connect([&](int n, const std::string& s) { note('a', n, s); });
  ConnectionId b = changed.connect([&](int n, const std::string& s) { note('b', n, s); });
  changed.emit(1, "x");
  EXPECT_TRUE(changed.disconnect(b));
  EXPECT_FALSE(changed.disconnect(b));
  EXPECT_FALSE(changed.is_connected(b));
  changed.emit(2, "y");
  EXPECT_EQ(heard, (std::vector<std::string>{"a1x", "b1x", "a2y"}));
}

TEST(Event, HandlerDisconnectingItselfOrALaterOneDuringEmission) {
  Event<> fired;
  std::vector<std::string> heard;
  ConnectionId self = 0, later = 0;
  self = fired.connect([&] {
    heard.push_back("self");
    fired.disconnect(self);
  });
  fired.connect([&] {
    heard.push_back("killer");
    fired.disconnect(later);
  });
  later = fired.connect([&] { heard.push_back("later"); });
  fired.connect([&] { heard.push_back("last"); });

  fired.emit();
  fired.emit();
  EXPECT_EQ(heard, (std::vector<std::string>{"self", "killer", "last", "killer", "last"}));
  EXPECT_EQ(fired.handler_count(), 2u);
}

TEST(Event, HandlerConnectedDuringEmissionFirstHearsTheNextOne) {
  Event<int> fired;
  std::vector<int> late_heard;
  bool added = false;
  fired.connect([&](int n) {
    if (!added) {
      added = true;
      fired.connect([&](int m) { late_heard.push_back(m); });
    }
  });
  fired.emit(1);
  EXPECT_TRUE(late_heard.empty());
  fired.emit(2);
  EXPECT_EQ(late_heard, std::vector<int>{2});
}

TEST(Event, HandlerDisconnectingEverythingDuringEmission) {
  Event<> fired;
  int others = 0;
  fired.connect([&] { fired.disconnect_all(); });
  fired.connect([&] { ++others; });
  fired.emit();
  fired.emit();
  EXPECT_EQ(others, 0);
  EXPECT_EQ(fired.handler_count(), 0u);
}

// An owner whose event is raised by code that may delete it.
struct Door {
  Event<> opened;
  std::string name = "front";
};

TEST(Event, OwnerDestroyedDuringEmissionSkipsTheRemainingHandlers) {
  auto door = std::make_unique<Door>();
  Door* raw = door.get();
  std::vector<std::string> heard;
  raw->opened.connect([&] {
    heard.push_back("first");
    door.reset();  // the owner, and its event, are gone from here on
  });
  // Reaching this one would read the destroyed door (ASan would say so).
  raw->opened.connect([&, raw] { heard.push_back(raw->name); });
  raw->opened.emit();
  EXPECT_EQ(door, nullptr);
  EXPECT_EQ(heard, std::vector<std::string>{"first"});
}

TEST(Event, MovedEventKeepsItsHandlers) {
  Event<int> original;
  int sum = 0;
  original.connect([&](int n) { sum += n; });
  Event<int> moved(std::move(original));
  moved.emit(5);
  original.emit(100);  // left empty but usable
  EXPECT_EQ(sum, 5);
  original.connect([&](int n) { sum -= n; });
  original.emit(1);
  EXPECT_EQ(sum, 4);
}

}  // namespace
}  // namespace fernhop
