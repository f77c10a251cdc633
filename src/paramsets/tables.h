// The stored parameter sets of one stream and the ones in force.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/diagnostics.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"

namespace cadmere::detail {

class ParamSetTables {
 public:
  ParamSetTables() : sps_(kMaxSpsId + 1), pps_(kMaxPpsId + 1) {}

  // Stores a parsed set under its id. A set that replaces the active one
  // with different values ends its activation (the next slice activates it
  // anew); an equal one stays active with all its new values.
  void StoreSps(const SeqParameterSet& sps);
  void StorePps(PicParameterSet&& pps);

  // A slice's sets: the PPS of the id and the SPS that it names, valid or
  // not (a never-stored entry reads as a default set, with a warning).
  // false when the id lies outside the table (a warning names it).
  bool Activate(uint32_t pic_parameter_set_id, Diagnostics& diag);
  // The SPS for a message that comes before any slice of a pass: the one
  // PPS 0 names, else the latest stored. false when there is none.
  bool ActivateForSeiMessage(Diagnostics& diag);
  void Deactivate() { active_sps_ = -1; }

  const SeqParameterSet* ActiveSps() const { return active_sps_ < 0 ? nullptr : &sps_[size_t(active_sps_)]; }
  const PicParameterSet* ActivePps() const { return active_pps_ < 0 ? nullptr : &pps_[size_t(active_pps_)]; }
  const SeqParameterSet* Sps(uint32_t id) const {
    return id <= uint32_t(kMaxSpsId) && sps_valid_[id] ? &sps_[id] : nullptr;
  }
  const PicParameterSet* Pps(uint32_t id) const {
    return id <= uint32_t(kMaxPpsId) && pps_valid_[id] ? &pps_[id] : nullptr;
  }

 private:
  std::vector<SeqParameterSet> sps_;
  std::array<bool, kMaxSpsId + 1> sps_valid_{};
  std::vector<PicParameterSet> pps_;
  std::array<bool, kMaxPpsId + 1> pps_valid_{};
  int active_sps_ = -1;
  int active_pps_ = -1;
  int last_stored_sps_ = -1;
};

// The fields whose change makes a new SPS with the active id a new
// activation (H.264 7.4.1.2.1 asks for one only at an IDR picture).
bool SpsEqual(const SeqParameterSet& a, const SeqParameterSet& b);

}  // namespace cadmere::detail
