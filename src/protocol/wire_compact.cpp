/*
 * Shrinks game state packets by coding them against earlier ones, and rebuilds them on arrival. On
 * the way out, MessagePack pieces have their doubles shortened, are joined into a raw section
 * behind a list of lengths, and the section is compressed with zstd against a reference or stored
 * as it is. The receiver undoes these steps, puts the shared and own pieces back in turn, and
 * keeps the raw sections as a baseline under the packet's id. Both sides must walk the pieces in
 * the same order, because one NumberPacking state runs through them all, and must use identical
 * reference bytes.
 */
#include "protocol/wire_compact.h"

// The prepared references use the advanced dictionary calls.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace fernhop::wire {

// Seven bits a byte, lowest first, with the high bit set on all but the last: 300 becomes 0xac
// 0x02.
void append_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Takes the bytes it reads off `in`, also when it fails. False when the input ends inside a number
// or the tenth byte still announces another.
bool read_varint(std::string_view& in, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    const auto b = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

namespace {

// Large enough that a match may reach back over the whole prefix of the
// largest packet allowed.
constexpr int WINDOW_LOG = 20;
// The hash and chain tables of a prepared reference: 16K entries each.
constexpr unsigned REFERENCE_TABLE_LOG = 14;
// Raw sections hold at most this many pieces.
constexpr std::uint64_t MAX_PIECES = 64;

// The pieces of a raw section, viewing `raw`.
bool split_raw_section(std::string_view raw, std::vector<std::string_view>& pieces) {
  // Layout: the count, all lengths, then the bytes. The pieces "ab", "" and "c" are 3, 2, 0, 1,
  // then abc. The views last only as long as the section's string does.
  pieces.clear();
  std::uint64_t count = 0;
  // The count is checked before a vector is sized by it.
  if (!read_varint(raw, count) || count > MAX_PIECES) return false;
  std::vector<std::uint64_t> lengths(count);
  std::uint64_t total = 0;
  for (auto& length : lengths) {
    // Bounding each length by what is left keeps the sum of at most 64 of them from wrapping, so
    // the exact comparison with the remaining bytes below can be relied on.
    if (!read_varint(raw, length) || length > raw.size()) return false;
    total += length;
  }
  if (total != raw.size()) return false;
  for (std::uint64_t length : lengths) {
    pieces.push_back(raw.substr(0, length));
    raw.remove_prefix(length);
  }
  return true;
}

// The header bytes of a plain WebSocket message of `type`, before its body.
std::size_t plain_web_header_bytes(WebPacketType type) {
  // Measured by writing one, so the size follows whatever append_web_packet_header emits.
  std::string header;
  append_web_packet_header(header, type);
  return header.size();
}

bool is_state_call(RemoteCall call) {
  return call == RemoteCall::client_snapshot || call == RemoteCall::client_delta;
}

bool is_state_packet(WebPacketType type) {
  return type == WebPacketType::snapshot || type == WebPacketType::delta;
}

}  // namespace

// ---- Number packing ---------------------------------------------------------------

namespace {

constexpr std::uint8_t PACKED_HUNDREDTHS = 0xc1;  // never used by MessagePack
constexpr std::uint8_t FLOAT64 = 0xcb;
// The screen x of an item is 190 plus its world x less the world distance.
constexpr std::int64_t SCREEN_X_ORIGIN_HUNDREDTHS = 19000;
// Beyond this a double's hundredths are not exact integers any more.
constexpr double PACKABLE_LIMIT = 1e13;

// Folds the sign into the lowest bit so that small negative numbers stay short as varints: 0, -1,
// 1, -2 become 0, 1, 2, 3.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
// The inverse: 3 gives 1 ^ -1, which is -2.
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// The caller must have checked that `bytes` bytes are there.
std::uint64_t read_be(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

// The length of the MessagePack token at the front of `in` (its header and
// its payload, not the elements of a map or array); 0 when it is cut short.
std::size_t token_length(std::string_view in) {
  if (in.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(in[0]);
  std::size_t n = 0;
  // For tokens that carry their own length right after the tag. `header` counts the tag, the
  // length bytes and, for extensions, the type byte: 0xd9 0x05 gives 2 + 5 = 7.
  auto sized = [&](std::size_t header, int length_bytes) -> std::size_t {
    if (in.size() < header) return 0;
    return header + read_be(in.data() + 1, length_bytes);
  };
  // Small integers, headers of small maps and arrays, nil, false and true are a single byte.
  if (b <= 0x7f || (b >= 0x80 && b <= 0x9f) || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3)
    n = 1;
  else if (b >= 0xa0 && b <= 0xbf)
    n = 1 + (b & 0x1f);
  else
    switch (b) {
      case 0xc4: n = sized(2, 1); break;
      case 0xc5: n = sized(3, 2); break;
      case 0xc6: n = sized(5, 4); break;
      case 0xc7: n = sized(3, 1); break;
      case 0xc8: n = sized(4, 2); break;
      case 0xc9: n = sized(6, 4); break;
      case 0xca: n = 5; break;
      case 0xcb: n = 9; break;
      case 0xcc: n = 2; break;
      case 0xcd: n = 3; break;
      case 0xce: n = 5; break;
      case 0xcf: n = 9; break;
      case 0xd0: n = 2; break;
      case 0xd1: n = 3; break;
      case 0xd2: n = 5; break;
      case 0xd3: n = 9; break;
      case 0xd4: n = 3; break;
      case 0xd5: n = 4; break;
      case 0xd6: n = 6; break;
      case 0xd7: n = 10; break;
      case 0xd8: n = 18; break;
      case 0xd9: n = sized(2, 1); break;
      case 0xda: n = sized(3, 2); break;
      case 0xdb: n = sized(5, 4); break;
      case 0xdc: n = 3; break;
      case 0xdd: n = 5; break;
      case 0xde: n = 3; break;
      case 0xdf: n = 5; break;
      default: return 0;  // 0xc1
    }
  return n <= in.size() ? n : 0;
}

// What a string token says about the number after it.
void note_token(std::string_view token, NumberPacking& packing) {
  // Cleared first, so that a key affects only the token right after it.
  packing.after_x_key = false;
  packing.after_world_distance_key = false;
  const auto b = static_cast<std::uint8_t>(token[0]);
  // Both keys are short enough for the one-byte string header, so other string forms need no look.
  // A string value "x" sets the flag as well, which does no harm: the receiver sees the same token
  // and does the same.
  if (b < 0xa0 || b > 0xbf) return;
  const std::string_view text = token.substr(1);
  packing.after_x_key = text == "x";
  packing.after_world_distance_key = text == "world_distance";
}

// Turns a screen x into a world x, which stays put while the world scrolls and so matches the
// baseline. At distance 5000.00 a screen x of 290.25 is stored as 29025 - (19000 - 500000) =
// 510025; at 5010.00 the same item is at 280.25 and again gives 510025.
std::int64_t offset_for(const NumberPacking& packing) {
  return packing.after_x_key ? SCREEN_X_ORIGIN_HUNDREDTHS - packing.world_distance_hundredths : 0;
}

}  // namespace

// Replaces each float64 that is exactly a number of hundredths by a marker and a varint; other
// tokens are copied unchanged. Outside an x, 12.34 becomes 1234, zigzag 2468, and takes three
// bytes instead of nine.
void pack_numbers(std::string& out, std::string_view plain, NumberPacking& packing) {
  out.reserve(out.size() + plain.size());
  // Tokens that stay as they are are copied in runs, not one by one.
  const char* run = plain.data();
  while (!plain.empty()) {
    const auto first = static_cast<std::uint8_t>(plain[0]);
    // Most tokens are small ones that say nothing about the next number.
    if (first <= 0x9f || first >= 0xe0 || first == 0xc0 || first == 0xc2 || first == 0xc3) {
      packing.after_x_key = packing.after_world_distance_key = false;
      plain.remove_prefix(1);
      continue;
    }
    const std::size_t n = token_length(plain);
    if (n == 0) break;  // not a token stream after all: the rest as it is
    const std::string_view token = plain.substr(0, n);
    plain.remove_prefix(n);
    if (first == FLOAT64) {
      const std::uint64_t bits = read_be(token.data() + 1, 8);
      double v = 0;
      std::memcpy(&v, &bits, 8);
      // Infinities, NaN and huge values must be kept from llround, whose result would not be
      // usable for them.
      if (std::isfinite(v) && std::fabs(v) < PACKABLE_LIMIT) {
        const std::int64_t hundredths = std::llround(v * 100.0);
        const double back = static_cast<double>(hundredths) / 100.0;
        std::uint64_t back_bits = 0;
        std::memcpy(&back_bits, &back, 8);
        // Compares bits, not values, so that unpacking gives back the very same double. 0.125
        // rounds to 13 hundredths, comes back as 0.13 and stays a float64; -0.0 stays one too, as
        // it would come back as plain zero.
        if (back_bits == bits) {
          // Writes out the unchanged tokens before this one; the next run begins right after it.
          out.append(run, static_cast<std::size_t>(token.data() - run));
          run = plain.data();
          out.push_back(static_cast<char>(PACKED_HUNDREDTHS));
          append_varint(out, zigzag(hundredths - offset_for(packing)));
          // Only a distance sent in packed form is remembered. The receiver updates its copy in
          // the same case alone, so one that stays a float64 leaves the old value standing on both
          // sides.
          if (packing.after_world_distance_key) packing.world_distance_hundredths = hundredths;
          packing.after_x_key = packing.after_world_distance_key = false;
          continue;
        }
      }
    }
    note_token(token, packing);
  }
  out.append(run, static_cast<std::size_t>(plain.data() + plain.size() - run));
}

// Appends the plain tokens to `out`, following the same key flags and distance as pack_numbers.
// False on a cut token or varint; `out` may then hold part of the result.
bool unpack_numbers(std::string& out, std::string_view packed, NumberPacking& packing) {
  while (!packed.empty()) {
    // Must come before token_length, which knows no such token and returns 0 for the marker.
    if (static_cast<std::uint8_t>(packed[0]) == PACKED_HUNDREDTHS) {
      packed.remove_prefix(1);
      std::uint64_t z = 0;
      if (!read_varint(packed, z)) return false;
      const std::int64_t hundredths = unzigzag(z) + offset_for(packing);
      // The same division the sender tested, so the bits come out equal to the original.
      const double v = static_cast<double>(hundredths) / 100.0;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, 8);
      out.push_back(static_cast<char>(FLOAT64));
      // MessagePack stores doubles with the highest byte first.
      for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xff));
      if (packing.after_world_distance_key) packing.world_distance_hundredths = hundredths;
      packing.after_x_key = packing.after_world_distance_key = false;
      continue;
    }
    const std::size_t n = token_length(packed);
    if (n == 0) return false;
    const std::string_view token = packed.substr(0, n);
    packed.remove_prefix(n);
    out.append(token);
    note_token(token, packing);
  }
  return true;
}

