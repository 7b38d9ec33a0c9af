/*
 * Decodes the input call, first by a direct read of its usual byte layout into an InputCall, and
 * otherwise through a full dictionary. The direct reader gives up on anything unusual instead of
 * judging it, so the dictionary path alone decides whether a body is unreadable or too large. Both
 * framings, plain and with an acknowledged packet id, end in the same body decoder. Outputs are
 * written only once a body has been accepted, apart from the acknowledged id, which is first set
 * to 0.
 */
#include "protocol/wire_input.h"

#include <cstdint>

#include "protocol/wire_compact.h"
#include "protocol/wire_protocol.h"

namespace fernhop::wire {

namespace {

// A cursor over MessagePack bytes that takes only the few forms an input's
// common shape uses; any other form is "not the common shape".
class CommonShapeReader {
 public:
  // The reader keeps a view, and the keys it hands out point into the same bytes, so the buffer
  // must outlive both.
  explicit CommonShapeReader(std::string_view bytes) : _in(bytes) {}

  bool at_end() const { return _pos == _in.size(); }

  bool map_header(std::uint64_t& count) {
    std::uint8_t op = 0;
    if (!_byte(op)) return false;
    // The low four bits carry the count of a short map: 0x83 is three entries. The 32-bit form is
    // left to the dictionary path.
    if ((op & 0xf0) == 0x80) {
      count = op & 0x0f;
      return true;
    }
    return op == 0xde && _be(count, 2);
  }

  // A key of the short string forms, seen in place.
  bool key(std::string_view& out) {
    std::uint8_t op = 0;
    if (!_byte(op)) return false;
    std::uint64_t n = 0;
    // The low five bits are the length: 0xa4 announces four characters. Longer keys use 0xd9 with
    // one length byte.
    if ((op & 0xe0) == 0xa0)
      n = op & 0x1f;
    else if (op != 0xd9 || !_be(n, 1))
      return false;
    // `_pos` never passes the end, so the subtraction cannot wrap, whereas adding an untrusted
    // length to `_pos` would need its own overflow check.
    if (_in.size() - _pos < n) return false;
    out = _in.substr(_pos, n);
    _pos += n;
    return true;
  }

  // Integers of every form, as long as the value fits an int64 (a larger
  // uint64 reads as a double in a dictionary).
  bool integer(std::int64_t& out) {
    std::uint8_t op = 0;
    if (!_byte(op)) return false;
    std::uint64_t n = 0;
    if (op <= 0x7f) {
      out = op;
    } else if (op >= 0xe0) {
      out = static_cast<std::int8_t>(op);
    } else if (op >= 0xcc && op <= 0xcf) {
      // The four unsigned forms follow one another, so the distance from 0xcc gives the width:
      // 0xcd reads 1 << 1 = 2 bytes.
      if (!_be(n, 1 << (op - 0xcc)) || n > static_cast<std::uint64_t>(INT64_MAX)) return false;
      out = static_cast<std::int64_t>(n);
    } else if (op >= 0xd0 && op <= 0xd3) {
      const int bytes = 1 << (op - 0xd0);
      if (!_be(n, bytes)) return false;
      // Sign-extend from the form's width.
      const int unused = 64 - 8 * bytes;
      // Moves the value's sign bit to the top and shifts it back arithmetically. For 0xd0 0xfe, n
      // is 254 and `unused` is 56, which gives -2.
      out = static_cast<std::int64_t>(n << unused) >> unused;
    } else {
      return false;
    }
    return true;
  }

  bool boolean(bool& out) {
    std::uint8_t op = 0;
    if (!_byte(op) || (op != 0xc2 && op != 0xc3)) return false;
    out = op == 0xc3;
    return true;
  }

  bool empty_string() {
    std::uint8_t op = 0;
    return _byte(op) && op == 0xa0;
  }

