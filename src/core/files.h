// File storage: the per-user data directory and whole-file reads and writes.
//
// Files are always written whole. `write_file_atomic` is for files that must
// never be seen half-written (the progress file, cloud save files): it writes a
// temporary file beside the real one, flushes it to disk, renames it over the
// real file and flushes the directory, so after a crash either the old or the
// new content is there, never a mix. `write_file` writes in place, for the
// small files where that is enough.
//
// Nothing here throws. Paths are plain POSIX paths; files are created readable
// by their owner only (the data directory is private to the user).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace fernhop {

// The environment variable that points the data directory elsewhere (tests,
// portable installs).
inline constexpr const char* DATA_DIR_ENV = "FERNHOP_DATA_DIR";

// The per-user data directory: $FERNHOP_DATA_DIR when set, else
// $XDG_DATA_HOME/fernhop (when that is an absolute path), else
// $HOME/.local/share/fernhop. Read from the environment on every call; empty
// when none of them can be found.
std::string data_directory();
// Creates the data directory (and its parents) when missing.
Error ensure_data_directory();
// A path inside the data directory.
std::string data_path(std::string_view relative);

std::string path_join(std::string_view directory, std::string_view name);
// Everything before the last "/" ("." for a bare name, "/" for a top-level path).
std::string parent_directory(std::string_view path);

enum class FileKind { missing, file, directory, other };
FileKind file_kind(std::string_view path);
bool file_exists(std::string_view path);       // a regular file (symlinks followed)
bool directory_exists(std::string_view path);  // a directory (symlinks followed)
// Size in bytes of a regular file, -1 for anything else.
std::int64_t file_size(std::string_view path);

inline constexpr std::size_t NO_SIZE_LIMIT = std::numeric_limits<std::size_t>::max();

// Reads the whole file. Error::unavailable when it does not exist;
// Error::invalid_data when it exists but is not a readable regular file or is
// larger than `max_bytes` (then `out` is left empty).
Error read_file(std::string_view path, std::string& out, std::size_t max_bytes = NO_SIZE_LIMIT);

// Writes `path` + `temp_suffix` first, fsyncs it, renames it over `path` and
// fsyncs the directory. On any failure up to the rename the previous file is
// left as it was, the temporary file is removed (when this call made it) and
// Error::unavailable is returned. (Should only the final directory flush fail,
// the new content is already in place and the error still says the write may
// not have reached the disk.) Error::invalid_parameter for an empty path or
// suffix.
Error write_file_atomic(std::string_view path, std::string_view data,
                        std::string_view temp_suffix = ".tmp");
// Truncates and writes `path` in place.
Error write_file(std::string_view path, std::string_view data);

// Removes a file or an empty directory. A path that is already gone counts as
// removed.
Error remove_file(std::string_view path);
// Renames (replacing `to` when it is a file) and fsyncs the directory.
// Error::unavailable when `from` is missing or the rename fails.
Error rename_file(std::string_view from, std::string_view to);
// Creates the directory and any missing parents.
Error make_directories(std::string_view path);

struct DirectoryEntry {
  std::string name;
  FileKind kind = FileKind::other;
};
// The entries of a directory ("." and ".." left out), sorted by name.
Error list_directory(std::string_view path, std::vector<DirectoryEntry>& out);

}  // namespace fernhop
