/*
 * Turns a finished cadmere::StreamReport into a pass or fail and into the words that describe it.
 * CheckText builds an indented block for a person, with FactsText supplying its middle part, while
 * CheckJson puts the report on one line for programs. CheckPassed judges from the report's fields
 * alone, so neither text has to be built first. Nothing here prints or keeps state between calls:
 * the caller gets a string or a bool back. The helpers in the unnamed namespace word rates, times
 * and kinds, and the strings that go into the JSON pass through JsonString or Hex.
 */
#include "cli/check_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The format must hold exactly one conversion, for a double. A result longer than 63 characters is
// cut short, not written past the buffer.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// h:mm:ss.fff
std::string Clock(double seconds) {
  // Rounds to whole milliseconds before splitting, so a carry reaches every field: 59.9996 s
  // becomes 60000 ms and prints as 0:01:00.000, never as 60 seconds. Adding a half and truncating
  // rounds to nearest only from zero upwards.
  const long long ms = (long long)(seconds * 1000.0 + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

std::string Rate(const cadmere::StreamReport& r) {
  if (!r.timing_info_present) return "no timing";
  std::string s = std::to_string(r.num_units_in_tick) + "/" + std::to_string(r.time_scale) +
                  (r.fixed_frame_rate_flag ? " fixed" : " not fixed");
  // A frame lasts two ticks, hence the 2 in the divisor: 1001/60000 gives 60000 / 2002, shown as
  // 29.970 fps. With zero units in a tick the rate is left out, as the division would have no
  // meaning.
  if (r.num_units_in_tick) s += " (" + Format("%.3f", double(r.time_scale) / (2.0 * r.num_units_in_tick)) + " fps)";
  return s;
}

const char* ChromaName(uint32_t c) {
  switch (c) {
    case 0: return "4:0:0";
    case 1: return "4:2:0";
    case 2: return "4:2:2";
    default: return "4:4:4";
  }
}

// CheckText cuts these texts at their first comma when the video came from a container track, so
// the words before the comma must make sense alone.
const char* KindText(const std::string& kind) {
  if (kind == "h264") return "an H.264 elementary stream";
  if (kind == "mp4") return "an MP4 file, not an H.264 elementary stream";
  if (kind == "matroska") return "a Matroska file, not an H.264 elementary stream";
  if (kind == "mpeg-ts") return "an MPEG-TS file, not an H.264 elementary stream";
  if (kind == "h265") return "an H.265 (HEVC) stream, not H.264";
  if (kind == "yuv4mpeg") return "a YUV4MPEG (raw video) file, not an H.264 elementary stream";
  if (kind == "empty") return "an empty file";
  return "no H.264 video found";
}

// The bytes of the UTF-8 sequence at s[i]; valid says whether it is well
// formed. An ill-formed one is its longest start that could begin a
// well-formed sequence (at least one byte), as Unicode counts the
// replacement characters.
size_t Utf8Sequence(const std::string& s, size_t i, bool& valid) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
  // spoil the range tests below.
  const unsigned c = (unsigned char)s[i];
  valid = true;
  if (c < 0x80) return 1;
  // A zero length marks a byte that cannot start a sequence: a stray continuation byte (80 to BF),
  // C0 and C1, which could only begin overlong forms, and F5 upwards.
  const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  valid = length != 0;
  if (!valid) return 1;
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  size_t k = 1;
  for (; k < length && i + k < s.size(); ++k) {
    const unsigned b = (unsigned char)s[i + k];
    if (b < low || b > high) break;
    // The narrowed range applies to the second byte only; later bytes may be anything from 80 to
    // BF.
    low = 0x80;
    high = 0xBF;
  }
  // Also false when the string ends inside the sequence. E2 82 followed by 'A' returns 2 and
  // invalid, so the caller resumes at the 'A'. ED A0 80, a surrogate, fails at its second byte and
  // returns 1, so each of its three bytes counts as an ill-formed sequence of its own.
  valid = k == length;
  return k;
}

// Stops at the first ill-formed sequence; an empty string counts as valid.
bool IsUtf8(const std::string& s) {
  bool valid = true;
  for (size_t i = 0; i < s.size() && valid;) i += Utf8Sequence(s, i, valid);
  return valid;
}

// A JSON string, always valid UTF-8: each ill-formed sequence becomes
// U+FFFD.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    bool valid;
    const size_t n = Utf8Sequence(s, i, valid);
    const unsigned char c = (unsigned char)s[i];
    // Tested before the escapes. The sequence length is still added to i, so one replacement
    // character stands for the whole ill-formed start.
    if (!valid) {
      out += "\xEF\xBF\xBD";
      i += n;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that the shift yields 0 to 15, a valid index into the digits.
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// "29.97" of "30000/1001".
std::string RateWords(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  // Text without a slash is passed through as it stands.
  if (slash == std::string::npos) return fraction;
  const double den = std::strtod(fraction.c_str() + slash + 1, nullptr);
  // The first strtod stops at the slash and so reads the numerator alone. 30000/1001 gives 29.970,
  // trimmed to 29.97; 25/1 gives 25.000, then "25.", and the step after the loop drops the point.
  std::string t = Format("%.3f", std::strtod(fraction.c_str(), nullptr) / den);
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

// What converting or undoing would do, in a few words.
std::string ConvertLine(const cadmere::StreamReport& r) {
  if (r.convert == "ok") return r.convert_fps.empty() ? "yes" : "yes, to " + RateWords(r.convert_fps) + " fps";
  // Unless the stream is flagged already, convert itself holds the reason for the no.
  if (!r.flagged_already) return "no: " + r.convert;
  const std::string& c = r.cadence;
  // The three cadences with a common name get it; another one is shown as the --pulldown value.
  // "other" and "mixed" leave this empty, and "mixed" then gets a sentence of its own before the
  // empty case is looked at.
  const std::string what = c == "32"     ? "3:2"
                           : c == "2332" ? "2:3:3:2"
                           : c == "22"   ? "2:2"
                           : c == "other" || c == "mixed" ? ""
                                                          : "--pulldown " + c;
  if (c == "mixed") return "no, already flagged, film and video mixed";
  return what.empty() ? "no, already flagged, following no cadence" : "no, already flagged for " + what;
}

std::string UndoLine(const cadmere::StreamReport& r) {
  if (r.undo == "ok") return r.undo_fps.empty() ? "yes" : "yes, to " + RateWords(r.undo_fps) + " fps";
  return "no: " + r.undo;
}

std::string JsonStrings(const std::vector<std::string>& list) {
  std::string j = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) j += ',';
    j += JsonString(list[i]);
  }
  return j + "]";
}

// A stream was read: an elementary stream's, or a container's track.
bool StreamRead(const cadmere::StreamReport& r) { return r.kind == "h264" || r.container_track > 0; }

}  // namespace

