// fernhop-room-relay: the rooms kit's relay as a managed server process.
#include <string>
#include <vector>

#include "rooms/relay/velto_room_relay_process.h"

int main(int argc, char** argv) {
  return fernhop::run_room_relay_process(std::vector<std::string>(argv + 1, argv + argc));
}
