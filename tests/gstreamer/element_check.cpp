// The element cadmerepulldown under GStreamer's own check framework, in
// this process (so that the sanitizers see the element's code and its
// leaks): a stream pushed in small buffers comes out as the engine's bytes,
// one access unit a buffer timed by PictureClock; a refusal posts the
// pipeline's error with its text; a new stream after a flush starts anew.
#include <cadmere/picture_times.h>
#include <cadmere/stream.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// After the C++ headers: the check framework's macros clash with names in
// them.
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Fixture(const std::string& name) {
  std::ifstream f(std::string(CADMERE_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// What the engine gives for the stream: its bytes, and each picture's
// times as the element is to stamp them.
struct Expected final : cadmere::StreamOutput {
  bool Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  void UnitDone(int, const cadmere::PictureOut* p) override {
    if (p && (pictures.empty() || pictures.back().decode_index != p->decode_index)) pictures.push_back(*p);
    if (p) pictures.back() = *p;
  }
  Bytes bytes;
  std::vector<cadmere::PictureOut> pictures;
};

Expected Convert(const Bytes& input, const cadmere::Options& options) {
  Expected out;
  cadmere::Frontend frontend;
  cadmere::StreamConverter converter(options, frontend, &out);
  converter.Push(input.data(), input.size());
  converter.Finish();
  return out;
}

GstHarness* Harness(const char* properties) {
  GstHarness* h = gst_harness_new_parse((std::string("cadmerepulldown ") + properties).c_str());
  gst_harness_set_src_caps_str(h, "video/x-h264, stream-format=byte-stream, alignment=au");
  return h;
}

// Pushes the stream in pieces of 1000 bytes (the engine takes any), the
// first at time start, then EOS.
void PushStream(GstHarness* h, const Bytes& input, GstClockTime start = 0) {
  for (size_t at = 0; at < input.size(); at += 1000) {
    const size_t n = std::min<size_t>(1000, input.size() - at);
    GstBuffer* b = gst_buffer_new_memdup(input.data() + at, n);
    if (!at) GST_BUFFER_PTS(b) = start;
    if (gst_harness_push(h, b) != GST_FLOW_OK) break;
  }
  gst_harness_push_event(h, gst_event_new_eos());
}

// start: the time upstream gave the first access unit, which the first
// picture keeps where its DTS can come that much before it.
void CheckOutput(GstHarness* h, const Expected& want, GstClockTime start = 0) {
  Bytes got;
  cadmere::PictureClock clock(GST_SECOND, 0);
  GstClockTime offset = 0;
  size_t n = 0;
  while (GstBuffer* b = gst_harness_try_pull(h)) {
    GstMapInfo map;
    fail_unless(gst_buffer_map(b, &map, GST_MAP_READ));
    got.insert(got.end(), map.data, map.data + map.size);
    gst_buffer_unmap(b, &map);
    fail_unless(n < want.pictures.size(), "more buffers than pictures");
    const cadmere::PictureTimes t = clock.Next(want.pictures[n]);
    if (!n) offset = start > GstClockTime(t.pts) ? start - GstClockTime(t.pts) : 0;
    fail_unless_equals_uint64(GST_BUFFER_PTS(b), t.pts + offset);
    fail_unless_equals_uint64(GST_BUFFER_DTS(b), t.dts + offset);
    fail_unless_equals_uint64(GST_BUFFER_DURATION(b), t.duration);
    fail_unless(GST_BUFFER_DTS(b) <= GST_BUFFER_PTS(b));
    gst_buffer_unref(b);
    ++n;
  }
  fail_unless_equals_int(int(n), int(want.pictures.size()));
  fail_unless(got == want.bytes, "the element's bytes are not the engine's");
}

GST_START_TEST(test_buffers_are_the_engines_access_units_on_their_times) {
  const struct {
    const char* fixture;
    const char* properties;
    bool undo;
    const char* pulldown;
    const char* framerate;
  } cases[] = {
      {"bpyramid.264", "", false, "32", "30000/1001"},
      {"hrd_vbr.264", "", false, "32", "30000/1001"},
      {"fps25.264", "pulldown=22", false, "22", "25/1"},
      {"high.264", "pulldown=64", false, "64", "60000/1001"},
      {"hrd_vbr_pulldown.264", "undo=true", true, "32", "24000/1001"},
  };
  for (const auto& c : cases) {
    const Bytes input = Fixture(c.fixture);
    fail_unless(!input.empty(), "missing fixture %s", c.fixture);
    cadmere::Options options;
    options.pulldown = c.pulldown;
    options.undo = c.undo;
    GstHarness* h = Harness(c.properties);
    PushStream(h, input);
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    fail_unless(caps != nullptr);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gint num = 0, den = 0;
    fail_unless(gst_structure_get_fraction(s, "framerate", &num, &den));
    const std::string framerate = std::to_string(num) + "/" + std::to_string(den);
    fail_unless_equals_string(framerate.c_str(), c.framerate);
    fail_unless_equals_string(gst_structure_get_string(s, "interlace-mode"), c.undo ? "progressive" : "mixed");
    gst_caps_unref(caps);
    CheckOutput(h, Convert(input, options));
    gst_harness_teardown(h);
  }
}
GST_END_TEST;

GST_START_TEST(test_the_first_picture_keeps_upstreams_time) {
  const Bytes input = Fixture("bpyramid.264");
  GstHarness* h = Harness("");
  PushStream(h, input, 10 * GST_SECOND);
  CheckOutput(h, Convert(input, cadmere::Options()), 10 * GST_SECOND);
  gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(test_a_refusal_is_the_pipelines_error) {
  GstHarness* h = Harness("");
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(h->element, bus);
  PushStream(h, Fixture("hrd_vbr_pulldown.264"));
  GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  fail_unless(m != nullptr);
  GError* error = nullptr;
  gst_message_parse_error(m, &error, nullptr);
  fail_unless_equals_string(error->message,
                            "Stream already defines picture structure! It is already flagged for 3:2 pulldown. "
                            "undo=true turns it back into 23.976 fps.");
  g_error_free(error);
  gst_message_unref(m);
  fail_unless(gst_harness_try_pull(h) == nullptr);
  gst_element_set_bus(h->element, nullptr);
  gst_object_unref(bus);
  gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(test_a_flush_starts_the_stream_anew) {
  const Bytes input = Fixture("bpyramid.264");
  GstHarness* h = Harness("");
  gst_harness_push(h, gst_buffer_new_memdup(input.data(), input.size() / 2));
  while (GstBuffer* b = gst_harness_try_pull(h)) gst_buffer_unref(b);
  gst_harness_push_event(h, gst_event_new_flush_start());
  gst_harness_push_event(h, gst_event_new_flush_stop(TRUE));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_harness_push_event(h, gst_event_new_segment(&segment));
  PushStream(h, input);
  CheckOutput(h, Convert(input, cadmere::Options()));
  gst_harness_teardown(h);
}
GST_END_TEST;

// A live pipeline learns the delay of the pictures the element holds
// before it can flag them, at upstream's rate, on top of upstream's own.
GST_START_TEST(test_the_latency_counts_the_held_pictures) {
  GstHarness* h = Harness("");
  gst_harness_set_src_caps_str(h, "video/x-h264, stream-format=byte-stream, alignment=au, framerate=24000/1001");
  gst_harness_set_upstream_latency(h, 10 * GST_MSECOND);
  const GstClockTime held = gst_util_uint64_scale_ceil(cadmere::StreamConverter::kMostPicturesHeld * GST_SECOND,
                                                       1001, 24000);
  fail_unless_equals_uint64(gst_harness_query_latency(h), 10 * GST_MSECOND + held);
  fail_unless(held > 2 * GST_SECOND);  // 64 frames of 23.976 film
  gst_harness_teardown(h);
}
GST_END_TEST;

Suite* element_suite() {
  Suite* s = suite_create("cadmerepulldown");
  TCase* tc = tcase_create("element");
  tcase_set_timeout(tc, 120);
  suite_add_tcase(s, tc);
  tcase_add_test(tc, test_buffers_are_the_engines_access_units_on_their_times);
  tcase_add_test(tc, test_the_first_picture_keeps_upstreams_time);
  tcase_add_test(tc, test_a_refusal_is_the_pipelines_error);
  tcase_add_test(tc, test_a_flush_starts_the_stream_anew);
  tcase_add_test(tc, test_the_latency_counts_the_held_pictures);
  return s;
}

}  // namespace

GST_CHECK_MAIN(element)
