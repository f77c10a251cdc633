// How the layers below the engine report what they can live with: the
// engine hands them one of these, and the text reaches the user as a
// warning.
#pragma once

namespace cadmere::detail {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // printf-style; the run goes on.
  virtual void Warning(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      = 0;
};

}  // namespace cadmere::detail
