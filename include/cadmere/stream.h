// Cadmere's engine on one stream, without files: the input's bytes go in,
// in chunks of any size, and the output's bytes come out as soon as they
// are settled. The file conversion (Convert), the pipe conversion
// (ConvertStream), Check, the dialog and the tests all drive this one
// object; so can a program that has its own way of reading and writing
// (a demuxer that hands over NAL units, a media framework's element).
//
// What it holds is a window of pictures: the access units whose display
// position is not yet known (a picture's place in display order is settled
// by the next IDR picture, or by as many later pictures as the stream's
// max_num_reorder_frames), and at the start the first pictures, from which
// a refusal or the cadence of a flagged stream is told before any output.
// It owns no file, no thread and no terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cadmere/cadmere.h"

namespace cadmere {

namespace detail {
class Conversion;
}  // namespace detail

// The timing of one picture of the output, given beside its units.
struct PictureOut {
  int64_t decode_index = 0;      // from 0, in decode order
  int64_t display_position = 0;  // from 0, in display order
  // The pic_struct written for it; -1 where the output gives none (frames
  // taken back from pulldown).
  int pic_struct = -1;
  // Clock ticks of the output's timing (a field, or half a frame) that it
  // is shown for, and the ticks shown before it in display order.
  int fields_shown = 2;
  int64_t shown_ticks = 0;
  // Where the stream has HRD parameters and its delays were recomputed:
  // the picture's removal and output times, in ticks from the start of
  // its buffering stretch.
  bool hrd = false;
  int64_t removal_ticks = 0;
  int64_t output_ticks = 0;
  // The pictures the window lets wait (the SPS's max_num_reorder_frames):
  // the picture decoded n-th is shown at display position n - reorder or
  // later.
  int reorder = 0;
  // The output's clock tick, num_units_in_tick / time_scale seconds, as
  // its SPS says (0 where it gives no timing).
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
};

// Where the output goes.
class CADMERE_API StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // The next bytes of the output byte stream: NAL units behind four-byte
  // start codes, in order; one unit may come in several pieces. false
  // ends the run ("Cannot write output").
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  // The unit whose bytes came since the last call is complete: its
  // nal_unit_type, and the picture whose access unit it belongs to
  // (nullptr for units after the last picture). The output ends at a unit
  // boundary here.
  virtual void UnitDone(int nal_unit_type, const PictureOut* picture);
};

class CADMERE_API StreamConverter {
 public:
  // With output nullptr nothing is written: the stream is only looked at
  // (Report tells what was found).
  StreamConverter(const Options& options, Frontend& frontend, StreamOutput* output);
  ~StreamConverter();
  StreamConverter(const StreamConverter&) = delete;
  StreamConverter& operator=(const StreamConverter&) = delete;

  // The next bytes of the input, an Annex B byte stream. The units they
  // settle are written before it returns. false once the run has ended:
  // refused, failed, aborted, or an end-of-stream unit (result() tells;
  // the rest of the input is not needed).
  bool Push(const uint8_t* data, size_t size);
  // One whole NAL unit as it stands in a stream (emulation prevention
  // included), without a start code, as a demuxer hands them over. It is
  // read when the next unit (or Finish) shows where it ends.
  bool PushUnit(const uint8_t* unit, size_t size);
  // The input has ended: what the window holds goes out. How the run
  // ended, the output incomplete unless Done.
  Result Finish();
  const Result& result() const;

  // Whether any output has been written.
  bool OutputStarted() const;
  // The pictures written whole, and how far into the stream they reach
  // ("picture 1234 (0:00:51.5)"): where an incomplete output stops.
  int64_t PicturesWritten() const;
  std::string StoppedAt() const;
  // The pictures a converter holds before it writes any: it decides the
  // stream's flags from them (fewer where they pass 16 MiB, or the stream
  // ends). Each buffering period with delays of its own is held as long
  // again, and every picture as long as the stream's reordering keeps it
  // waiting (max_num_reorder_frames, at most 16): a pipeline that needs
  // its output on time counts on this many pictures' delay.
  static constexpr int64_t kDecidingPictures = 48;
  static constexpr int64_t kMostPicturesHeld = kDecidingPictures + 16;

  // The units and pictures the window holds at most (bench figures).
  int64_t LargestWindowPictures() const;
  uint64_t LargestWindowBytes() const;

  // After Finish, with output nullptr: what the stream is.
  StreamReport Report();

 private:
  std::unique_ptr<detail::Conversion> engine_;
  Result result_;
  bool ended_ = false;
};

// The conversion of an open stream (a pipe, standard input) read once as
// it comes: to output, written as it is settled, or with output nullptr to
// a file named by options.output, written under a temporary name and
// renamed when done. input_name names the input in a refusal ("-":
// standard input); input_size (0 when unknown) gives progress in percent, else
// Frontend::ProgressBytes tells the bytes read. A refusal or failure after
// output has begun says "Stopped at picture N (H:MM:SS.S): ...", the output
// ending at a unit boundary (Result::output_incomplete). A write that fails
// because the reader has gone (a broken pipe) ends the run as
// Status::Failed with Result::broken_pipe set and no message.
CADMERE_API Result ConvertStream(std::FILE* input, std::FILE* output, const Options& options, Frontend& frontend,
                     const std::string& input_name = "-", uint64_t input_size = 0);

// What Check tells of a file, for an open stream read once.
CADMERE_API StreamReport CheckStream(std::FILE* input, const Options& options, Frontend& frontend,
                         const std::string& input_name = "-");

}  // namespace cadmere