bool CheckPassed(const cadmere::StreamReport& r, const CliOptions& o) {
  // Either option replaces the general cadence test below. The verdict counts only with --expect,
  // while target_faults must be empty in both cases.
  if (!o.expect.empty() || !o.target.empty())
    return (o.expect.empty() || r.verdict == "ok") && r.target_faults.empty();
  // A "mixed" cadence passes here as long as it has no breaks; "other" fails even without one.
  return r.error.empty() && StreamRead(r) && r.cadence_breaks.empty() && r.cadence != "other";
}

// The parameter-set lines and the flags line depend on separate conditions, so the result may hold
// either part, both or nothing. CliFrontend::Facts splits it at newlines and strips two leading
// spaces from each line, so keep one fact a line and the two-space indent.
std::string FactsText(const cadmere::StreamReport& r) {
  std::string t;
  if (r.have_sps) {
    t += "  stream: " + r.profile + " (profile_idc " + std::to_string(r.profile_idc) + "), level " + r.level + ", " +
         std::to_string(r.width) + "x" + std::to_string(r.height) +
         (r.cropping_valid ? "" : " uncropped (its cropping takes the whole picture)") + ", " +
         ChromaName(r.chroma_format_idc) + " " + std::to_string(r.bit_depth_luma) + "-bit\n";
    t += "  timing: " + Rate(r) + "; HRD: " +
         (r.nal_hrd && r.vcl_hrd ? "NAL and VCL" : r.nal_hrd ? "NAL" : r.vcl_hrd ? "VCL" : "none") + "\n";
    t += "  pictures: " + std::to_string(r.pictures) + " (" + std::to_string(r.idr_pictures) +
         " IDR); longest GOP " + std::to_string(r.longest_gop_pictures) + " pictures, " +
         std::to_string(r.longest_gop_fields) + " fields, " + Format("%.3f", r.longest_gop_seconds) +
         " s; reorder depth " + std::to_string(r.reorder_depth) + "\n";
  }
  if (StreamRead(r)) {
    t += "  flags: ";
    if (!r.pic_struct_present) {
      t += "no pic_struct\n";
    } else {
      t += "pic_struct present, cadence " + r.cadence + ", ";
      if (!r.stretches.empty()) {
        // Film and video in one stream: each stretch, then where the field
        // parity breaks.
        const size_t breaks = r.cadence_breaks.size();
        t += std::to_string(r.stretches.size()) + " stretches, " +
             (breaks == 0 ? std::string("no break") : std::to_string(breaks) + (breaks == 1 ? " break" : " breaks")) +
             ":\n";
        // A stretch's end is one past its last picture: first 100 and end 250 print as "pictures
        // 100 to 249", and first 100 with end 101 as "picture 100".
        for (const cadmere::Stretch& s : r.stretches)
          t += "    " + s.name + " (" + s.words + ") from " + Clock(s.from) + " to " + Clock(s.to) + ", " +
               (s.end - s.first == 1 ? "picture " + std::to_string(s.first)
                                     : "pictures " + std::to_string(s.first) + " to " + std::to_string(s.end - 1)) +
               "\n";
        // Picture numbers and times are paired by index, so cadence_break_seconds must have at
        // least as many entries as cadence_breaks. The branch without stretches relies on this
        // too.
        for (size_t i = 0; i < breaks; ++i)
          t += "    field parity breaks at picture " + std::to_string(r.cadence_breaks[i]) + " at " +
               Clock(r.cadence_break_seconds[i]) + "\n";
      } else if (r.cadence_breaks.empty()) {
        t += "no break\n";
      } else {
        t += std::to_string(r.cadence_breaks.size()) + (r.cadence_breaks.size() == 1 ? " break" : " breaks") + ":\n";
        for (size_t i = 0; i < r.cadence_breaks.size(); ++i)
          t += "    picture " + std::to_string(r.cadence_breaks[i]) + " at " + Clock(r.cadence_break_seconds[i]) + "\n";
      }
    }
  }
  return t;
}

