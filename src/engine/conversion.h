// The engine on one stream: every unit is read once, as it arrives, and
// held in the window until what it needs to be written is settled (its
// picture's display position, the HRD delays, the refusals that wait for
// the first pictures); then it is written, in the order it came.
//
// It owns no file: the input's bytes come in through Push, the output's
// go to a ByteSink. The drivers (files, pipes) and the public
// StreamConverter make it and feed it.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "annexb/reader.h"
#include "annexb/writer.h"
#include "bitstream/diagnostics.h"
#include "cadmere/cadmere.h"
#include "cadmere/stream.h"
#include "engine/cadence.h"
#include "engine/cadence_check.h"
#include "engine/field_schedule.h"
#include "engine/hrd_model.h"
#include "engine/hrd_timing.h"
#include "engine/stop.h"
#include "paramsets/tables.h"
#include "picture/new_picture.h"
#include "sei/pic_timing.h"
#include "sei/sei_walk.h"

namespace cadmere::detail {

class Conversion final : public Diagnostics, private ByteSink {
 public:
  // output nullptr: a check, nothing written and nothing refused.
  Conversion(const cadmere::Options& options, cadmere::Frontend& frontend, cadmere::StreamOutput* output);
  ~Conversion() override;
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // The next bytes of the input; false once the run needs no more (an
  // end-of-stream unit). Throws Stop, ReadFailure or WriteFailure.
  bool Push(const uint8_t* data, size_t size);
  // The input has ended: the window is emptied.
  void Finish();
  uint64_t bytes_in() const { return bytes_in_; }
  bool output_started() const { return output_started_; }
  int64_t pictures_written() const { return pictures_written_; }
  // "picture 1234 (0:00:51.5)".
  std::string StoppedAt() const;
  int64_t largest_window_pictures() const { return largest_window_pictures_; }
  uint64_t largest_window_bytes() const { return largest_window_bytes_; }
  // After Finish of a check.
  void Report(cadmere::StreamReport& report);
  // The stream's facts alone (no verdicts), as Report gives them.
  void Describe(cadmere::StreamReport& report);

  void Warning(const char* format, ...) override
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

 private:
  static constexpr int8_t kNoTiming = -2, kNoPicStruct = -1;
  // Pictures settled before any output, and before the delays of a
  // stretch are planned: enough for the cadence of a flagged stream to be
  // told (two periods of the longest, euro's 24 pictures) and for a
  // stretch's output offset.
  static constexpr int64_t kFirstWindowPictures = StreamConverter::kDecidingPictures;
  // Converting, fewer where they hold this many bytes (large pictures).
  static constexpr uint64_t kFirstWindowBytes = uint64_t(16) << 20;

  // A picture from its first slice until its last unit is written.
  struct Picture {
    int32_t order = 0;  // halved PicOrderCnt
    bool idr = false;
    bool mmco5 = false;  // a memory_management_control_operation 5: a run starts here too
    bool field = false;
    bool recovery = false;          // its access unit has a recovery point
    bool hrd = false;               // its SPS carries HRD parameters
    bool buffering_period = false;  // its access unit has one
    int8_t timing = kNoTiming;      // pic_struct of its own message, or kNoTiming / kNoPicStruct
    int32_t reorder = 0;            // the window its SPS allows
    int64_t position = -1;          // display position, once settled
    int8_t pic_struct = 3;          // planned, once settled
    // Once settled: when the input shows it and when the output will, in
    // ticks, and the ticks it takes in the output.
    int64_t shown_in = 0, shown_out = 0, ticks_out = 2;
    // Its picture-timing messages: the first index, and how many.
    int64_t message = -1;
    int32_t messages = 0;
    bool hrd_done = false;  // its messages' delays are planned
    cadmere::PictureOut out;
  };
  // A picture-timing message, as read; its delays as planned.
  struct Message {
    int64_t picture = 0;
    bool readable = false;  // read under a known layout (else kept)
    bool early = false;     // came before any SPS: read at its picture
    std::vector<uint8_t> payload;  // of an early one
    PicTimingLayout layout;
    PicTiming timing;
    PicTimingDelays delays;
    uint32_t cpb = 0, dpb = 0;  // planned
    bool planned = false;
    bool counted = false;  // one of its picture's messages (its SPS has a VUI, or none was known)
    // A second message of its access unit: a copy (a muxer that sends
    // every SEI unit twice), whose delays would be the old timing's. It is
    // left out of the output.
    bool copy = false;
  };
  // A unit held until it can be written.
  enum class Form : uint8_t {
    Escaped,  // written as it came
    Rbsp,     // its RBSP, escaped anew when written
    Sei,      // RBSP; its picture-timing messages are rewritten
    Sps,      // RBSP; rewritten with the timing of the output
  };
  struct Held {
    int64_t block = 0;    // in blocks_ (from blocks_base_)
    uint64_t offset = 0;  // in the block
    uint32_t len = 0;
    uint8_t type = 0;
    Form form = Form::Escaped;
    int64_t picture = 0;  // the picture it belongs to or comes before
    bool starts_picture = false;  // the first slice of its picture
    int64_t first_message = 0;    // Sei: the index of its first picture-timing message
    int64_t sps = -1;             // Sps: its entry in held_sps_
  };
  // What the read of an SPS left for its rewrite.
  struct SpsRead {
    SeqParameterSet sps;
    bool intact = false;  // every element read, each within its range
    int64_t end = 0;      // bit position after seq_parameter_set_data()
    // For a damaged set, where the four values lie (-1: not read).
    int64_t num_units_in_tick = -1, time_scale = -1, fixed_frame_rate_flag = -1, pic_struct_present_flag = -1;
  };

