/*
 * Swaps the input's last extension for a fixed ending.
 */
#include "engine/conversion.h"

std::string MakeOutputFileName(const std::string& input, bool windows_separators) {
  const size_t sep = input.find_last_of(windows_separators ? "\\/" : "/");
  const size_t name_start = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = input.rfind('.');
  std::string out = input;
  // A dot in a folder name is left alone: "a.b/clip" loses nothing.
  if (dot != std::string::npos && dot >= name_start) out.resize(dot);
  return out + ".pulldown.264";
}
