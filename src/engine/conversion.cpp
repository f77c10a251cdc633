#include "engine/conversion.h"

#include <cmath>
#include <cstdarg>
#include <algorithm>
#include <cstring>

#include "annexb/emulation.h"
#include "engine/cadence_check.h"
#include "engine/stop.h"
#include "engine/timing_policy.h"

namespace cadmere::detail {

namespace {

// The room a warning text has: the dialog appends its question to it, and
// the two fit a box of 1024 characters.
constexpr size_t kWarningRoom = 1024 - 121;

}  // namespace

Conversion::Conversion(const cadmere::Options& options, cadmere::Frontend& frontend, cadmere::StreamOutput* output)
    : options_(options),
      cadence_(FindCadence(options.pulldown)),
      frontend_(frontend),
      output_(output),
      checking_(output == nullptr),
      facts_(checking_ || options.describe),
      // Units come as read: the ones written unchanged need not be escaped
      // again.
      reader_(*this, false) {
  if (!cadence_) {
    if (checking_)
      cadence_ = FindCadence("32");
    else
      throw Refusal("--pulldown " + options_.pulldown + ": there is no such cadence");
  }
  if (!options_.presentation_times.empty()) Schedule();
  reader_.StartFed();
  writer_.Start(static_cast<ByteSink*>(this));
  if (!checking_) frontend_.Status("Pass 1: analyzing...");
}

Conversion::~Conversion() = default;

void Conversion::Warning(const char* format, ...) {
  char text[kWarningRoom];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  frontend_.Report(text);
}

bool Conversion::Write(const uint8_t* data, size_t len) { return output_->Write(data, len); }

bool Conversion::Push(const uint8_t* data, size_t size) {
  if (ended_) return false;
  bytes_in_ += size;
  reader_.Feed(data, size, false);
  NALU nalu;
  for (;;) {
    const int got = reader_.Next(nalu);
    if (got == AnnexbReader::kNeedInput) break;
    if (got < 0) Warning("Error while getting the Annex B NALU, exit\n");
    if (got <= 0) {
      ended_ = true;
      break;
    }
    ProcessUnit(nalu);
    if (ended_) break;
  }
  return !ended_;
}

void Conversion::Finish() {
  if (finished_) return;
  if (!ended_) {
    reader_.Feed(nullptr, 0, true);
    NALU nalu;
    for (;;) {
      const int got = reader_.Next(nalu);
      if (got < 0) Warning("Error while getting the Annex B NALU, exit\n");
      if (got <= 0 || got == AnnexbReader::kNeedInput) break;
      ProcessUnit(nalu);
      if (ended_) break;
    }
    ended_ = true;
  }
  finished_ = true;
  // Messages that no picture under an SPS followed.
  if (!early_messages_.empty()) Warning("no active SPS, timing SEI cannot be parsed\n");
  early_messages_.clear();
  DecideFlags();
  if (!checking_) {
    if (pictures_logged_ == 0 && bytes_in_ > 0 && !options_.undo) {
      if (FlaggedAlready()) RefuseFlagged();
      if (pending_refusal_) throw *pending_refusal_;
      throw Refusal("No H.264 video found in the file");
    }
    if (scheduled_) RefuseCount();
  }
  SettleAll();
  // With Options::describe, the facts once the stream has been read.
  if (options_.describe && !checking_) {
    cadmere::StreamReport facts;
    Describe(facts);
    frontend_.Facts(facts);
  }
  DecideFirstWindow();
  FollowUndoCadence(true);
  Release();
}

std::string Conversion::StoppedAt() const {
  // The time the written pictures take at the input's frame rate.
  double fps = 24000.0 / 1001.0;
  if (first_sps_) {
    if (const CadenceRate* r = InputRate(*first_sps_, *cadence_, options_.fps))
      fps = double(r->frame_num) / r->frame_den;
  }
  const double seconds = scheduled_ ? ScheduledSeconds(pictures_written_) : double(pictures_written_) / fps;
  const int64_t tenths = int64_t(std::floor(seconds * 10 + 0.5));
  char text[96];
  std::snprintf(text, sizeof text, "picture %lld (%lld:%02lld:%02lld.%lld)", static_cast<long long>(pictures_written_),
                static_cast<long long>(tenths / 36000), static_cast<long long>(tenths / 600 % 60),
                static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
  return text;
}

void Conversion::ProcessUnit(NALU& nalu) {
  // --check: the unit's bytes in the byte stream, as the NAL HRD counts them.
  const uint64_t nal_bytes = uint64_t(nalu.len - kStartCodeLen);
  nalu.buf += kStartCodeLen;
  nalu.len -= kStartCodeLen;
  // Slices are most of a stream's bytes and are written unchanged: one
  // whose escaping is canonical goes out as it came in.
  // A unit whose forbidden bit is set is not H.264, and two start codes
  // with nothing between them (or one at the very end) hold no unit, not
  // even a header byte: both are left out, so that every start code of the
  // output begins a unit.
  if (nalu.forbidden_zero_bit || nalu.len == 0) return;
  const bool slice = nalu.nal_unit_type == 1 || nalu.nal_unit_type == 5;
  const bool escaped = slice && reader_.CanonicalEscaping();
  if (!escaped) nalu.len = reader_.RemoveEmulationPrevention(nalu);
  // The unit is held before it is handled: a slice's handling may settle
  // pictures and let units go, this one among them.
  Form form = escaped ? Form::Escaped : Form::Rbsp;
  if (nalu.nal_unit_type == 6) form = Form::Sei;
  if (nalu.nal_unit_type == 7) form = Form::Sps;
  if (!checking_ && !surplus_) Hold(nalu.buf, size_t(nalu.len), uint8_t(nalu.nal_unit_type), form);
  // Past the last presentation time only the pictures are counted: the
  // units that tell them apart are read, nothing is held or written.
  if (surplus_ && nalu.nal_unit_type != 1 && nalu.nal_unit_type != 5 && nalu.nal_unit_type != 7 &&
      nalu.nal_unit_type != 8 && nalu.nal_unit_type != 11)
    return;

  switch (nalu.nal_unit_type) {
    case 1:
    case 5:
      if (sps_seen_ && pps_seen_) HandleSlice(nalu, escaped);
      break;
    case 2:
      Warning("data partitioning not implemented\n");
      break;
    case 3:
      Warning("NAL unit type 3 (slice data partition B) is passed through unchanged\n");
      break;
    case 4:
      Warning("NAL unit type 4 (slice data partition C) is passed through unchanged\n");
      break;
    case 6:
      HandleSei(nalu);
      break;
    case 7:
      sps_seen_ = true;
      HandleSps(nalu);
      break;
    case 8:
      pps_seen_ = true;
      HandlePps(nalu);
      break;
    case 9:
    case 10:
    case 12:
      break;
    case 11:
      // A check reports the whole file, and how much of it a conversion
      // keeps: the verdicts are those of the pictures so far.
      if (checking_) {
        if (pictures_kept_ < 0 && !reader_.Ended()) {
          pictures_kept_ = pictures_logged_;
          SettleAll();
          CheckVerdicts(kept_convert_, kept_undo_);
        }
        break;
      }
      ended_ = true;
      if (!reader_.Ended()) Warning("End-of-stream NAL unit before the end of the file: what follows it is left out\n");
      break;
    case 13:
    case 14:
    case 15:
    case 19:
    case 20:
    case 21:
      if (!(noted_unit_types_ & (1u << nalu.nal_unit_type))) {
        noted_unit_types_ |= 1u << nalu.nal_unit_type;
        const int t = nalu.nal_unit_type;
        const char* what = t == 13   ? "sequence parameter set extension"
                           : t == 14 ? "prefix unit of a scalable or multiview stream"
                           : t == 15 ? "subset sequence parameter set"
                           : t == 19 ? "auxiliary slice"
                           : t == 20 ? "slice extension of a scalable or multiview stream"
                                     : "slice extension of a 3D stream";
        Warning("NAL unit type %d (%s) is passed through unchanged%s\n", t, what,
                (t == 15 || t == 20 || t == 21)
                    ? "; in a multiview (3D) stream the second view keeps its own timing and is not flagged"
                    : "");
      }
      break;
    default:
      // One text for every unit of the type, so that one answer silences them all.
      Warning("NAL unit type %d (%s) is passed through unchanged\n", nalu.nal_unit_type,
              nalu.nal_unit_type == 0 || nalu.nal_unit_type >= 24 ? "unspecified" : "reserved");
      break;
  }
  if (checking_ && gather_hrd_)
    access_units_.Unit(nalu.nal_unit_type, nal_bytes + 3 + reader_.ZerosBefore(), nal_bytes);
}

Conversion::Held Conversion::NewHeld(size_t len, uint8_t type, Form form) const {
  Held h;
  h.len = uint32_t(len);
  h.type = type;
  h.form = form;
  // The unit belongs to the picture about to be logged, unless it is a
  // slice that continues the one logged last (HandleSlice tells).
  h.picture = pictures_logged_;
  if (form == Form::Sei) h.first_message = messages_count_;
  return h;
}

void Conversion::Hold(const uint8_t* data, size_t len, uint8_t type, Form form) {
  if (len >= kTakenUnit) {
    HoldTaken(data, len, type, form);
    return;
  }
  Held h = NewHeld(len, type, form);
  constexpr size_t kBlockSize = 4 << 20;
  if (blocks_.empty() || blocks_.back().bytes.size() - blocks_.back().used < len) {
    if (!blocks_.empty() && blocks_.back().units == 0) blocks_.pop_back();
    blocks_.emplace_back();
    blocks_.back().bytes.resize(kBlockSize);
  }
  Block& b = blocks_.back();
  h.block = blocks_base_ + int64_t(blocks_.size()) - 1;
  h.offset = b.used;
  std::memcpy(b.bytes.data() + b.used, data, len);
  b.used += len;
  ++b.units;
  AppendHeld(h, len);
}

// A large unit keeps the buffer the reader gathered it in: a block of its
// own, which takes no other unit.
void Conversion::HoldTaken(const uint8_t* data, size_t len, uint8_t type, Form form) {
  Held h = NewHeld(len, type, form);
  if (!blocks_.empty() && blocks_.back().units == 0) blocks_.pop_back();
  blocks_.emplace_back();
  Block& b = blocks_.back();
  reader_.TakeUnit(b.bytes);
  h.block = blocks_base_ + int64_t(blocks_.size()) - 1;
  h.offset = size_t(data - b.bytes.data());
  b.used = b.bytes.size();
  b.units = 1;
  AppendHeld(h, len);
}

bool Conversion::Releasable(const Held& unit) {
  if (!first_window_done_) return false;
  if (unit.picture >= pictures_logged_) return finished_;
  if (unit.picture < pictures_written_) return true;  // a later slice of a picture written
  Picture& p = PictureAt(unit.picture);
  if (p.position < 0) return false;
  // Undoing: once its flags have been held against the cadence.
  if (follow_ && p.position >= follow_->next) return false;
  return PlanHrd(unit.picture);
}

void Conversion::Release() {
  if (checking_) {
    // Nothing is written: pictures leave once settled.
    while (first_window_done_ && !pictures_.empty() && pictures_.front().position >= 0) {
      pictures_.pop_front();
      ++pictures_base_;
    }
    while (!messages_.empty() && messages_.front().picture < pictures_logged_) {
      messages_.pop_front();
      ++messages_base_;
    }
    return;
  }
  // The delays are planned as far as the window allows, so that what the
  // first pictures show of them is known before any output.
  if (surplus_) return;
  if (first_window_done_ && pictures_logged_ > 0) PlanHrd(pictures_logged_ - 1);
  while (!held_.empty() && Releasable(held_.front())) {
    const Held unit = held_.front();
    if (!output_started_) {
      output_started_ = true;
      frontend_.Status("Pass 2: working...");
    }
    WriteHeld(unit);
    held_.pop_front();
    Unhold(unit);
    while (unit.sps >= 0 && !held_sps_.empty() && held_sps_base_ <= unit.sps) {
      held_sps_.pop_front();
      ++held_sps_base_;
    }
    // A picture is written whole once a unit of a later one goes.
    const int64_t next = !held_.empty() ? held_.front().picture : finished_ ? pictures_logged_ : unit.picture;
    if (next > pictures_written_) pictures_written_ = std::min(next, pictures_logged_);
    while (!pictures_.empty() && pictures_base_ < pictures_written_ && pictures_.front().hrd_done) {
      pictures_.pop_front();
      ++pictures_base_;
    }
  }
}

void Conversion::Unhold(const Held& unit) {
  held_bytes_ -= unit.len;
  --blocks_[size_t(unit.block - blocks_base_)].units;
  // Blocks before the one being filled go once empty; that one is used
  // again from its start.
  while (!blocks_.empty() && blocks_.front().units == 0) {
    if (blocks_.size() == 1) {
      blocks_.front().used = 0;
      break;
    }
    blocks_.pop_front();
    ++blocks_base_;
  }
}

void Conversion::UnitDone(int type, cadmere::PictureOut* out) {
  if (!output_) return;
  if (out) {
    out->num_units_in_tick = out_num_units_in_tick_;
    out->time_scale = out_time_scale_;
  }
  output_->UnitDone(type, out);
}

void Conversion::WriteHeld(const Held& unit) {
  const uint8_t* data = HeldData(unit);
  cadmere::PictureOut* out =
      unit.picture < pictures_logged_ && InWindow(unit.picture) ? &PictureAt(unit.picture).out : nullptr;
  switch (unit.form) {
    case Form::Escaped:
    case Form::Rbsp:
      // A picture whose access unit brought no picture-timing message gets
      // one of its own, before its first slice.
      if (unit.starts_picture && !options_.undo && PictureAt(unit.picture).messages == 0) {
        WriteSynthesizedPicTiming(PlannedPicStruct(unit.picture));
        UnitDone(6, out);
      }
      if (unit.form == Form::Escaped)
        writer_.WriteEscapedUnit(data, unit.len);
      else
        writer_.WriteUnit(data, unit.len);
      break;
    case Form::Sei:
      if (!WriteSei(data, unit.len, unit.first_message)) return;
      break;
    case Form::Sps:
      if (unit.sps >= 0) {
        WriteRewrittenSps(data, unit.len, held_sps_[size_t(unit.sps - held_sps_base_)]);
        writer_.WriteUnit(rbsp_out_.data(), rbsp_out_.size());
      } else {
        writer_.WriteUnit(data, unit.len);
      }
      break;
  }
  UnitDone(unit.type, out);
}

}  // namespace cadmere::detail