void append_raw_section(std::string& out, const std::string_view* pieces, std::size_t count,
                        NumberPacking& packing) {
  // Sized once and never grown, because `views` points into these strings and a short string's
  // bytes move with it.
  std::vector<std::string> packed(count);
  std::vector<std::string_view> views(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The state carries over from piece to piece, so a distance in one piece applies to an x in a
    // later one. The receiver unpacks the whole shared section before the own one, and packing
    // must follow that order.
    pack_numbers(packed[i], pieces[i], packing);
    views[i] = packed[i];
  }
  append_packed_section(out, views.data(), count);
}

// For pieces that already went through pack_numbers. Lengths come before all bytes, as
// split_raw_section expects; it refuses more than MAX_PIECES.
void append_packed_section(std::string& out, const std::string_view* packed, std::size_t count) {
  append_varint(out, count);
  for (std::size_t i = 0; i < count; ++i) append_varint(out, packed[i].size());
  for (std::size_t i = 0; i < count; ++i) out.append(packed[i]);
}

// The receiver refuses packet id 0, since a `baseline_id` of 0 means that the packet was coded
// against nothing. Ids 300 and 299 take two bytes each, so that header is six bytes long.
void append_compact_call_header(std::string& out, RemoteCall call, std::uint64_t packet_id,
                                std::uint64_t baseline_id) {
  out.push_back(static_cast<char>(BodyEncoding::compact_state));
  out.push_back(static_cast<char>(call));
  append_varint(out, packet_id);
  append_varint(out, baseline_id);
}

