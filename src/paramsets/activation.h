// Making a slice's picture parameter set and its sequence parameter set the
// active ones.
#pragma once
#include <cstdint>

#include "paramsets/pps.h"
#include "paramsets/sps.h"

// false when the id lies outside the table, or the PPS names an SPS id
// outside its table (a warning names the value; nothing is activated).
bool ActivateParameterSets(uint32_t pic_parameter_set_id);
void ActivateSPS(SeqParset* sps);
void ActivatePPS(PicParset* pps);