  // conversion.cpp
  void ProcessUnit(NALU& nalu);
  void Hold(const uint8_t* data, size_t len, uint8_t type, Form form);
  // A unit's record, before it has a place in a block.
  Held NewHeld(size_t len, uint8_t type, Form form) const;
  void Release();
  bool Releasable(const Held& unit);
  // Tells the output that a unit is complete.
  void UnitDone(int type, cadmere::PictureOut* out);
  void WriteHeld(const Held& unit);
  const uint8_t* HeldData(const Held& unit) const {
    return blocks_[size_t(unit.block - blocks_base_)].bytes.data() + unit.offset;
  }
  // A unit of this size or more is held in the reader's buffer itself.
  static constexpr size_t kTakenUnit = size_t(4) << 20;
  void HoldTaken(const uint8_t* data, size_t len, uint8_t type, Form form);
  void AppendHeld(Held h, size_t len) {
    held_.push_back(h);
    held_bytes_ += len;
    if (held_bytes_ > largest_window_bytes_) largest_window_bytes_ = held_bytes_;
  }
  void Unhold(const Held& unit);
  // conversion_window.cpp: display positions, as a decoder's output
  // process (H.264 C.4.5.3) gives them.
  void AddPicture(Picture picture);
  void Settle(size_t waiting_index);
  void SettleAll();
  void Rerank();
  Picture& PictureAt(int64_t index) { return pictures_[size_t(index - pictures_base_)]; }
  bool InWindow(int64_t index) const {
    return index >= pictures_base_ && index < pictures_base_ + int64_t(pictures_.size());
  }
  // Whether the first pictures have shown what the run needs before its
  // first output.
  bool FirstWindowDone() const;
  void DecideFirstWindow();
  // conversion_sets.cpp
  void HandleSps(const NALU& nalu);
  void HandlePps(const NALU& nalu);
  void CheckSpsTiming(const SeqParameterSet& sps, bool intact);
  // The stream's rate against the cadence's; false: refused.
  bool CheckRate(const SeqParameterSet& sps);
  void WriteRewrittenSps(const uint8_t* unit, size_t len, const SpsRead& read);
  // conversion_refusals.cpp
  void Refuse(Stop stop);
  void DecideFlags();
  // The stream's flags say more than that its pictures are frames: any
  // pic_struct but 0, or 0 on a field picture.
  bool FlaggedAlready() const { return flagged_not_frame_ || (flagged_ && field_frame_flag_); }
  [[noreturn]] void RefuseFlagged();
  void RefuseUndo();
  // Undoing: the flags of each display position held against the cadence
  // the first pictures show, as far as the pictures after it are known.
  void FollowUndoCadence(bool to_the_end);
  struct SpsTiming;
  void CheckUndoTiming(const SpsTiming& t);
  void CheckLoggedPicture(const Picture& picture);
  // conversion_sei.cpp
  void HandleSei(const NALU& nalu);
  void NoteMessage(const uint8_t* payload, size_t size);
  void NotePicStruct(const PicTimingLayout& layout, const PicTiming& t, const RangeFailure& failure,
                     int64_t payload_bits);
  void ReadEarlyTiming();
  // false: the unit is left out, every message of it dropped.
  bool WriteSei(const uint8_t* unit, size_t len, int64_t first_message);
  void WriteSynthesizedPicTiming(int32_t pic_struct);
  int32_t PlannedPicStruct(int64_t picture);
  // conversion_slice.cpp
  void HandleSlice(NALU& nalu, bool escaped);
  // conversion_hrd.cpp: the delays of each picture's messages, in decode
  // order as pictures are settled.
  bool PlanHrd(int64_t picture);
  // conversion_schedule.cpp: film and video in one stream, each picture
  // on the fields of its presentation time.
  void Schedule();
  void SettleScheduled(Picture& p, int64_t k) const;
  void RefuseCount() const;
  double ScheduledSeconds(int64_t pictures) const;
  int64_t ScheduledOutputOffset(int64_t input_offset, const HrdOffsetBounds& output) const;
  void KeepHrdDelays(const char* warning);
  HrdStepIn StepIn(const Picture& p) const;
  bool ScanStretch(int64_t n, HrdStretch s, bool& later, int64_t& later_in, int64_t& later_out);
  bool OpenStretch(bool later, int64_t later_in, int64_t later_out);

