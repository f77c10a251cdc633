/*
 * Turns the command line into a filled CliOptions, or into an exit status when the run ends here.
 * One pass over the words splits each into an option name and a value and stores settings as they
 * come; rules about which options go together wait until the pass is over, so the order of options
 * does not affect them. The spellings remembered on the way serve twice, as text for the messages
 * and as the sign that an option was given at all. Words are compared as UTF-8 text, while file
 * names stay paths wherever they come as words of their own. The first usage error found is the
 * one reported.
 */
#include "cli/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "cadmere/cadmere.h"

namespace {

// Kept by hand: a new cadence has to be added here as well as to kNames and kExpected in
// ParseCommandLine and to the messages that list the choices.
const char kUsage[] =
    "Usage: cadmere [options] FILE...\n"
    "\n"
    "Flags a 23.976 fps H.264 (AVC) Annex B elementary stream for 3:2 pulldown,\n"
    "so that players show it at 29.97 fps. Each FILE is converted in turn into a\n"
    "new file beside it, named like FILE with its last extension replaced by\n"
    "\".pulldown.264\" (by \".pulldown-22.264\", \".pulldown-64.264\" and so on for\n"
    "the other cadences; movie.film.264 gives movie.pulldown.264). No coded\n"
    "picture is changed, and FILE is never modified.\n"
    "FILE - reads standard input and writes standard output (a pipe or a file,\n"
    "never a terminal), as the stream is read: cat movie.264 | cadmere - > out.264.\n"
    "\n"
    "With --undo, turns a stream flagged for pulldown (by Cadmere, x264 or others;\n"
    "any cadence but 22) back into progressive frames at the rate they came from,\n"
    "losslessly: movie.pulldown.264 (or movie.pulldown-64.264) gives\n"
    "movie.film.264, clip.264 gives clip.film.264.\n"
    "\n"
    "Options:\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "      --undo             undo pulldown instead of flagging it\n"
    "      --check            read each FILE and report what it is, its cadence and\n"
    "                         where it breaks, and what converting or undoing\n"
    "                         would do; nothing is written\n"
    "      --json             with --check: one JSON object a file, a line each,\n"
    "                         on standard output\n"
    "      --expect CADENCE   with --check: exit 0 only if each FILE is flagged for\n"
    "                         CADENCE (a --pulldown name, or film: no flags) at\n"
    "                         its rate, every picture flagged, no break\n"
    "      --target NAME      with --check: exit 0 only if each FILE keeps the\n"
    "                         delivery rules of NAME (bluray)\n"
    "      --timecodes-out FILE\n"
    "                         with --check: also write when each picture is\n"
    "                         shown, as its flags say, to FILE as timestamps v2\n"
    "                         (a time in milliseconds a line, display order)\n"
    "  -o, --output FILE      write the output of the one FILE to this name;\n"
    "                         -o - writes it to standard output\n"
    "  -d, --output-dir DIR   write every output into DIR (which must exist),\n"
    "                         under its default name\n"
    "  -y, --overwrite        replace an existing output file without asking\n"
    "  -n, --no-overwrite     never replace an existing output file: skip its FILE\n"
    "      --no-prompt        ask nothing: keep existing output files\n"
    "  -q, --quiet            no status lines or progress; warnings, errors and\n"
    "                         the summary still shown\n"
    "      --no-progress      no progress bar; the status lines still shown\n"
    "  -v, --verbose          also show what each FILE's stream is, as --check\n"
    "                         does\n"
    "      --pulldown NAME    the cadence (default 32):\n"
    "                           32      23.976 film as 29.97 fields (3:2)\n"
    "                           22      25 or 29.97 progressive as fields (2:2)\n"
    "                           64      23.976 film as 59.94 frames\n"
    "                           double  29.97 or 25, every frame shown twice\n"
    "                           triple  23.976 or 19.98, every frame shown 3 times\n"
    "                           euro    24 fps film as 25 fps fields (PAL)\n"
    "      --fps RATE         the frame rate of a stream that leaves it open (no\n"
    "                         timing, or timing not marked fixed), from 1 to 300\n"
    "                         as a fraction or a decimal: 24000/1001, 23.976, 25;\n"
    "                         a rate the stream states as fixed is kept\n"
    "      --timecodes FILE   film and video in one stream: show every picture from\n"
    "                         the field of 59.94 nearest its time in FILE, a\n"
    "                         timestamps file of format v2 (as mkvextract and\n"
    "                         x264 write them): 3:2 over film, two fields a\n"
    "                         picture over 29.97 video\n"
    "\n"
    "The output is written to a temporary file beside it and takes its name\n"
    "only once the conversion is done: a stopped run leaves nothing behind.\n"
    "Without -y or -n an existing output is kept unless you answer y when asked\n"
    "(on a terminal); without -y, a file that takes the name during the run is\n"
    "kept too. Warnings are shown once a file each, and never stop the run.\n"
    "\n"
    "Exit status: 0 when every file was converted or skipped (-n), 1 when a file\n"
    "was refused or failed, 2 for a usage error, 130 after Ctrl-C (143 after\n"
    "SIGTERM, 129 after SIGHUP, 141 when the reader of standard output went\n"
    "away). With --check: 0 when every file is an H.264\n"
    "stream whose flags do not break (with --expect or --target: that meets\n"
    "them), else 1.\n";

// The bytes of u8string are copied into a plain string, since char8_t text does not convert to
// std::string by itself. Going through u8string keeps names on Windows out of the ANSI code page.
std::string Utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// The way back from Utf8. The char8_t string makes the path constructor read the bytes as UTF-8;
// from a plain std::string, Windows would read them in the ANSI code page.
std::filesystem::path FromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

// An empty string is no number. ParseRate relies on this to refuse a missing part, as in "/1001",
// "24000/", ".5" or "25.".
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A fraction of positive integers ("24000/1001") or a plain decimal
// number ("23.976", "25"); 0 for anything else (signs, spaces, exponents,
// hexadecimal).
double ParseRate(const std::string& text) {
  // A slash decides for the fraction form, so "23.976/1" is refused: its numerator is not all
  // digits.
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    // Split at the first slash: in "24000/1001/2" the denominator becomes "1001/2", which the
    // digit test refuses.
    const std::string num = text.substr(0, slash), den = text.substr(slash + 1);
    if (!AllDigits(num) || !AllDigits(den)) return 0;
    const double d = std::strtod(den.c_str(), nullptr);
    // A zero denominator gives 0, the same answer as for malformed text, instead of a division by
    // zero. 24000/1001 gives about 23.976.
    return d > 0 ? std::strtod(num.c_str(), nullptr) / d : 0;
  }
  const size_t dot = text.find('.');
  // Without a dot, substr(0, npos) is the whole text, so "25" is tested here in full. The digit
  // tests come before strtod because strtod itself would accept signs, leading spaces, exponents
  // and hexadecimal.
  if (!AllDigits(text.substr(0, dot))) return 0;
  if (dot != std::string::npos && !AllDigits(text.substr(dot + 1))) return 0;
  // strtod expects the decimal point of the current locale. A program starts in the "C" locale;
  // after a setlocale to one with a decimal comma, "23.976" would be read as 23 and still pass the
  // range check.
  return std::strtod(text.c_str(), nullptr);
}

