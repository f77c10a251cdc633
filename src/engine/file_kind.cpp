#include "engine/file_kind.h"

#include "cadmere/cadmere.h"
#include "engine/file_io.h"

#include <cstring>

namespace cadmere::detail {

namespace {

bool EveryPacket(const uint8_t* d, size_t size, size_t first, size_t step) {
  // Three packets at least: an elementary stream may start with a stray
  // 0x47.
  if (size < first + 2 * step + 1) return false;
  for (size_t at = first; at < size; at += step)
    if (d[at] != 0x47) return false;
  return true;
}

// The first NAL unit is an H.265 VPS, SPS, PPS, access unit delimiter or
// SEI: a header H.264 gives no meaning (nal_unit_type 0, 2 or 4, or an SEI
// marked as a reference).
bool StartsLikeH265(const uint8_t* d, size_t size) {
  for (size_t i = 0; i + 4 < size; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    const uint8_t h0 = d[i + 3], h1 = d[i + 4];
    const int type = (h0 >> 1) & 0x3F;
    return (h0 & 0x81) == 0 && h1 == 0x01 && (type == 32 || type == 33 || type == 34 || type == 35 || type == 39);
  }
  return false;
}

// The EBML header names its document type: "webm" for WebM, whose video
// is VP8, VP9 or AV1, never H.264. The name's size is one byte (0x84) as
// muxers write it.
bool DocTypeIsWebM(const uint8_t* d, size_t size) {
  const size_t end = size < 64 ? size : 64;
  for (size_t i = 4; i + 7 <= end; ++i)
    if (d[i] == 0x42 && d[i + 1] == 0x82 && d[i + 2] == 0x84 && std::memcmp(d + i + 3, "webm", 4) == 0) return true;
  return false;
}

}  // namespace

FileKind DetectFileKind(const uint8_t* d, size_t size) {
  if (size == 0) return FileKind::Empty;
  // The signature of a YUV4MPEG stream, as FFmpeg and x264 write it: its
  // frames are raw samples, which may hold start codes by chance.
  if (size >= 10 && std::memcmp(d, "YUV4MPEG2 ", 10) == 0) return FileKind::Yuv4mpeg;
  if (size >= 4 && d[0] == 0x1A && d[1] == 0x45 && d[2] == 0xDF && d[3] == 0xA3)
    return DocTypeIsWebM(d, size) ? FileKind::WebM : FileKind::Matroska;
  if (size >= 8) {
    static const char* const kBoxes[] = {"ftyp", "moov", "mdat", "free", "wide"};
    for (const char* box : kBoxes)
      if (std::memcmp(d + 4, box, 4) == 0) return FileKind::Mp4;
  }
  const size_t packets = size < 188 * 8 ? size : 188 * 8;
  if (EveryPacket(d, packets, 0, 188)) return FileKind::MpegTs;
  if (EveryPacket(d, size < 192 * 8 + 4 ? size : 192 * 8 + 4, 4, 192)) return FileKind::M2ts;
  if (StartsLikeH265(d, size)) return FileKind::H265;
  return FileKind::Unknown;
}

std::string ForeignFileMessage(FileKind kind, const std::filesystem::path& input) {
  // Standard input is "-", in the message and in the command that takes
  // the video out to standard output.
  const bool piped = input == "-";
  const std::string name = piped ? "The input" : PathText(input);
  if (kind == FileKind::Empty) return "No H.264 video found in the file (it is empty)";
  if (kind == FileKind::Yuv4mpeg)
    return "No H.264 video found in the file: it is a YUV4MPEG (raw video) file; encode it first.";
  if (kind == FileKind::H265)
    return name + " is an H.265 (HEVC) stream, not H.264: Cadmere flags H.264 streams only.";
  if (kind == FileKind::WebM)
    return name + " is a WebM file, whose video is VP8, VP9 or AV1, not H.264: Cadmere flags H.264 streams only.";
  // Beside the input, named like it; a container named like a stream
  // (clip.264) must not be written over.
  std::filesystem::path taken_out = input;
  taken_out.replace_extension(input.extension() == ".264" ? ".h264" : ".264");
  const char* what = kind == FileKind::Mp4        ? "an MP4 file"
                     : kind == FileKind::Matroska ? "a Matroska (MKV) file"
                     : kind == FileKind::MpegTs   ? "an MPEG-TS file"
                                                  : "an M2TS (Blu-ray MPEG-TS) file";
  // Streams in MP4 and Matroska are stored without start codes.
  const char* filter = (kind == FileKind::Mp4 || kind == FileKind::Matroska) ? "-bsf:v h264_mp4toannexb " : "";
  return name + " is " + what + ", not an H.264 elementary stream. Take the video out first: ffmpeg -i " +
         (piped ? std::string("-") : cadmere::ShellWord(input)) + " -map 0:v:0 -c copy " + filter + "-f h264 " +
         (piped ? std::string("-") : cadmere::ShellWord(taken_out));
}

const char* FileKindReportName(FileKind kind) {
  switch (kind) {
    case FileKind::Mp4: return "mp4";
    case FileKind::Matroska: case FileKind::WebM: return "matroska";
    case FileKind::MpegTs: case FileKind::M2ts: return "mpeg-ts";
    case FileKind::H265: return "h265";
    case FileKind::Yuv4mpeg: return "yuv4mpeg";
    case FileKind::Empty: return "empty";
    case FileKind::Unknown: break;
  }
  return "unknown";
}

}  // namespace cadmere::detail
