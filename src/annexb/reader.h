// Cuts an Annex B byte stream into NAL units, one per call.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "annexb/grow_buffer.h"
#include "bitstream/diagnostics.h"

namespace cadmere::detail {

// Next returns a unit with its start code 00 00 01 at the head of buf.
constexpr int kStartCodeLen = 3;

struct NALU {
  int len = 0;  // bytes at buf
  int nal_unit_type = 0;
  int nal_ref_idc = 0;
  int forbidden_zero_bit = 0;
  uint8_t* buf = nullptr;
};

// Input is read in blocks of this size; a shorter block is the last one.
// Small enough for a block to stay in the cache between the read and the
// scan, and a multiple of the page size.
// (The fuzz build makes blocks small, so that short inputs cross them.)
#ifndef CADMERE_INPUT_BLOCK_SIZE
#define CADMERE_INPUT_BLOCK_SIZE (256 * 1024)
#endif
constexpr uint32_t kInputBlockSize = CADMERE_INPUT_BLOCK_SIZE;
// The largest NAL unit read (start code included).
constexpr size_t kMaxNalUnitSize = size_t(1) << 30;
constexpr uint32_t kInputBlockAlign = 4096;
constexpr uint32_t kStartCodeSearchLimit = 7999999;

// Thrown when the input cannot be read on, or holds a unit over
// kMaxNalUnitSize.
struct ReadFailure {
  enum Kind { kRead, kUnitTooLarge } kind;
  int error = 0;  // errno of a failed read
};

class AnnexbReader {
 public:
  // drop_emulation_prevention: units come out of Next with their emulation
  // prevention bytes already dropped (see RemoveEmulationPrevention).
  AnnexbReader(Diagnostics& diag, bool drop_emulation_prevention);

  // Starts over on file (not owned), from its current position: reads the
  // first block; the next call of Next seeks the first start code.
  void Start(std::FILE* file);
  // Starts over on bytes that the caller hands in with Feed, in chunks of
  // any size, instead of a file.
  void StartFed();
  // The next chunk of a fed input (not copied: it must stay until Next
  // asks for more); last: the input ends with it.
  void Feed(const uint8_t* data, size_t size, bool last);
  // Whether the units from now on have their emulation prevention bytes
  // dropped while gathered, or come as they stand in the input.
  void DropEmulationPrevention(bool drop) { drop_ = drop; }
  // 1: a unit was read; 0: no further unit; -1: no start code within the
  // search window (a warning has been raised); kNeedInput: a fed input
  // has been used up before the unit ended (call Feed, then Next again:
  // the unit goes on where it stopped).
  static constexpr int kNeedInput = 2;
  int Next(NALU& nalu);
  // The last unit ended the input.
  bool Ended() const { return stream_ended_; }
  // The unit Next has just returned came as it stands in the input, and its
  // emulation prevention is exactly what escaping its RBSP gives: written
  // as read, it is the unit written anew.
  bool CanonicalEscaping() const { return canonical_; }
  // The zero bytes between the unit Next has just returned and the one
  // before it (zero_byte and trailing_zero_8bits of the byte stream).
  uint32_t ZerosBefore() const { return zeros_before_; }

  // RemoveEmulationPrevention(nalu.buf, nalu.len, 1) for the unit that Next
  // has just returned, once buf and len have stepped over the start code
  // and before anything has changed its bytes: the same result (the buffer
  // behind the data included), from the emulation prevention bytes that
  // were noted while the unit was gathered, so it is not scanned a second
  // time. When the reader drops them while gathering, nothing moves. Any
  // other unit goes through RemoveEmulationPrevention itself.
  int RemoveEmulationPrevention(NALU& nalu);
  // Hands the buffer that holds the unit Next has just returned to the
  // caller (its NALU stays valid, now in into), once it is done with the
  // reader's notes of it; the reader gathers the next unit afresh. A large
  // unit is kept so without a copy.
  void TakeUnit(GrowBuffer& into);

 private:
  uint8_t* InputData();
  // Where the bytes at input_pos_ lie: the block read, or the fed chunk.
  const uint8_t* InputBase() { return fed_ ? feed_ : InputData(); }
  // A fed input has been used up, and more is to come.
  bool Starved() const { return fed_ && !feed_last_ && input_pos_ >= input_count_; }
  void NoteRemoval(uint32_t e, uint8_t before, uint32_t offset, uint32_t& irregular_at);
  uint32_t ReadBlock();
  bool MoreInput();
  void Reserve(uint32_t n, uint32_t count);
  void Append(uint32_t& n, const uint8_t* src, uint32_t count);
  void AppendDropping(uint32_t& n, const uint8_t* src, uint32_t count, uint32_t& after_drop);
  void LeaveTailAsRemovalWould(uint32_t len, uint32_t filled);
  int SeekStartCode();

  Diagnostics& diag_;
  bool drop_;
  bool canonical_ = false;
  std::FILE* file_ = nullptr;
  // A fed input: the caller's chunk, and whether it is the last.
  bool fed_ = false;
  const uint8_t* feed_ = nullptr;
  bool feed_last_ = false;
  // A unit or a search that a fed input left unfinished, to go on with.
  struct Gathering {
    bool active = false;
    bool drop = false;
    uint32_t n = 0, m = 0, after_drop = 0, irregular_at = 0;
    uint8_t e3 = 0, e2 = 0, e1 = 0;
  } gathering_;
  bool seeking_ = false;
  uint64_t seek_read_ = 0;
  uint32_t seek_window_ = 0;
  uint8_t seek_prev2_ = 0xFF, seek_prev1_ = 0xFF;
  // The block read last, at a page boundary inside the vector.
  std::vector<uint8_t> input_ = std::vector<uint8_t>(kInputBlockSize + kInputBlockAlign);
  uint32_t input_count_ = 0;
  uint32_t input_pos_ = 0;
  // 00 00 01, the NAL unit, and room behind it for emulation prevention.
  // Grows for larger units and keeps its size from then on.
  GrowBuffer nal_ = GrowBuffer(kInputBlockSize);
  bool seek_first_start_code_ = true;
  bool stream_ended_ = false;
  uint32_t zeros_before_ = 0, zeros_after_ = 0;

  // The emulation prevention bytes of the unit being gathered, found while
  // its bytes are scanned for the next start code: every 0x03 that
  // RemoveEmulationPrevention(buf, len, 1) removes, i.e. every 03 behind
  // exactly two zeros that follow the header byte or a non-zero byte.
  // Their indexes as the unit stands in the input (from its start code on)
  // are kept; gathering with drop_ set drops them on the way into nal_
  // instead of copying the unit first and moving it afterwards.
  struct RemovalNotes {
    std::vector<uint32_t> chunk;   // offsets in the block being taken
    std::vector<uint32_t> points;  // indexes in the unit as read, ascending
    bool pending = false;          // the unit returned last, not yet removed
    bool dropped = false;          // its 03 bytes were dropped while gathering
    uint32_t unit_len = 0;         // its len as returned (start code included)
    uint32_t rbsp_len = 0;         // when dropped: the bytes in nal_
  } removal_;
};

}  // namespace cadmere::detail