// Writes text to standard output; false, with the reason on standard
// error, when it cannot (a full disk, a closed descriptor).
bool WriteOut(const char* text) {
  // The result is not tested here: a failure sets the stream's error flag, which the next line
  // reads.
  std::fputs(text, stdout);
  // Text may still sit in the buffer after fputs, so only the flush shows whether it could be
  // written. ferror adds a failure from before the flush, which a flush with nothing left to write
  // would not report.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "cadmere: cannot write to standard output: %s\n", std::strerror(errno));
  return false;
}

// Returns the status as well as printing, so that callers can write return UsageError(...) and
// stop at once.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "cadmere: %s\nTry 'cadmere --help' for more information.\n", what.c_str());
  return 2;
}

}  // namespace

// The options are filled in while the words are read, so after a result other than -1 they may be
// half set and must not be used.
int ParseCommandLine(const std::vector<std::filesystem::path>& args, CliOptions& o) {
  bool options_done = false;
  // How -y/-n, -o and -d were spelt, once given; and the last value taken
  // from the same word as a short option (-dash.264 is -d ash.264).
  std::string overwrite_given, output_given, output_dir_given, attached, pulldown_given, fps_given, timecodes_given,
      timecodes_out_given;
  // take_value also moves i, past a value that stands in a word of its own.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = Utf8(args[i]);
    // A lone "-" is too short to be an option and so counts as a FILE, as does an empty argument.
    // The size test also has to come before a[0] is read.
    if (options_done || a.size() < 2 || a[0] != '-') {
      o.files.push_back(args[i]);
      continue;
    }
    // --name=value and -xVALUE give the value in the same word.
    std::string name = a, value;
    bool has_value = false;
    if (a.compare(0, 2, "--") == 0) {
      // Only the first equals sign splits the word: --output=a=b.264 gives the value "a=b.264".
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        has_value = true;
      }
    } else if (a.size() > 2 && (a[1] == 'o' || a[1] == 'd')) {
      // "-oout.264" becomes "-o" and "out.264". Only -o and -d are cut this way; other short
      // options are not bundled, so "-qy" stays whole and ends as an unknown option.
      name = a.substr(0, 2);
      value = a.substr(2);
      has_value = true;
      attached = a;
    }
    // Puts the option's value into the given path and returns false only when no word is left to
    // take. A value written as "--output=" counts as taken but is empty, so callers that need a
    // name test for that too.
    const auto take_value = [&](std::filesystem::path& into) {
      if (has_value) {
        // The value was cut out of the UTF-8 text, so it has to be turned back into a path.
        into = FromUtf8(value);
        return true;
      }
      if (i + 1 >= args.size()) return false;
      // The next word is taken whatever it looks like, which lets "-o -" work; it also means that
      // "-o -y" names a file "-y". The path is the original one, not converted through text.
      into = args[++i];
      return true;
    };
    // An option that may be given once: a second is a usage error, not the
    // last one winning.
    const auto once = [&](std::string& given) {
      // The first spelling is kept, so the message names the option as it was first written, -o or
      // --output.
      if (given.empty()) {
        given = name;
        return true;
      }
      return false;
    };
    static const char* const kSwitches[] = {"--help",      "--version",      "--no-prompt", "--quiet", "--check",
                                            "--json",      "--undo",         "--overwrite", "--no-overwrite",
                                            "--verbose",   "--no-progress"};
    // The branches below look at the name alone, so without this test "--quiet=no" would switch
    // quiet on. Short switches need no entry, since only -o and -d can carry an attached value.
    for (const char* s : kSwitches)
      if (has_value && name == s) return UsageError("option " + name + " takes no value");
    if (name == "--") {
      options_done = true;
    } else if (name == "-h" || name == "--help") {
      // Ends the parsing at once: words after --help are not looked at, but a usage error before
      // it has already been reported.
      return WriteOut(kUsage) ? 0 : 1;
    } else if (name == "--version") {
      return WriteOut((std::string(cadmere::VersionString()) + "\n").c_str()) ? 0 : 1;
    } else if (name == "--no-prompt") {
      o.no_prompt = true;
    } else if (name == "-q" || name == "--quiet") {
      o.quiet = true;
    } else if (name == "--no-progress") {
      o.no_progress = true;
    } else if (name == "-v" || name == "--verbose") {
      o.verbose = true;
    } else if (name == "--check") {
      o.check = true;
    } else if (name == "--json") {
      o.json = true;
    } else if (name == "--undo") {
      o.undo = true;
    } else if (name == "-y" || name == "--overwrite" || name == "-n" || name == "--no-overwrite") {
      const Overwrite wanted = name == "-y" || name == "--overwrite" ? Overwrite::Always : Overwrite::Never;
      // Repeating the same choice is allowed, as in "-y --overwrite". The test for an earlier
      // spelling is needed because o.overwrite starts as Ask, which differs from both choices.
      if (!overwrite_given.empty() && o.overwrite != wanted)
        return UsageError(overwrite_given + " and " + name + " cannot be used together");
      overwrite_given = name;
      o.overwrite = wanted;
    } else if (name == "-o" || name == "--output") {
      if (!once(output_given)) return UsageError(output_given + " given twice: -o names the output of one FILE");
      if (!take_value(o.output) || o.output.empty()) return UsageError("option " + name + " needs a file name");
    } else if (name == "--timecodes") {
      if (!once(timecodes_given)) return UsageError("--timecodes given twice: it names the timestamps of one FILE");
      if (!take_value(o.timecodes) || o.timecodes.empty()) return UsageError("option --timecodes needs a file name");
    } else if (name == "--fps") {
      // Unlike -o, this may be given again, and the last rate counts. The name is kept only so
      // that --timecodes can refuse it below.
      fps_given = name;
      std::filesystem::path rate;
      if (!take_value(rate)) return UsageError("option --fps needs a rate");
      o.fps_text = Utf8(rate);
      o.fps = ParseRate(o.fps_text);
      // Written as a negated range so that NaN is refused too: a fraction whose two numbers both
      // overflow to infinity divides to NaN, which a test for below 1 or above 300 would let
      // through. The 0 of an unreadable rate fails here as well.
      if (!(o.fps >= 1 && o.fps <= 300))
        return UsageError("--fps " + o.fps_text +
                          ": give a rate from 1 to 300 as a fraction or a decimal number, such as 24000/1001, "
                          "23.976 or 25");
    } else if (name == "--pulldown") {
      std::filesystem::path cadence;
      if (!take_value(cadence)) return UsageError("option --pulldown needs a cadence");
      o.pulldown = Utf8(cadence);
      // Stays empty for 32, which therefore goes with --timecodes. A later "--pulldown 32" also
      // clears what an earlier "--pulldown 64" left here.
      pulldown_given = o.pulldown == "32" ? "" : "--pulldown " + o.pulldown;
      static const char* const kNames[] = {"32", "22", "64", "double", "triple", "euro"};
      bool known = false;
      for (const char* n : kNames) known = known || o.pulldown == n;
      if (!known) return UsageError("--pulldown " + o.pulldown + ": choose 32, 22, 64, double, triple or euro");
    } else if (name == "--expect" || name == "--target") {
      // Only the presence of a name is tested here. Whether the name is known is checked after the
      // loop, so a bad option later on the line is reported first.
      std::filesystem::path value_path;
      if (!take_value(value_path) || value_path.empty()) return UsageError("option " + name + " needs a name");
      (name == "--expect" ? o.expect : o.target) = Utf8(value_path);
    } else if (name == "--timecodes-out") {
      if (!once(timecodes_out_given)) return UsageError("--timecodes-out given twice: it names the times of one FILE");
      if (!take_value(o.timecodes_out) || o.timecodes_out.empty())
        return UsageError("option --timecodes-out needs a file name");
      if (o.timecodes_out == "-")
        return UsageError("--timecodes-out -: standard output carries the report; name a file");
    } else if (name == "-d" || name == "--output-dir") {
      if (!once(output_dir_given)) return UsageError(output_dir_given + " given twice: -d names one folder");
      if (!take_value(o.output_dir) || o.output_dir.empty())
        return UsageError("option " + name + " needs a folder name");
    } else {
      // Shows the whole word, any "=value" included, not just the name cut from it.
      return UsageError("unknown option " + a + " (a file of that name: cadmere " + cadmere::ShellWord(args[i]) + ")");
    }
  }
  if (o.files.empty()) {
    std::string what = "no FILE given";
    // For "cadmere -dash.264" the message adds that the word was read as "-d ash.264", which
    // explains why a command that seems to name a file has none.
    if (!attached.empty())
      what += " (" + attached + " was read as " + attached.substr(0, 2) + " " + attached.substr(2) +
              "; a file of that name: cadmere " + cadmere::ShellWord(FromUtf8(attached)) + ")";
    std::fprintf(stderr, "cadmere: %s\nUsage: cadmere [options] FILE...\nTry 'cadmere --help' for more information.\n",
                 what.c_str());
    return 2;
  }
  // From here on the checks compare options with each other, which is only possible once every
  // word has been read: "--json --check" is as good as "--check --json".
  if (o.json && !o.check) return UsageError("--json goes with --check");
  static const char* const kExpected[] = {"32", "22", "64", "double", "triple", "euro", "film"};
  // An empty string means --expect was not given and passes. The list has "film" besides the
  // cadences of --pulldown.
  bool known = o.expect.empty();
  for (const char* n : kExpected) known = known || o.expect == n;
  if (!known) return UsageError("--expect " + o.expect + ": choose 32, 22, 64, double, triple, euro or film");
  if (!o.target.empty() && o.target != "bluray") return UsageError("--target " + o.target + ": choose bluray");
  if (!o.expect.empty() && !o.check) return UsageError("--expect goes with --check");
  if (!o.target.empty() && !o.check) return UsageError("--target goes with --check");
  if (!o.timecodes_out.empty() && !o.check) return UsageError("--timecodes-out goes with --check");
  // The option holds a single name, so it cannot take the times of several files.
  if (!o.timecodes_out.empty() && o.files.size() > 1)
    return UsageError("--timecodes-out names the times of one FILE; check the others on their own");
  // The two spellings joined are empty only when neither -o nor -d was given; with both, the
  // message names -o's.
  if (o.check && !(output_given + output_dir_given).empty())
    return UsageError("--check writes nothing: " + (output_given.empty() ? output_dir_given : output_given) +
                      " does not go with it");
  // The times in the file decide which fields each picture gets, so options that set a cadence or
  // a rate of their own are refused rather than ignored.
  if (!timecodes_given.empty()) {
    const std::string shows = "--timecodes shows every picture on the fields of its time: ";
    if (o.undo) return UsageError("--timecodes and --undo cannot be used together");
    if (o.check) return UsageError(shows + "--check does not go with it");
    if (!pulldown_given.empty()) return UsageError(shows + pulldown_given + " does not go with it");
    if (!fps_given.empty()) return UsageError(shows + "--fps does not go with it");
    if (o.files.size() > 1) return UsageError("--timecodes gives the times of one FILE; convert the others apart");
  }
  if (!o.output.empty() && o.files.size() > 1) return UsageError("-o names the output of one FILE; use -d for several");
  if (!o.output.empty() && !o.output_dir.empty()) return UsageError("-o and -d cannot be used together");
  // Once, before any file: a folder that is not there would fail every
  // file alike.
  if (!o.output_dir.empty()) {
    // With an error code passed, status reports a failure instead of throwing. It follows links,
    // so a link to a folder is accepted.
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(o.output_dir, ec);
    const std::string folder = output_dir_given + " '" + Utf8(o.output_dir) + "'";
    // Tested before ec, because a missing folder may set ec too and would then get the system's
    // wording instead of this one. What is left for ec is, for example, a parent folder that may
    // not be searched.
    if (st.type() == std::filesystem::file_type::not_found) return UsageError(folder + ": there is no such folder");
    if (ec) return UsageError(folder + ": " + ec.message());
    if (st.type() != std::filesystem::file_type::directory) return UsageError(folder + ": not a folder");
  }
  // Negative, so that it cannot be mistaken for an exit status: main returns any result from 0 up
  // as its own.
  return -1;
}
