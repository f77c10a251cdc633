// The GStreamer element cadmerepulldown: the engine of cadmere/stream.h
// inside a pipeline. Byte-stream access units go in as h264parse gives
// them; the flagged stream comes out one access unit a buffer, each stamped
// with its picture's times (cadmere/picture_times.h): PTS when its first
// field is shown, its duration the fields it shows, DTS from the stream's
// removal times. The source caps say the output's rate, interlace-mode
// mixed (progressive when undoing) and parsed, so that a muxer takes the
// buffers as they are. A stream the engine refuses ends the pipeline with
// an error message carrying the refusal's text.
#include <gst/gst.h>

#include <cadmere/cadmere.h>
#include <cadmere/picture_times.h>
#include <cadmere/stream.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

GST_DEBUG_CATEGORY_STATIC(cadmere_debug);
#define GST_CAT_DEFAULT cadmere_debug

// The cadences, as --pulldown names them.
const GEnumValue kPulldowns[] = {
    {0, "23.976 film as 29.97 fields (3:2)", "32"},
    {1, "25 or 29.97 progressive as fields (2:2)", "22"},
    {2, "23.976 film as 59.94 frames", "64"},
    {3, "29.97 or 25, every frame shown twice", "double"},
    {4, "23.976 or 19.98, every frame shown 3 times", "triple"},
    {5, "24 fps film as 25 fps fields (PAL)", "euro"},
    {0, nullptr, nullptr},
};

GType PulldownType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstCadmereCadence", kPulldowns));
  return type;
}

enum { PROP_0, PROP_PULLDOWN, PROP_UNDO, PROP_FPS };

struct Run;

struct GstCadmerePulldown {
  GstElement element;
  GstPad* sinkpad;
  GstPad* srcpad;
  // Properties, under the object lock.
  int pulldown;
  gboolean undo;
  int fps_n, fps_d;
  // Upstream's caps (set under the object lock) and segment, held until the
  // output's caps are known.
  GstCaps* upstream;
  GstEvent* segment;
  // The stream being converted, from its first buffer to its end.
  Run* run;
};

struct GstCadmerePulldownClass {
  GstElementClass parent_class;
};

G_DEFINE_TYPE(GstCadmerePulldown, gst_cadmere_pulldown, GST_TYPE_ELEMENT)

// Warnings go to the bus; the run never waits for an answer.
class BusFrontend final : public cadmere::Frontend {
 public:
  explicit BusFrontend(GstCadmerePulldown* self) : self_(self) {}
  cadmere::WarningAnswer Warning(const std::string& text) override {
    GST_ELEMENT_WARNING(self_, STREAM, FORMAT, ("%s", text.c_str()), (nullptr));
    return cadmere::WarningAnswer::No;
  }

 private:
  GstCadmerePulldown* self_;
};

// The engine's output gathered into access units, each pushed as a buffer
// once a unit of the next picture (or the end) shows that it is whole.
struct Run final : cadmere::StreamOutput {
  Run(GstCadmerePulldown* self, const cadmere::Options& options, GstClockTime start)
      : self(self), undo(options.undo), start(GST_CLOCK_TIME_IS_VALID(start) ? int64_t(start) : 0), frontend(self),
        clock(GST_SECOND, 0), converter(options, frontend, this) {}

  bool Write(const uint8_t* data, size_t size) override {
    unit.insert(unit.end(), data, data + size);
    return flow == GST_FLOW_OK;
  }

  void UnitDone(int nal_unit_type, const cadmere::PictureOut* p) override {
    if (p && picture && p->decode_index != picture->decode_index) PushAccessUnit();
    if (p) picture = *p;
    if (nal_unit_type == 5) keyframe = true;
    au.insert(au.end(), unit.begin(), unit.end());
    unit.clear();
  }

