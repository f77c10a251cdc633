// The container driver. Packets come in through libavformat; the first
// H.264 video track's go to the engine as NAL units (length-prefixed
// samples split by the avcC's length size, its SPS and PPS first; Annex B
// packets as bytes), and the engine's units come back gathered per picture,
// with their PictureOut timing, as packets for the muxer. Every other track
// is copied packet for packet with its times. The output goes to the
// temporary file of OutputFile, through an AVIOContext, and takes its name
// when done, as an elementary stream's does.
#include "drivers/container_conversion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "annexb/emulation.h"
#include "bitstream/bit_reader.h"
#include "bitstream/syntax.h"
#include "cadmere/picture_times.h"
#include "cadmere/stream.h"
#include "drivers/commit_output.h"
#include "drivers/container_times.h"
#include "drivers/judged.h"
#include "engine/cadence.h"
#include "engine/file_identity.h"
#include "engine/file_io.h"
#include "engine/output_file.h"
#include "engine/stop.h"
#include "paramsets/sps.h"
#include "paramsets/sps_syntax.h"

namespace cadmere::detail {

bool ContainersAvailable() { return true; }

namespace {

// Where an elementary stream's first picture is shown in MPEG-TS when it
// brings no times: 1.4 s, as FFmpeg starts one.
constexpr int64_t kElementaryOrigin = 126000;

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

PacketPtr NewPacket() {
  PacketPtr p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

const char* MediaName(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_AUDIO: return "sound";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitles";
    case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
    case AVMEDIA_TYPE_DATA: return "data";
    default: return "track";
  }
}

std::string TrackName(const AVStream* s) {
  const char* codec = avcodec_get_name(s->codecpar->codec_id);
  return "track " + std::to_string(s->index + 1) + " (" + MediaName(s->codecpar->codec_type) + ", " + codec + ")";
}

// The kinds MPEG-TS carries as its muxer writes them.
bool TsHolds(AVCodecID id, bool m2ts) {
  switch (id) {
    case AV_CODEC_ID_H264: case AV_CODEC_ID_HEVC: case AV_CODEC_ID_MPEG2VIDEO: case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_VC1: case AV_CODEC_ID_AAC: case AV_CODEC_ID_AAC_LATM: case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3: case AV_CODEC_ID_MP2: case AV_CODEC_ID_MP3: case AV_CODEC_ID_DTS:
    case AV_CODEC_ID_TRUEHD: case AV_CODEC_ID_OPUS: case AV_CODEC_ID_DVB_SUBTITLE: case AV_CODEC_ID_DVB_TELETEXT:
    case AV_CODEC_ID_SMPTE_KLV: case AV_CODEC_ID_S302M:
      return true;
    case AV_CODEC_ID_PCM_BLURAY: case AV_CODEC_ID_HDMV_PGS_SUBTITLE: case AV_CODEC_ID_HDMV_TEXT_SUBTITLE:
      return m2ts;
    default: return false;
  }
}

// A track's tags as the output keeps them: all but the statistics mkvmerge
// wrote of the input's track (the tags its _STATISTICS_TAGS names, its bytes
// and duration among them), which the output's track no longer has; the
// muxer writes a duration of its own.
void CopyTrackTags(const AVDictionary* from, AVDictionary** to) {
  const AVDictionaryEntry* listed = av_dict_get(from, "_STATISTICS_TAGS", nullptr, 0);
  const std::string names = listed ? std::string(" ") + listed->value + " " : "";
  for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX));) {
    const std::string key = e->key;
    if (listed && (key.rfind("_STATISTICS_", 0) == 0 || names.find(" " + key + " ") != std::string::npos)) continue;
    av_dict_set(to, e->key, e->value, 0);
  }
}

// The file opened for reading, its H.264 track found.
struct Input {
  std::unique_ptr<AVFormatContext, FormatCloser> fmt;
  int video = -1;
  int h264_tracks = 0;
  // Length-prefixed samples (avcC): the length's size; 0 for Annex B.
  int length_size = 0;
  std::vector<std::vector<uint8_t>> header_sets;  // the avcC's SPS and PPS units
};

Input OpenInput(const std::filesystem::path& path, FileKind kind) {
  Input in;
  AVFormatContext* fmt = nullptr;
  const AVInputFormat* forced = kind == FileKind::Unknown ? av_find_input_format("h264") : nullptr;
  const int opened = avformat_open_input(&fmt, path.string().c_str(), forced, nullptr);
  if (opened < 0) throw Failure("Cannot open input file " + QuotedName(path) + ": " + AvError(opened));
  in.fmt.reset(fmt);
  const int found = avformat_find_stream_info(fmt, nullptr);
  if (found < 0) throw Failure("Cannot read input file " + QuotedName(path) + ": " + AvError(found));
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || s->codecpar->codec_id != AV_CODEC_ID_H264) continue;
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    if (in.video < 0) in.video = int(i);
    ++in.h264_tracks;
  }
  if (in.video < 0) throw Refusal("No H.264 video found in the file");
  const AVCodecParameters* par = fmt->streams[in.video]->codecpar;
  const uint8_t* x = par->extradata;
  const int n = par->extradata_size;
  if (n >= 7 && x[0] == 1) {
    in.length_size = (x[4] & 3) + 1;
    int at = 5;
    for (int list = 0; list < 2 && at < n; ++list) {
      int count = list == 0 ? (x[at] & 31) : x[at];
      ++at;
      for (; count > 0 && at + 2 <= n; --count) {
        const int len = (x[at] << 8) | x[at + 1];
        at += 2;
        if (at + len > n) break;
        in.header_sets.emplace_back(x + at, x + at + len);
        at += len;
      }
    }
  }
  return in;
}