// The same layout with the packet type as second byte. The two sections follow directly, shared
// before own.
void append_compact_web_header(std::string& out, WebPacketType type, std::uint64_t packet_id,
                               std::uint64_t baseline_id) {
  out.push_back(static_cast<char>(BodyEncoding::compact_state));
  out.push_back(static_cast<char>(type));
  append_varint(out, packet_id);
  append_varint(out, baseline_id);
}

// Input is not compressed: a plain call body follows the acknowledged id, and decode_client_call
// reads both.
void append_compact_input_header(std::string& out, std::uint64_t acknowledged_packet_id) {
  out.push_back(static_cast<char>(BodyEncoding::compact_state));
  out.push_back(static_cast<char>(RemoteCall::server_input));
  append_varint(out, acknowledged_packet_id);
}

// Frames without the compact marker go to the plain decoder and report acknowledgement 0.
DecodedCall decode_client_call(std::string_view frame, int channel, std::size_t max_json_bytes,
                               std::uint64_t& acknowledged_packet_id) {
  acknowledged_packet_id = 0;
  if (frame.empty() ||
      static_cast<std::uint8_t>(frame[0]) != static_cast<std::uint8_t>(BodyEncoding::compact_state))
    return wire::decode_call(frame, Direction::client_to_server, channel, max_json_bytes);
  DecodedCall result;
  if (frame.size() < CALL_HEADER_BYTES) return result;
  std::optional<RemoteCall> call = remote_call_from_number(static_cast<std::uint8_t>(frame[1]));
  if (!call) return result;
  result.call = *call;
  // Input is the one compact call taken from a client. Other known calls, or input on the wrong
  // channel, are ignored, with `call` still filled in.
  if (*call != RemoteCall::server_input ||
      static_cast<int>(remote_call_row(*call).channel) != channel) {
    result.status = DecodeStatus::ignored;
    return result;
  }
  std::string_view in = frame.substr(CALL_HEADER_BYTES);
  std::uint64_t acknowledged = 0;
  if (!read_varint(in, acknowledged)) return result;
  result.status = decode_plain_call_body(in, max_json_bytes, result.body);
  // Reported only once the body has decoded as well, so a damaged frame acknowledges nothing.
  if (result.status == DecodeStatus::ok) acknowledged_packet_id = acknowledged;
  return result;
}

