// fernhop-wire-dump: prints the example packets that docs/wire.md shows, built
// by the wire module from a real race world, as hex dumps.
//
//   fernhop-wire-dump                 print every example
//   fernhop-wire-dump --write FILE    replace the generated blocks in FILE
//   fernhop-wire-dump --check FILE    exit 1 when FILE's blocks differ
//
// A generated block sits between "<!-- generated: NAME -->" and
// "<!-- end generated: NAME -->" lines; everything else in the file is left
// alone.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/value.h"
#include "protocol/wire_compact.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_samples.h"
#include "protocol/wire_state_writer.h"

namespace {

using namespace fernhop;
using namespace fernhop::wire;

// Builds example packets with the wire module and renders each as a captioned text block, holding
// the hex of the encoded bytes and either the source dictionary or a breakdown of the fields.
// generated_blocks pairs each text with a marker name, and main either prints the pairs or has
// regenerate splice them into a document held in memory. Checking and writing share that path, so
// they differ only in what happens to the result. The exit code is 0 for success, 1 for missing
// markers or a difference, and 2 for bad usage or a file that cannot be read or written.
std::string hex_dump(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Twenty bytes give two rows, at offsets 00000000 and 00000010; empty input gives no rows at
  // all.
  for (std::size_t row = 0; row < bytes.size(); row += 16) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "%08zx  ", row);
    out += offset;
    std::string ascii;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i == 8) out += ' ';
      if (row + i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[row + i]);
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
        ascii += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '.';
      } else {
        // A short last row is padded with the three columns a byte would take, so its text column
        // lines up with the rows above.
        out += "   ";
      }
    }
    out += " |" + ascii + "|\n";
  }
  return out;
}

// The caption sets the encoded size beside the compact JSON size of the same dictionary, though
// the listing below it is indented. The text ends in a newline, so the end marker that follows
// starts its own line.
std::string block(std::string_view title, const Dict& body, std::string_view bytes) {
  std::string out;
  out += std::string(title) + " (" + std::to_string(bytes.size()) + " bytes; the dictionary is " +
         std::to_string(json_byte_length(Value(body))) + " bytes of compact JSON):\n\n";
  out += "```json\n" + to_json_pretty(Value(body)) + "\n```\n\n";
  out += "```\n" + hex_dump(bytes) + "```\n";
  return out;
}

// Seven bits per byte, lowest group first, with the high bit set while more follow: ac 02 gives
// 0x2c + (2 << 7) = 300. It moves `at` past what it read, so consecutive calls walk the packet.
// The value ends at the last byte if the input runs out, and after ten bytes at the latest.
std::uint64_t read_varint_at(std::string_view bytes, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
    const auto b = static_cast<unsigned char>(bytes[at++]);
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
  }
  return v;
}

// A light packet in the compact encoding, taken against the full packet of
// three ticks before, with its fields named.
std::string compact_block() {
  FernhopWorld world;
  step_sample_race(world, 1, 12);
  StateBroadcastWriter writer;
  StateBaseline baseline;
  std::string full, plain_full, light, plain_light;
  writer.begin(&world, true, sample_state_keys(12), 1);
  // The writes without a baseline supply only the plain sizes quoted in the text. The full packet
  // has to be written with `baseline` before the light one, which is taken against it through the
  // same object.
  writer.write(plain_full, 1, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT);
  writer.write(full, 1, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT, &baseline);
  // Three steps bring the world from tick 12 to tick 15; the sample keys below and the ticks named
  // in the text have to move with this count.
  for (int t = 0; t < 3; ++t) world.step();
  writer.begin(&world, false, sample_state_keys(15), 2);
  writer.write(plain_light, 1, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT);
  writer.write(light, 1, StateBroadcastWriter::Framing::call, SERVER_PACKET_LIMIT, &baseline);

  std::string out;
  out += "One runner, endless race: the full packet of tick 12 stands alone (packet id 1, " +
         std::to_string(full.size()) + " bytes against " + std::to_string(plain_full.size()) +
         " plain); the light packet of tick 15 is taken against it (" +
         std::to_string(light.size()) + " bytes against " + std::to_string(plain_light.size()) +
         " plain):\n\n";
  out += "```\n" + hex_dump(light) + "```\n\n";
  // Skips the two leading bytes, which the text below spells out as fixed `01` and `06` instead of
  // reading them from the packet.
  std::size_t at = 2;
  const std::uint64_t id = read_varint_at(light, at);
  const std::uint64_t base = read_varint_at(light, at);
  out += "- `01` compact, `06` `client_delta`, packet id " + std::to_string(id) + ", baseline id " +
         std::to_string(base) + "\n";
  // Each section is a method byte, a varint length and that many bytes of content. The content is
  // skipped, not decoded, so `at` lands on the next section's method byte.
  for (const char* name : {"shared", "own"}) {
    const auto method = static_cast<unsigned char>(light[at++]);
    const std::uint64_t length = read_varint_at(light, at);
    out += std::string("- ") + name + " section: method " + std::to_string(method) + ", " +
           std::to_string(length) + " bytes\n";
    at += length;
  }
  return out;
}

