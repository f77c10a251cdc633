// The public face of the timestamps-file reader: a file's times, or why
// they cannot be used, said as the front ends say it.
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "cadmere/cadmere.h"
#include "drivers/timestamps_file.h"
#include "engine/file_io.h"

namespace cadmere {

using namespace detail;

namespace {

// file: the file's quoted name, empty for a text given as such.
Timestamps TimesOf(const std::string& text, const std::string& file) {
  Timestamps out;
  TimestampsFile read = ParseTimestampsFile(text);
  if (read.error) {
    out.error = (file.empty() ? "" : "Timestamps file " + file + ", ") + TimestampsErrorText(*read.error);
    return out;
  }
  if (read.times.ticks.empty()) {
    out.error = (file.empty() ? "The timestamps give" : "Timestamps file " + file + " gives") +
                " no times: after its first line it must give the time of every picture in milliseconds, one a "
                "line.";
    return out;
  }
  out.times = std::move(read.times.ticks);
  out.timescale = read.times.ticks_per_second;
  return out;
}

}  // namespace

Timestamps ParseTimestamps(const std::string& text) { return TimesOf(text, ""); }

Timestamps ReadTimestampsFile(const std::filesystem::path& path) {
  Timestamps out;
  const std::string name = QuotedName(path);
  errno = 0;
  std::FILE* file = OpenFile(path, false);
  if (!file) {
    out.error = "Cannot read timestamps file " + name + ": " + std::generic_category().message(errno ? errno : ENOENT);
    return out;
  }
  std::string text;
  char block[64 * 1024];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  const bool failed = std::ferror(file);
  const int error = errno ? errno : EIO;
  std::fclose(file);
  if (failed) {
    out.error = "Cannot read timestamps file " + name + ": " + std::generic_category().message(error);
    return out;
  }
  return TimesOf(text, name);
}

}  // namespace cadmere
