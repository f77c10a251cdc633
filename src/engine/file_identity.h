// What tells one file from another and a file from its changed self: the
// device and inode (on Windows the volume serial number and file index),
// the size and the modification time.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>

struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds, or the system's own unit
  bool valid = false;
  bool operator==(const FileIdentity& o) const {
    return valid == o.valid && device == o.device && index == o.index && size == o.size && modified == o.modified;
  }
};

FileIdentity IdentityOf(std::FILE* file);
FileIdentity IdentityOf(const std::filesystem::path& path);
