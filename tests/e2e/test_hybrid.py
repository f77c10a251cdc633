"""cadmere --timecodes: a stream of 96 pictures of 23.976 film, 90 of 29.97
video and 96 of film (x264 --tcfile-in at the times of a timestamps file in
whole milliseconds, scripts/make_hybrid_stream.sh) converted with that file.
Read back by FFmpeg: every picture shown within one field of its time, the
field parity unbroken, the pictures the input's, 3:2 over film and two
fields a picture over video, the whole as long as the times' span and one
more picture; with HRD, Annex C's removal and output times in order. From a
pipe to a pipe the same bytes. The refusals, before any output: too few
or too many times, times at 59.94 pictures a second, times going
backwards; and the command line's own errors."""
import os
import shutil
import subprocess
import tempfile
import unittest
from fractions import Fraction

import e2e

FIELD = Fraction(1001, 60000)  # seconds
FIELDS = {3: 2, 4: 2, 5: 3, 6: 3, 7: 4, 8: 6}
# The parity of a picture's first and last field (0 top, 1 bottom); a
# frame doubled or tripled keeps the parity, as an even count does.
FIRST = {3: 0, 4: 1, 5: 0, 6: 1}
LAST = {3: 1, 4: 0, 5: 0, 6: 1}
FILM = [5, 4, 6, 3] * 24


def run(*args, stdin=subprocess.DEVNULL):
    return subprocess.run([e2e.CADMERE, "--no-prompt", "-y", *args], capture_output=True, stdin=stdin, timeout=300)


def display_pic_struct(path):
    """pic_struct of every picture in display order, from FFmpeg's trace of
    the picture-timing messages (one an access unit) and its display
    order."""
    messages, complaints, rc = e2e.sei_messages(path)
    if rc != 0 or complaints:
        raise AssertionError(f"FFmpeg on {path}: {complaints}")
    in_decode = [fields["pic_struct"] for kind, fields in messages if kind == "Picture Timing"]
    return [in_decode[n] for n in e2e.display_order(path)]


