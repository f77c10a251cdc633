"""--check of a stream whose flags mix cadences (film and video in one
stream): its stretches named, the verdict and --expect on them; and
--timecodes-out, the display times the flags give, judged against the
times FFmpeg reads from the same flags (repeat_pict of each frame in
display order) and against the timestamps a hybrid stream was made from.
The mixed streams are x264's own 3:2 flags of a stream without B-frames,
rewritten picture by picture (scripts/hybrid_flags.py), and the fixture
tests/fixtures/hybrid_flags.264 made so."""
import os
import shutil
import subprocess
import tempfile
import unittest
from fractions import Fraction

import e2e

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
HYBRID_FLAGS = os.path.join(SCRIPTS, "hybrid_flags.py")
SCHEDULE = os.environ.get("CADMERE_FIELD_SCHEDULE", "")
FIELD = Fraction(1001, 60000)  # seconds: a field at 59.94 fields a second
FILM = Fraction(1001, 24000)   # a frame of 23.976 film


cadmere = e2e.run_cadmere
report = e2e.check_json


def text_block(text, heading):
    """A heading's line of the plain report without its heading, then the
    lines under it."""
    lines = text.splitlines()
    for n, line in enumerate(lines):
        if line.startswith("  " + heading + ": ") or line.startswith("  " + heading + " ("):
            below = [line.split(": ", 1)[1]]
            for more in lines[n + 1:]:
                if not more.startswith("    "):
                    break
                below.append(more[4:])
            return below
    raise AssertionError(f"no {heading!r} line in {text}")


def read_written_v2(path):
    """The times --timecodes-out wrote, under the header it writes."""
    return e2e.read_timestamps_v2(path, headers=("# timestamp format v2",))


def probed_times(path, tick):
    """When each frame is shown, in seconds, as FFmpeg reads the flags (in
    display order, a frame showing 2 + repeat_pict ticks), and, one more,
    when the last one ends."""
    out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries", "frame=repeat_pict",
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    times = [Fraction(0)]
    for line in out.splitlines():
        if line.strip():
            times.append(times[-1] + (2 + int(line.split(",")[0])) * tick)
    return times