  bool Write(const uint8_t* data, size_t len) override;

  const cadmere::Options options_;
  const Cadence* cadence_;                 // converting: the one asked for
  const Cadence* undo_cadence_ = nullptr;  // undoing: the one the stream shows
  cadmere::Frontend& frontend_;
  cadmere::StreamOutput* output_;
  const bool checking_;
  // The stream's facts are gathered: for a check, or for Frontend::Facts.
  const bool facts_;

  AnnexbReader reader_;
  NaluWriter writer_;
  uint64_t bytes_in_ = 0;
  bool ended_ = false;  // an end-of-stream unit, or no start code
  bool finished_ = false;
  bool output_started_ = false;

  ParamSetTables sets_;
  PictureTracker tracker_;
  bool sps_seen_ = false;
  bool pps_seen_ = false;

  // The window: the pictures not written whole, from pictures_base_ in
  // decode order, and the units not written, with their bytes.
  std::deque<Picture> pictures_;
  int64_t pictures_base_ = 0;
  int64_t pictures_logged_ = 0;
  int64_t pictures_written_ = 0;
  std::deque<Held> held_;
  // The held units' bytes, in blocks that are freed once their units are
  // written (a unit larger than a block has one of its own).
  struct Block {
    GrowBuffer bytes;  // never grown once a unit is in it: units stay put
    size_t used = 0;
    size_t units = 0;  // held units in it
  };
  std::deque<Block> blocks_;
  int64_t blocks_base_ = 0;
  uint64_t held_bytes_ = 0;
  std::deque<SpsRead> held_sps_;
  int64_t held_sps_base_ = 0;
  int64_t largest_window_pictures_ = 0;
  uint64_t largest_window_bytes_ = 0;

  // Display order: the pictures whose position is not known yet, as
  // decode indexes; the next position to give; the order count of the
  // latest picture given one in its run.
  std::vector<int64_t> waiting_;
  int64_t next_position_ = 0;
  int32_t last_order_ = 0;
  bool run_positioned_ = false;
  int64_t shown_in_total_ = 0, shown_out_total_ = 0;
  // The first pictures in display order: their own pic_struct and IDR
  // mark (the cadence a flagged stream follows is told from them).
  std::vector<int8_t> first_shown_;
  std::vector<uint8_t> first_idr_;
  bool first_window_done_ = false;

  // What the stream says of itself.
  struct SpsTiming {
    uint32_t vui, timing, num_units_in_tick, time_scale, fixed, pic_struct;
    bool operator==(const SpsTiming&) const = default;
    SeqParameterSet Set() const;  // a set with this timing
  };
  std::vector<SpsTiming> sps_timings_;
  std::optional<SeqParameterSet> first_sps_;  // the first picture's
  std::optional<Stop> pending_refusal_;
  bool flags_decided_ = false;
  bool flagged_ = false;           // pic_struct seen in the stream's messages
  bool flagged_not_frame_ = false; // a pic_struct but 0 seen
  bool field_frame_flag_ = false;  // a field picture with pic_struct 0
  bool interlaced_coding_ = false; // a field picture, or a frame of an MBAFF sequence
  bool rate_noted_ = false;        // the declared rate was said to be unused
  bool au_timing_seen_ = false;    // the access unit being read has had its picture-timing message
  uint32_t noted_unit_types_ = 0;  // types already warned about

  // The access unit being read.
  int8_t au_timing_ = kNoTiming;
  bool au_recovery_ = false;
  bool au_buffering_period_ = false;
  int64_t au_messages_ = 0;  // messages in it
  int64_t au_first_message_ = 0;