struct SpsFacts {
  bool valid = false;
  bool fixed = false;  // the rate fixed (timing, fixed_frame_rate_flag)
  uint32_t num_units_in_tick = 1001, time_scale = 60000;
  uint32_t profile_idc = 0, chroma_format_idc = 1, bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0;
};

// What the driver needs of an output SPS (its unit without start code).
SpsFacts ReadSps(const std::vector<uint8_t>& unit) {
  SpsFacts f;
  if (unit.size() < 4) return f;
  std::vector<uint8_t> rbsp(unit);
  const int len = RemoveEmulationPrevention(rbsp.data(), int(rbsp.size()), 1);
  const int stop = FindRbspStopBit(rbsp.data() + 1, len - 1);
  BitReader br(rbsp.data() + 1, size_t(stop > 0 ? stop : 0));
  SyntaxReader r(br);
  SeqParameterSet sps;
  seq_parameter_set_data(r, sps);
  f.profile_idc = sps.profile_idc;
  f.chroma_format_idc = sps.chroma_format_idc;
  f.bit_depth_luma_minus8 = sps.bit_depth_luma_minus8;
  f.bit_depth_chroma_minus8 = sps.bit_depth_chroma_minus8;
  const VuiParameters& v = sps.vui;
  if (sps.vui_parameters_present_flag && v.timing_info_present_flag && v.num_units_in_tick && v.time_scale) {
    f.valid = true;
    f.fixed = v.fixed_frame_rate_flag;
    f.num_units_in_tick = v.num_units_in_tick;
    f.time_scale = v.time_scale;
  }
  return f;
}

// The avcC of the output's parameter sets, with four-byte lengths.
std::vector<uint8_t> BuildAvcC(const std::vector<std::vector<uint8_t>>& sps,
                               const std::vector<std::vector<uint8_t>>& pps) {
  std::vector<uint8_t> out;
  if (sps.empty() || sps[0].size() < 4) return out;
  out = {1, sps[0][1], sps[0][2], sps[0][3], 0xFF, uint8_t(0xE0 | (sps.size() & 31))};
  auto put = [&](const std::vector<uint8_t>& u) {
    out.push_back(uint8_t(u.size() >> 8));
    out.push_back(uint8_t(u.size()));
    out.insert(out.end(), u.begin(), u.end());
  };
  for (const auto& u : sps) put(u);
  out.push_back(uint8_t(pps.size()));
  for (const auto& u : pps) put(u);
  const SpsFacts f = ReadSps(sps[0]);
  if (f.profile_idc == 100 || f.profile_idc == 110 || f.profile_idc == 122 || f.profile_idc == 144) {
    out.push_back(uint8_t(0xFC | f.chroma_format_idc));
    out.push_back(uint8_t(0xF8 | f.bit_depth_luma_minus8));
    out.push_back(uint8_t(0xF8 | f.bit_depth_chroma_minus8));
    out.push_back(0);
  }
  return out;
}

// The output file seen by libavformat.
int WriteToFile(void* opaque, uint8_t* data, int size) {
  std::FILE* f = static_cast<std::FILE*>(opaque);
  return std::fwrite(data, 1, size_t(size), f) == size_t(size) ? size : AVERROR(EIO);
}
int64_t SeekInFile(void* opaque, int64_t offset, int whence) {
  std::FILE* f = static_cast<std::FILE*>(opaque);
  if (whence & AVSEEK_SIZE) {
    const off_t at = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(f);
    fseeko(f, at, SEEK_SET);
    return size;
  }
  if (fseeko(f, off_t(offset), whence & ~AVSEEK_FORCE) != 0) return AVERROR(EIO);
  return ftello(f);
}

// A video packet's times as it came, in decode order.
struct InTimes {
  int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, duration = 0;
};

