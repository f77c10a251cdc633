// The output of a conversion: written to a temporary file beside the
// output name and put in its place only when the conversion is done, so
// that a stopped run leaves nothing under that name and an earlier file of
// that name survives whole.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace cadmere::detail {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for path; false with the system's reason
  // in error when path cannot take the output (a folder that cannot be
  // written, a name that is a link or not a regular file).
  bool Open(const std::filesystem::path& path, std::string& error);
  std::FILE* file() const { return file_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  // How Commit treats a file that has the output name by then.
  enum class Existing { Replace, Keep };
  // Closes the file and gives it the output name; false with the reason
  // in error when either fails, the temporary file removed. With Keep the
  // name is taken only while it is still free (the test and the move are
  // one step), and taken sets name_taken.
  bool Commit(Existing existing, std::string& error, bool& name_taken);
  // Closes and removes the temporary file; where it cannot be removed, a
  // note that says where it is left (else empty), for the failure's text.
  std::string Discard();

 private:
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;
  // The file's own buffer: escaped units reach the file in many
  // pieces, and each piece must not cost a system call. (A megabyte was
  // measured slower than a quarter of one: the kernel takes larger writes
  // no faster, and they stall more often while it makes room.)
  std::vector<char> buffer_;
};

}  // namespace cadmere::detail
