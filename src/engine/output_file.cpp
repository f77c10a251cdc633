#include "engine/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "engine/file_io.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cadmere::detail {

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

#ifdef _WIN32
std::string WindowsReason(DWORD error) {
  return std::system_category().message(int(error));
}
#endif

// The longest file name the folder takes, in the system's own units
// (bytes; on Windows UTF-16 code units).
size_t NameMax(const std::filesystem::path& folder) {
#ifndef _WIN32
  const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (max > 0) return size_t(max);
#else
  (void)folder;
#endif
  return 255;
}

// A name no user file has: a leading dot, the output's name, and a random
// part that an exclusive create makes unique. Where the output's name
// leaves no room for the rest, the name is a short one of Cadmere's own.
std::filesystem::path TemporaryName(const std::filesystem::path& path, bool short_name, std::mt19937_64& rng) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix = ".part-";
  for (int i = 0; i < 6; ++i) suffix += kLetters[rng() % (sizeof kLetters - 1)];
  std::filesystem::path name = ".";
  name += short_name ? std::filesystem::path("cadmere") : path.filename();
  name += suffix;
  return path.parent_path() / name;
}

// Gives from the name to. Replacing or not, the move is one step that no
// other process sees half done: without replace, a file that has the name
// by then keeps it and taken is set. Empty, or the system's reason.
std::string Move(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, bool& taken) {
  taken = false;
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) return "";
  const DWORD error = GetLastError();
  taken = !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
  return WindowsReason(error);
#else
  if (replace) return std::rename(from.c_str(), to.c_str()) == 0 ? "" : Reason(errno);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return "";
  // A file system that cannot rename so (or a kernel before 3.15) falls
  // through to a link, which is made only where the name is free.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
    taken = errno == EEXIST;
    return Reason(errno);
  }
#endif
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return "";
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
    taken = errno == EEXIST;
    return Reason(errno);
  }
  // No links either (FAT and the like): the test and the move are two steps.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    taken = true;
    return Reason(EEXIST);
  }
  return std::rename(from.c_str(), to.c_str()) == 0 ? "" : Reason(errno);
#endif
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::filesystem::path& path, std::string& error) {
  path_ = path;
  // An existing output must be a plain file: a link would be replaced by
  // the file instead of writing through it, and a FIFO or a device is no
  // place for a stream.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::exists(st)) {
    if (std::filesystem::is_symlink(st)) {
      error = "the name is a symbolic link";
      return false;
    }
    if (!std::filesystem::is_regular_file(st)) {
      error = "the name is not a regular file";
      return false;
    }
    // A file the user may not write stays as it is, although its folder
    // would let it be replaced.
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      error = Reason(EACCES);
      return false;
    }
#else
    if (::access(path.c_str(), W_OK) != 0) {
      error = Reason(errno);
      return false;
    }
#endif
  }
  std::random_device seed;
  std::mt19937_64 rng((uint64_t(seed()) << 32) ^ seed());
  // A name too long for the folder is said at once, not when the output
  // is done.
  const size_t name_max = NameMax(path.parent_path());
  const size_t name_size = path.filename().native().size();
  if (name_size > name_max) {
    error = Reason(ENAMETOOLONG);
    return false;
  }
  bool short_name = name_size + 13 > name_max;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path name = TemporaryName(path, short_name, rng);
#ifdef _WIN32
    const int fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // 0666 less the umask, as a file that is simply created gets.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (errno == ENAMETOOLONG && !short_name) {
        short_name = true;
        continue;
      }
      error = Reason(errno);
      return false;
    }
#ifdef _WIN32
    file_ = _fdopen(fd, "wb");
#else
    file_ = fdopen(fd, "wb");
#endif
    if (!file_) {
      error = Reason(errno);
#ifdef _WIN32
      _close(fd);
      _wunlink(name.c_str());
#else
      ::close(fd);
      ::unlink(name.c_str());
#endif
      return false;
    }
    buffer_.resize(size_t(1) << 18);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    temporary_ = name;
    return true;
  }
  error = "no free temporary name";
  return false;
}

bool OutputFile::Commit(Existing existing, std::string& error, bool& name_taken) {
  name_taken = false;
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) {
    error = Reason(errno);
    error += Discard();
    return false;
  }
  const std::string reason = Move(temporary_, path_, existing == Existing::Replace, name_taken);
  if (!reason.empty()) {
    error = reason + Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

std::string OutputFile::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (temporary_.empty()) return "";
  std::error_code ec;
  std::filesystem::remove(temporary_, ec);
  const std::string left = ec ? " (its temporary file is left at " + PathText(temporary_) + ")" : "";
  temporary_.clear();
  return left;
}

}  // namespace cadmere::detail