std::string CheckText(const std::string& file, const cadmere::StreamReport& r, const CliOptions& o) {
  std::string t = file + ": ";
  // An error is the whole report for that file; CheckJson, by contrast, adds the error and still
  // writes the other fields.
  if (!r.error.empty()) return t + "Error: " + r.error + "\n";
  if (r.container_track > 0) {
    // "a Matroska file", without what it is not.
    std::string kind = KindText(r.kind);
    // Without a comma find returns npos, the largest size_t, and min then keeps the text whole. "a
    // Matroska file, not an H.264 elementary stream" is cut to its first 15 characters.
    kind.resize(std::min(kind.size(), kind.find(',')));
    t += kind;
    t += ", H.264 video in track " + std::to_string(r.container_track) + "\n  container: ";
    t += r.container_duration > 0 ? Format("%.3f", r.container_duration) + " s\n" : std::string("no duration\n");
  } else {
    t += std::string(KindText(r.kind)) + "\n";
  }
  t += FactsText(r);
  if (r.pictures_kept < r.pictures)
    t += "  kept: the first " + std::to_string(r.pictures_kept) + " of the " + std::to_string(r.pictures) +
         " pictures: an end-of-stream unit comes before the end of the file, and converting or undoing leaves out "
         "what follows it\n";
  if (StreamRead(r) && r.have_sps && r.timing_info_present)
    t += "  shown: " + Format("%.3f", r.duration) + " s, " + std::to_string(r.frames_shown) + " frames at " +
         RateWords(r.fps) + " fps, " + r.field_order + "\n";
  if (r.hrd_check != "none") t += "  hrd check: " + r.hrd_check + "\n";
  t += "  convert: " + ConvertLine(r) + "\n";
  t += "  undo: " + UndoLine(r) + "\n";
  // OK here comes from an empty reasons list, whereas CheckPassed reads verdict, so whatever fills
  // the report has to keep the two in step.
  t += "  verdict" + (o.expect.empty() ? std::string() : " (--expect " + o.expect + ")") + ": " +
       (r.summary.empty() ? "" : r.summary + ": ") + (r.reasons.empty() ? "OK" : "not OK") + "\n";
  for (const std::string& reason : r.reasons) t += "    " + reason + "\n";
  if (!o.target.empty()) {
    const size_t n = r.target_faults.size();
    t += "  target " + o.target + ": " +
         (n == 0 ? std::string("OK") : std::to_string(n) + (n == 1 ? " rule broken" : " rules broken")) + "\n";
    for (const std::string& fault : r.target_faults) t += "    " + fault + "\n";
  }
  return t;
}

