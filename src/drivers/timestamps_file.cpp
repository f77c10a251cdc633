/*
 * Parses and writes v2 timestamps as text in memory. Parsing checks the first line against two
 * accepted headers, then turns each later line that is neither blank nor a '#' line into whole
 * nanoseconds, working on its decimal digits instead of a floating-point value. The first wrong
 * line ends the parse: the times gathered so far are dropped, and the error carries the line
 * number and a shortened copy of the line. Writing goes the other way, from ticks of a given rate
 * through a 128-bit integer to milliseconds with six decimals.
 */
#include "drivers/timestamps_file.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace cadmere::detail {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
// Ticks scaled to nanoseconds overflow 64 bits.
__extension__ typedef __int128 Wide;
// Nanoseconds up to 18 digits: over thirty years.
constexpr size_t kMostDigits = 18;

// The result is a view into s, so the caller's text must outlive it. Taking '\r' off the end is
// what lets lines ending in "\r\n" parse.
std::string_view Trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// The words of a header line, one space between them: "# timestamp
// format v2".
std::string Words(std::string_view s) {
  std::string out;
  // A gap is written just before the next visible character, so leading and trailing blanks leave
  // nothing behind.
  bool gap = false;
  for (char c : Lower(s)) {
    if (c == ' ' || c == '\t') {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  // "#timestamp format v2" gains its missing space here and compares equal to the usual header.
  if (out.size() > 1 && out[0] == '#' && out[1] != ' ') return "# " + out.substr(1);
  return out;
}

enum class Number { kTime, kNotATime, kTooLarge };

// Milliseconds written as a decimal ("41.708333", "-8", "4.17e+01") to the
// nearest nanosecond.
Number Nanoseconds(std::string_view s, int64_t& ns) {
  // ns is set only when the result is kTime. The whole string must be consumed, so "4x2" is
  // refused at the x.
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;
  int64_t point = 0;  // digits after the decimal point
  bool any = false;
  while (i < s.size() && Digit(s[i])) digits.push_back(s[i++]), any = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && Digit(s[i])) digits.push_back(s[i++]), ++point, any = true;
  }
  if (!any) return Number::kNotATime;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool down = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) down = s[i++] == '-';
    if (i == s.size() || !Digit(s[i])) return Number::kNotATime;
    while (i < s.size() && Digit(s[i])) {
      // Further exponent digits are read but not added once the value reaches 100000, so a long
      // exponent cannot overflow.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (down) exponent = -exponent;
  }
  if (i != s.size()) return Number::kNotATime;
  // digits * 10^(exponent - point) ms = digits * 10^shift ns.
  const int64_t shift = exponent - point + 6;
  bool round_up = false;
  if (shift < 0) {
    // The digits below a nanosecond are cut, and the first of them decides the rounding:
    // "41.7083335" drops one digit, a 5, and becomes 41708334. With more to drop than there are
    // digits, the value is under a tenth of a nanosecond and becomes 0.
    const size_t drop = size_t(-shift);
    if (drop > digits.size()) {
      digits.clear();
    } else {
      round_up = digits[digits.size() - drop] >= '5';
      digits.erase(digits.size() - drop);
    }
  }
  // Leading zeros must not count towards kMostDigits. A zero becomes an empty string, which skips
  // the scaling and reads as 0 whatever its exponent.
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "" : digits.substr(first);
  if (shift > 0 && !digits.empty()) {
    // Checked before appending, so that a huge exponent does not build a huge string.
    if (digits.size() + size_t(shift) > kMostDigits) return Number::kTooLarge;
    digits.append(size_t(shift), '0');
  }
  if (digits.size() > kMostDigits) return Number::kTooLarge;
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  // Rounding comes after the length check; at most it makes 10^18, which still fits. The sign is
  // applied last, so halves round away from zero.
  v += round_up ? 1 : 0;
  ns = negative ? -v : v;
  return Number::kTime;
}

std::string Shortened(std::string_view line) {
  constexpr size_t kLongest = 60;
  if (line.size() <= kLongest) return std::string(line);
  return std::string(line.substr(0, kLongest)) + "...";
}

}  // namespace

TimestampsFile ParseTimestampsFile(std::string_view text) {
  TimestampsFile file;
  file.times.ticks_per_second = kNanosPerSecond;
  // A UTF-8 byte order mark would otherwise stand before the '#' and spoil the header comparison.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int64_t line_number = 0;
  const auto fail = [&](std::string_view line, TimestampsFileError::Kind kind) {
    file.error = TimestampsFileError{line_number, Shortened(line), kind};
    file.times.ticks.clear();
    return file;
  };
  while (!text.empty() || line_number == 0) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    const std::string_view line = Trimmed(raw);
    if (line_number == 1) {
      const std::string words = Words(line);
      if (words == "# timestamp format v2" || words == "# timecode format v2") continue;
      // rfind from position 0 is a prefix test: "# timecode format v4" is another version, while
      // unrelated text is a header error.
      const bool other = words.rfind("# timestamp format v", 0) == 0 || words.rfind("# timecode format v", 0) == 0;
      return fail(Trimmed(raw), other ? TimestampsFileError::Kind::kOtherVersion : TimestampsFileError::Kind::kHeader);
    }
    if (line.empty() || line.front() == '#') continue;
    int64_t ns = 0;
    switch (Nanoseconds(line, ns)) {
      case Number::kTime: file.times.ticks.push_back(ns); break;
      case Number::kNotATime: return fail(line, TimestampsFileError::Kind::kNotATime);
      case Number::kTooLarge: return fail(line, TimestampsFileError::Kind::kTooLarge);
    }
  }
  return file;
}

std::string TimestampsErrorText(const TimestampsFileError& e) {
  const std::string at = "line " + std::to_string(e.line) + ": ";
  // An empty line can be reported only as the header, since later blank lines are skipped.
  const std::string found = e.found.empty() ? "an empty line" : "\"" + e.found + "\"";
  switch (e.kind) {
    case TimestampsFileError::Kind::kHeader:
      return at + "expected \"# timestamp format v2\", found " + found + ".";
    case TimestampsFileError::Kind::kOtherVersion:
      return at + "found " + found + ": only format v2 is read, one time in milliseconds a line.";
    case TimestampsFileError::Kind::kNotATime:
      return at + "expected a time in milliseconds, found " + found + ".";
    case TimestampsFileError::Kind::kTooLarge:
      return at + "the time " + found + " is too large (milliseconds are expected).";
  }
  return at;
}

std::string TimestampsFileText(const PresentationTimes& times) {
  std::string text = "# timestamp format v2\n";
  const int64_t tps = times.ticks_per_second;
  for (const int64_t t : times.ticks) {
    // Nanoseconds, rounded half away from zero; then milliseconds.
    const bool negative = t < 0;
    // Widened before negating, because the lowest int64_t has no positive counterpart in 64 bits.
    const Wide magnitude = negative ? -Wide(t) : Wide(t);
    // ticks_per_second must be positive. Tick 1001 at 24000 a second gives 41708333 ns, written as
    // 41.708333.
    const Wide ns = (magnitude * kNanosPerSecond + tps / 2) / tps;
    char line[64];
    // A negative time that rounds to 0 is written without a minus sign.
    std::snprintf(line, sizeof line, "%s%lld.%06lld\n", negative && ns ? "-" : "",
                  static_cast<long long>(ns / 1000000), static_cast<long long>(ns % 1000000));
    text += line;
  }
  return text;
}

}  // namespace cadmere::detail
