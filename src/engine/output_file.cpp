#include "engine/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

#ifdef _WIN32
std::string WindowsReason(DWORD error) {
  return std::system_category().message(int(error));
}
#endif

// A name no user file has: a leading dot, the output's name, and a random
// part that an exclusive create makes unique.
std::filesystem::path TemporaryName(const std::filesystem::path& path, std::mt19937_64& rng) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix = ".part-";
  for (int i = 0; i < 6; ++i) suffix += kLetters[rng() % (sizeof kLetters - 1)];
  std::filesystem::path name = ".";
  name += path.filename();
  name += suffix;
  return path.parent_path() / name;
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
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path name = TemporaryName(path, rng);
#ifdef _WIN32
    const int fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // 0666 less the umask, as a file that is simply created gets.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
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

bool OutputFile::Commit(std::string& error) {
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) {
    error = Reason(errno);
    Discard();
    return false;
  }
#ifdef _WIN32
  if (!MoveFileExW(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = WindowsReason(GetLastError());
    Discard();
    return false;
  }
#else
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = Reason(errno);
    Discard();
    return false;
  }
#endif
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
    temporary_.clear();
  }
}
