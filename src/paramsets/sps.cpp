/*
 * Classifies profile_idc values, deciding how far seq_parameter_set_data walks and whether it
 * codes the chroma elements.
 */
#include "paramsets/sps.h"

bool SpsSyntaxKnown(uint32_t p) {
  switch (p) {
    case 44: case 66: case 77: case 83: case 86: case 88:
    case 100: case 110: case 122: case 144: case 244:
      return true;
    default:
      return false;
  }
}

bool SpsCarriesChromaFormat(uint32_t p) { return p != 66 && p != 77 && p != 88; }
