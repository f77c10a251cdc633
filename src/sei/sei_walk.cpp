#include "sei/sei_walk.h"

namespace cadmere::detail {

namespace {

// The bytes FF FF 05 give 255 + 255 + 5 = 515.
bool ReadSeiNumber(const uint8_t* d, size_t len, size_t& i, uint64_t& value) {
  value = 0;
  for (;;) {
    if (i >= len) return false;
    const uint8_t b = d[i++];
    value += b;
    if (b != 0xFF) return true;
  }
}

}  // namespace

bool WalkSei(const uint8_t* d, size_t len, std::vector<SeiMessage>& messages) {
  messages.clear();
  // The rbsp_stop_one_bit is the last 1 bit of the unit: zero bytes after it
  // are no part of any message.
  while (len > 1 && d[len - 1] == 0) --len;
  size_t i = 1;
  for (;;) {
    SeiMessage m;
    m.start = i;
    uint64_t type = 0, size = 0;
    if (!ReadSeiNumber(d, len, i, type)) return false;
    m.size_start = i;
    if (!ReadSeiNumber(d, len, i, size)) return false;
    // Every message needs at least one byte after its payload: the next
    // message or the trailing bits.
    if (size >= len || i + size >= len) return false;
    m.payloadType = uint32_t(type > 0xFFFFFFFFu ? 0xFFFFFFFFu : type);
    m.payload = i;
    m.payloadSize = size_t(size);
    messages.push_back(m);
    i += size_t(size);
    // more_rbsp_data(): a 0x80 byte is the trailing bits only when it is the
    // last byte; elsewhere it begins a message of payloadType 128 or more.
    if (i + 1 == len) return d[i] == 0x80;
  }
}

void AppendSeiNumber(std::vector<uint8_t>& out, size_t value) {
  // A value of 255 needs FF 00, because an FF byte never ends a number.
  for (; value >= 255; value -= 255) out.push_back(0xFF);
  out.push_back(uint8_t(value));
}

}  // namespace cadmere::detail