// The output: the muxer and the gathering of the engine's units into its
// video packets.
class Output final : public StreamOutput {
 public:
  Output(Input& in, OutputKind kind, const Options& options, std::FILE* file)
      : in_(in), kind_(kind), options_(options), file_(file),
        fields_(AverageFields(FindCadence(options.pulldown), options.undo)) {
    header_units_left_ = in.length_size ? int(in.header_sets.size()) : 0;
    const AVStream* v = in.fmt->streams[in.video];
    in_tb_ = v->time_base;
    if (kind_ == OutputKind::Elementary) return;
    // Every track moved alike where the kinds start differently: MPEG-TS
    // at its first times (FFmpeg's start at 1.4 s), Matroska and MP4 at 0.
    const bool ts_in = std::strcmp(in.fmt->iformat->name, "mpegts") == 0;
    // Undone from MPEG-TS, whose times follow the fields: the film's times
    // anew, a frame each from the first.
    film_times_ = ts_in && options.undo && !AnnexB();
    if (ts_in && !AnnexB() && in.fmt->start_time != AV_NOPTS_VALUE) shift_ = -in.fmt->start_time;
    if (!ts_in && AnnexB() && !times_synthesized()) shift_ = av_rescale(kElementaryOrigin, AV_TIME_BASE, 90000);
    const char* name = kind_ == OutputKind::Matroska ? "matroska"
                       : kind_ == OutputKind::Mp4    ? "mp4"
                       : kind_ == OutputKind::Mov    ? "mov"
                                                     : "mpegts";
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, name, nullptr) < 0 || !fmt) throw std::bad_alloc();
    out_ = fmt;
    try {
      SetUp(in);
    } catch (...) {
      Free();
      throw;
    }
  }
  ~Output() override { Free(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

 private:
  void Free() {
    if (!out_) return;
    if (out_->pb) {
      av_freep(&out_->pb->buffer);
      avio_context_free(&out_->pb);
    }
    avformat_free_context(out_);
    out_ = nullptr;
  }
  // The output's tracks, as the input's, and its file.
  void SetUp(Input& in) {
    AVFormatContext* fmt = out_;
    AVFormatContext* src = in.fmt.get();
    map_.assign(src->nb_streams, -1);
    const bool ts = kind_ == OutputKind::MpegTs || kind_ == OutputKind::M2ts;
    for (unsigned i = 0; i < src->nb_streams; ++i) {
      const AVStream* s = src->streams[i];
      const AVCodecParameters* par = s->codecpar;
      const bool holds = ts ? TsHolds(par->codec_id, kind_ == OutputKind::M2ts)
                            : avformat_query_codec(fmt->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 1;
      if (!holds)
        throw Refusal(std::string(OutputKindName(kind_)) + " cannot hold " + TrackName(s) +
                      "; write the output as Matroska (-o NAME.mkv), which holds it");
      AVStream* o = avformat_new_stream(fmt, nullptr);
      if (!o || avcodec_parameters_copy(o->codecpar, par) < 0) throw std::bad_alloc();
      o->codecpar->codec_tag = 0;
      o->time_base = int(i) == in.video && ts ? AVRational{1, 90000} : s->time_base;
      o->disposition = s->disposition;
      o->sample_aspect_ratio = s->sample_aspect_ratio;
      CopyTrackTags(s->metadata, &o->metadata);
      if (int(i) == in.video) {
        o->avg_frame_rate = s->avg_frame_rate;
        o->r_frame_rate = s->r_frame_rate;
      }
      map_[i] = o->index;
    }
    av_dict_copy(&fmt->metadata, src->metadata, 0);
    // Matroska stores no decode times: the ones made up before the first
    // presentation time must not move the tracks.
    if (kind_ == OutputKind::Matroska) fmt->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    if (!ts) {
      fmt->chapters = static_cast<AVChapter**>(av_calloc(src->nb_chapters, sizeof(AVChapter*)));
      for (unsigned i = 0; fmt->chapters && i < src->nb_chapters; ++i) {
        AVChapter* c = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!c) throw std::bad_alloc();
        const AVChapter* from = src->chapters[i];
        c->id = from->id;
        c->time_base = from->time_base;
        c->start = from->start;
        c->end = from->end;
        av_dict_copy(&c->metadata, from->metadata, 0);
        fmt->chapters[fmt->nb_chapters++] = c;
      }
    }
    const size_t kIo = 1 << 16;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIo));
    if (!buffer) throw std::bad_alloc();
    fmt->pb = avio_alloc_context(buffer, int(kIo), 1, file_, nullptr, WriteToFile, SeekInFile);
    if (!fmt->pb) {
      av_free(buffer);
      throw std::bad_alloc();
    }
  }

 public:
  // An input packet's times (video, decode order).
  void VideoIn(const AVPacket& p) {
    const int64_t pts = Shifted(p.pts, in_tb_);
    times_.push_back(InTimes{pts, Shifted(p.dts, in_tb_), p.duration});
    if (pts != AV_NOPTS_VALUE) shown_.insert(pts);
  }
  // A packet of another track, copied.
  void OtherIn(AVPacket& p) {
    if (!out_ || p.stream_index < 0 || size_t(p.stream_index) >= map_.size() || map_[p.stream_index] < 0) return;
    const AVStream* from = in_.fmt->streams[p.stream_index];
    AVStream* to = out_->streams[map_[p.stream_index]];
    p.pts = Shifted(p.pts, from->time_base);
    p.dts = Shifted(p.dts, from->time_base);
    av_packet_rescale_ts(&p, from->time_base, started_ ? to->time_base : from->time_base);
    p.stream_index = map_[p.stream_index];
    p.pos = -1;
    if (!started_) {
      waiting_.push_back(NewPacket());
      av_packet_ref(waiting_.back().get(), &p);
      return;
    }
    HoldLast(p);
  }

  bool Write(const uint8_t* data, size_t size) override {
    if (kind_ == OutputKind::Elementary) {
      if (std::fwrite(data, 1, size, file_) != size) return Fail("Cannot write output file");
      return true;
    }
    unit_.insert(unit_.end(), data, data + size);
    return failure_.empty();
  }
  void UnitDone(int type, const PictureOut* picture) override {
    if (kind_ == OutputKind::Elementary) return;
    if (picture && have_picture_ && picture->decode_index != picture_.decode_index) EmitPicture();
    if (picture) {
      picture_ = *picture;
      have_picture_ = true;
    }
    std::vector<uint8_t> body(unit_.begin() + std::min<size_t>(4, unit_.size()), unit_.end());
    unit_.clear();
    const bool header = (type == 7 || type == 8) && header_units_left_ > 0;
    if (header) --header_units_left_;
    if (type == 7 && (!sps_.valid || header || pictures_out_ == 0)) sps_ = ReadSps(body);
    if (!started_ && (type == 7 || type == 8) && (header || in_.length_size == 0))
      (type == 7 ? sps_units_ : pps_units_).push_back(body);
    if (header && !AnnexB()) return;
    if (AnnexB()) {
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      packet_.insert(packet_.end(), kStart, kStart + 4);
    } else {
      const uint32_t n = uint32_t(body.size());
      const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
      packet_.insert(packet_.end(), len, len + 4);
    }
    packet_.insert(packet_.end(), body.begin(), body.end());
    if (type == 5) key_ = true;
  }

  // After the engine's Finish: the last picture, the trailer.
  void Close() {
    if (kind_ == OutputKind::Elementary) return;
    if (have_picture_) EmitPicture();
    if (!started_) Start();
    for (size_t i = 0; i < held_.size(); ++i)
      if (held_[i]) {
        EndAtStatedEnd(*held_[i]);
        Mux(*held_[i]);
      }
    held_.clear();
    if (failure_.empty()) {
      const int done = av_write_trailer(out_);
      if (done < 0) Fail("Cannot write output file: " + AvError(done));
    }
    avio_flush(out_->pb);
    if (out_->pb->error < 0) Fail("Cannot write output file: " + AvError(out_->pb->error));
  }
  const std::string& failure() const { return failure_; }

 private:
  int64_t Shifted(int64_t t, AVRational tb) const {
    return t == AV_NOPTS_VALUE || shift_ == 0 ? t : t + av_rescale_q(shift_, AV_TIME_BASE_Q, tb);
  }
  bool AnnexB() const { return kind_ == OutputKind::MpegTs || kind_ == OutputKind::M2ts; }
  bool Fail(const std::string& text) {
    if (failure_.empty()) failure_ = text;
    return false;
  }

  void Start() {
    started_ = true;
    AVStream* v = out_->streams[map_[in_.video]];
    std::vector<uint8_t> extra;
    if (AnnexB()) {
      for (const auto* list : {&sps_units_, &pps_units_})
        for (const auto& u : *list) {
          extra.insert(extra.end(), {0, 0, 0, 1});
          extra.insert(extra.end(), u.begin(), u.end());
        }
    } else {
      extra = BuildAvcC(sps_units_, pps_units_);
    }
    av_freep(&v->codecpar->extradata);
    v->codecpar->extradata_size = 0;
    if (!extra.empty()) {
      v->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!v->codecpar->extradata) throw std::bad_alloc();
      std::memcpy(v->codecpar->extradata, extra.data(), extra.size());
      v->codecpar->extradata_size = int(extra.size());
    }
    const Cadence* c = FindCadence(options_.pulldown);
    if (!AnnexB() && c && times_synthesized()) v->time_base = FrameTimeBase();
    if (!AnnexB()) {
      const AVRational film = av_inv_q(FrameTimeBase());
      v->avg_frame_rate = v->r_frame_rate = film;
    }
    AVDictionary* opts = nullptr;
    if (kind_ == OutputKind::M2ts) av_dict_set(&opts, "mpegts_m2ts_mode", "1", 0);
    // MP4 states where each track starts (its edit list) and the file's
    // duration in the movie's time scale, a millisecond as FFmpeg writes
    // it: from MPEG-TS, its 90 kHz, so that the tracks start where they did.
    if ((kind_ == OutputKind::Mp4 || kind_ == OutputKind::Mov) && std::strcmp(in_.fmt->iformat->name, "mpegts") == 0)
      av_dict_set(&opts, "movie_timescale", "90000", 0);
    const int wrote = avformat_write_header(out_, &opts);
    av_dict_free(&opts);
    if (wrote < 0) {
      Fail("Cannot write output file: " + AvError(wrote));
      return;
    }
    if (kind_ == OutputKind::Matroska) FindStartMs(v);
    for (auto& p : waiting_) {
      const AVStream* to = out_->streams[p->stream_index];
      // Waiting packets still carry their input times.
      const int in_index = InputIndexOf(p->stream_index);
      if (in_index >= 0) av_packet_rescale_ts(p.get(), in_.fmt->streams[in_index]->time_base, to->time_base);
      HoldLast(*p);
    }
    waiting_.clear();
  }
  // Where a player starts the Matroska output, in its milliseconds: the
  // earliest time of its sound and pictures read so far.
  void FindStartMs(const AVStream* v) {
    start_ms_ = times_synthesized() || shown_.empty() ? 0 : av_rescale_q(*shown_.begin(), in_tb_, v->time_base);
    for (const auto& p : waiting_) {
      const AVStream* from = in_.fmt->streams[InputIndexOf(p->stream_index)];
      if (p->pts == AV_NOPTS_VALUE || from->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      start_ms_ = std::min(start_ms_, av_rescale_q(p->pts, from->time_base, v->time_base));
    }
  }
  // Matroska keeps milliseconds. A player that puts the frames on the
  // rate's grid counted from the file's start (FFmpeg does) must find each
  // frame in its own slot of the grid: a time rounded to the nearest
  // millisecond across the edge of its slot shares one with its
  // neighbour. So the time t (units of tb) is rounded to the millisecond
  // nearest it within its slot, which is never more than one away; a
  // whole millisecond stays as it is.
  int64_t MatroskaMs(int64_t t, AVRational tb) const { return MatroskaMs(t, tb.num, tb.den); }
  int64_t MatroskaMs(int64_t t, int64_t tb_num, int64_t tb_den) const {
    const AVRational frame = FrameTimeBase();
    // In units of 1 / (tb.den * frame.den) ms, exactly.
    const __int128 unit = __int128(tb_den) * frame.den;
    const __int128 from_start = __int128(t) * tb_num * 1000 * frame.den - __int128(start_ms_) * unit;
    const __int128 slot_len = __int128(frame.num) * 1000 * tb_den;
    const auto round_div = [](__int128 a, __int128 b) {
      const __int128 q = (2 * a + b) / (2 * b);
      return (2 * a + b) % (2 * b) < 0 ? q - 1 : q;
    };
    if (from_start % unit == 0) return start_ms_ + int64_t(from_start / unit);  // a whole millisecond: as it is
    const __int128 slot = round_div(from_start, slot_len);
    int64_t ms = start_ms_ + int64_t(round_div(from_start, unit));
    // The slot runs from slot - 1/2 to slot + 1/2 frames, ends excluded.
    const auto twice_offset = [&](int64_t m) { return 2 * __int128(m - start_ms_) * unit; };
    if (twice_offset(ms) <= (2 * slot - 1) * slot_len) ++ms;
    if (twice_offset(ms) >= (2 * slot + 1) * slot_len) --ms;
    return ms;
  }
  int InputIndexOf(int out_index) const {
    for (size_t i = 0; i < map_.size(); ++i)
      if (map_[i] == out_index) return int(i);
    return -1;
  }
  bool times_synthesized() const { return in_.fmt->iformat && std::strcmp(in_.fmt->iformat->name, "h264") == 0; }
  // One film frame: the cadence's average fields of the output's ticks.
  AVRational FrameTimeBase() const {
    AVRational r;
    av_reduce(&r.num, &r.den, fields_.sum * int64_t(sps_.num_units_in_tick),
              fields_.count * int64_t(sps_.time_scale), INT32_MAX);
    return r;
  }

  // A sound track's packet goes out when the next of its track comes: the
  // last one may have to end where the input says the track ends. (Sound
  // comes a frame every few tens of milliseconds; a subtitle held until the
  // next would go out of its place among the others, and its reader keeps
  // its duration anyway.)
  void HoldLast(AVPacket& p) {
    if (out_->streams[p.stream_index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      Mux(p);
      return;
    }
    if (held_.size() < out_->nb_streams) {
      held_.resize(out_->nb_streams);
      first_pts_.resize(out_->nb_streams, AV_NOPTS_VALUE);
    }
    if (first_pts_[size_t(p.stream_index)] == AV_NOPTS_VALUE) first_pts_[size_t(p.stream_index)] = p.pts;
    PacketPtr& held = held_[size_t(p.stream_index)];
    if (held) Mux(*held);
    else held = NewPacket();
    av_packet_unref(held.get());
    av_packet_move_ref(held.get(), &p);
  }
  // Matroska's readers give a track's last packet the track's usual
  // duration (an AAC frame cut short at the end reads as a whole one);
  // the end the input states for the track holds: its DURATION tag, the
  // end as FFmpeg writes it, the span from the track's first packet as
  // mkvmerge's statistics give it.
  void EndAtStatedEnd(AVPacket& p) const {
    const int in_index = InputIndexOf(p.stream_index);
    if (in_index < 0 || p.pts == AV_NOPTS_VALUE || p.duration <= 0) return;
    const AVStream* from = in_.fmt->streams[in_index];
    const AVDictionaryEntry* tag = av_dict_get(from->metadata, "DURATION", nullptr, 0);
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (!tag || std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return;
    const int64_t ns = int64_t(((hours * 60.0 + minutes) * 60.0 + seconds) * 1e9 + 0.5);
    const AVRational tb = out_->streams[p.stream_index]->time_base;
    int64_t end = av_rescale_q(Shifted(av_rescale_q(ns, AVRational{1, 1000000000}, from->time_base),
                                       from->time_base),
                               from->time_base, tb);
    if (av_dict_get(from->metadata, "_STATISTICS_WRITING_APP", nullptr, 0)) {
      if (size_t(p.stream_index) >= first_pts_.size() || first_pts_[size_t(p.stream_index)] == AV_NOPTS_VALUE) return;
      end += first_pts_[size_t(p.stream_index)] - av_rescale_q(Shifted(0, from->time_base), from->time_base, tb);
    }
    if (end > p.pts && end < p.pts + p.duration) p.duration = end - p.pts;
  }

  void Mux(AVPacket& p) {
    if (!failure_.empty()) return;
    const int wrote = av_interleaved_write_frame(out_, &p);
    if (wrote < 0) Fail("Cannot write output file: " + AvError(wrote));
  }

  void EmitPicture() {
    have_picture_ = false;
    const PictureOut pic = picture_;
    InTimes t;
    if (!times_.empty()) {
      t = times_.front();
      times_.pop_front();
    }
    if (!started_) Start();
    PacketPtr p = NewPacket();
    if (av_new_packet(p.get(), int(packet_.size())) < 0) throw std::bad_alloc();
    std::memcpy(p->data, packet_.data(), packet_.size());
    packet_.clear();
    if (key_) p->flags |= AV_PKT_FLAG_KEY;
    key_ = false;
    AVStream* v = out_->streams[map_[in_.video]];
    p->stream_index = v->index;
    const bool synth = times_synthesized() || t.pts == AV_NOPTS_VALUE;
    if (AnnexB()) {
      PictureTimes at = clock_.Next(pic);
      // The first picture at the input's first time (an elementary stream's
      // at FFmpeg's origin), every other as the clock spaces it from there.
      if (pictures_out_ == 0)
        origin_ = (synth ? kElementaryOrigin : av_rescale_q(t.pts, in_tb_, AVRational{1, 90000})) - at.pts;
      p->pts = origin_ + at.pts;
      p->dts = origin_ + at.dts;
      p->duration = at.duration;
      av_packet_rescale_ts(p.get(), AVRational{1, 90000}, v->time_base);
    } else if (synth || film_times_) {
      const AVRational tb = FrameTimeBase();
      if (pictures_out_ == 0)
        origin_ = synth ? 0 : av_rescale_q(t.pts, in_tb_, tb) - pic.display_position;
      p->pts = origin_ + pic.display_position;
      p->dts = origin_ + pic.decode_index - pic.reorder;
      p->duration = 1;
      av_packet_rescale_ts(p.get(), tb, v->time_base);
      if (kind_ == OutputKind::Matroska) p->pts = MatroskaMs(origin_ + pic.display_position, tb);
    } else {
      const int64_t frame = av_rescale_q(1, FrameTimeBase(), in_tb_);
      p->pts = t.pts;
      p->dts = t.dts;
      // A container that stores no decode times (Matroska): the earliest
      // presentation time not yet given, as many frames early as the
      // stream reorders; the pictures read ahead cover the reordering.
      const int64_t earliest = shown_.empty() ? t.pts : *shown_.begin();
      if (!shown_.empty()) shown_.erase(shown_.begin());
      if (p->dts == AV_NOPTS_VALUE) p->dts = earliest - pic.reorder * frame;
      // A film frame's exact length where Matroska rounded it (its reader
      // gives 41 ms for 41.708), else the frame's own; the end rounded as
      // the start, so that the last frame ends where the film does.
      const AVRational film = FrameTimeBase();
      const bool film_frame =
          t.duration <= 0 || (std::strcmp(in_.fmt->iformat->name, "matroska,webm") == 0 &&
                              std::abs(av_rescale_q(t.duration, in_tb_, AVRational{1, 1000}) -
                                       av_rescale_q(1, film, AVRational{1, 1000})) <= 1);
      // The end in units of 1 / end_den seconds.
      const int64_t end_den = int64_t(in_tb_.den) * film.den;
      const int64_t end = (t.pts + (film_frame ? 0 : t.duration)) * in_tb_.num * film.den +
                          (film_frame ? int64_t(film.num) * in_tb_.den : 0);
      av_packet_rescale_ts(p.get(), in_tb_, v->time_base);
      if (kind_ == OutputKind::Matroska && t.pts != AV_NOPTS_VALUE) p->pts = MatroskaMs(t.pts, in_tb_);
      const int64_t out_end = av_rescale(end, v->time_base.den, end_den * v->time_base.num);
      p->duration = std::max<int64_t>(1, out_end - p->pts);
    }
    if (p->dts > p->pts) p->dts = p->pts;
    if (last_dts_ != AV_NOPTS_VALUE && p->dts <= last_dts_) p->dts = last_dts_ + 1;
    last_dts_ = p->dts;
    ++pictures_out_;
    Mux(*p);
  }

  Input& in_;
  OutputKind kind_;
  const Options& options_;
  std::FILE* file_;
  FieldsPerPicture fields_;
  // MPEG-TS: the pictures' times on the field grid, 90 kHz.
  PictureClock clock_{90000};
  AVFormatContext* out_ = nullptr;
  std::vector<int> map_;
  AVRational in_tb_{1, 90000};
  std::deque<InTimes> times_;
  std::multiset<int64_t> shown_;
  std::vector<PacketPtr> waiting_;
  std::vector<PacketPtr> held_;  // by output track: HoldLast
  std::vector<int64_t> first_pts_;  // by output track, sound: its first packet's time
  bool started_ = false;
  std::vector<uint8_t> unit_, packet_;
  bool key_ = false;
  PictureOut picture_;
  bool have_picture_ = false;
  int header_units_left_ = 0;
  std::vector<std::vector<uint8_t>> sps_units_, pps_units_;
  SpsFacts sps_;
  int64_t shift_ = 0;  // AV_TIME_BASE units
  bool film_times_ = false;
  int64_t start_ms_ = 0;  // Matroska: FindStartMs
  int64_t origin_ = 0, last_dts_ = AV_NOPTS_VALUE, pictures_out_ = 0;
  std::string failure_;
};

// Whether the stream's first SPS (in the track's header, or in-band as
// FFmpeg's reading of the file put it there) leaves the rate open: no
// timing, or timing not marked fixed.
bool RateLeftOpen(const Input& in) {
  std::vector<uint8_t> sps;
  for (const auto& u : in.header_sets)
    if (!u.empty() && (u[0] & 31) == 7) {
      sps = u;
      break;
    }
  const AVCodecParameters* par = in.fmt->streams[in.video]->codecpar;
  if (sps.empty() && in.length_size == 0 && par->extradata_size > 0) {
    const uint8_t* x = par->extradata;
    const int n = par->extradata_size;
    for (int at = 0; at + 3 < n && sps.empty(); ++at) {
      if (x[at] != 0 || x[at + 1] != 0 || x[at + 2] != 1 || (x[at + 3] & 31) != 7) continue;
      int end = at + 3;
      while (end + 2 < n && !(x[end] == 0 && x[end + 1] == 0 && x[end + 2] <= 1)) ++end;
      sps.assign(x + at + 3, end + 2 < n ? x + end : x + n);
    }
  }
  // Not found here: the engine finds it, and the container's rate is read
  // in case.
  return sps.empty() || !ReadSps(sps).fixed;
}

}  // namespace

TrackTimes VideoPresentationTimes(const std::filesystem::path& path, FileKind kind) {
  Input in = OpenInput(path, kind);
  AVFormatContext* fmt = in.fmt.get();
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (int(i) != in.video) fmt->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* v = fmt->streams[in.video];
  TrackTimes times;
  times.track = in.video;
  times.tb_num = v->time_base.num;
  times.tb_den = v->time_base.den;
  if (v->nb_frames > 0) times.pts.reserve(size_t(v->nb_frames));
  PacketPtr p = NewPacket();
  for (;;) {
    const int got = av_read_frame(fmt, p.get());
    if (got == AVERROR_EOF) break;
    if (got < 0) throw Failure("Cannot read input file " + QuotedName(path) + ": " + AvError(got));
    if (p->stream_index == in.video && p->pts != AV_NOPTS_VALUE) times.pts.push_back(p->pts);
    av_packet_unref(p.get());
  }
  std::sort(times.pts.begin(), times.pts.end());
  return times;
}

namespace {

// The rate a stream that leaves it open takes from its container: the
// declared rate where every frame of the track lasts the same; where the
// durations change (film and video mixed), for 3:2 the frames' own times,
// each picture shown from the field nearest its time; else the hint that
// names the durations.
void RateFromContainer(const std::filesystem::path& path, FileKind kind, const Input& in, Options& options) {
  if (options.fps != 0 || options.undo) return;
  const Cadence* cadence = FindCadence(options.pulldown);
  if (!cadence || std::strcmp(in.fmt->iformat->name, "h264") == 0 || !RateLeftOpen(in)) return;
  const TrackTimes times = VideoPresentationTimes(path, kind);
  // One unit of the time base, a millisecond at least: Matroska's
  // millisecond, and files remuxed from Matroska keep its rounding.
  const int64_t tolerance = std::max<int64_t>(1, av_rescale(1, times.tb_den, int64_t(times.tb_num) * 1000));
  const ContainerRate rate = RateOfDurations(times.pts, times.tb_num, times.tb_den, tolerance, *cadence);
  if (rate.found) {
    options.fps = rate.fps;
  } else if (!rate.constant && options.pulldown == "32" && options.presentation_times.empty() &&
             times.pts.size() > 1) {
    options.presentation_times.reserve(times.pts.size());
    for (const int64_t pts : times.pts) options.presentation_times.push_back((pts - times.pts.front()) * times.tb_num);
    options.presentation_timescale = times.tb_den;
  } else if (!rate.durations.empty()) {
    options.declare_fps_hint = "its container's frames do not all last the same (" + rate.durations +
                               "), so the container does not say it either; " + options.declare_fps_hint;
  }
}

void PushVideo(const Input& in, const AVPacket& p, StreamConverter& engine) {
  if (in.length_size == 0) {
    engine.Push(p.data, size_t(p.size));
    return;
  }
  int at = 0;
  while (at + in.length_size <= p.size) {
    uint32_t len = 0;
    for (int i = 0; i < in.length_size; ++i) len = (len << 8) | p.data[at + i];
    at += in.length_size;
    if (len > uint32_t(p.size - at)) len = uint32_t(p.size - at);
    if (len && !engine.PushUnit(p.data + at, len)) return;
    at += int(len);
  }
}

// Reads every packet: the video to the engine, the rest to output (nullptr:
// left). Progress by bytes read.
void Run(Input& in, Output* out, StreamConverter& engine, Frontend& frontend, uint64_t size) {
  AVFormatContext* fmt = in.fmt.get();
  for (const auto& u : in.header_sets) engine.PushUnit(u.data(), u.size());
  int last_percent = -1;
  auto one = [&](AVPacket& p) {
    if (p.stream_index == in.video) {
      if (out) out->VideoIn(p);
      PushVideo(in, p, engine);
    } else if (out) {
      out->OtherIn(p);
    }
    if (size) {
      const int64_t at = fmt->pb ? avio_tell(fmt->pb) : 0;
      const int percent = int(double(at) * 100.0 / double(size));
      if (percent != last_percent) frontend.Progress(std::clamp(percent, 0, 100));
      last_percent = percent;
    }
  };
  PacketPtr p = NewPacket();
  while (engine.result().status == Status::Done && (!out || out->failure().empty())) {
    const int got = av_read_frame(fmt, p.get());
    if (got == AVERROR_EOF) return;
    if (got < 0) throw Failure("Cannot read input file: " + AvError(got));
    one(*p);
    av_packet_unref(p.get());
  }
}

void SayTrack(const Input& in, Frontend& frontend) {
  if (in.h264_tracks > 1)
    frontend.Report("The file has " + std::to_string(in.h264_tracks) + " H.264 video tracks: converting " +
                    TrackName(in.fmt->streams[in.video]) + ", the others are copied as they are");
}

Stop StopOf(const Result& r) { return Stop{r.status, r.message, r.caption}; }

}  // namespace

Result ConvertContainer(const std::filesystem::path& input, FileKind kind, const Options& given, Frontend& frontend,
                        const std::filesystem::path& output) {
  Result result;
  result.output = output;
  try {
    Options options = given;
    const FileIdentity before = IdentityOf(input);
    av_log_set_level(std::getenv("CADMERE_AVLOG") ? AV_LOG_DEBUG : AV_LOG_QUIET);
    Input in = OpenInput(input, kind);
    SayTrack(in, frontend);
    // The output's name says its kind: by default the input's own, whose
    // extension DefaultOutputPath keeps (a container named otherwise, as a
    // stream, comes out as a stream).
    const OutputKind out_kind = OutputKindOfPath(output);
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec))
      throw Failure("Cannot open output file " + QuotedName(output) + ": the name is the input file");
    OutputFile file;
    std::string reason;
    if (!file.Open(output, reason)) throw Failure("Cannot open output file " + QuotedName(output) + ": " + reason);
    Output out(in, out_kind, options, file.file());
    if (out_kind == OutputKind::Elementary && in.fmt->nb_streams > 1)
      frontend.Report("The output is an elementary stream: the file's other " +
                      std::to_string(in.fmt->nb_streams - 1) + " tracks are left out");
    else if ((out_kind == OutputKind::MpegTs || out_kind == OutputKind::M2ts) && in.fmt->nb_chapters)
      frontend.Report(std::string(OutputKindName(out_kind)) + " holds no chapters: the file's " +
                      std::to_string(in.fmt->nb_chapters) + " chapters are left out");
    uint64_t size = 0;
    if (in.fmt->pb) size = uint64_t(std::max<int64_t>(0, avio_size(in.fmt->pb)));
    RateFromContainer(input, kind, in, options);
    StreamConverter engine(options, frontend, &out);
    Run(in, &out, engine, frontend, size);
    Result ended = engine.result();
    if (ended.status == Status::Done) {
      if (!(IdentityOf(input) == before)) throw Failure("The input file changed during the conversion");
      ended = engine.Finish();
    }
    if (ended.status == Status::Done) out.Close();
    if (!out.failure().empty()) throw Failure(out.failure() + file.Discard());
    if (ended.status != Status::Done) throw StopOf(ended);
    CommitOutput(file, output, options.replace_output);
    frontend.Status("Done!");
  } catch (const Stop& stop) {
    EndWith(result, stop);
  } catch (const std::bad_alloc&) {
    EndWithoutMemory(result);
  }
  return result;
}