// ---- Sender ---------------------------------------------------------------------

CompactReference::CompactReference(std::string_view raw, int level)
    : cdict_(nullptr), size_(raw.size()), level_(level) {
  // Tables sized for packets like the reference itself (later ones differ
  // little in size); the window reaches back over the whole reference and
  // stays within what receivers accept. A packet and its reference are a few
  // KB each, so tables of REFERENCE_TABLE_LOG find the same matches as the
  // larger ones the level picks for their sum, and cost a third of the
  // clearing and cache: a lobby makes one for every full packet.
  ZSTD_compressionParameters params =
      ZSTD_getCParams(level, static_cast<unsigned long long>(raw.size()), raw.size());
  params.windowLog = std::min<unsigned>(params.windowLog, WINDOW_LOG);
  params.hashLog = std::min<unsigned>(params.hashLog, REFERENCE_TABLE_LOG);
  params.chainLog = std::min<unsigned>(params.chainLog, REFERENCE_TABLE_LOG);
  // The bytes are copied, so `raw` need not outlive the reference. They are taken as raw content
  // whatever they begin with, which matches the receiver using them as a prefix. A failure leaves
  // null, and append_section then stores its sections.
  cdict_ = ZSTD_createCDict_advanced(raw.data(), raw.size(), ZSTD_dlm_byCopy, ZSTD_dct_rawContent,
                                     params, ZSTD_defaultCMem);
}
CompactReference::~CompactReference() { ZSTD_freeCDict(cdict_); }

// May yield null when memory is short; sections are then stored uncompressed.
CompactSectionWriter::CompactSectionWriter() : cctx_(ZSTD_createCCtx()) {}
CompactSectionWriter::~CompactSectionWriter() { ZSTD_freeCCtx(cctx_); }

