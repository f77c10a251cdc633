// Blu-ray's rules for H.264 video, as x264's --bluray-compat and the
// published Blu-ray authoring constraints give them: the picture formats
// (size, rate, progressive or interlaced coding), level 4.1 at most, fixed
// VUI timing, a NAL HRD of one CPB, pic_struct in interlaced coding, GOPs
// of about a second, and at most 4 slices a picture at level 4.1.
#include "engine/delivery_rules.h"

#include <cmath>
#include <cstdint>

#include "engine/check_verdict.h"
#include "engine/timing_policy.h"

namespace cadmere::detail {

namespace {

struct FormatRate {
  uint32_t num, den;
  bool interlaced;  // coded with frame_mbs_only_flag 0
};

struct Format {
  uint32_t width, height;
  std::vector<FormatRate> rates;
  const char* rates_text;
};

const std::vector<Format>& BlurayFormats() {
  static const std::vector<FormatRate> k1080 = {
      {24000, 1001, false}, {24, 1, false}, {30000, 1001, true}, {25, 1, true}};
  static const char k1080Text[] = "23.976 or 24 progressive, 29.97 or 25 interlaced";
  static const std::vector<Format> kFormats = {
      {1920, 1080, k1080, k1080Text},
      {1440, 1080, k1080, k1080Text},
      {1280, 720, {{24000, 1001, false}, {24, 1, false}, {50, 1, false}, {60000, 1001, false}},
       "23.976, 24, 50 or 59.94 progressive"},
      {720, 480, {{30000, 1001, true}}, "29.97 interlaced"},
      {720, 576, {{25, 1, true}}, "25 interlaced"},
  };
  return kFormats;
}

// The longest GOP, in coded pictures, at each coded rate: about a second.
struct GopRule {
  uint32_t num, den;
  int64_t pictures;
  const char* what;
};
constexpr GopRule kBlurayGops[] = {{24000, 1001, 24, "23.976 film"}, {24, 1, 24, "24 film"}, {25, 1, 25, "25"},
                                   {30000, 1001, 30, "29.97 video"}, {50, 1, 50, "50"},    {60000, 1001, 60, "59.94"}};

constexpr uint32_t kBlurayLevelIdc = 41;
constexpr int64_t kBluraySlicesAtLevel41 = 4;

bool Near(double a, uint32_t num, uint32_t den) { return std::fabs(a - double(num) / double(den)) < 0.01; }

std::string Size(const cadmere::StreamReport& r) { return std::to_string(r.width) + "x" + std::to_string(r.height); }

void FormatFaults(const cadmere::StreamReport& r, std::vector<std::string>& faults) {
  const double fps = FractionValue(r.fps);
  std::string sizes;
  for (const Format& f : BlurayFormats()) {
    sizes += (sizes.empty() ? "" : &f == &BlurayFormats().back() ? " or " : ", ") + std::to_string(f.width) + "x" +
             std::to_string(f.height);
    if (f.width != r.width || f.height != r.height) continue;
    if (fps <= 0) return;  // told as a timing fault
    for (const FormatRate& rate : f.rates) {
      if (!Near(fps, rate.num, rate.den)) continue;
      if (rate.interlaced && r.frame_mbs_only_flag)
        faults.push_back(Size(r) + " at " + FpsText(fps) +
                         " needs interlaced coding (frame_mbs_only_flag 0): encode with x264 --fake-interlaced");
      return;
    }
    faults.push_back(Size(r) + " at " + FpsText(fps) + " is not a Blu-ray format: " + Size(r) + " takes " +
                     f.rates_text);
    return;
  }
  faults.push_back(Size(r) + " is not a Blu-ray picture size: " + sizes);
}

void BlurayFaults(const cadmere::StreamReport& r, std::vector<std::string>& faults) {
  FormatFaults(r, faults);
  if (r.level_idc > kBlurayLevelIdc)
    faults.push_back("level " + r.level + " is above Blu-ray's 4.1: encode with x264 --level 4.1");
  if (!r.timing_info_present)
    faults.push_back("no VUI timing: Blu-ray needs a fixed frame rate in the VUI");
  else if (!r.fixed_frame_rate_flag)
    faults.push_back("the frame rate is not marked fixed (fixed_frame_rate_flag 0): Blu-ray needs it fixed");
  if (!r.nal_hrd)
    faults.push_back("no NAL HRD: Blu-ray needs one; encode with x264 --nal-hrd vbr (or cbr) with --vbv-maxrate and "
                     "--vbv-bufsize");
  else if (r.nal_cpb_count != 1)
    faults.push_back("the NAL HRD has " + std::to_string(r.nal_cpb_count) + " CPBs: Blu-ray takes one");
  if (r.hrd_check != "ok" && r.hrd_check != "none") faults.push_back("the HRD buffer model fails: " + r.hrd_check);
  if (!r.frame_mbs_only_flag && !r.vui_pic_struct_present_flag)
    faults.push_back("pic_struct_present_flag 0 with frame_mbs_only_flag 0: Blu-ray needs pic_struct in interlaced "
                     "coding; encode with x264 --pic-struct");
  // A GOP is counted in coded pictures: a stream flagged for pulldown is
  // film at its coded rate, though its format counts at the rate shown.
  const double coded = r.duration > 0 ? double(r.pictures) / r.duration : 0;
  for (const GopRule& g : kBlurayGops) {
    if (!Near(coded, g.num, g.den)) continue;
    if (r.longest_gop_pictures > g.pictures)
      faults.push_back("a GOP of " + std::to_string(r.longest_gop_pictures) + " pictures is longer than Blu-ray's " +
                       std::to_string(g.pictures) + " for " + g.what + ": encode with x264 --keyint " +
                       std::to_string(g.pictures));
    break;
  }
  if (r.level_idc == kBlurayLevelIdc && r.max_slices_per_picture > kBluraySlicesAtLevel41)
    faults.push_back(std::to_string(r.max_slices_per_picture) +
                     " slices in a picture at level 4.1 are more than Blu-ray's 4: encode with x264 --slices 4");
}

}  // namespace

std::vector<std::string> DeliveryFaults(const cadmere::StreamReport& r, const std::string& target) {
  std::vector<std::string> faults;
  if (target == "bluray") {
    if ((r.kind != "h264" && r.container_track == 0) || r.pictures == 0 || !r.have_sps)
      faults.push_back(r.error.empty() ? r.convert : r.error);
    else
      BlurayFaults(r, faults);
  } else {
    faults.push_back("--target " + target + ": there is no such rule set");
  }
  return faults;
}

}  // namespace cadmere::detail
