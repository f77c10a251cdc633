// The end of a file driver's run: the temporary output takes its name, or
// the run fails saying why.
#pragma once
#include <filesystem>
#include <string>

#include "engine/file_io.h"
#include "engine/output_file.h"
#include "engine/stop.h"

namespace cadmere::detail {

// during: what the run was doing while the file appeared.
inline void CommitOutput(OutputFile& out, const std::filesystem::path& name, bool replace,
                         const std::string& during = "the conversion") {
  std::string reason;
  bool taken = false;
  if (out.Commit(replace ? OutputFile::Existing::Replace : OutputFile::Existing::Keep, reason, taken)) return;
  if (taken)
    throw Failure("Output file exists: " + PathText(name) +
                  " (it appeared during " + during + " and is kept; use -y to overwrite)");
  throw Failure("Cannot write output file " + QuotedName(name) + ": " + reason);
}

}  // namespace cadmere::detail