// Every name here needs its pair of markers in the document, or regenerate fails. Each dictionary
// is passed both to the listing and to the encoder, so the JSON shown is what the bytes were made
// from.
std::vector<std::pair<std::string, std::string>> generated_blocks() {
  std::vector<std::pair<std::string, std::string>> blocks;
  Dict admission = sample_admission_request().to_dict(Transport::peer);
  blocks.emplace_back("admission-peer",
                      block("`server_admission` on channel 0 of the peer transport", admission,
                            encode_call(RemoteCall::server_admission, admission)));
  Dict web_admission = sample_admission_request().to_dict(Transport::web);
  blocks.emplace_back("admission-web",
                      block("The \"admission\" WebSocket message", web_admission,
                            encode_web_packet(WebPacketType::admission, web_admission)));
  Dict light = sample_state_packet(1, false, 3);
  blocks.emplace_back("light-state-peer",
                      block("`client_delta` on channel 1 of the peer transport: one runner, "
                            "tick 3 of an endless race",
                            light, encode_call(RemoteCall::client_delta, light)));
  blocks.emplace_back("compact-light-peer", compact_block());
  return blocks;
}

// Printing and regenerate both take their markers from these two functions, so printed output can
// be pasted into a document and found again later.
std::string begin_marker(const std::string& name) { return "<!-- generated: " + name + " -->"; }
std::string end_marker(const std::string& name) { return "<!-- end generated: " + name + " -->"; }

// The document with every generated block replaced; false when a marker is
// missing.
bool regenerate(const std::string& document, std::string& out, std::string& error) {
  out = document;
  for (const auto& [name, text] : generated_blocks()) {
    // The newline is part of the search, so a begin marker counts only when its line ends right
    // after it.
    std::string begin = begin_marker(name) + "\n";
    std::string end = end_marker(name);
    std::size_t b = out.find(begin);
    // The end marker is looked for only after the begin marker. A missing begin marker carries
    // npos into `e`, so one test covers both.
    std::size_t e = b == std::string::npos ? b : out.find(end, b);
    if (e == std::string::npos) {
      error = "missing the markers of block \"" + name + "\"";
      return false;
    }
    // Replaces only what lies between the markers, which stay for the next run. With `b` at 100
    // and a begin marker of 22 characters including its newline, the replaced span starts at 122.
    out.replace(b + begin.size(), e - (b + begin.size()), text);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    for (const auto& [name, text] : generated_blocks())
      std::printf("%s\n%s%s\n\n", begin_marker(name).c_str(), text.c_str(),
                  end_marker(name).c_str());
    return 0;
  }
  if (args.size() != 2 || (args[0] != "--write" && args[0] != "--check")) {
    std::fprintf(stderr, "usage: fernhop-wire-dump [--write FILE | --check FILE]\n");
    return 2;
  }
  std::string path(args[1]);
  std::string document;
  if (read_file(path, document) != Error::ok) {
    std::fprintf(stderr, "fernhop-wire-dump: cannot read %s\n", path.c_str());
    return 2;
  }
  std::string updated, error;
  // Nothing has been written at this point, so a missing marker leaves the file as it was even if
  // earlier blocks were already replaced in `updated`.
  if (!regenerate(document, updated, error)) {
    std::fprintf(stderr, "fernhop-wire-dump: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (args[0] == "--check") {
    if (updated == document) return 0;
    std::fprintf(stderr,
                 "fernhop-wire-dump: %s no longer shows the packets the code sends; run "
                 "fernhop-wire-dump --write %s and review the change\n",
                 path.c_str(), path.c_str());
    return 1;
  }
  // An up-to-date file is not written again, and still counts as success.
  if (updated != document && write_file_atomic(path, updated) != Error::ok) {
    std::fprintf(stderr, "fernhop-wire-dump: cannot write %s\n", path.c_str());
    return 2;
  }
  return 0;
}