def frame_md5s(path):
    """md5 of every decoded picture in output order, each once: the
    input's time base is a nanosecond's, which FFmpeg's constant-rate
    output would drop pictures of."""
    out = subprocess.run([e2e.tool("ffmpeg"), "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "framemd5",
                          "-"], capture_output=True, text=True, check=True).stdout
    return [line.rsplit(",", 1)[1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def sps_timing(path):
    fields, _ = e2e.trace_headers(path)
    names = ("num_units_in_tick", "time_scale", "fixed_frame_rate_flag", "pic_struct_present_flag")
    return {name: {int(v) for n, v in fields if n == name} for name in names}


class Hybrid(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("x264", "ffmpeg", "ffprobe"):
            e2e.tool(name)
        cls.dir = tempfile.mkdtemp(prefix="cadmere-hybrid-")
        e2e.make_hybrid_stream(cls.dir)
        cls.timestamps = os.path.join(cls.dir, "hybrid.timestamps.txt")
        cls.times = e2e.read_timestamps_v2(cls.timestamps)
        cls.converted = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def convert(self, name, timestamps=None):
        """The output of converting name with the timestamps, once."""
        if name not in self.converted:
            out = self.path(name.replace(".264", ".out.264"))
            proc = run("--timecodes", timestamps or self.timestamps, "-o", out, self.path(name))
            self.assertEqual(proc.returncode, 0, proc.stderr.decode())
            self.converted[name] = out
        return self.converted[name]

    def assert_on_the_times(self, out, src):
        pic_struct = display_pic_struct(out)
        self.assertEqual(len(pic_struct), len(self.times))
        # As a player shows them: each picture's fields after those before.
        frames = e2e.frame_fields(out)
        self.assertEqual([2 + r for _, r in frames], [FIELDS[v] for v in pic_struct])
        shown, last = 0, None
        for k, v in enumerate(pic_struct):
            self.assertLessEqual(abs(shown * FIELD - self.times[k]), FIELD, f"picture {k}")
            if last is not None and v in FIRST:
                self.assertNotEqual(FIRST[v], last, f"field parity breaks at picture {k}")
            last = LAST.get(v, last)
            shown += FIELDS[v]
        span = self.times[-1] + (self.times[-1] - self.times[-2])
        self.assertLessEqual(abs(shown * FIELD - span), FIELD)
        self.assertEqual(pic_struct[:96], FILM)
        self.assertEqual(pic_struct[96:186], [3] * 90)
        self.assertEqual(pic_struct[186:], FILM)
        md5s = frame_md5s(out)
        self.assertEqual(len(md5s), len(self.times))
        self.assertEqual(md5s, frame_md5s(src))
        self.assertEqual(sps_timing(out), {"num_units_in_tick": {1001}, "time_scale": {60000},
                                           "fixed_frame_rate_flag": {1}, "pic_struct_present_flag": {1}})

    def test_every_picture_on_the_field_of_its_time(self):
        self.assert_on_the_times(self.convert("hybrid.264"), self.path("hybrid.264"))

    def test_the_times_x264_wrote_give_the_same(self):
        # x264's own file: six decimals, "# timecode format v2".
        out = self.path("hybrid.x264times.264")
        proc = run("--timecodes", self.path("hybrid.x264-timestamps.txt"), "-o", out, self.path("hybrid.264"))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        with open(out, "rb") as a, open(self.convert("hybrid.264"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_hrd_delays_follow_the_fields(self):
        src = self.path("hybrid-hrd.264")
        out = self.convert("hybrid-hrd.264")
        self.assert_on_the_times(out, src)
        self.assertEqual(e2e.annex_c_faults(out), [])
        times = e2e.hrd_times(out)
        self.assertEqual(len(times), len(self.times))

    def test_a_picture_of_five_fields_is_shown_for_six(self):
        # Picture 49 lasts 42 ms longer: five fields, which no pic_struct
        # shows; six (tripled), and the next picture on its own field.
        ms = [int(t * 1000) + (42 if k >= 50 else 0) for k, t in enumerate(self.times)]
        out = self.path("five.out.264")
        proc = run("--timecodes", self.write("five.txt", ms), "-o", out, self.path("hybrid.264"))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        pic_struct = display_pic_struct(out)
        self.assertEqual(pic_struct[44:52], [5, 4, 6, 3, 5, 8, 3, 5])
        shown = sum(FIELDS[v] for v in pic_struct[:50]) - 1  # picture 50 starts a field sooner
        self.assertLessEqual(abs(shown * FIELD - Fraction(ms[50], 1000)), FIELD)
        self.assertEqual(sps_timing(out)["fixed_frame_rate_flag"], {0})
        self.assertEqual(frame_md5s(out), frame_md5s(self.path("hybrid.264")))

    def video_pts(self, path):
        """The video packets' presentation times, in display order, as
        exact fractions of a second."""
        out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "packet=pts:stream=time_base", "-of", "json", path],
                             capture_output=True, text=True, check=True).stdout
        import json
        probe = json.loads(out)
        base = Fraction(probe["streams"][0]["time_base"])
        return sorted(int(p["pts"]) * base for p in probe["packets"])

    def test_a_container_gives_its_own_times(self):
        # The Matroska file of the same stream at the same times: no
        # timestamps file needed; Matroska and MP4 keep the input's times,
        # MPEG-TS puts every picture on its first field, and the stream
        # taken out is the one the timestamps file gives.
        src = self.path("hybrid.mkv")
        check = subprocess.run([e2e.CADMERE, "--check", "--json", src], capture_output=True, text=True, timeout=300)
        import json
        self.assertEqual(json.loads(check.stdout)["convert"], "ok", check.stdout)
        outs = {}
        for ext in ("mkv", "mp4", "ts", "264"):
            out = self.path(f"from-mkv.{ext}")
            proc = run("-o", out, src)
            self.assertEqual(proc.returncode, 0, proc.stderr.decode())
            outs[ext] = out
        self.assert_on_the_times(outs["264"], src)
        input_pts = self.video_pts(src)
        for ext in ("mkv", "mp4"):
            with self.subTest(ext):
                self.assert_on_the_times(outs[ext], src)
                self.assertEqual(self.video_pts(outs[ext]), [t - input_pts[0] + self.video_pts(outs[ext])[0]
                                                             for t in input_pts])
        with self.subTest("ts"):
            self.assert_on_the_times(outs["ts"], src)
            pts = self.video_pts(outs["ts"])
            first_field, at = [], 0
            for v in display_pic_struct(outs["ts"]):
                first_field.append(at)
                at += FIELDS[v]
            for k, (t, f) in enumerate(zip(pts, first_field)):
                self.assertLessEqual(abs((t - pts[0]) - f * FIELD), Fraction(1, 90000), f"picture {k}")

    def test_a_container_too_fast_for_fields_is_refused(self):
        # Film, then 59.94 pictures a second in Matroska: a picture would
        # get one field.
        src = self.path("fast.mkv")
        ms = [round(t * 1000) for t in self.times[:100]]
        ms += [ms[-1] + round(k * 1001 / 60) for k in range(1, len(self.times) - 99)]
        times = self.write("fast-mkv.txt", ms)
        subprocess.run([e2e.tool("mkvmerge"), "-q", "-o", src, "--timestamps", f"0:{times}", self.path("hybrid.264")],
                       check=True, capture_output=True)
        out = self.path("fast.out.mkv")
        proc = run("-o", out, src)
        self.assertEqual(proc.returncode, 1, proc.stderr.decode())
        self.assertIn("Error: Picture 99 (in display order, from 0) lasts only 17.000 ms", proc.stderr.decode())
        self.assertFalse(os.path.exists(out))

    def test_pipe_gives_the_file_conversion(self):
        with open(self.path("hybrid.264"), "rb") as f:
            proc = run("--timecodes", self.timestamps, "-", stdin=f)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        with open(self.convert("hybrid.264"), "rb") as b:
            self.assertEqual(proc.stdout, b.read())

    def write(self, name, times_ms):
        path = self.path(name)
        with open(path, "w") as f:
            f.write("# timestamp format v2\n" + "".join(f"{t}\n" for t in times_ms))
        return path

    def test_refusals_leave_no_output(self):
        ms = [int(t * 1000) for t in self.times]
        backwards = ms[:100] + [ms[99] - 5] + ms[101:]
        cases = [
            ("too-few.txt", ms[:-1],
             "The timestamps give 281 times but the stream has 282 pictures: they must give one time for every "
             "picture, in display order."),
            ("too-many.txt", ms + [ms[-1] + 42],
             "The timestamps give 283 times but the stream has 282 pictures: they must give one time for every "
             "picture, in display order."),
            ("fast.txt", [round(k * 1001 / 60) for k in range(282)],
             "Picture 0 (in display order, from 0) lasts only 17.000 ms (from 0.000 ms to 17.000 ms), shorter "
             "than two fields at 59.94 fields a second (33.367 ms): video faster than 29.97 pictures a second "
             "cannot be shown by flags."),
            ("backwards.txt", backwards,
             f"The timestamps go backwards at picture 100 (in display order, from 0): {ms[99] - 5}.000 ms after "
             f"{ms[99]}.000 ms. They must give the pictures in display order."),
        ]
        for name, times, text in cases:
            with self.subTest(name):
                out = self.path(name + ".264")
                proc = run("--timecodes", self.write(name, times), "-o", out, self.path("hybrid.264"))
                self.assertEqual(proc.returncode, 1)
                self.assertIn(f"Error: {text}\n", proc.stderr.decode())
                self.assertFalse(os.path.exists(out))
                # Nor a temporary file (".NAME.part-XXXXXX").
                self.assertEqual([f for f in os.listdir(self.dir) if name + ".264" in f], [])
        # Through a pipe, a refusal of the schedule comes before any output;
        # the count is known at the end, and the output stops there.
        for name, stopped in (("fast.txt", False), ("too-few.txt", True)):
            with self.subTest(name, pipe=True), open(self.path("hybrid.264"), "rb") as f:
                proc = run("--timecodes", self.path(name), "-", stdin=f)
                self.assertEqual(proc.returncode, 1)
                error = [line for line in proc.stderr.decode().splitlines() if line.startswith("Error: ")]
                self.assertEqual(len(error), 1, proc.stderr.decode())
                self.assertEqual(error[0].startswith("Error: Stopped at picture "), stopped, error[0])
                if not stopped:
                    self.assertEqual(proc.stdout, b"")

    def test_command_line(self):
        src = self.path("hybrid.264")
        missing = self.path("no-such.txt")
        bad = self.path("bad.txt")
        with open(bad, "w") as f:
            f.write("# timestamp format v2\n0\n41.7\n4x2\n")
        header_only = self.write("empty.txt", [])
        usage = "\nTry 'cadmere --help' for more information.\n"
        cases = [
            (["--undo"], 2, "cadmere: --timecodes and --undo cannot be used together" + usage),
            (["--pulldown", "22"], 2,
             "cadmere: --timecodes shows every picture on the fields of its time: --pulldown 22 does not go with "
             "it" + usage),
            (["--fps", "24000/1001"], 2,
             "cadmere: --timecodes shows every picture on the fields of its time: --fps does not go with it" + usage),
            (["--check"], 2,
             "cadmere: --timecodes shows every picture on the fields of its time: --check does not go with it" +
             usage),
            ([src], 2, "cadmere: --timecodes gives the times of one FILE; convert the others apart" + usage),
        ]
        for extra, rc, text in cases:
            with self.subTest(extra):
                proc = run("--timecodes", self.timestamps, *extra, src)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (rc, text))
        files = [
            (missing, f"cadmere: Cannot read timestamps file '{missing}': No such file or directory\n"),
            (bad, f"cadmere: Timestamps file '{bad}', line 4: expected a time in milliseconds, found \"4x2\".\n"),
            (header_only, f"cadmere: Timestamps file '{header_only}' gives no times: after its first line it must "
                          "give the time of every picture in milliseconds, one a line.\n"),
        ]
        for path, text in files:
            with self.subTest(os.path.basename(path)):
                out = self.path("never.264")
                proc = run("--timecodes", path, "-o", out, src)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (1, text))
                self.assertFalse(os.path.exists(out))
        # --pulldown 32 is the default, and goes with it.
        out = self.path("explicit.264")
        proc = run("--timecodes", self.timestamps, "--pulldown", "32", "-o", out, src)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())


if __name__ == "__main__":
    e2e.main()
