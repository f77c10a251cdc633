// One conversion: everything that lives from the first byte read to the
// last byte written, for one input and nothing longer.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "annexb/reader.h"
#include "annexb/writer.h"
#include "bitstream/diagnostics.h"
#include "cadmere/cadmere.h"
#include "engine/cadence.h"
#include "engine/file_identity.h"
#include "engine/file_kind.h"
#include "engine/hrd_model.h"
#include "engine/hrd_timing.h"
#include "engine/output_file.h"
#include "engine/pulldown_plan.h"
#include "engine/stop.h"
#include "paramsets/tables.h"
#include "picture/new_picture.h"
#include "sei/pic_timing.h"
#include "sei/sei_walk.h"

class Conversion final : public Diagnostics {
 public:
  Conversion(const std::filesystem::path& input, const cadmere::Options& options, cadmere::Frontend& frontend);
  ~Conversion() override;
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // Both passes; throws Stop for every end but "Done!".
  void Run();
  // Pass 1 alone, over the whole file, nothing written; throws Stop only
  // when the file cannot be read.
  void Check(cadmere::StreamReport& report);
  const std::filesystem::path& output() const { return output_; }
  // Removes what was written; empty, or where the temporary file is left
  // when it cannot be removed.
  std::string DiscardOutput() { return out_.Discard(); }

  void Warning(const char* format, ...) override
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

 private:
  // What the dispatch of one unit leads to.
  enum UnitResult { kEndOfStream, kLoggedPicture, kGoOn };

  void OpenInput();
  // What the file is by its first bytes (Unknown for an H.264 stream, or
  // anything else), with the refusal for a container or another codec.
  FileKind SniffFileKind(std::string& refusal);
  void OpenOutput();
  // Stops the run when the input is not the file pass 1 began on.
  void CheckInputUnchanged(bool by_handle);
  void CloseFiles();
  void RunPass();
  UnitResult ReadNextPicture(uint64_t& consumed);
  UnitResult ProcessUnit(NALU& nalu);
  void WriteUnit(const NALU& nalu);

  // conversion_sets.cpp
  void HandleSps(const NALU& nalu);
  void HandlePps(const NALU& nalu);
  void CheckSpsTiming(const SeqParameterSet& sps, bool intact);
  void WriteRewrittenSps(const NALU& nalu, const SeqParameterSet& sps, const struct SpsRead& read);
  // conversion_refusals.cpp. Pass 1: a refusal waits until the stream's first picture has shown
  // whether it is flagged already (that refusal comes first).
  void Refuse(Stop stop);
  void DecideFlags();
  [[noreturn]] void RefuseFlagged();
  // Between the passes: the refusals whose facts pass 1 has.
  void RefuseAfterAnalysis();
  // The stream's flags say more than that its pictures are frames: any
  // pic_struct but 0, or 0 on a field picture.
  bool FlaggedAlready() const;
  void RefuseUndo();
  // pic_struct of every picture in display order, as the stream has them.
  void ShownPicStructs(std::vector<int8_t>& shown, std::vector<uint8_t>& idr) const;
  // conversion_check.cpp: the stream's facts, once pass 1 has read it and
  // the plan has its display order (the buffer model's verdict only under
  // --check).
  void Describe(cadmere::StreamReport& report) const;
  // What converting and undoing the pictures logged
  // so far would say ("ok", or the refusal), plan_ made of them.
  void CheckVerdicts(std::string& convert, std::string& undo);
  // The rates converting and undoing the whole stream give, and the
  // buffer model's verdict.
  void CheckRates(cadmere::StreamReport& report) const;
  std::string CheckHrd(const cadmere::StreamReport& report) const;
  // conversion_plan.cpp: the plan, the refusals and the HRD delays.
  void PlanBetweenPasses();
  HrdTimes TimesForHrd() const;
  // conversion_slice.cpp
  UnitResult HandleSlice(const NALU& nalu);
  // conversion_sei.cpp
  void HandleSei(const NALU& nalu);
  // What becomes of a picture-timing message in the output.
  enum class SeiAction { Keep, Replace, Drop };  // Replace: with pt_payload_
  SeiAction HandlePicTiming(const uint8_t* payload, size_t size);
  // Pass 1: what a message tells of its picture's pic_struct.
  void NotePicStruct(const PicTimingLayout& layout, const PicTiming& t, const RangeFailure& failure,
                     int64_t payload_bits);
  // Pass 1: the messages that came before any SPS, read at their picture.
  void ReadEarlyTiming();
  void WriteSynthesizedPicTiming(int32_t pic_struct);
  // pic_struct planned for the picture about to be logged in pass 2.
  int32_t PlannedPicStruct() const;

