/*
 * Turns 16-bit samples into a mono PCM WAV file and reads such files back. The writer assembles
 * header and samples in memory, then writes them in one go; the reader loads the whole file and
 * walks its chunks up to the first data chunk. Both work byte by byte, so the little-endian layout
 * does not depend on the host.
 */
#include "audio/wav_file.h"

#include <cstring>
#include <fstream>

#include "core/files.h"

namespace fernhop {
namespace {

void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xff));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_tag(std::vector<unsigned char>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would
// overflow.
std::uint32_t get_u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint16_t get_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool failed(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool write_wav_file(const std::string& path, const std::vector<std::int16_t>& samples,
                    int sample_rate, std::string* error) {
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<unsigned char> bytes;
  bytes.reserve(44 + data_bytes);
  put_tag(bytes, "RIFF");
  // The RIFF size leaves out its own tag and size field: 11907 samples make 23814 data bytes, so
  // 23850 here in a file of 23858.
  put_u32(bytes, 36 + data_bytes);
  put_tag(bytes, "WAVE");
  put_tag(bytes, "fmt ");
  put_u32(bytes, 16);
  put_u16(bytes, 1);  // PCM
  put_u16(bytes, 1);  // mono
  put_u32(bytes, static_cast<std::uint32_t>(sample_rate));
  put_u32(bytes, static_cast<std::uint32_t>(sample_rate) * 2);
  put_u16(bytes, 2);   // block align
  put_u16(bytes, 16);  // bits per sample
  put_tag(bytes, "data");
  put_u32(bytes, data_bytes);
  for (std::int16_t s : samples) put_u16(bytes, static_cast<std::uint16_t>(s));

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return failed(error, "cannot create " + path);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) return failed(error, "cannot write " + path);
  return true;
}

bool read_wav_file(const std::string& path, WavData& out, std::string* error) {
  std::string text;
  if (read_file(path, text) != Error::ok) return failed(error, "cannot open " + path);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size();
  if (length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return failed(error, path + " is not a WAV file");
  bool have_format = false;
  std::size_t pos = 12;
  while (pos + 8 <= length) {
    const unsigned char* chunk = bytes + pos;
    const std::uint32_t size = get_u32(chunk + 4);
    // Compared with what is left, not added to pos; the loop condition keeps the subtraction from
    // going below zero.
    if (size > length - pos - 8) return failed(error, path + " is cut short");
    const unsigned char* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The size test comes first, so the reads at 0 and 14 stay inside the chunk.
      if (size < 16 || get_u16(body) != 1 || get_u16(body + 14) != 16)
        return failed(error, path + " is not 16-bit PCM");
      out.channels = get_u16(body + 2);
      out.sample_rate = static_cast<int>(get_u32(body + 4));
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return failed(error, path + " has data before its format");
      // An odd last byte is dropped: 5 bytes give 2 samples.
      out.samples.resize(size / 2);
      for (std::size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = static_cast<std::int16_t>(get_u16(body + 2 * i));
      return true;
    }
    // Chunks are padded to an even length, which their size does not count: a size of 5 moves on
    // 14 bytes.
    pos += 8 + size + (size & 1);
  }
  return failed(error, path + " has no sound data");
}

}  // namespace fernhop
