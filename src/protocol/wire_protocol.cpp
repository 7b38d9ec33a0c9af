/*
 * Translates between the enums of the wire protocol and the numbers and names that stand for them,
 * and builds the few reason codes and messages with a variable part. Calls and web packets come
 * from tables in the header whose row order is checked at compile time, which lets a number serve
 * directly as an index. Event names come from two tables here, each searched in both directions,
 * so one row covers sending and receiving. Unrecognised input is an ordinary result: nullopt for
 * calls and packets, the unknown type for event names.
 */
#include "protocol/wire_protocol.h"

#include <utility>

namespace fernhop::wire {

// A call's number is its place in the table, and the numbers travel on the
// wire: the table must never be reordered.
static_assert([] {
  for (std::size_t i = 0; i < REMOTE_CALLS.size(); ++i)
    if (static_cast<std::size_t>(REMOTE_CALLS[i].call) != i) return false;
  return true;
}());
// The same rule for web packets: each row's type must equal its index, so a row put in the wrong
// place stops the build.
static_assert([] {
  for (std::size_t i = 0; i < WEB_PACKETS.size(); ++i)
    if (static_cast<std::size_t>(WEB_PACKETS[i].type) != i) return false;
  return true;
}());

std::optional<RemoteCall> remote_call_from_number(std::uint8_t number) {
  // The number may come from the wire, so it is checked before it is used as an index. With N
  // rows, N - 1 is the last one accepted.
  if (number >= REMOTE_CALLS.size()) return std::nullopt;
  return REMOTE_CALLS[number].call;
}

std::optional<RemoteCall> remote_call_from_name(std::string_view name) {
  for (const RemoteCallRow& row : REMOTE_CALLS)
    if (row.name == name) return row.call;
  return std::nullopt;
}

std::optional<WebPacketType> web_packet_type_from_name(std::string_view name) {
  for (const WebPacketRow& row : WEB_PACKETS)
    if (row.name == name) return row.type;
  return std::nullopt;
}

namespace {

// A type added to the enum needs a row here; without it, it is sent with an empty name and its
// name is read as unknown.
constexpr std::pair<ServerEventType, std::string_view> SERVER_EVENT_NAMES[] = {
    {ServerEventType::lobby_joined, event_type::lobby_joined},
    {ServerEventType::lobby_state, event_type::lobby_state},
    {ServerEventType::countdown, event_type::countdown},
    {ServerEventType::race_started, event_type::race_started},
    {ServerEventType::results, event_type::results},
    {ServerEventType::error, event_type::error},
    {ServerEventType::host_reconnecting, event_type::host_reconnecting},
    {ServerEventType::host_returned, event_type::host_returned},
    {ServerEventType::room_closed, event_type::room_closed},
    {ServerEventType::disconnect_notice, event_type::disconnect_notice},
};

// Kept apart from the server table, so a name is looked up only among the events of its own
// direction.
constexpr std::pair<ClientEventType, std::string_view> CLIENT_EVENT_NAMES[] = {
    {ClientEventType::ready, event_type::ready},
    {ClientEventType::start, event_type::start},
    {ClientEventType::cosmetics, event_type::cosmetics},
    {ClientEventType::request_snapshot, event_type::request_snapshot},
    {ClientEventType::return_lobby, event_type::return_lobby},
};

}  // namespace

std::string_view server_event_name(ServerEventType type) {
  for (const auto& [t, name] : SERVER_EVENT_NAMES)
    if (t == type) return name;
  return {};
}

ServerEventType server_event_type_from_name(std::string_view name) {
  for (const auto& [t, n] : SERVER_EVENT_NAMES)
    if (n == name) return t;
  return ServerEventType::unknown;
}

std::string_view client_event_name(ClientEventType type) {
  for (const auto& [t, name] : CLIENT_EVENT_NAMES)
    if (t == type) return name;
  return {};
}

ClientEventType client_event_type_from_name(std::string_view name) {
  for (const auto& [t, n] : CLIENT_EVENT_NAMES)
    if (n == name) return t;
  return ClientEventType::unknown;
}

namespace reason {
// Error number 7 gives "admission_request_7".
std::string admission_request(int error_number) {
  return "admission_request_" + std::to_string(error_number);
}
std::string admission_http(int status) { return "admission_http_" + std::to_string(status); }
}  // namespace reason

namespace text {
std::string waiting_for_ready(const std::vector<std::string>& display_names) {
  std::string out = "Waiting for Ready: ";
  for (std::size_t i = 0; i < display_names.size(); ++i) {
    // The separator goes before each name except the first: "Ana" and "Bo" give "Waiting for
    // Ready: Ana, Bo."
    if (i > 0) out += ", ";
    out += display_names[i];
  }
  out += ".";
  return out;
}
}  // namespace text

}  // namespace fernhop::wire