  const cadmere::Options& options_;
  const Cadence* cadence_;        // converting: the one asked for
  const Cadence* undo_cadence_ = nullptr;  // undoing: the one the stream shows
  // Undoing: the timing of every SPS of pass 1, told once the flags have
  // shown which cadence they follow.
  struct SpsTiming {
    uint32_t vui, timing, num_units_in_tick, time_scale, fixed, pic_struct;
    bool operator==(const SpsTiming&) const = default;
    SeqParameterSet Set() const;  // a set with this timing
  };
  std::vector<SpsTiming> undo_timings_;
  std::filesystem::path input_;
  std::filesystem::path output_;
  cadmere::Frontend& frontend_;

  std::FILE* in_ = nullptr;
  OutputFile out_;
  uint64_t input_size_ = 0;
  FileIdentity input_identity_;
  AnnexbReader reader_;
  NaluWriter writer_;

  ParamSetTables sets_;
  PictureTracker pictures_;
  PictureLog log_;
  PulldownPlan plan_;
  int32_t timing_messages_ = 0;   // pass 2: picture-timing messages met (the HRD plan's index)
  int32_t pictures_written_ = 0;  // pass 2's count of logged pictures
  // Pass 1, per picture in decode order: the pic_struct of its own
  // picture-timing message (kNoTiming: none; kNoPicStruct: one without
  // pic_struct), and whether its SPS carries HRD parameters.
  static constexpr int8_t kNoTiming = -2, kNoPicStruct = -1;
  std::vector<int8_t> picture_timing_;
  std::vector<uint8_t> picture_hrd_;
  std::vector<uint8_t> picture_field_;
  std::vector<uint8_t> picture_recovery_;  // its access unit has a recovery point
  bool au_recovery_ = false;
  std::optional<SeqParameterSet> first_sps_;  // the first picture's
  int8_t au_timing_ = kNoTiming;  // the access unit being read
  // The access unit being read has had its picture-timing message: any
  // other is a copy, left out of the log and of the output.
  bool au_timing_seen_ = false;
  bool au_has_timing_ = false;    // pass 2: the access unit has a message
  int32_t synthesized_ = -1;      // pass 2: pic_struct of a message to write before the slice
  std::optional<Stop> pending_refusal_;
  bool flags_decided_ = false;
  bool flagged_ = false;          // pic_struct seen in the stream's messages
  bool flagged_not_frame_ = false;  // a pic_struct but 0 seen
  bool interlaced_coding_ = false;  // a field picture, or a frame of an MBAFF sequence
  uint32_t noted_unit_types_ = 0; // types already warned about
  HrdLog hrd_log_;
  HrdPlan hrd_plan_;

  // What pass 1 learns and pass 2 acts on.
  bool writing_ = false;             // pass 2
  bool checking_ = false;            // --check: pass 1 alone, nothing refused
  bool rate_noted_ = false;          // the declared rate was said to be unused
  // --check: the pictures ahead of an end-of-stream unit that does not end
  // the file, which is all a conversion keeps (-1: none such), and the
  // verdicts on them.
  int32_t pictures_kept_ = -1;
  std::string kept_convert_, kept_undo_;
  // --check: every access unit, for the buffer model.
  AccessUnitGatherer access_units_;
  bool first_field_bottom_ = false;  // the stream starts with a bottom field
  // Per pass.
  bool sps_seen_ = false;
  bool pps_seen_ = false;

  // Scratch, kept from unit to unit.
  std::vector<uint8_t> rbsp_out_;
  std::vector<SeiMessage> sei_messages_;
  std::vector<uint8_t> sei_out_;
  std::vector<uint8_t> pt_payload_;
  // Pass 1: picture-timing messages met before any SPS, with the index of
  // each one's entry in the HRD log.
  struct EarlyTiming {
    std::vector<uint8_t> payload;
    size_t message;
  };
  std::vector<EarlyTiming> early_timing_;
  bool sei_replacement_ = false;  // sei_out_ replaces the unit just handled
  bool sei_drop_ = false;         // the unit just handled is left out
  // Pass 2: the slice just handled is still as read, its escaping the one
  // escaping gives, and is written so; its header was read from the RBSP
  // of its first bytes.
  bool escaped_as_read_ = false;
  std::vector<uint8_t> slice_prefix_;
};