  // Options::presentation_times given: the fields of every display
  // position. From the picture past the last time on (surplus_), pictures
  // are only counted, for the refusal that says how many there are.
  bool scheduled_ = false;
  bool surplus_ = false;
  // The times, not the stream's timing, give the rate (converting, and a
  // check's verdict of converting).
  bool rate_from_times_ = false;
  FieldSchedule schedule_;

  // Undoing: how the flags follow the cadence, display position by
  // position (FirstBreakOfPattern one picture at a time): the pattern, the
  // flags and IDR marks from base on, the next position to judge.
  struct Follow {
    std::string name;
    int lo = 0, hi = 0, window = 1, fields = 0;
    bool film_fields = false;
    int64_t base = 0, next = 0;
    std::deque<int8_t> shown;
    std::deque<uint8_t> idr;
    int64_t run_start = 0, last_idr = 0;
    int sum = 0;
  };
  std::optional<Follow> follow_;

  // Picture-timing messages, from messages_base_, not written yet.
  std::deque<Message> messages_;
  int64_t messages_base_ = 0;
  int64_t messages_count_ = 0;
  int64_t last_message_picture_ = -1;
  int64_t counted_messages_ = 0;
  bool any_delays_ = false;
  bool hrd_uneven_messages_ = false;  // not one message a picture, each with delays
  std::vector<size_t> early_messages_;  // waiting for their picture's SPS

  // HRD: whether the delays are recomputed, and the stretch the next
  // picture's messages belong to.
  enum class HrdMode { Recompute, Keep } hrd_mode_ = HrdMode::Recompute;
  HrdStretch stretch_;
  int64_t hrd_next_ = 0;  // the next picture to plan, in decode order
  bool hrd_written_ = false;  // recomputed delays have gone out

  // --check: what the whole stream shows: the flags and IDR marks in
  // display order, and what is counted as the pictures are settled (the
  // GOPs in display order, from an IDR picture or a recovery point to the
  // next; the most pictures decoded before one and shown after it).
  std::vector<int8_t> shown_;
  std::vector<uint8_t> check_shown_idr_;
  int64_t check_idr_pictures_ = 0;
  int64_t gop_pictures_ = 0, gop_fields_ = 0;
  int64_t longest_gop_pictures_ = 0, longest_gop_fields_ = 0;
  int64_t reorder_depth_ = 0;
  void CloseGop();
  // What the flags of a check's whole stream show, named once; the first
  // window's are named when asked.
  std::optional<CadenceFinding> check_finding_;
  const CadenceFinding& Finding(const std::vector<int8_t>& shown, const std::vector<uint8_t>& idr);
  CadenceFinding window_finding_;
  bool any_field_ = false;
  // --check: the pictures ahead of an end-of-stream unit that does not end
  // the file, which is all a conversion keeps (-1: none such), and the
  // verdicts on them.
  int64_t pictures_kept_ = -1;
  std::string kept_convert_, kept_undo_;
  // With Options::display_times: when each picture is shown, from the
  // ticks before each (shown_at, the last entry the end).
  void DisplayTimes(cadmere::StreamReport& report, const std::vector<int64_t>& shown_at) const;
  void CheckVerdicts(std::string& convert, std::string& undo);
  // The rates converting and undoing the whole stream give, and the
  // buffer model's verdict.
  void CheckRates(cadmere::StreamReport& report) const;
  std::string CheckHrd(const cadmere::StreamReport& report) const;
  // --check of a stream with HRD parameters: every access unit, for the
  // buffer model, and each picture's display position (decode order).
  bool gather_hrd_ = true;  // until the first picture's SPS says it has none
  AccessUnitGatherer access_units_;
  std::vector<int32_t> check_display_;
  bool first_field_bottom_ = false;  // the stream starts with a bottom field
  bool first_picture_started_ = false;
  int64_t slices_in_picture_ = 0, max_slices_per_picture_ = 0;


  // Scratch, kept from unit to unit.
  std::vector<uint8_t> rbsp_out_;
  // The clock tick of the SPS written last, for PictureOut.
  uint32_t out_num_units_in_tick_ = 0, out_time_scale_ = 0;
  std::vector<SeiMessage> sei_messages_;
  std::vector<uint8_t> sei_out_;
  std::vector<uint8_t> pt_payload_;
  std::vector<uint8_t> slice_prefix_;
};

}  // namespace cadmere::detail