 private:
  bool _byte(std::uint8_t& b) {
    if (_pos >= _in.size()) return false;
    b = static_cast<std::uint8_t>(_in[_pos++]);
    return true;
  }
  // Reads a big-endian number and checks the length first, so a cut number is never read past the
  // end.
  bool _be(std::uint64_t& v, int bytes) {
    if (_in.size() - _pos < static_cast<std::size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(_in[_pos++]);
    return true;
  }

  std::string_view _in;
  std::size_t _pos = 0;
};

bool read_common_input_frame(CommonShapeReader& reader, InputFrame& out) {
  std::uint64_t count = 0;
  if (!reader.map_header(count)) return false;
  // A repeated key takes the last value, as in a dictionary.
  out = InputFrame();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!reader.key(name)) return false;
    bool* flag = name == "jump_pressed"    ? &out.jump_pressed
                 : name == "jump_held"     ? &out.jump_held
                 : name == "jump_released" ? &out.jump_released
                                           : nullptr;
    // An unknown key or a value that is not a boolean ends the direct read. Flags that are absent
    // stay as the fresh InputFrame has them.
    if (flag == nullptr || !reader.boolean(*flag)) return false;
  }
  return true;
}

DecodeStatus decode_input_body(std::string_view body, std::size_t max_json_bytes, InputCall& out) {
  // The direct reader never measures JSON, so it may run only where the byte count alone proves
  // the size rule.
  if (body.size() + CALL_HEADER_BYTES <= call_frame_byte_bound(max_json_bytes) &&
      body_surely_allowed(body.size(), max_json_bytes) && read_common_input_body(body, out))
    return DecodeStatus::ok;
  // Starts again from the first byte; the failed direct read has left `out` untouched.
  Dict packet;
  const DecodeStatus status = decode_plain_call_body(body, max_json_bytes, packet);
  if (status == DecodeStatus::ok) out = InputCall::from_dict(packet);
  return status;
}

}  // namespace

InputCall InputCall::from_dict(const Dict& packet) {
  InputCall call;
  // -1 stands for a number the packet does not carry. A missing `input`, or one that is not a
  // dictionary, leaves the default frame.
  call.sequence = packet.get_int(key::sequence, -1);
  call.tick = packet.get_int(key::tick, -1);
  const Value* input = packet.find(key::input);
  if (input != nullptr && input->is_dict()) call.input = InputFrame::from_dict(input->as_dict());
  return call;
}

bool read_common_input_body(std::string_view body, InputCall& out) {
  CommonShapeReader reader(body);
  std::uint64_t count = 0;
  if (!reader.map_header(count)) return false;
  // Filled locally and copied out at the end, so a body that fails halfway leaves no partial input
  // behind.
  InputCall call;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!reader.key(name)) return false;
    bool read = false;
    if (name == key::sequence)
      read = reader.integer(call.sequence);
    else if (name == key::tick)
      read = reader.integer(call.tick);
    else if (name == key::input)
      read = read_common_input_frame(reader, call.input);
    else if (name == key::resume)
      read = reader.empty_string();
    // Also reached with `read` still false for a key none of the branches knows.
    if (!read) return false;
  }
  // Bytes after the map mean this is not the common shape, so the dictionary path gets to judge
  // them.
  if (!reader.at_end()) return false;
  out = call;
  return true;
}

// No value means the frame is not an input call this function handles, and the caller has to
// decode it another way; a status means the frame was judged here.
std::optional<DecodeStatus> decode_input_call(std::string_view frame, int channel,
                                              std::size_t max_json_bytes, InputCall& out,
                                              std::uint64_t& acknowledged_packet_id) {
  acknowledged_packet_id = 0;
  const auto input_number = static_cast<std::uint8_t>(RemoteCall::server_input);
  if (frame.size() < CALL_HEADER_BYTES + 1 || static_cast<std::uint8_t>(frame[1]) != input_number ||
      static_cast<int>(remote_call_row(RemoteCall::server_input).channel) != channel)
    return std::nullopt;
  const auto encoding = static_cast<std::uint8_t>(frame[0]);
  if (encoding == static_cast<std::uint8_t>(BodyEncoding::msgpack))
    return decode_input_body(frame.substr(CALL_HEADER_BYTES), max_json_bytes, out);
  if (encoding != static_cast<std::uint8_t>(BodyEncoding::compact_state)) return std::nullopt;
  std::string_view body = frame.substr(CALL_HEADER_BYTES);
  std::uint64_t acknowledged = 0;
  // Takes the id off the front of `body`, leaving the MessagePack map: an id of 300 is the two
  // bytes 0xac 0x02.
  if (!read_varint(body, acknowledged)) return DecodeStatus::unreadable;
  const DecodeStatus status = decode_input_body(body, max_json_bytes, out);
  // An id from a frame whose input was refused is not passed on; the caller sees 0.
  if (status == DecodeStatus::ok) acknowledged_packet_id = acknowledged;
  return status;
}

}  // namespace fernhop::wire