StreamReport CheckContainer(const std::filesystem::path& input, FileKind kind, const Options& given,
                            Frontend& frontend) {
  StreamReport report;
  const char* kind_name = FileKindReportName(kind);
  try {
    Options options = given;
    av_log_set_level(std::getenv("CADMERE_AVLOG") ? AV_LOG_DEBUG : AV_LOG_QUIET);
    Input in = OpenInput(input, kind);
    SayTrack(in, frontend);
    const uint64_t size = in.fmt->pb ? uint64_t(std::max<int64_t>(0, avio_size(in.fmt->pb))) : 0;
    RateFromContainer(input, kind, in, options);
    StreamConverter engine(options, frontend, nullptr);
    Run(in, nullptr, engine, frontend, size);
    const Result ended = engine.Finish();
    report = engine.Report();
    report.aborted = ended.status == Status::Aborted;
    report.kind = kind_name;
    report.container_track = in.video + 1;
    const AVStream* v = in.fmt->streams[in.video];
    if (v->duration != AV_NOPTS_VALUE && v->duration > 0)
      report.container_duration = double(v->duration) * av_q2d(v->time_base);
    else if (in.fmt->duration != AV_NOPTS_VALUE && in.fmt->duration > 0)
      report.container_duration = double(in.fmt->duration) / AV_TIME_BASE;
  } catch (const Stop& stop) {
    report.kind = kind_name;
    report.aborted = stop.status == Status::Aborted;
    report.error = stop.status == Status::Refused ? "" : stop.message;
    report.convert = report.undo = stop.message;
  } catch (const std::bad_alloc&) {
    report.error = report.convert = report.undo = "Not enough memory";
  }
  return report;
}

}  // namespace cadmere::detail
