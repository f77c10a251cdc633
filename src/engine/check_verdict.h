// What --check concludes from a report: a summary of the stream's flags,
// and the verdict on them, or on the cadence expected of them. Pure
// functions of the report's facts.
#pragma once
#include <cstdint>
#include <string>

#include "cadmere/cadmere.h"

namespace cadmere::detail {

// num/den in lowest terms: "30000/1001", "25/1"; empty for a zero.
std::string FractionText(uint64_t num, uint64_t den);
// The value of such a fraction; 0 for anything else.
double FractionValue(const std::string& fraction);

// How a report names a cadence in words: "3:2 pulldown", "2:3:3:2
// pulldown", "2:2 pulldown", "pulldown (--pulldown 64)".
std::string CadenceWords(const std::string& cadence);

// Sets report.summary, report.verdict and report.reasons: under expect
// (Options::expect, empty for none) whether the stream meets it, else
// whether its own flags hold.
void JudgeReport(cadmere::StreamReport& report, const std::string& expect);

}  // namespace cadmere::detail
