// The messages of an SEI RBSP (H.264 7.3.2.3): where each one's payload
// lies. Nothing is interpreted here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cadmere::detail {

struct SeiMessage {
  uint32_t payloadType = 0;
  size_t start = 0;       // first byte of its payloadType
  size_t size_start = 0;  // first byte of its payloadSize
  size_t payload = 0;  // first byte of its payload
  size_t payloadSize = 0;
};

// rbsp[0] is the NAL header byte. Fills messages with every message whose
// payload lies inside the unit with at least one byte after it; true when
// the list ends on the trailing byte 0x80 right after a message, that byte
// being the unit's last but for zero bytes (more_rbsp_data() is false there).
bool WalkSei(const uint8_t* rbsp, size_t len, std::vector<SeiMessage>& messages);

// payloadType or payloadSize as SEI codes them (0xFF bytes add 255 each).
void AppendSeiNumber(std::vector<uint8_t>& out, size_t value);

}  // namespace cadmere::detail
