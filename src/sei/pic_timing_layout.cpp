/*
 * Turns the HRD and VUI fields of an SPS into the flags and bit lengths that pic_timing() walks
 * by. Whatever the SPS does not give keeps the default of PicTimingLayout.
 */
#include "sei/pic_timing_layout.h"

namespace cadmere::detail {

PicTimingLayout PicTimingLayoutOf(const SeqParameterSet& sps) {
  PicTimingLayout layout;
  const HrdParameters* hrd = SpsHrd(sps);
  if (hrd) {
    layout.CpbDpbDelaysPresentFlag = true;
    // The SPS codes the length less one: 23 means a 24-bit delay.
    layout.cpb_removal_delay_length = int(hrd->cpb_removal_delay_length_minus1) + 1;
    layout.dpb_output_delay_length = int(hrd->dpb_output_delay_length_minus1) + 1;
  }
  // time_offset_length prefers the VCL parameters; the two agree in a
  // conforming stream.
  const VuiParameters& vui = sps.vui;
  // With neither set of HRD parameters, the default of 24 stays.
  if (sps.vui_parameters_present_flag && vui.vcl_hrd_parameters_present_flag)
    layout.time_offset_length = int(vui.vcl_hrd_parameters.time_offset_length);
  else if (sps.vui_parameters_present_flag && vui.nal_hrd_parameters_present_flag)
    layout.time_offset_length = int(vui.nal_hrd_parameters.time_offset_length);
  layout.pic_struct_present_flag = sps.vui_parameters_present_flag && vui.pic_struct_present_flag;
  return layout;
}

}  // namespace cadmere::detail
