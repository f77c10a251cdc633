// The rules a delivery sets for a stream, in one table each, checked
// against a report's facts.
#pragma once
#include <string>
#include <vector>

#include "cadmere/cadmere.h"

namespace cadmere::detail {

// Every rule of target's set ("bluray") that the stream breaks, each as
// what was found against the rule and what to do; one line for a target
// not known.
std::vector<std::string> DeliveryFaults(const cadmere::StreamReport& report, const std::string& target);

}  // namespace cadmere::detail