  void PushAccessUnit() {
    if (au.empty() || flow != GST_FLOW_OK) return;
    if (!caps_sent && !SendCaps()) return;
    GstBuffer* buffer = gst_buffer_new_memdup(au.data(), au.size());
    au.clear();
    if (picture) {
      const cadmere::PictureTimes t = clock.Next(*picture);
      // The first picture keeps the time upstream gave it, so that the
      // stream stays in step with the pipeline's other streams, unless its
      // DTS would then come before 0.
      if (!timed) {
        timed = true;
        offset = std::max<int64_t>(0, start - t.pts);
      }
      GST_BUFFER_PTS(buffer) = GstClockTime(t.pts + offset);
      GST_BUFFER_DTS(buffer) = GstClockTime(t.dts + offset);
      GST_BUFFER_DURATION(buffer) = GstClockTime(t.duration);
      picture.reset();
    }
    if (!keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    keyframe = false;
    flow = gst_pad_push(self->srcpad, buffer);
  }

  // Upstream's caps with the output's rate, its fields and its parsing,
  // then the segment, as sticky events go in that order.
  bool SendCaps() {
    caps_sent = true;
    GstCaps* caps = self->upstream ? gst_caps_copy(self->upstream) : gst_caps_new_empty_simple("video/x-h264");
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_remove_field(s, "codec_data");
    gst_structure_set(s, "stream-format", G_TYPE_STRING, "byte-stream", "alignment", G_TYPE_STRING, "au", "parsed",
                      G_TYPE_BOOLEAN, TRUE, "interlace-mode", G_TYPE_STRING, undo ? "progressive" : "mixed", nullptr);
    if (picture && picture->num_units_in_tick && picture->time_scale) {
      const uint64_t num = picture->time_scale, den = 2 * uint64_t(picture->num_units_in_tick);
      const uint64_t g = std::gcd(num, den);
      gst_structure_set(s, "framerate", GST_TYPE_FRACTION, int(num / g), int(den / g), nullptr);
    }
    GST_DEBUG_OBJECT(self, "source caps %" GST_PTR_FORMAT, caps);
    const bool ok = gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    if (!ok) {
      flow = GST_FLOW_NOT_NEGOTIATED;
      return false;
    }
    if (GstEvent* segment = self->segment) {
      self->segment = nullptr;
      gst_pad_push_event(self->srcpad, segment);
    } else {
      GstSegment time;
      gst_segment_init(&time, GST_FORMAT_TIME);
      gst_pad_push_event(self->srcpad, gst_event_new_segment(&time));
    }
    return true;
  }

  GstCadmerePulldown* self;
  bool undo;
  int64_t start;  // the time upstream gave the first access unit
  bool timed = false;
  int64_t offset = 0;  // added to the clock's times
  BusFrontend frontend;
  cadmere::PictureClock clock;
  cadmere::StreamConverter converter;
  std::vector<uint8_t> unit, au;
  std::optional<cadmere::PictureOut> picture;
  bool keyframe = false;
  bool caps_sent = false;
  bool ended = false;  // the engine has ended: refused, failed or an end-of-stream unit
  GstFlowReturn flow = GST_FLOW_OK;
};

void StartRun(GstCadmerePulldown* self, GstClockTime start) {
  cadmere::Options options;
  GST_OBJECT_LOCK(self);
  options.pulldown = kPulldowns[self->pulldown].value_nick;
  options.undo = self->undo;
  if (self->fps_n > 0 && self->fps_d > 0) options.fps = double(self->fps_n) / double(self->fps_d);
  GST_OBJECT_UNLOCK(self);
  // The refusals that suggest another setting name the element's properties.
  options.declare_fps_hint = "set the element's fps to %s";
  options.cadence_fps_hint = "pulldown=%c with fps=%s";
  options.fps_hint = "fps=%s";
  options.undo_hint = "undo=true turns it back into %s fps.";
  self->run = new Run(self, options, start);
}

void EndRun(GstCadmerePulldown* self) {
  delete self->run;
  self->run = nullptr;
}

// How the engine's run ended, as the flow: a refusal or failure posts the
// pipeline's error with its text.
GstFlowReturn Ended(GstCadmerePulldown* self) {
  Run& run = *self->run;
  run.ended = true;
  const cadmere::Result& result = run.converter.result();
  if (run.flow != GST_FLOW_OK) return run.flow;
  if (result.status == cadmere::Status::Done) {
    // An end-of-stream unit: what follows is not part of the stream.
    run.PushAccessUnit();
    return run.flow == GST_FLOW_OK ? GST_FLOW_EOS : run.flow;
  }
  GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", result.message.c_str()), (nullptr));
  return GST_FLOW_ERROR;
}

GstFlowReturn Chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  GstCadmerePulldown* self = reinterpret_cast<GstCadmerePulldown*>(parent);
  if (!self->run) StartRun(self, GST_BUFFER_PTS(buffer));
  if (self->run->ended) {
    gst_buffer_unref(buffer);
    return self->run->converter.result().status == cadmere::Status::Done ? GST_FLOW_EOS : GST_FLOW_ERROR;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot read input"), (nullptr));
    return GST_FLOW_ERROR;
  }
  const bool more = self->run->converter.Push(map.data, map.size);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  return more ? self->run->flow : Ended(self);
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  GstCadmerePulldown* self = reinterpret_cast<GstCadmerePulldown*>(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      // Under the lock: a latency query reads the rate from another thread.
      GST_OBJECT_LOCK(self);
      gst_caps_replace(&self->upstream, caps);
      GST_OBJECT_UNLOCK(self);
      gst_event_unref(event);
      return TRUE;
    }
    case GST_EVENT_SEGMENT:
      // A segment in time goes out once the caps have; any other is
      // replaced by one in time.
      if (self->run && self->run->caps_sent) return gst_pad_push_event(self->srcpad, event);
      {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_TIME)
          gst_event_replace(&self->segment, event);
        gst_event_unref(event);
      }
      return TRUE;
    case GST_EVENT_EOS:
      if (self->run && !self->run->ended) {
        self->run->converter.Finish();
        if (Ended(self) == GST_FLOW_ERROR) {
          gst_event_unref(event);
          return TRUE;
        }
        self->run->PushAccessUnit();
      }
      return gst_pad_event_default(pad, parent, event);
    case GST_EVENT_FLUSH_STOP:
      // After a seek the stream starts again.
      EndRun(self);
      return gst_pad_event_default(pad, parent, event);
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

