"""Matroska, MP4 and MPEG-TS in and out: files made here with x264, FFmpeg
and mkvmerge (sound of several kinds, subtitles, HRD and not), converted
into every kind, read back with FFmpeg's tools and mkvmerge: the video's
pictures, the other tracks' packets and times, the SPS timing in the
stream and in the track header, the fields, the times and the durations."""
import atexit
import concurrent.futures
import fractions
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import e2e

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import sps_rewrite  # noqa: E402

WORK = tempfile.mkdtemp(prefix="cadmere-containers-")
atexit.register(shutil.rmtree, WORK, True)
FIELD = fractions.Fraction(1001, 60000)
NO_VIDEO = "Error: No H.264 video found in the file"


def path_of(name):
    return os.path.join(WORK, name)


def run(*args, cwd=None):
    return subprocess.run(list(args), capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=cwd,
                          timeout=300)


def ffmpeg(*args):
    proc = run(e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-y", *args)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr)


def cadmere(*args, cwd=None):
    return run(e2e.CADMERE, "--no-prompt", *args, cwd=cwd)


def x264_stream(name, *args, seconds=3):
    """x264 from a test pattern at 23.976, as an elementary stream or, by
    the name, x264's own Matroska."""
    y4m = path_of(name + ".y4m")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=160x96:rate=24000/1001", "-t", str(seconds), "-pix_fmt", "yuv420p",
           y4m)
    out = path_of(name)
    proc = run(e2e.tool("x264"), "--quiet", "--fps", "24000/1001", "--keyint", "24", *args, "-o", out, y4m)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr)
    return out


def sound(name, *codec, channels=2, seconds=3):
    out = path_of(name)
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}", "-ac", str(channels),
           *codec, out)
    return out


def ffprobe_json(path, *args):
    out = run(e2e.tool("ffprobe"), "-v", "error", *args, "-of", "json", path)
    return json.loads(out.stdout or "{}")


class Probe:
    """What the tools read of one file, each read once: the files are made
    once and never changed, and the tests over the pairs share them."""

    _cache = {}
    _lock = threading.Lock()

    @classmethod
    def of(cls, path):
        with cls._lock:
            if path not in cls._cache:
                cls._cache[path] = cls(path)
            return cls._cache[path]

    def __init__(self, path):
        self.path = path
        self._values = {}
        self._locks = {}

    def _once(self, name, make):
        with Probe._lock:
            lock = self._locks.setdefault(name, threading.Lock())
        with lock:
            if name not in self._values:
                self._values[name] = make()
            return self._values[name]

    def info(self):
        """Format and streams as ffprobe reads them."""
        return self._once("info", lambda: ffprobe_json(
            self.path, "-show_entries", "format=duration,format_name:stream=index,codec_type,codec_name,duration,"
            "start_time,time_base,sample_rate,channels,profile:stream_tags=DURATION,language,_STATISTICS_WRITING_APP"))

    def tracks(self, kind):
        return [s for s in self.info().get("streams", []) if s["codec_type"] == kind]

    def video_packets(self):
        return self._once("video", lambda: ffprobe_json(
            self.path, "-select_streams", "v:0", "-show_packets", "-show_entries",
            "packet=pts,dts,pts_time,duration_time").get("packets", []))

    def first_video_time(self):
        return min(float(p["pts_time"]) for p in self.video_packets())

    def payloads(self):
        """(pts_time, md5 of the payload) of every packet of each sound and
        subtitle track, FFmpeg's own copy of it: MPEG-TS's ADTS headers taken
        off AAC as every copy into MP4 or Matroska does (aac_adtstoasc),
        the payload of each access unit left as it is."""
        def make():
            result = []
            for s in self.tracks("audio") + self.tracks("subtitle"):
                bsf = []
                if s["codec_name"] == "aac" and "mpegts" in self.info()["format"]["format_name"]:
                    bsf = ["-bsf:0", "aac_adtstoasc"]
                out = run(e2e.tool("ffmpeg"), "-v", "error", "-copyts", "-i", self.path, "-map", f"0:{s['index']}",
                          "-c", "copy", *bsf, "-f", "framemd5", "-").stdout
                tb, rows = None, []
                for line in out.splitlines():
                    if line.startswith("#tb 0:"):
                        tb = fractions.Fraction(line.split(":", 1)[1].strip())
                    elif line and not line.startswith("#"):
                        cells = [c.strip() for c in line.split(",")]
                        rows.append((float(int(cells[2]) * tb), cells[5]))
                result.append(rows)
            return result
        return self._once("payloads", make)

    def frame_md5s(self):
        return self._once("md5", lambda: frame_md5s(self.path))

    def repeat_picts(self):
        return self._once("repeat", lambda: repeat_picts(self.path))

    def sps_timing(self):
        return self._once("sps", lambda: sps_timing(self.path))

    def header_fields(self):
        return self._once("trace", lambda: e2e.trace_headers(self.path)[0])

    def decode_errors(self):
        return self._once("errors", lambda: decode_errors(self.path))

    def mkvmerge_duration(self):
        def make():
            info = json.loads(run(e2e.tool("mkvmerge"), "-J", self.path).stdout)
            return info["container"]["properties"]["duration"] / 1e9
        return self._once("mkvmerge", make)

    def warm(self):
        for f in (self.info, self.video_packets, self.payloads, self.frame_md5s, self.repeat_picts,
                  self.sps_timing, self.decode_errors):
            f()


