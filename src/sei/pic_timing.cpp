#include "sei/sei.h"

void ParsePicTiming(const uint8_t*, int) {}
