#include "sei/sei.h"

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "engine/hrd_timing.h"
#include "engine/run_state.h"

ReplacementSeiUnit ReplacementSei;

namespace {

// payloadType or payloadSize: 0xFF bytes add 255 each, the first other byte
// ends the value. false when the unit ends before a byte is taken.
bool ReadSeiNumber(const uint8_t* nal, int len, int& i, int64_t& value) {
  value = 0;
  for (;;) {
    if (i >= len) return false;
    const uint8_t b = nal[i++];
    value += b;
    if (b != 0xFF) return true;
  }
}

void Append(std::vector<uint8_t>& out, const uint8_t* from, const uint8_t* to) {
  out.insert(out.end(), from, to);
}

void AppendSeiNumber(std::vector<uint8_t>& out, int value) {
  for (; value >= 255; value -= 255) out.push_back(0xFF);
  out.push_back(uint8_t(value));
}

}  // namespace

int ParseSEI(const uint8_t* nal, int len) {
  ReplacementSei.built = 0;
  ReplacementSei.len = 0;
  std::vector<uint8_t>& out = ReplacementSei.data;
  if (len < 1) return 0;
  // The replacement is the unit itself with each rewritten picture-timing
  // message put in: out holds nal[0..copied) with the rewrites so far.
  int copied = 0;
  int rewritten = 0;
  int found = 0;
  int i = 1;
  for (;;) {
    int64_t payloadType = 0;
    int64_t payloadSize = 0;
    if (!ReadSeiNumber(nal, len, i, payloadType)) return 0;
    const int size_start = i;
    if (!ReadSeiNumber(nal, len, i, payloadSize)) return 0;
    // Every message needs at least one byte after its payload: the next
    // message or the trailing bits. A parsed payload may be read one byte
    // past its end.
    if (i + payloadSize >= len) return 0;
    const uint8_t* payload = nal + i;
    const int size = int(payloadSize);
    if (payloadType == 1) {
      RewrittenPicTiming.built = 0;
      ParsePicTiming(payload, size);
      found = 1;
      if (RewrittenPicTiming.built) {
        if (!rewritten) out.clear();
        Append(out, nal + copied, nal + size_start);
        AppendSeiNumber(out, RewrittenPicTiming.size);
        Append(out, RewrittenPicTiming.payload, RewrittenPicTiming.payload + RewrittenPicTiming.size);
        copied = i + size;
        rewritten = 1;
      }
    } else {
      if (payloadType == 0 && !Run.WritingPass) RecordBufferingPeriod();
      if (payloadType == 6) ParseRecoveryPoint(payload, size);
    }
    i += size;
    if (nal[i] == 0x80) {
      if (found && rewritten) {
        Append(out, nal + copied, nal + len);
        ReplacementSei.len = int(out.size());
        ReplacementSei.built = 1;
      }
      return found;
    }
  }
}

void ParseRecoveryPoint(const uint8_t* payload, int payloadSize) {
  BitReader br;
  br.data = payload;
  br.byte_len = payloadSize;
  br.bit_pos = 0;
  ReadUE("SEI: recovery_frame_cnt", br);
  ReadFlag("SEI: exact_match_flag", br);
  ReadFlag("SEI: broken_link_flag", br);
  ReadBits(2, "SEI: changing_slice_group_idc", br);
}