// The element holds pictures until it has seen enough of the stream to
// decide its flags (cadmere/stream.h), so a live pipeline must count on
// that many frames of delay, at upstream's rate (or, not known, the
// slowest a cadence takes: 19.98 frames a second) on top of upstream's own.
GstClockTime HeldLatency(GstCadmerePulldown* self) {
  gint num = 20000, den = 1001;
  GST_OBJECT_LOCK(self);
  if (self->upstream && gst_caps_get_size(self->upstream)) {
    gint n = 0, d = 0;
    if (gst_structure_get_fraction(gst_caps_get_structure(self->upstream, 0), "framerate", &n, &d) && n > 0 && d > 0) {
      num = n;
      den = d;
    }
  }
  GST_OBJECT_UNLOCK(self);
  return gst_util_uint64_scale_ceil(cadmere::StreamConverter::kMostPicturesHeld * GST_SECOND, den, num);
}

gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  GstCadmerePulldown* self = reinterpret_cast<GstCadmerePulldown*>(parent);
  if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) return gst_pad_query_default(pad, parent, query);
  if (!gst_pad_peer_query(self->sinkpad, query)) return FALSE;
  gboolean live = FALSE;
  GstClockTime min = 0, max = GST_CLOCK_TIME_NONE;
  gst_query_parse_latency(query, &live, &min, &max);
  const GstClockTime held = HeldLatency(self);
  min += held;
  if (GST_CLOCK_TIME_IS_VALID(max)) max += held;
  GST_DEBUG_OBJECT(self, "latency %" GST_TIME_FORMAT " of held pictures", GST_TIME_ARGS(held));
  gst_query_set_latency(query, live, min, max);
  return TRUE;
}

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h264, stream-format=byte-stream, alignment=au"));
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, stream-format=byte-stream, alignment=au, parsed=true, "
                    "interlace-mode={ mixed, progressive }"));

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstCadmerePulldown* self = reinterpret_cast<GstCadmerePulldown*>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_PULLDOWN:
      self->pulldown = g_value_get_enum(value);
      break;
    case PROP_UNDO:
      self->undo = g_value_get_boolean(value);
      break;
    case PROP_FPS:
      self->fps_n = gst_value_get_fraction_numerator(value);
      self->fps_d = gst_value_get_fraction_denominator(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstCadmerePulldown* self = reinterpret_cast<GstCadmerePulldown*>(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_PULLDOWN:
      g_value_set_enum(value, self->pulldown);
      break;
    case PROP_UNDO:
      g_value_set_boolean(value, self->undo);
      break;
    case PROP_FPS:
      gst_value_set_fraction(value, self->fps_n, self->fps_d);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  GstCadmerePulldown* self = reinterpret_cast<GstCadmerePulldown*>(element);
  const GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(gst_cadmere_pulldown_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    EndRun(self);
    gst_caps_replace(&self->upstream, nullptr);
    gst_event_replace(&self->segment, nullptr);
  }
  return ret;
}

void Finalize(GObject* object) {
  GstCadmerePulldown* self = reinterpret_cast<GstCadmerePulldown*>(object);
  EndRun(self);
  gst_caps_replace(&self->upstream, nullptr);
  gst_event_replace(&self->segment, nullptr);
  G_OBJECT_CLASS(gst_cadmere_pulldown_parent_class)->finalize(object);
}

void gst_cadmere_pulldown_class_init(GstCadmerePulldownClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;
  element->change_state = ChangeState;
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object, PROP_PULLDOWN,
      g_param_spec_enum("pulldown", "Pulldown", "The cadence to flag (as cadmere --pulldown names it)", PulldownType(),
                        0, flags));
  g_object_class_install_property(
      object, PROP_UNDO,
      g_param_spec_boolean("undo", "Undo",
                           "Undo pulldown instead: a stream flagged for a cadence back to its progressive frames",
                           FALSE, flags));
  g_object_class_install_property(
      object, PROP_FPS,
      gst_param_spec_fraction("fps", "Frame rate",
                              "The frame rate of a stream that leaves it open (no timing, or timing not marked "
                              "fixed), from 1 to 300; 0/1: none declared. A fixed rate the stream states wins",
                              0, 1, 300, 1, 0, 1, flags));
  gst_element_class_add_static_pad_template(element, &sink_template);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(
      element, "Cadmere pulldown flags", "Codec/Parser/Converter/Video",
      "Flags an H.264 stream for 3:2 pulldown (or another cadence, or undoes it) by its VUI timing and "
      "picture-timing SEI alone, no coded picture changed; each buffer timed on its fields",
      "The Cadmere developers");
  gst_type_mark_as_plugin_api(PulldownType(), GstPluginAPIFlags(0));
}

void gst_cadmere_pulldown_init(GstCadmerePulldown* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(self->sinkpad, Chain);
  gst_pad_set_event_function(self->sinkpad, SinkEvent);
  GST_PAD_SET_PROXY_ALLOCATION(self->sinkpad);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
  self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_use_fixed_caps(self->srcpad);
  gst_pad_set_query_function(self->srcpad, SrcQuery);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
  self->pulldown = 0;
  self->undo = FALSE;
  self->fps_n = 0;
  self->fps_d = 1;
  self->upstream = nullptr;
  self->segment = nullptr;
  self->run = nullptr;
}

gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(cadmere_debug, "cadmerepulldown", 0, "Cadmere pulldown flags");
  return gst_element_register(plugin, "cadmerepulldown", GST_RANK_NONE, gst_cadmere_pulldown_get_type());
}

}  // namespace

#define PACKAGE "cadmere"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, cadmere, "3:2 pulldown flags for H.264 streams", plugin_init,
                  CADMERE_VERSION, "MIT", "Cadmere", "Cadmere")
