// How the engine ends a run from whatever depth: thrown inside the engine,
// caught by Convert, which turns it into the Result.
#pragma once
#include <string>

#include "cadmere/cadmere.h"

namespace cadmere::detail {

struct Stop {
  cadmere::Status status;
  std::string message;
  std::string caption;
};

inline Stop Refusal(std::string message, std::string caption = "Error") {
  return Stop{cadmere::Status::Refused, std::move(message), std::move(caption)};
}
inline Stop Failure(std::string message) { return Stop{cadmere::Status::Failed, std::move(message), "Error"}; }

// How a run that a Stop ended is told to the caller.
inline void EndWith(cadmere::Result& result, const Stop& stop) {
  result.status = stop.status;
  result.message = stop.message;
  result.caption = stop.caption;
}
inline void EndWithoutMemory(cadmere::Result& result) { EndWith(result, Failure("Not enough memory")); }

}  // namespace cadmere::detail
