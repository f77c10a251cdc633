// Files by std::filesystem::path, with the wide-character API on Windows so
// that every name the system allows can be opened.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace cadmere::detail {

std::FILE* OpenFile(const std::filesystem::path& path, bool for_writing);
// The size of an open file, or 0 when it cannot be taken.
uint64_t FileSize(std::FILE* file);
// A name as UTF-8 for messages (on POSIX the name's own bytes).
std::string PathText(const std::filesystem::path& path);
// The name in single quotes, as messages name files: 'in/movie.264'.
std::string QuotedName(const std::filesystem::path& path);

}  // namespace cadmere::detail