def x264_32(directory, pictures, *options):
    """x264's 3:2 flags of pictures of film without B-frames: the n-th
    picture-timing message is the n-th picture shown."""
    out = os.path.join(directory, f"x264_32_{pictures}.264")
    pattern = subprocess.Popen([e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                "testsrc2=size=64x48:rate=24000/1001", "-frames:v", str(pictures), "-pix_fmt",
                                "yuv420p", "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
    proc = subprocess.run([e2e.tool("x264"), "--quiet", "--no-progress", "--threads", "1", "--demuxer", "y4m",
                           "--crf", "40", "--bframes", "0", "--pulldown", "32", *options, "-o", out, "-"],
                          stdin=pattern.stdout, capture_output=True)
    pattern.stdout.close()
    if pattern.wait() != 0 or proc.returncode != 0:
        raise RuntimeError(f"x264 failed: {proc.stderr[-2000:]}")
    return out


def mixed(directory, name, runs, *options):
    """A stream of the pic_struct runs of hybrid_flags.py ("24x5463,15x3")."""
    pictures = sum(int(run.split("x")[0]) for run in runs.split(","))
    out = os.path.join(directory, name)
    subprocess.run(["python3", HYBRID_FLAGS, x264_32(directory, pictures, *options), out, runs], check=True,
                   capture_output=True)
    return out


class Stretches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("x264", "ffmpeg", "ffprobe"):
            e2e.tool(name)
        cls.dir = tempfile.mkdtemp(prefix="cadmere-stretches-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def mixed(self, name, runs):
        return mixed(self.dir, name, runs)

    def test_stretches_named(self):
        # (stream, [(name, first, end)], breaks, exit status)
        cases = [
            ("fixture", e2e.fixture("hybrid_flags.264"), [("32", 0, 24), ("22", 24, 39), ("32", 39, 63)], [], 0),
            ("video bottom field first, then film", self.mixed("bff.264", "12x4,24x6354"),
             [("22", 0, 12), ("32", 12, 36)], [], 0),
            ("film, frame doubling, tripling, film", self.mixed("double.264", "24x5463,6x7,6x8,24x5463"),
             [("32", 0, 24), ("double", 24, 30), ("triple", 30, 36), ("32", 36, 60)], [], 0),
            # 3:2 again from a bottom field, after video that ends on one.
            ("a parity break between video and film", self.mixed("parity.264", "24x5463,15x3,24x6354"),
             [("32", 0, 24), ("22", 24, 39), ("32", 39, 63)], [39], 1),
        ]
        for what, path, stretches, breaks, status in cases:
            with self.subTest(what):
                proc, r = report(path)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertEqual(r["cadence"], "mixed")
                self.assertEqual([(s["name"], s["first"], s["end"]) for s in r["stretches"]], stretches)
                self.assertEqual(r["cadence_breaks"], breaks)
                # The times of each stretch: the fields shown before its
                # first picture and after its last, as FFmpeg reads them.
                times = probed_times(path, FIELD)
                for s in r["stretches"]:
                    # To the millisecond, as the report gives them.
                    self.assertLessEqual(abs(Fraction(str(s["from"])) - times[s["first"]]), Fraction(1, 2000))
                    self.assertLessEqual(abs(Fraction(str(s["to"])) - times[s["end"]]), Fraction(1, 2000))
                self.assertLessEqual(abs(Fraction(str(r["stretches"][-1]["to"])) - Fraction(str(r["duration"]))),
                                     Fraction(1, 2000))
                # The plain report says the same, a stretch a line.
                text = cadmere("--check", path).stdout
                flags = text_block(text, "flags")
                self.assertTrue(flags[0].startswith(f"pic_struct present, cadence mixed, {len(stretches)} stretches, "),
                                flags[0])
                self.assertEqual(len(flags), 1 + len(stretches) + len(breaks))
                for line, (name, first, last) in zip(flags[1:], stretches):
                    self.assertTrue(line.startswith(name + " ("), line)
                    self.assertTrue(line.endswith(f", pictures {first} to {last - 1}"), line)
                self.assertIn("  convert: no, already flagged, film and video mixed\n", text)
                verdict = text_block(text, "verdict")
                self.assertTrue(verdict[0].startswith(f"Flagged for film and video mixed, 59.94 fields a second, "
                                                      f"{len(stretches)} stretches, "), verdict[0])
                self.assertEqual(verdict[0].endswith(": OK"), status == 0)
                for b, line in zip(breaks, verdict[1:]):
                    self.assertTrue(line.startswith(f"the field parity breaks at picture {b} (display order) at "),
                                    line)

    def test_fixture_text(self):
        text = cadmere("--check", e2e.fixture("hybrid_flags.264")).stdout
        self.assertEqual(text_block(text, "flags"), [
            "pic_struct present, cadence mixed, 3 stretches, no break:",
            "32 (3:2 pulldown) from 0:00:00.000 to 0:00:01.001, pictures 0 to 23",
            "22 (two fields a picture) from 0:00:01.001 to 0:00:01.502, pictures 24 to 38",
            "32 (3:2 pulldown) from 0:00:01.502 to 0:00:02.503, pictures 39 to 62",
        ])
        self.assertEqual(text_block(text, "verdict"),
                         ["Flagged for film and video mixed, 59.94 fields a second, 3 stretches, no break: OK"])
        # Converting it is refused in the same words.
        refusal = "Stream already defines picture structure! It is already flagged for film and video mixed."
        self.assertEqual(report(e2e.fixture("hybrid_flags.264"))[1]["convert"], refusal)
        result = e2e.convert(e2e.fixture("hybrid_flags.264"), workdir=tempfile.mkdtemp(dir=self.dir))
        self.assertEqual((result.returncode, result.output), (1, None))
        self.assertIn("Error: " + refusal + "\n", result.stderr)

    def test_expect_names_the_other_stretches(self):
        path = e2e.fixture("hybrid_flags.264")
        cases = [
            ("32", ["flagged for film and video mixed, not for 3:2 pulldown",
                    "pictures 24 to 38 (display order), 0:00:01.001 to 0:00:01.502, flagged 22 (two fields a "
                    "picture), not for 3:2 pulldown"]),
            ("22", ["flagged for film and video mixed, not for 2:2 pulldown",
                    "pictures 0 to 23 (display order), 0:00:00.000 to 0:00:01.001, flagged 32 (3:2 pulldown), not "
                    "for 2:2 pulldown",
                    "pictures 39 to 62 (display order), 0:00:01.502 to 0:00:02.503, flagged 32 (3:2 pulldown), not "
                    "for 2:2 pulldown"]),
            ("film", ["flagged for film and video mixed, not film", "shown at 29.97 fps, not 23.976 or 24 fps"]),
        ]
        for cadence, reasons in cases:
            with self.subTest(cadence):
                proc, r = report(path, "--expect", cadence)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(r["reasons"], reasons)
                self.assertEqual(r["verdict"], reasons[0])
                text = cadmere("--check", "--expect", cadence, path)
                self.assertEqual(text.returncode, 1)
                self.assertEqual(text_block(text.stdout, "verdict")[1:], reasons)

    def test_one_cadence_with_breaks_reads_as_before(self):
        # 3:2 whose cadence starts again two pictures in, the field parity
        # kept: one cadence and its break, no stretches.
        path = self.mixed("cut.264", "30x5463,30x4635")
        proc, r = report(path)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual((r["cadence"], r["stretches"]), ("32", []))
        self.assertEqual(len(r["cadence_breaks"]), 1)
        self.assertRegex(cadmere("--check", path).stdout, r"\n  flags: pic_struct present, cadence 32, 1 break:\n"
                                                          r"    picture \d+ at 0:00:\d\d\.\d{3}\n")
        self.assertEqual(report(e2e.fixture("main.264"))[1]["stretches"], [])


class TimecodesOut(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("x264", "ffmpeg", "ffprobe"):
            e2e.tool(name)
        cls.dir = tempfile.mkdtemp(prefix="cadmere-timecodes-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def times_of(self, stream, *args):
        out = self.path("times.txt")
        if os.path.exists(out):
            os.remove(out)
        proc = cadmere("--check", "--timecodes-out", out, *args, stream)
        self.assertEqual(proc.stderr, "")
        return proc, read_written_v2(out)

    def test_times_the_flags_give(self):
        film = e2e.fixture("bpyramid.264")  # B-frames: display order is not decode order
        converted = e2e.convert(film, workdir=tempfile.mkdtemp(dir=self.dir)).output
        # (stream, tick: a field, or half a frame of an unflagged stream)
        cases = [
            ("mixed", e2e.fixture("hybrid_flags.264"), FIELD),
            ("3:2 with B-frames", converted, FIELD),
            ("unflagged film with B-frames", film, FILM / 2),
        ]
        for what, stream, tick in cases:
            with self.subTest(what):
                proc, times = self.times_of(stream)
                self.assertIn(proc.returncode, (0, 1))
                expected = probed_times(stream, tick)
                self.assertEqual(len(times) + 1, len(expected))
                for k, (got, want) in enumerate(zip(times, expected)):
                    # Milliseconds to six decimals: within a nanosecond.
                    self.assertLessEqual(abs(got - want), Fraction(1, 10 ** 9), f"picture {k}")

    def test_times_of_a_hybrid_stream(self):
        # The stream of 96 film, 90 video and 96 film pictures at the whole
        # milliseconds that make_hybrid_stream.sh writes, flagged as the
        # field schedule puts those times on fields: each picture shown
        # within one field of its time, the stretches where the times
        # change rate.
        if not SCHEDULE or not os.path.exists(SCHEDULE):
            raise RuntimeError("CADMERE_FIELD_SCHEDULE must name the built helper")
        made = self.path("made")
        e2e.make_hybrid_stream(made)
        written = os.path.join(made, "hybrid.timestamps.txt")
        given = read_written_v2(written)
        proc = subprocess.run([SCHEDULE, written, str(len(given))], capture_output=True, text=True, check=True)
        pic_struct = "".join(line.split()[1] for line in proc.stdout.splitlines()[:-1])
        flagged = mixed(self.dir, "hybrid.264", f"{len(pic_struct)}x{pic_struct}", "--keyint", "48")
        proc, times = self.times_of(flagged)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(len(times), len(given))
        for k, (got, want) in enumerate(zip(times, given)):
            self.assertLessEqual(abs(got - want), FIELD, f"picture {k}")
        _, r = report(flagged)
        self.assertEqual([(s["name"], s["first"], s["end"], s["from"], s["to"]) for s in r["stretches"]],
                         [("32", 0, 96, 0.0, 4.004), ("22", 96, 186, 4.004, 7.007), ("32", 186, 282, 7.007, 11.011)])

    def test_the_file_is_written_safely(self):
        stream = e2e.fixture("hybrid_flags.264")
        here = tempfile.mkdtemp(dir=self.dir)
        out = os.path.join(here, "kept.txt")
        with open(out, "w") as f:
            f.write("mine\n")

        def kept():
            with open(out) as f:
                return f.read() == "mine\n"

        proc = cadmere("--check", "--timecodes-out", out, stream)
        self.assertEqual((proc.returncode, proc.stdout), (1, ""))
        self.assertEqual(proc.stderr, f"Error: Output file exists: {out} (use -y to overwrite)\n")
        self.assertTrue(kept())
        proc = cadmere("--check", "-n", "--timecodes-out", out, stream)
        self.assertEqual(proc.returncode, 0)
        self.assertIn("verdict: ", proc.stdout)
        self.assertEqual(proc.stderr, f"Skipped: output file exists: {out}\n")
        self.assertTrue(kept())
        proc = cadmere("--check", "-y", "--timecodes-out", out, stream)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        self.assertEqual(len(read_written_v2(out)), 63)
        # Nothing left beside it but what was there.
        self.assertEqual(os.listdir(here), ["kept.txt"])
        t = os.path.join(here, "t.txt")
        cases = [
            (["--check", "--timecodes-out", os.path.join(here, "none", "t.txt"), stream], 1,
             f"Error: Cannot open output file '{os.path.join(here, 'none', 't.txt')}': No such file or directory\n"),
            (["--check", "--timecodes-out", stream, stream], 1,
             f"Error: The output {stream} is the file checked (name another with --timecodes-out)\n"),
            (["--check", "--timecodes-out", t, e2e.fixture("no_timing.264")], 1,
             f"Error: Cannot write display times to '{t}': the stream states no frame rate (no VUI timing) and none "
             "was declared\n"),
            (["--check", "--timecodes-out", t, os.path.join(here, "missing.264")], 1, None),
        ]
        for args, status, stderr in cases:
            with self.subTest(args):
                proc = cadmere(*args)
                self.assertEqual(proc.returncode, status, proc.stderr)
                if stderr is not None:
                    self.assertEqual(proc.stderr, stderr)
                else:
                    self.assertTrue(proc.stderr.startswith("Error: Cannot write display times to "), proc.stderr)
                self.assertEqual(os.listdir(here), ["kept.txt"])
        # With no timing, a declared rate gives the frames' times.
        proc, times = self.times_of(e2e.fixture("no_timing.264"), "--fps", "24000/1001")
        for k in range(3):
            self.assertLessEqual(abs(times[k] - k * FILM), Fraction(1, 10 ** 9))

    def test_usage_errors(self):
        stream = e2e.fixture("hybrid_flags.264")
        here = tempfile.mkdtemp(dir=self.dir)
        cases = [
            (["--timecodes-out", "t.txt", stream], "--timecodes-out goes with --check"),
            (["--check", "--timecodes-out", "t.txt", stream, stream],
             "--timecodes-out names the times of one FILE; check the others on their own"),
            (["--check", "--timecodes-out", "-", stream],
             "--timecodes-out -: standard output carries the report; name a file"),
            (["--check", "--timecodes-out"], "option --timecodes-out needs a file name"),
            (["--check", "--timecodes-out", "a.txt", "--timecodes-out", "b.txt", stream],
             "--timecodes-out given twice: it names the times of one FILE"),
        ]
        for args, message in cases:
            with self.subTest(message):
                proc = cadmere(*args, cwd=here)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stderr.splitlines()[0], "cadmere: " + message)
                self.assertEqual(os.listdir(here), [])


if __name__ == "__main__":
    e2e.main()