void CompactSectionWriter::append_section(std::string& out, std::string_view raw,
                                          std::string_view reference, int level) {
  std::size_t n = 0;
  if (cctx_ != nullptr && !raw.empty()) {
    // Drops the settings and reference of the section written before.
    ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level);
    // The receiver refuses a frame that does not state its size. Checksum and dictionary id are
    // left out to save bytes in every section.
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_dictIDFlag, 0);
    // Only referred to, not copied: `reference` must stay unchanged until ZSTD_compress2 returns.
    if (!reference.empty()) ZSTD_CCtx_refPrefix(cctx_, reference.data(), reference.size());
    // Room for the worst case, so a single call can finish the frame.
    scratch_.resize(ZSTD_compressBound(raw.size()));
    n = ZSTD_compress2(cctx_, scratch_.data(), scratch_.size(), raw.data(), raw.size());
  }
  _append_compressed_or_stored(out, raw, n);
}

// Uses the tables prepared in `reference`, so one reference can serve many sections without being
// indexed again. No level is set, because zstd takes the compression parameters from the
// dictionary.
void CompactSectionWriter::append_section(std::string& out, std::string_view raw,
                                          const CompactReference& reference) {
  std::size_t n = 0;
  if (cctx_ != nullptr && reference.dictionary() != nullptr && !raw.empty()) {
    ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_dictIDFlag, 0);
    // A raw-content dictionary: the receiver reads the frame with the same
    // bytes as its prefix.
    ZSTD_CCtx_refCDict(cctx_, reference.dictionary());
    scratch_.resize(ZSTD_compressBound(raw.size()));
    n = ZSTD_compress2(cctx_, scratch_.data(), scratch_.size(), raw.data(), raw.size());
  }
  _append_compressed_or_stored(out, raw, n);
}

// `result` is the size of the frame in scratch_, 0, or a zstd error code. The frame must be
// strictly smaller: for 100 raw bytes a frame of 99 is used and one of 100 is not. An empty
// section is stored with length 0.
void CompactSectionWriter::_append_compressed_or_stored(std::string& out, std::string_view raw,
                                                        std::size_t result) {
  // Stored when compression failed (or was not tried: 0) or does not pay.
  if (!ZSTD_isError(result) && result > 0 && result < raw.size()) {
    out.push_back(static_cast<char>(SectionMethod::zstd));
    append_varint(out, result);
    out.append(scratch_.data(), result);
  } else {
    out.push_back(static_cast<char>(SectionMethod::stored));
    append_varint(out, raw.size());
    out.append(raw);
  }
}

// ---- Receiver -------------------------------------------------------------------

CompactStateReceiver::CompactStateReceiver() : dctx_(ZSTD_createDCtx()) {}
CompactStateReceiver::~CompactStateReceiver() { ZSTD_freeDCtx(dctx_); }

// Takes one section off the front of `in`: method byte, length, bytes. `reference` matters only
// for compressed sections, and `raw` is of use only when this returns true.
bool CompactStateReceiver::_read_section(std::string_view& in, std::string_view reference,
                                         std::size_t max_raw, std::string& raw) {
  if (in.empty()) return false;
  const auto method = static_cast<std::uint8_t>(in.front());
  in.remove_prefix(1);
  std::uint64_t length = 0;
  if (!read_varint(in, length) || length > in.size()) return false;
  const std::string_view bytes = in.substr(0, length);
  in.remove_prefix(length);
  if (method == static_cast<std::uint8_t>(SectionMethod::stored)) {
    if (bytes.size() > max_raw) return false;
    raw.assign(bytes);
    return true;
  }
  if (method != static_cast<std::uint8_t>(SectionMethod::zstd) || dctx_ == nullptr) return false;
  // The frame states its size; nothing larger than a packet may pass is
  // ever allocated for it.
  const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > max_raw)
    return false;
  // The section must be exactly one frame, with nothing behind it.
  if (ZSTD_findFrameCompressedSize(bytes.data(), bytes.size()) != bytes.size()) return false;
  ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
  ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, WINDOW_LOG);
  // Must be the very bytes the sender compressed against. zstd keeps the prefix for one frame
  // only, so it is set again for each section.
  if (!reference.empty()) ZSTD_DCtx_refPrefix(dctx_, reference.data(), reference.size());
  raw.resize(static_cast<std::size_t>(size));
  const std::size_t n =
      ZSTD_decompressDCtx(dctx_, raw.data(), raw.size(), bytes.data(), bytes.size());
  // The frame must fill exactly the size it stated.
  return !ZSTD_isError(n) && n == raw.size();
}

