/*
 * Asks the system for a file's volume, index, size and times, from an open stream or a path. Both
 * ways end in one helper per platform, which marks the identity valid only after the query
 * succeeds. Times are in the platform's own units and epoch, so identities compare only within one
 * platform.
 */
#include "engine/file_identity.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace cadmere::detail {

#ifdef _WIN32
namespace {

FileIdentity FromHandle(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return id;
  id.device = info.dwVolumeSerialNumber;
  id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified = int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
  FILE_BASIC_INFO basic;
  // The change time is optional: without it the identity still counts as valid.
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) id.changed = basic.ChangeTime.QuadPart;
  id.valid = true;
  return id;
}

}  // namespace

// The handle stays the stream's own, so it is not closed here.
FileIdentity IdentityOf(std::FILE* file) { return FromHandle(HANDLE(_get_osfhandle(_fileno(file)))); }

FileIdentity IdentityOf(const std::filesystem::path& path) {
  // Access 0 asks for attributes only, and full sharing lets others keep reading, writing or
  // deleting.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const FileIdentity id = FromHandle(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return id;
}

#else
namespace {

FileIdentity FromStat(const struct stat& st) {
  FileIdentity id;
  id.device = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  id.size = uint64_t(st.st_size);
  // Whole nanoseconds: 2 s and 5 ns give 2000000005.
  id.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.valid = true;
  return id;
}

}  // namespace

FileIdentity IdentityOf(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return FileIdentity();
  return FromStat(st);
}

// stat follows symbolic links, so a link and its target give the same identity.
FileIdentity IdentityOf(const std::filesystem::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileIdentity();
  return FromStat(st);
}
#endif

}  // namespace cadmere::detail