def in_parallel(jobs):
    """Runs the callables on as many threads as the machine has cores."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        return list(pool.map(lambda job: job(), jobs))


def span(path):
    """From the first packet's start to the last one's end, over every track."""
    out = run(e2e.tool("ffprobe"), "-v", "error", "-show_packets", "-show_entries", "packet=pts_time,duration_time",
              "-of", "csv=p=0", path).stdout
    times = [[float(v) for v in line.split(",")[:2]] for line in out.splitlines()
             if line and "N/A" not in line.split(",")[:2]]
    return max(a + b for a, b in times) - min(a for a, _ in times)


def video_times(path):
    return Probe.of(path).video_packets()


def durations(path):
    return float(Probe.of(path).info()["format"]["duration"])


def sps_timing(path):
    """(num_units_in_tick, time_scale) of every SPS FFmpeg reads, the track
    header's included."""
    fields, _ = e2e.trace_headers(path)
    pairs, ticks = [], None
    for name, value in fields:
        if name == "num_units_in_tick":
            ticks = int(value)
        elif name == "time_scale":
            pairs.append((ticks, int(value)))
    return pairs


def frame_md5s(path):
    """md5 of every decoded picture of the first video track."""
    out = run(e2e.tool("ffmpeg"), "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-").stdout
    return [line.rsplit(",", 1)[1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def repeat_picts(path):
    out = run(e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_frames", "-show_entries",
              "frame=repeat_pict", "-of", "csv=p=0", path).stdout
    return [line.split(",")[0] for line in out.splitlines() if line.split(",")[0].isdigit()]


def decode_errors(path):
    return run(e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-i", path, "-f", "null", "-").stderr


def rewrite_sps(src, out, edit):
    with open(src, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(sps_rewrite.rewrite(data, edit))
    return out


def mkvmerge(out, *args):
    proc = run(e2e.tool("mkvmerge"), "-q", "-o", out, *args)
    if proc.returncode not in (0, 1):
        raise RuntimeError(proc.stdout)
    return out


def sources():
    """Files as people have them: (name, path, rate not fixed in the stream).
    Between them every kind, and B frames in a pyramid, without one and
    none at all."""
    plain = x264_stream("plain.mkv")
    hrd = x264_stream("hrd.mkv", "--nal-hrd", "vbr", "--vbv-maxrate", "800", "--vbv-bufsize", "1000")
    flat = x264_stream("flat.mkv", "--b-pyramid", "none")
    no_b = x264_stream("no_b.mkv", "--bframes", "0")
    raw = x264_stream("plain.264")
    aac = sound("aac.m4a", "-c:a", "aac")
    ac3 = sound("ac3.ac3", "-c:a", "ac3")
    mono = sound("mono.m4a", "-c:a", "aac", channels=1)
    srt = path_of("subs.srt")
    with open(srt, "w") as f:
        f.write("1\n00:00:00,500 --> 00:00:01,200\nReel one\n\n2\n00:00:01,800 --> 00:00:02,500\nReel two\n")
    made = []

    def mux(name, video, *others, extra=()):
        inputs = (video,) + others
        args = []
        for i in inputs:
            args += ["-i", i]
        maps = []
        for k in range(len(inputs)):
            maps += ["-map", str(k)]
        out = path_of(name)
        ffmpeg(*args, *maps, "-c", "copy", *extra, out)
        return out

    # x264's streams (rate fixed in the stream), with sound, two sound tracks
    # and subtitles.
    made.append(("x264 aac ac3 srt mkv", mux("x264.mkv", plain, aac, ac3, srt,
                                              extra=("-metadata:s:a:1", "language=fra")), False))
    made.append(("x264 hrd aac mp4", mux("hrd.mp4", hrd, aac), False))
    made.append(("x264 two sounds ts", mux("x264.ts", plain, aac, ac3), False))
    made.append(("x264 no pyramid ac3 m2ts", mux("x264.m2ts", flat, ac3, extra=("-mpegts_m2ts_mode", "1")), False))
    made.append(("x264 no B frames aac mov", mux("no_b.mov", no_b, aac), False))
    # FFmpeg's libx264 (rate not fixed in the stream, constant in the
    # container).
    for kind in ("mkv", "mp4", "ts"):
        out = path_of("lavc." + kind)
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x96:rate=24000/1001", "-i", mono, "-t", "3", "-map", "0",
               "-map", "1", "-c:v", "libx264", "-g", "24", "-c:a", "copy", "-pix_fmt", "yuv420p", out)
        made.append(("libx264 " + kind, out, True))
    # mkvmerge's Matroska.
    made.append(("mkvmerge aac srt mkv",
                 mkvmerge(path_of("merged.mkv"), "--default-duration", "0:24000/1001p", raw, aac, srt), False))
    # HandBrake's variable-rate default: a tick of 1/180000 s, not fixed,
    # in the SPS; the container's durations constant at 23.976.
    def handbrake(e):
        e.set("num_units_in_tick", 1)
        e.set("time_scale", 180000)
        e.set("fixed_frame_rate_flag", 0)
    hb_raw = rewrite_sps(raw, path_of("handbrake.264"), handbrake)
    made.append(("handbrake mkv", mkvmerge(path_of("handbrake.mkv"), "--default-duration", "0:24000/1001p", hb_raw,
                                           aac), True))
    # The same tick in FFmpeg's libx264's MP4, rewritten by FFmpeg.
    made.append(("handbrake mp4", mux("handbrake.mp4", path_of("lavc.mp4"),
                                      extra=("-bsf:v", "h264_metadata=tick_rate=180000")), True))
    return made


OUT_KINDS = ["mkv", "mp4", "mov", "ts", "m2ts", "264"]
SECONDS = 72 * 1001 / 24000  # the sources' film: 72 frames
def on_field_grid(pts):
    """Whether every 90 kHz time is within a tick of the field grid from
    the first one."""
    first = min(pts)
    for p in pts:
        fields = fractions.Fraction(p - first, 90000) / FIELD
        nearest = round(fields)
        if abs((fields - nearest) * FIELD * 90000) > 1:
            return False
    return True


def is_ts(path):
    return path.endswith(".ts") or path.endswith(".m2ts")


def precision(src, out):
    """How far apart two times of the same packet may be read in the input
    and the output: Matroska keeps milliseconds (each time rounded, and the
    video's first time they are counted from), the others their ticks."""
    if src.endswith(".mkv") or out.endswith(".mkv"):
        return 0.0016
    if is_ts(src) != is_ts(out):
        return 2 / 90000
    return 2e-6


class ContainersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sources = sources()
        cls.results = {}
        jobs = []
        for label, src, _ in cls.sources:
            for kind in OUT_KINDS:
                out = path_of(f"{os.path.basename(src)}.out.{kind}")
                jobs.append((label, kind, src, out))
        procs = in_parallel([lambda j=j: cadmere("-y", j[2], "-o", j[3]) for j in jobs])
        for (label, kind, src, out), proc in zip(jobs, procs):
            cls.results[(label, kind)] = (src, out, proc)
        files = {src for _, src, _ in cls.sources} | {out for _, _, out, proc in jobs if os.path.exists(out)}
        in_parallel([lambda f=f: Probe.of(f).warm() for f in sorted(files)])

    def each(self):
        """(label, kind, src, out, proc) of every conversion into a kind that
        holds the source's tracks."""
        return [(label, kind, src, out, proc) for (label, kind), (src, out, proc) in self.results.items()
                if not (kind in ("mp4", "mov", "ts", "m2ts") and "srt" in label)]

    def test_converts_without_fps(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertTrue(os.path.exists(out))

    def test_pictures_kept(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                self.assertEqual(Probe.of(out).frame_md5s(), Probe.of(src).frame_md5s())

    def test_every_sps_says_2997(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                timing = Probe.of(out).sps_timing()
                self.assertTrue(timing)
                self.assertEqual(set(timing), {(1001, 60000)})

    def test_header_rewritten(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind in ("mkv", "mp4", "mov"):
                    # The avcC alone, as a player that reads only the header sees it.
                    self.assertIn(("time_scale", "60000"), Probe.of(out).header_fields()[:60])

    def test_fields_shown_32(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                self.assertEqual(Probe.of(out).repeat_picts()[:8], ["1", "0"] * 4)

    def test_other_tracks_copied(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind == "264":
                    continue
                before, after = Probe.of(src), Probe.of(out)
                # The payload of every packet, FFmpeg's hash of it (MPEG-TS's
                # ADTS header aside), and its time from the video's start:
                # MPEG-TS starts later than the others.
                a, b = before.payloads(), after.payloads()
                self.assertEqual(len(a), len(b))
                self.assertTrue(a)
                delta = precision(src, out)
                for track_a, track_b in zip(a, b):
                    self.assertEqual([h for _, h in track_a], [h for _, h in track_b])
                    for (t1, _), (t2, _) in zip(track_a, track_b):
                        self.assertAlmostEqual(t1 - before.first_video_time(), t2 - after.first_video_time(),
                                               delta=delta)
                # Each track as the input has it: kind, language, and the
                # AudioSpecificConfig that MP4 and Matroska hold beside AAC
                # made from the ADTS header where the input is MPEG-TS.
                keys = ("codec_name", "profile", "sample_rate", "channels")
                for s1, s2 in zip(before.tracks("audio") + before.tracks("subtitle"),
                                  after.tracks("audio") + after.tracks("subtitle")):
                    self.assertEqual([s1.get(k) for k in keys], [s2.get(k) for k in keys])
                    languages = {s.get("tags", {}).get("language") for s in (s1, s2)} - {None, "und"}
                    self.assertLessEqual(len(languages), 1)

    def test_times(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                times = Probe.of(out).video_packets()
                if kind in ("ts", "m2ts"):
                    self.assertTrue(on_field_grid([int(p["pts"]) for p in times]))
                    dts = [int(p["dts"]) for p in times]
                    self.assertEqual(dts, sorted(set(dts)))
                    self.assertTrue(all(int(p["dts"]) <= int(p["pts"]) for p in times))
                    if is_ts(src):
                        self.assertEqual(Probe.of(src).first_video_time(), Probe.of(out).first_video_time())
                elif kind in ("mkv", "mp4", "mov"):
                    first_in, first_out = Probe.of(src).first_video_time(), Probe.of(out).first_video_time()
                    a = sorted(float(p["pts_time"]) - first_in for p in Probe.of(src).video_packets())
                    b = sorted(float(p["pts_time"]) - first_out for p in times)
                    self.assertEqual(len(a), len(b))
                    # Exactly where both hold the input's ticks (to ffprobe's
                    # printed microsecond); Matroska to its millisecond, each
                    # time rounded once.
                    delta = 0.0011 if src.endswith(".mkv") != out.endswith(".mkv") else 2e-6
                    for t1, t2 in zip(a, b):
                        self.assertAlmostEqual(t1, t2, delta=delta)

    def test_durations(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind == "264":
                    continue
                before, after = Probe.of(src), Probe.of(out)
                if is_ts(src) or is_ts(out):
                    # MPEG-TS states no duration: its readers measure to the
                    # last packet read, whose end they guess (a PES of several
                    # sound frames, a picture of 2 or 3 fields). Within a
                    # field and a sound frame of the whole span.
                    self.assertAlmostEqual(span(out), span(src), delta=float(FIELD) + 1024 / 48000)
                    continue
                # The file's duration exactly (ffprobe's microseconds; the
                # input's own where it is Matroska and the output MP4),
                # mkvmerge's reading of Matroska too.
                self.assertEqual(after.info()["format"]["duration"], before.info()["format"]["duration"])
                if kind == "mkv" and src.endswith(".mkv"):
                    self.assertEqual(after.mkvmerge_duration(), before.mkvmerge_duration())
                # Every track's: MP4's and MOV's stated durations, Matroska's
                # DURATION tags (FFmpeg's give the track's end, mkvmerge's
                # statistics its span from its first packet).
                def tracks(probe):
                    others = probe.tracks("audio") + probe.tracks("subtitle")
                    first = {t["index"]: rows[0][0] for t, rows in zip(others, probe.payloads()) if rows}
                    first.update({t["index"]: probe.first_video_time() for t in probe.tracks("video")[:1]})
                    listed = []
                    for s in probe.info()["streams"]:
                        tags = s.get("tags", {})
                        tag = tags.get("DURATION")
                        if tag:
                            h, m, sec = tag.split(":")
                            tag = round((int(h) * 60 + int(m)) * 60 + float(sec), 6)
                            if "_STATISTICS_WRITING_APP" in tags:
                                tag = round(tag + first[s["index"]], 6)
                        listed.append((s["codec_type"], s.get("duration"), tag))
                    return listed
                if kind == src.rsplit(".", 1)[1] or {kind, src.rsplit(".", 1)[1]} == {"mp4", "mov"}:
                    self.assertEqual(tracks(after), tracks(before))

    def test_decodes_as_cleanly_as_the_input(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if not Probe.of(src).decode_errors():
                    self.assertEqual(Probe.of(out).decode_errors(), "")

    def test_mkvmerge_reads_the_films_duration(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind != "mkv":
                    continue
                # The film's, or the sound's where it lasts longer, and as
                # FFmpeg reads it: to the millisecond.
                seconds = Probe.of(out).mkvmerge_duration()
                self.assertGreaterEqual(round(seconds, 3), round(SECONDS, 3))
                self.assertLess(seconds, SECONDS + 0.05)
                self.assertEqual(round(seconds, 3), round(durations(out), 3))

    def test_default_name_and_kind(self):
        d = tempfile.mkdtemp(dir=WORK)
        for label, src, _ in self.sources:
            with self.subTest(label):
                name = os.path.basename(src)
                shutil.copyfile(src, os.path.join(d, name))
                proc = cadmere("-y", name, cwd=d)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                stem, ext = os.path.splitext(name)
                out = os.path.join(d, stem + ".pulldown" + ext)
                self.assertEqual(frame_md5s(out), frame_md5s(src))
                kind = run(e2e.tool("ffprobe"), "-v", "error", "-show_entries", "format=format_name", "-of",
                           "csv=p=0", out).stdout
                self.assertEqual(kind, run(e2e.tool("ffprobe"), "-v", "error", "-show_entries",
                                           "format=format_name", "-of", "csv=p=0", src).stdout)

    def test_undo_gives_the_film_back(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind not in ("ts", "mkv"):
                    continue
                # Into the same kind, and from MPEG-TS (whose times follow
                # the fields) into Matroska.
                for back_kind in (kind, "mkv") if kind == "ts" else (kind,):
                    back = out + ".film." + back_kind
                    undone = cadmere("-y", "--undo", out, "-o", back)
                    self.assertEqual(undone.returncode, 0, undone.stderr)
                    self.assertEqual(frame_md5s(back), frame_md5s(src))
                    self.assertEqual(set(sps_timing(back)), {(1001, 48000)})
                    pts = sorted(float(p["pts_time"]) for p in video_times(back))
                    # A film frame each, to Matroska's millisecond.
                    for a, b in zip(pts, pts[1:]):
                        self.assertAlmostEqual(b - a, 1001 / 24000, delta=0.0011)

    def test_track_a_kind_cannot_hold_is_refused(self):
        src = next(s for label, s, _ in self.sources if "srt" in label)
        for kind in ("mp4", "ts"):
            with self.subTest(kind):
                out = path_of("refused." + kind)
                proc = cadmere("-y", src, "-o", out)
                self.assertEqual(proc.returncode, 1)
                self.assertIn("cannot hold track 4 (subtitles, subrip)", proc.stderr)
                self.assertFalse(os.path.exists(out))

    def test_check_reads_containers(self):
        for label, src, _ in self.sources:
            with self.subTest(label):
                proc = cadmere("--check", "--json", src)
                r = json.loads(proc.stdout)
                self.assertEqual(r["container_track"], 1)
                self.assertAlmostEqual(r["container_duration"], 3.0, delta=0.1)
                self.assertEqual(r["convert"], "ok")
                self.assertEqual(r["pictures"], 72)

    def test_elementary_stream_into_each_container(self):
        src = path_of("plain.264")
        for kind in ("ts", "mkv", "mp4", "m2ts"):
            with self.subTest(kind):
                out = path_of("es_into." + kind)
                proc = cadmere("-y", src, "-o", out)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(frame_md5s(out), frame_md5s(src))
                self.assertEqual(set(sps_timing(out)), {(1001, 60000)})
                if kind in ("mkv", "mp4"):
                    # The film's exactly: 72 frames of 1001/24000 s.
                    self.assertEqual(Probe.of(out).info()["format"]["duration"], "3.003000")
                else:
                    # Measured by ffprobe to the last picture's start in
                    # decode order and a field: within a field and a tick.
                    self.assertAlmostEqual(durations(out), 3.003, delta=float(FIELD) + 1 / 90000)
                if kind in ("ts", "m2ts"):
                    self.assertTrue(on_field_grid([int(p["pts"]) for p in video_times(out)]))
                self.assertEqual(decode_errors(out), "")


class RateOfTheWholeTrackTest(unittest.TestCase):
    def test_durations_that_vary_late_give_every_picture_its_time(self):
        # FFmpeg's libx264 (the rate open in the stream) in Matroska, whose
        # frames last a film frame each until the 67th, a 29.97 frame after:
        # the whole track is judged, not its start, and its times show film
        # and video mixed: 3:2 over the film, two fields a picture after.
        raw = path_of("vfr.264")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x96:rate=24000/1001", "-t", "3", "-c:v", "libx264", "-g", "24",
               "-pix_fmt", "yuv420p", raw)
        stamps = path_of("vfr.txt")
        times = [i * 1001 / 24 for i in range(67)]
        times += [times[-1] + (i + 1) * 1001 / 30 for i in range(5)]
        with open(stamps, "w") as f:
            f.write("# timestamp format v2\n" + "".join(f"{t:.6f}\n" for t in times))
        src = mkvmerge(path_of("vfr.mkv"), "--timestamps", "0:" + stamps, raw)
        out = path_of("vfr.out.mkv")
        proc = cadmere("-y", src, "-o", out)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        check = json.loads(cadmere("--check", "--json", out).stdout)
        self.assertEqual([(s["name"], s["first"], s["end"]) for s in check["stretches"]],
                         [("32", 0, 66), ("22", 66, 72)])
        self.assertEqual(check["verdict"], "ok")
        # Declared, the rate is the user's to say: 3:2 throughout.
        proc = cadmere("-y", "--fps", "24000/1001", src, "-o", out)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(json.loads(cadmere("--check", "--json", out).stdout)["stretches"], [])


class NoH264Test(unittest.TestCase):
    def test_refused(self):
        hevc = path_of("hevc.mkv")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x96:rate=24000/1001", "-t", "1", "-c:v", "libx265",
               "-x265-params", "log-level=error", hevc)
        only_sound = sound("only_sound.mkv", "-c:a", "aac", seconds=1)
        sound_mp4 = sound("only_sound.m4a", "-c:a", "aac", seconds=1)
        sound_ts = sound("only_sound.ts", "-c:a", "ac3", seconds=1)
        for src in (hevc, only_sound, sound_mp4, sound_ts):
            with self.subTest(os.path.basename(src)):
                proc = cadmere("-y", src)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr.strip().splitlines()[-1], NO_VIDEO)
                stem, ext = os.path.splitext(src)
                self.assertFalse(os.path.exists(stem + ".pulldown" + ext))


if __name__ == "__main__":
    e2e.main()