// Rebuilds the plain body from the ids and the two sections. `made` is filled only on success and
// is not kept here: the callers do that once the body has decoded too.
bool CompactStateReceiver::_plain_body(std::string_view in, std::size_t max_plain_bytes,
                                       std::string& plain, DecodeStatus& status,
                                       std::uint64_t& packet_id, StateBaseline& made) {
  // Stands for every early return below that sets nothing more precise.
  status = DecodeStatus::unreadable;
  std::uint64_t baseline_id = 0;
  if (!read_varint(in, packet_id) || packet_id == 0 || !read_varint(in, baseline_id)) return false;
  const StateBaseline* baseline = nullptr;
  if (baseline_id != 0) {
    // Points into the kept baselines, so nothing may be kept before the sections are read.
    baseline = _find(baseline_id);
    if (baseline == nullptr) {
      // Told apart from unreadable: the packet may be fine, but what it was coded against is not
      // held here.
      status = DecodeStatus::baseline_missing;
      return false;
    }
  }
  auto shared = std::make_shared<std::string>();
  std::string own;
  const std::string_view shared_reference = baseline ? std::string_view(*baseline->shared) : "";
  const std::string_view own_reference = baseline ? std::string_view(baseline->own) : "";
  // The limit holds for each section by itself here; the sum is checked after unpacking. The
  // references are raw sections with packed numbers, like the ones being read.
  if (!_read_section(in, shared_reference, max_plain_bytes, *shared) ||
      !_read_section(in, own_reference, max_plain_bytes, own) || !in.empty())
    return false;
  std::vector<std::string_view> shared_pieces;
  std::vector<std::string_view> own_pieces;
  if (!split_raw_section(*shared, shared_pieces) || !split_raw_section(own, own_pieces) ||
      shared_pieces.size() != own_pieces.size() + 1)
    return false;
  // One state for both sections, shared first and then own. This is the order of packing, not the
  // order in which the pieces are joined.
  NumberPacking packing;
  std::vector<std::string> shared_plain(shared_pieces.size());
  std::vector<std::string> own_plain(own_pieces.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < shared_pieces.size(); ++i) {
    if (!unpack_numbers(shared_plain[i], shared_pieces[i], packing)) return false;
    total += shared_plain[i].size();
  }
  for (std::size_t i = 0; i < own_pieces.size(); ++i) {
    if (!unpack_numbers(own_plain[i], own_pieces[i], packing)) return false;
    total += own_plain[i].size();
  }
  // Checked again because unpacking makes the text grow: a packed number of two bytes becomes
  // nine.
  if (total > max_plain_bytes) {
    status = DecodeStatus::too_large;
    return false;
  }
  plain.clear();
  plain.reserve(total);
  // Shared and own pieces alternate, beginning and ending with a shared one: three shared and two
  // own give S0 O0 S1 O1 S2.
  for (std::size_t i = 0; i < shared_plain.size(); ++i) {
    plain.append(shared_plain[i]);
    if (i < own_plain.size()) plain.append(own_plain[i]);
  }
  // The raw sections are handed over last, since the piece views point into them.
  made.id = packet_id;
  made.shared = std::move(shared);
  made.own = std::move(own);
  status = DecodeStatus::ok;
  return true;
}

// Looks through both pools, as a packet may name a full or a light one. The pointer holds until
// the next _keep.
const StateBaseline* CompactStateReceiver::_find(std::uint64_t id) const {
  for (const StateBaseline& b : baselines_)
    if (b.id == id) return &b;
  for (const StateBaseline& b : light_baselines_)
    if (b.id == id) return &b;
  return nullptr;
}

void CompactStateReceiver::_keep(StateBaseline baseline, bool light) {
  std::deque<StateBaseline>& kept = light ? light_baselines_ : baselines_;
  const std::size_t limit = light ? LIGHT_BASELINES_KEPT : BASELINES_KEPT;
  // A late packet with a lower id does not set this back.
  newest_kept_ = std::max(newest_kept_, baseline.id);
  // A packet that arrives twice replaces its first copy instead of taking up two places.
  std::erase_if(kept, [&](const StateBaseline& b) { return b.id == baseline.id; });
  kept.push_back(std::move(baseline));
  // The newest by id stay: a packet that arrived late never pushes out a
  // newer one the sender may be taking packets against.
  while (kept.size() > limit)
    kept.erase(std::min_element(
        kept.begin(), kept.end(),
        [](const StateBaseline& a, const StateBaseline& b) { return a.id < b.id; }));
}

