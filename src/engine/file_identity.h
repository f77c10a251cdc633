// What tells one file from another and a file from its changed self: the
// device and inode (on Windows the volume serial number and file index),
// the size, the modification time, and the change time, which no program
// can set back (an edit that restores the modification time still moves
// it).
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace cadmere::detail {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds, or the system's own unit
  int64_t changed = 0;   // the same
  bool valid = false;
  bool operator==(const FileIdentity& o) const {
    return valid == o.valid && device == o.device && index == o.index && size == o.size && modified == o.modified &&
           changed == o.changed;
  }
};

FileIdentity IdentityOf(std::FILE* file);
FileIdentity IdentityOf(const std::filesystem::path& path);

}  // namespace cadmere::detail
