"""Matroska, MP4 and MPEG-TS in and out: files made here with x264, FFmpeg
and mkvmerge (sound of several kinds, subtitles, HRD and not), converted
into every kind, read back with FFmpeg's tools and mkvmerge: the video's
pictures, the other tracks' packets and times, the SPS timing in the
stream and in the track header, the fields, the times and the durations."""
import atexit
import fractions
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import e2e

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


def packets(path, select):
    """(pts_time, duration_time, data hash) of each packet of the tracks
    select names, per track."""
    out = run(e2e.tool("ffprobe"), "-v", "error", "-select_streams", select, "-show_packets", "-show_data_hash",
              "MD5", "-show_entries", "packet=stream_index,pts_time,duration_time,data_hash", "-of", "json", path)
    tracks = {}
    for p in json.loads(out.stdout).get("packets", []):
        tracks.setdefault(p["stream_index"], []).append(
            (float(p.get("pts_time", "nan")), float(p.get("duration_time", "0")), p["data_hash"]))
    return [tracks[k] for k in sorted(tracks)]


def decoded_sound(path):
    """md5 of every decoded sound frame, per track."""
    tracks = []
    for k in range(len(packets(path, "a"))):
        out = run(e2e.tool("ffmpeg"), "-v", "error", "-i", path, "-map", f"0:a:{k}", "-f", "framemd5", "-").stdout
        tracks.append([line.rsplit(",", 1)[1].strip() for line in out.splitlines()
                       if line and not line.startswith("#")])
    return tracks


def span(path):
    """From the first packet's start to the last one's end, over every track."""
    out = run(e2e.tool("ffprobe"), "-v", "error", "-show_packets", "-show_entries", "packet=pts_time,duration_time",
              "-of", "csv=p=0", path).stdout
    times = [[float(v) for v in line.split(",")[:2]] for line in out.splitlines()
             if line and "N/A" not in line.split(",")[:2]]
    return max(a + b for a, b in times) - min(a for a, _ in times)


def first_video_time(path):
    return min(float(p["pts_time"]) for p in video_times(path))


def video_times(path):
    out = run(e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_packets", "-show_entries",
              "packet=pts,dts,pts_time", "-of", "json", path)
    return json.loads(out.stdout)["packets"]


def durations(path):
    out = run(e2e.tool("ffprobe"), "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path)
    return float(out.stdout.strip())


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


def sources():
    """Files as people have them: (name, path, rate not fixed in the stream)."""
    plain = x264_stream("plain.mkv")
    hrd = x264_stream("hrd.mkv", "--nal-hrd", "vbr", "--vbv-maxrate", "800", "--vbv-bufsize", "1000")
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
    made.append(("x264 ac3 m2ts", mux("x264.m2ts", plain, ac3, extra=("-mpegts_m2ts_mode", "1")), False))
    # FFmpeg's libx264 (rate not fixed in the stream, constant in the
    # container).
    for kind in ("mkv", "mp4"):
        out = path_of("lavc." + kind)
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x96:rate=24000/1001", "-i", mono, "-t", "3", "-map", "0",
               "-map", "1", "-c:v", "libx264", "-g", "24", "-c:a", "copy", "-pix_fmt", "yuv420p", out)
        made.append(("libx264 " + kind, out, True))
    # mkvmerge's Matroska.
    out = path_of("merged.mkv")
    proc = run(e2e.tool("mkvmerge"), "-q", "-o", out, "--default-duration", "0:24000/1001p", raw, aac, srt)
    if proc.returncode not in (0, 1):
        raise RuntimeError(proc.stdout)
    made.append(("mkvmerge aac srt mkv", out, False))
    return made


OUT_KINDS = ["mkv", "mp4", "ts", "m2ts", "264"]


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


class ContainersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sources = sources()
        cls.results = {}
        for label, src, _ in cls.sources:
            for kind in OUT_KINDS:
                out = path_of(f"{os.path.basename(src)}.out.{kind}")
                cls.results[(label, kind)] = (src, out, cadmere("-y", src, "-o", out))

    def each(self):
        """(label, kind, src, out, proc) of every conversion into a kind that
        holds the source's tracks."""
        return [(label, kind, src, out, proc) for (label, kind), (src, out, proc) in self.results.items()
                if not (kind in ("mp4", "ts", "m2ts") and "srt" in label)]

    def test_converts_without_fps(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertTrue(os.path.exists(out))

    def test_pictures_kept(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                self.assertEqual(frame_md5s(out), frame_md5s(src))

    def test_every_sps_says_2997(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                timing = sps_timing(out)
                self.assertTrue(timing)
                self.assertEqual(set(timing), {(1001, 60000)})

    def test_header_rewritten(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind in ("mkv", "mp4"):
                    # The avcC alone, as a player that reads only the header sees it.
                    fields, _ = e2e.trace_headers(out)
                    self.assertIn(("time_scale", "60000"), fields[:60])

    def test_fields_shown_32(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                repeat = repeat_picts(out)
                self.assertEqual(repeat[:8], ["1", "0"] * 4)

    def test_other_tracks_copied(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind == "264":
                    continue
                before = packets(src, "a") + packets(src, "s")
                after = packets(out, "a") + packets(out, "s")
                # From the video's start: MPEG-TS starts later than the others.
                start_in, start_out = first_video_time(src), first_video_time(out)
                self.assertEqual(len(after), len(before))
                ts = lambda p: p.endswith("ts")  # noqa: E731
                if ts(src) == ts(out):
                    for a, b in zip(before, after):
                        self.assertEqual([p[2] for p in a], [p[2] for p in b])
                else:
                    # The bytes differ by the ADTS headers MPEG-TS carries
                    # AAC with; the sound is the same, where MPEG-TS, which
                    # has no edit list, shows the encoder's priming frame.
                    for a, b in zip(decoded_sound(src), decoded_sound(out)):
                        short, long_ = sorted((a, b), key=len)
                        self.assertLessEqual(len(long_) - len(short), 1)
                        self.assertEqual(long_[len(long_) - len(short):], short)
                for a, b in zip(before, after):
                    # Times to the millisecond: Matroska's unit.
                    for (t1, _, _), (t2, _, _) in zip(a, b):
                        self.assertAlmostEqual(t1 - start_in, t2 - start_out, delta=0.0011)

    def test_times(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                times = video_times(out)
                if kind in ("ts", "m2ts"):
                    self.assertTrue(on_field_grid([int(p["pts"]) for p in times]))
                    dts = [int(p["dts"]) for p in times]
                    self.assertEqual(dts, sorted(set(dts)))
                    self.assertTrue(all(int(p["dts"]) <= int(p["pts"]) for p in times))
                    if src.endswith(".ts") or src.endswith(".m2ts"):
                        self.assertAlmostEqual(first_video_time(src), first_video_time(out), delta=0.0011)
                elif kind in ("mkv", "mp4"):
                    start_in, start_out = first_video_time(src), first_video_time(out)
                    a = sorted(float(p["pts_time"]) - start_in for p in video_times(src))
                    b = sorted(float(p["pts_time"]) - start_out for p in times)
                    self.assertEqual(len(a), len(b))
                    for t1, t2 in zip(a, b):
                        self.assertAlmostEqual(t1, t2, delta=0.0011)

    def test_durations(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                # Within a field: the kinds reckon the end of the last
                # picture (by its fields or by the film's frame) and of the
                # sound's priming each their own way.
                if kind != "264":
                    self.assertAlmostEqual(span(out), span(src), delta=float(FIELD))

    def test_decodes_as_cleanly_as_the_input(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind == "mkv" and not src.endswith(".mkv"):
                    # FFmpeg's Matroska muxer keeps times to the millisecond,
                    # and FFmpeg reading such a file with B-frames back
                    # complains of its own guesses of the decode times: the
                    # bar is FFmpeg's own copy into Matroska.
                    baseline = path_of(os.path.basename(src) + ".ffmpeg.mkv")
                    ffmpeg("-i", src, "-map", "0", "-c", "copy", baseline)
                    if decode_errors(baseline):
                        continue
                if not decode_errors(src):
                    self.assertEqual(decode_errors(out), "")

    def test_mkvmerge_reads_the_films_duration(self):
        for label, kind, src, out, proc in self.each():
            with self.subTest(f"{label} -> {kind}"):
                if kind != "mkv":
                    continue
                info = json.loads(run(e2e.tool("mkvmerge"), "-J", out).stdout)
                seconds = info["container"]["properties"]["duration"] / 1e9
                self.assertAlmostEqual(seconds, 3.0, delta=0.05)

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
                self.assertAlmostEqual(durations(out), 3.003, delta=0.043)
                if kind in ("ts", "m2ts"):
                    self.assertTrue(on_field_grid([int(p["pts"]) for p in video_times(out)]))
                self.assertEqual(decode_errors(out), "")


class NoH264Test(unittest.TestCase):
    def test_refused(self):
        hevc = path_of("hevc.mkv")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x96:rate=24000/1001", "-t", "1", "-c:v", "libx265",
               "-x265-params", "log-level=error", hevc)
        only_sound = sound("only_sound.mkv", "-c:a", "aac", seconds=1)
        for src in (hevc, only_sound):
            with self.subTest(os.path.basename(src)):
                proc = cadmere("-y", src)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr.strip().splitlines()[-1], NO_VIDEO)
                stem, ext = os.path.splitext(src)
                self.assertFalse(os.path.exists(stem + ".pulldown" + ext))


if __name__ == "__main__":
    e2e.main()
