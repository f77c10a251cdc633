/*
 * Opens and measures files through C stdio, and turns paths into text for messages.
 */
#include "engine/file_io.h"

namespace cadmere::detail {

// Opening for writing empties an existing file at once.
std::FILE* OpenFile(const std::filesystem::path& path, bool for_writing) {
#ifdef _WIN32
  return _wfopen(path.c_str(), for_writing ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), for_writing ? "wb" : "rb");
#endif
}

// Seeks to the end and back to keep the caller's position; an empty file also gives 0.
uint64_t FileSize(std::FILE* f) {
  int64_t size = 0;
  const int64_t here =
#ifdef _WIN32
      _ftelli64(f);
  if (_fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
  _fseeki64(f, here, SEEK_SET);
#else
      ftello(f);
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  fseeko(f, here, SEEK_SET);
#endif
  return size > 0 ? uint64_t(size) : 0;
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string u = path.u8string();
  // The cast is needed because std::string takes no char8_t data.
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::string QuotedName(const std::filesystem::path& path) { return "'" + PathText(path) + "'"; }

}  // namespace cadmere::detail