// Frames without the compact marker go to the plain decoder and leave the baselines alone.
DecodedCall CompactStateReceiver::decode_call(std::string_view frame, Direction arriving,
                                              int channel, std::size_t max_json_bytes) {
  if (frame.empty() ||
      static_cast<std::uint8_t>(frame[0]) != static_cast<std::uint8_t>(BodyEncoding::compact_state))
    return wire::decode_call(frame, arriving, channel, max_json_bytes);
  DecodedCall result;
  if (frame.size() < CALL_HEADER_BYTES) return result;
  std::optional<RemoteCall> call = remote_call_from_number(static_cast<std::uint8_t>(frame[1]));
  if (!call) return result;
  result.call = *call;
  const RemoteCallRow& row = remote_call_row(*call);
  // Only snapshots and deltas may be compact, and only in their own direction and on their own
  // channel.
  if (!is_state_call(*call) || row.direction != arriving ||
      static_cast<int>(row.channel) != channel) {
    result.status = DecodeStatus::ignored;
    return result;
  }
  std::string plain;
  std::uint64_t packet_id = 0;
  StateBaseline made;
  // A failure leaves its reason in result.status, which is passed by reference.
  if (!_plain_body(frame.substr(CALL_HEADER_BYTES),
                   call_frame_byte_bound(max_json_bytes) - CALL_HEADER_BYTES, plain, result.status,
                   packet_id, made))
    return result;
  result.status = decode_plain_call_body(plain, max_json_bytes, result.body);
  // Light packets are kept apart, so that a run of them never pushes out
  // the full packets an older server takes every packet against.
  if (result.status == DecodeStatus::ok) _keep(std::move(made), !remote_call_is_reliable(*call));
  return result;
}

DecodedWebPacket CompactStateReceiver::decode_web_packet(std::string_view message, Direction sent,
                                                         std::size_t max_bytes) {
  // A message over the limit goes to the plain decoder even when it is compact, so the size is
  // judged there.
  if (message.empty() || message.size() > max_bytes ||
      static_cast<std::uint8_t>(message[0]) !=
          static_cast<std::uint8_t>(BodyEncoding::compact_state))
    return wire::decode_web_packet(message, sent, max_bytes);
  DecodedWebPacket result;
  // Checked before the cast, so that web_packet_row is asked only about types in the table.
  if (message.size() < 2 || static_cast<std::uint8_t>(message[1]) >= WEB_PACKETS.size())
    return result;
  const auto type = static_cast<WebPacketType>(static_cast<std::uint8_t>(message[1]));
  const WebPacketRow& row = web_packet_row(type);
  const bool direction_ok = sent == Direction::client_to_server ? row.from_client : row.from_server;
  if (!is_state_packet(type) || !direction_ok) {
    result.status = DecodeStatus::ignored;
    return result;
  }
  result.type = type;
  // The limit applies to the message the plain encoding would have sent.
  const std::size_t header = plain_web_header_bytes(type);
  // Also keeps the subtraction below from wrapping: a limit of 10 with a header of 10 leaves no
  // room for a body.
  if (max_bytes <= header) {
    result.status = DecodeStatus::too_large;
    return result;
  }
  std::string plain;
  std::uint64_t packet_id = 0;
  StateBaseline made;
  if (!_plain_body(message.substr(2), max_bytes - header, plain, result.status, packet_id, made))
    return result;
  // The body must be a MessagePack map. Until that is known the packet does not become a baseline.
  BinaryDecodeResult decoded = from_msgpack(plain);
  if (!decoded.ok || !decoded.value.is_dict()) {
    result.status = DecodeStatus::unreadable;
    return result;
  }
  result.body = std::move(decoded.value.dict());
  result.status = DecodeStatus::ok;
  // Every full packet is a baseline here too (the sender's rule is the same
  // on both transports).
  _keep(std::move(made), type != WebPacketType::snapshot);
  return result;
}

}  // namespace fernhop::wire
