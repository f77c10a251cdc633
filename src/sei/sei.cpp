#include "sei/sei.h"

ReplacementSeiUnit ReplacementSei;

int ParseSEI(const uint8_t*, int) {
  ReplacementSei.built = 0;
  return 0;
}
void ParseRecoveryPoint(const uint8_t*, int) {}