// Most keys are written for every file, whatever was found in it. Only file_bytes, error, the
// container pair, expect and the target pair come and go, so a reader must treat those as
// optional.
std::string CheckJson(const std::string& file, const cadmere::StreamReport& r, const CliOptions& o) {
  std::string j = "{\"file\":" + JsonString(file);
  // A name that is not UTF-8 is shown with U+FFFD in file; its bytes, to
  // find the file by, are here.
  if (!IsUtf8(file)) j += ",\"file_bytes\":\"" + Hex(file) + "\"";
  j += ",\"kind\":" + JsonString(r.kind);
  if (!r.error.empty()) j += ",\"error\":" + JsonString(r.error);
  if (r.container_track > 0)
    j += ",\"container_track\":" + std::to_string(r.container_track) +
         ",\"container_duration\":" + Format("%.6f", r.container_duration);
  j += ",\"pictures\":" + std::to_string(r.pictures) + ",\"pictures_kept\":" + std::to_string(r.pictures_kept) +
       ",\"idr_pictures\":" + std::to_string(r.idr_pictures);
  j += ",\"profile_idc\":" + std::to_string(r.profile_idc) + ",\"level_idc\":" + std::to_string(r.level_idc);
  j += ",\"profile\":" + JsonString(r.profile) + ",\"level\":" + JsonString(r.level);
  // The std::string around the conditional is needed: both operands of that + would otherwise be
  // character pointers, which cannot be added.
  j += ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) +
       ",\"cropping_valid\":" + std::string(r.cropping_valid ? "true" : "false");
  j += ",\"chroma_format_idc\":" + std::to_string(r.chroma_format_idc) +
       ",\"bit_depth_luma\":" + std::to_string(r.bit_depth_luma) +
       ",\"bit_depth_chroma\":" + std::to_string(r.bit_depth_chroma);
  j += ",\"timing\":";
  // The key stays and its value becomes null when the stream carries no timing. The fixed-rate
  // flag is written as a number, unlike the true and false of the HRD fields.
  if (r.timing_info_present)
    j += "{\"num_units_in_tick\":" + std::to_string(r.num_units_in_tick) +
         ",\"time_scale\":" + std::to_string(r.time_scale) +
         ",\"fixed_frame_rate_flag\":" + std::to_string(r.fixed_frame_rate_flag) + "}";
  else
    j += "null";
  j += ",\"hrd\":{\"nal\":" + std::string(r.nal_hrd ? "true" : "false") +
       ",\"vcl\":" + std::string(r.vcl_hrd ? "true" : "false") + "}";
  j += ",\"longest_gop_pictures\":" + std::to_string(r.longest_gop_pictures) +
       ",\"longest_gop_fields\":" + std::to_string(r.longest_gop_fields) +
       ",\"longest_gop_seconds\":" + Format("%.3f", r.longest_gop_seconds);
  j += ",\"reorder_depth\":" + std::to_string(r.reorder_depth);
  j += ",\"pic_struct_present\":" + std::string(r.pic_struct_present ? "true" : "false");
  // Breaks go out as two parallel arrays, picture numbers here and seconds next, to be matched by
  // position.
  j += ",\"cadence\":" + JsonString(r.cadence) + ",\"cadence_breaks\":[";
  for (size_t i = 0; i < r.cadence_breaks.size(); ++i) {
    if (i) j += ',';
    j += std::to_string(r.cadence_breaks[i]);
  }
  j += "],\"cadence_break_seconds\":[";
  for (size_t i = 0; i < r.cadence_break_seconds.size(); ++i) {
    if (i) j += ',';
    j += Format("%.3f", r.cadence_break_seconds[i]);
  }
  j += "],\"stretches\":[";
  for (size_t i = 0; i < r.stretches.size(); ++i) {
    const cadmere::Stretch& s = r.stretches[i];
    if (i) j += ',';
    // Here end remains one past the last picture, unlike the inclusive range in the text report.
    j += "{\"name\":" + JsonString(s.name) + ",\"first\":" + std::to_string(s.first) +
         ",\"end\":" + std::to_string(s.end) + ",\"from\":" + Format("%.3f", s.from) +
         ",\"to\":" + Format("%.3f", s.to) + "}";
  }
  j += "],\"convert\":" + JsonString(r.convert) + ",\"undo\":" + JsonString(r.undo);
  // Rates stay exact fractions in a JSON string, such as "30000/1001", not the rounded words of
  // the text report; an empty one becomes a bare null.
  const auto rate = [](const std::string& fraction) { return fraction.empty() ? "null" : JsonString(fraction); };
  j += ",\"convert_fps\":" + rate(r.convert_fps) + ",\"undo_fps\":" + rate(r.undo_fps);
  j += ",\"fps\":" + rate(r.fps) + ",\"field_order\":" + JsonString(r.field_order) +
       ",\"duration\":" + Format("%.6f", r.duration) + ",\"frames_shown\":" + std::to_string(r.frames_shown);
  j += ",\"hrd_check\":" + JsonString(r.hrd_check);
  j += ",\"verdict\":" + JsonString(r.verdict) + ",\"reasons\":" + JsonStrings(r.reasons);
  if (!o.expect.empty()) j += ",\"expect\":" + JsonString(o.expect);
  if (!o.target.empty())
    j += ",\"target\":" + JsonString(o.target) + ",\"target_faults\":" + JsonStrings(r.target_faults);
  // The newline ends the record, giving one object a line when several files are checked.
  j += "}\n";
  return j;
}
