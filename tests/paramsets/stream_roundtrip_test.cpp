// Every parameter set and SEI payload of real streams, parsed and written
// again, comes back bit for bit; and every other header the engine reads
// parses without a failure. The streams are cut with the plain splitter of
// support/layers_annexb.h, so the check does not lean on the engine's own
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitstream/syntax.h"
#include "paramsets/pps_syntax.h"
#include "paramsets/sps_syntax.h"
#include "paramsets/tables.h"
#include "picture/slice_header.h"
#include "sei/pic_timing.h"
#include "sei/pic_timing_layout.h"
#include "sei/pic_timing_writer.h"
#include "sei/sei_payloads.h"
#include "sei/sei_walk.h"
#include "support/layers_annexb.h"
#include "support/layers_bits.h"
#include "support/layers_syntax.h"

using namespace cadmere::detail;

namespace {

namespace fs = std::filesystem;
using layers::Bytes;
using layers::EndsWithStopBit;
using layers::ExpectRbspRoundTrip;
using layers::Intact;

// An SEI payload read with walk; written by write (into an empty vector),
// it must come back as it was.
template <class Walk, class Write>
void ExpectPayloadRoundTrip(const Bytes& payload, Walk&& walk, Write&& write) {
  BitReader br(payload.data(), payload.size());
  SyntaxReader r(br);
  walk(r);
  ASSERT_TRUE(Intact(r, br));
  EXPECT_TRUE(EndsWithStopBit(payload, br.position(), br.byte_aligned()));
  Bytes out;
  write(out);
  EXPECT_TRUE(layers::SameBytes(out, payload));
}

template <class Walk>
void WriteAligned(Walk&& walk, Bytes& out) {
  BitWriter bw(out);
  SyntaxWriter w(bw);
  walk(w);
  if (!bw.byte_aligned()) bw.trailing_bits();
}

struct Seen {
  int sps = 0, pps = 0, slices = 0, pic_timing = 0, buffering_period = 0;
  bool hrd = false;  // some SPS carries HRD parameters
};

// The checks over one stream. Like the engine's writing pass, the SEI
// messages and slices are read with the sets that a first walk stored.
Seen CheckStream(const fs::path& path) {
  Seen seen;
  std::vector<Bytes> units;
  for (const Bytes& unit : layers::SplitAnnexB(layers::ReadFileBytes(path)))
    if (!unit.empty()) units.push_back(layers::NaiveUnescape(unit));
  layers::RecordingDiagnostics diag;
  ParamSetTables tables;

  for (size_t i = 0; i < units.size(); ++i) {
    const Bytes& unit = units[i];
    const int type = unit[0] & 0x1F;
    const Bytes body = layers::RbspBody(unit);
    SCOPED_TRACE("unit " + std::to_string(i) + " of type " + std::to_string(type));
    if (type == 7) {
      SeqParameterSet sps;
      BitReader peek(body.data(), body.size());
      if (!SpsSyntaxKnown(peek.u(8))) continue;
      ++seen.sps;
      ExpectRbspRoundTrip(body, [&](auto& rw) { seq_parameter_set_data(rw, sps); });
      seen.hrd = seen.hrd || SpsHrd(sps);
      tables.StoreSps(sps);
    } else if (type == 8) {
      ++seen.pps;
      BitReader peek(body.data(), body.size());
      peek.ue();
      const SeqParameterSet* sps = tables.Sps(peek.ue());
      PicParameterSet pps;
      ExpectRbspRoundTrip(body, [&](auto& rw) { pic_parameter_set_rbsp(rw, pps, sps ? sps->chroma_format_idc : 1); });
      tables.StorePps(std::move(pps));
    }
  }

  tables.Deactivate();
  for (size_t i = 0; i < units.size(); ++i) {
    const Bytes& unit = units[i];
    const int type = unit[0] & 0x1F;
    const Bytes body = layers::RbspBody(unit);
    SCOPED_TRACE("unit " + std::to_string(i) + " of type " + std::to_string(type));
    if (type == 7) {
      // Stored again where it stands, so that a changed set ends the
      // activation of the one before it.
      SeqParameterSet sps;
      BitReader br(body.data(), body.size());
      SyntaxReader r(br);
      seq_parameter_set_data(r, sps);
      if (SpsSyntaxKnown(sps.profile_idc)) tables.StoreSps(sps);
    } else if (type == 1 || type == 5) {
      ++seen.slices;
      BitReader br(body.data(), body.size());
      SyntaxReader r(br);
      SliceHeader h;
      slice_header_start(r, h);
      EXPECT_TRUE(tables.Activate(h.pic_parameter_set_id, diag));
      slice_header_picture(r, h, *tables.ActiveSps(), *tables.ActivePps(), type == 5);
      EXPECT_TRUE(Intact(r, br));
    } else if (type == 6) {
      std::vector<SeiMessage> messages;
      EXPECT_TRUE(WalkSei(unit.data(), unit.size(), messages));
      for (const SeiMessage& m : messages) {
        const Bytes payload(unit.begin() + long(m.payload), unit.begin() + long(m.payload + m.payloadSize));
        SCOPED_TRACE("payload type " + std::to_string(m.payloadType) + ": " + layers::Hex(payload));
        if (m.payloadType == 1) {
          ++seen.pic_timing;
          if (!tables.ActiveSps()) {
            EXPECT_TRUE(tables.ActivateForSeiMessage(diag));
            if (!tables.ActiveSps()) continue;
          }
          const PicTimingLayout layout = PicTimingLayoutOf(*tables.ActiveSps());
          PicTiming t;
          ExpectPayloadRoundTrip(
              payload, [&](auto& rw) { pic_timing(rw, t, layout); },
              [&](Bytes& out) { WritePicTimingPayload(t, layout, out); });
        } else if (m.payloadType == 0) {
          ++seen.buffering_period;
          BufferingPeriod b;
          const auto walk = [&](auto& rw) {
            buffering_period(rw, b, [&](uint32_t id) { return tables.Sps(id); });
          };
          ExpectPayloadRoundTrip(payload, walk, [&](Bytes& out) { WriteAligned(walk, out); });
        } else if (m.payloadType == 6) {
          RecoveryPoint rp;
          const auto walk = [&](auto& rw) { recovery_point(rw, rp); };
          ExpectPayloadRoundTrip(payload, walk, [&](Bytes& out) { WriteAligned(walk, out); });
        }
      }
    }
  }
  EXPECT_EQ(diag.warnings, std::vector<std::string>{});
  return seen;
}

std::vector<fs::path> Streams() {
  std::vector<fs::path> paths;
  for (const fs::directory_entry& e : fs::directory_iterator(CADMERE_FIXTURES))
    if (e.path().extension() == ".264") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  paths.push_back(fs::path(CADMERE_SOURCE_DIR) / "samples" / "sample.264");
  return paths;
}

class StreamRoundTrip : public testing::TestWithParam<fs::path> {};

TEST_P(StreamRoundTrip, SetsAndPayloadsComeBackBitForBit) {
  const Seen seen = CheckStream(GetParam());
  EXPECT_GT(seen.sps, 0);
  EXPECT_GT(seen.pps, 0);
  EXPECT_GT(seen.slices, 0);
  // The HRD fixtures carry the messages whose layout depends on the SPS.
  if (seen.hrd) {
    EXPECT_GT(seen.pic_timing, 0);
    EXPECT_GT(seen.buffering_period, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StreamRoundTrip, testing::ValuesIn(Streams()),
                         [](const testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The streams of the robustness sweep that are not damaged on purpose:
// x264 with its many options, other encoders and remuxes. Making them takes
// a few seconds with x264, FFmpeg and GStreamer.
TEST(StreamRoundTripSweep, SetsAndPayloadsComeBackBitForBit) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("cadmere-layers-sweep-" + std::to_string(rd()));
  fs::create_directories(dir);
  const std::string command = "python3 \"" CADMERE_SOURCE_DIR "/tests/support/layers_sweep_streams.py\" \"" +
                              dir.string() + "\"";
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << command << " failed: it needs python3, x264, FFmpeg and GStreamer";
  std::vector<fs::path> paths;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  EXPECT_FALSE(paths.empty());
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const Seen seen = CheckStream(path);
    EXPECT_GT(seen.sps, 0);
  }
  fs::remove_all(dir);
}

}  // namespace
