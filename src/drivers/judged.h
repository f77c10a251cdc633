// What Check and CheckStream conclude from a report, as functions of the
// report alone: its summary and verdict (under Options::expect) and the
// delivery rules it breaks (Options::target).
#pragma once
#include "cadmere/cadmere.h"
#include "engine/check_verdict.h"
#include "engine/delivery_rules.h"

namespace cadmere::detail {

inline cadmere::StreamReport Judged(cadmere::StreamReport report, const cadmere::Options& options) {
  if (!report.aborted) {
    JudgeReport(report, options.expect);
    if (!options.target.empty()) report.target_faults = DeliveryFaults(report, options.target);
  }
  return report;
}

}  // namespace cadmere::detail
