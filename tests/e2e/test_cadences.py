"""Every --pulldown cadence at every input rate it takes, against x264's own
--pulldown of the same frames: the SPS timing, the picture-timing messages
(byte for byte without HRD, pic_struct and delays with it) and the decoded
pictures; the time the output is shown for, as its pic_struct values add up
and as GStreamer plays it; the rates each cadence refuses, field pictures,
and --undo of both x264's outputs and cadmere's own."""
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest
from fractions import Fraction

import e2e
import peer_cache
import sps_rewrite

FRAMES = 50
SIZE = "160x120"

# The ticks a picture of each pic_struct is shown for (DeltaTfiDivisor).
TICKS = {0: 2, 1: 1, 2: 1, 3: 2, 4: 2, 5: 3, 6: 3, 7: 4, 8: 6}

EURO = [5] + [4] * 11 + [6] + [3] * 11


class Cadence:
    def __init__(self, name, pattern, rates, refusal):
        self.name = name
        self.pattern = pattern
        # Input rate as x264's --fps writes it -> output (num_units_in_tick, time_scale).
        self.rates = rates
        self.refusal = refusal


CADENCES = [
    Cadence("32", [5, 4, 6, 3], {"24000/1001": (1001, 60000)},
            "Stream's starting frame rate must be fixed 23.976 fps."),
    Cadence("22", [3], {"25": (1, 50), "30000/1001": (1001, 60000)},
            "Stream's starting frame rate must be fixed 25 or 29.97 fps for --pulldown 22."),
    Cadence("double", [7], {"30000/1001": (1001, 120000), "25": (1, 100)},
            "Stream's starting frame rate must be fixed 29.97 or 25 fps for --pulldown double."),
    Cadence("triple", [8], {"24000/1001": (1001, 144000), "20000/1001": (1001, 120000)},
            "Stream's starting frame rate must be fixed 23.976 or 19.98 fps for --pulldown triple."),
    # x264 writes 1001/48000 here, which shows each picture for two or three
    # film frames (two and a half times as long in all); cadmere keeps the
    # duration.
    Cadence("64", [7, 8], {"24000/1001": (1001, 120000)},
            "Stream's starting frame rate must be fixed 23.976 fps for --pulldown 64."),
    Cadence("euro", EURO, {"24": (1, 50)},
            "Stream's starting frame rate must be fixed 24 fps for --pulldown euro."),
]
BY_NAME = {c.name: c for c in CADENCES}
X264_TIME_SCALE = {"64": 48000}

# Every input rate of the table, and how a refusal names it.
RATES = {"24000/1001": "23.976", "25": "25", "30000/1001": "29.97", "20000/1001": "19.98", "24": "24"}

GOP = ["--b-adapt", "0", "--no-scenecut"]
# Name -> x264 options. 24 frames a GOP is a whole number of every pattern,
# 25 is not (but for those of one picture): the cadence runs on across IDR
# pictures in both.
ENCODES = {
    "gop24": "--crf 30 --bframes 3 --b-pyramid none --keyint 24 --min-keyint 24",
    "gop25": "--crf 30 --bframes 3 --b-pyramid none --keyint 25 --min-keyint 25",
    "hrd_gop24": "--nal-hrd vbr --bitrate 300 --vbv-maxrate 300 --vbv-bufsize 600 --bframes 3 --b-pyramid none "
                 "--keyint 24 --min-keyint 24",
    "hrd_gop25": "--nal-hrd vbr --bitrate 300 --vbv-maxrate 300 --vbv-bufsize 600 --bframes 3 --b-pyramid none "
                 "--keyint 25 --min-keyint 25",
    # B pictures used as references, output two pictures after their
    # decode: under double, 64 and triple the film's output offset counted
    # in the shorter ticks is less than that, and x264 removes two pictures
    # at once there (its removal times even go backwards), which cadmere
    # does not copy.
    "hrd_pyramid": "--nal-hrd vbr --bitrate 300 --vbv-maxrate 300 --vbv-bufsize 600 --bframes 3 "
                   "--b-pyramid normal --keyint 24 --min-keyint 24",
    "hrd_pyramid_cbr": "--nal-hrd cbr --bitrate 300 --vbv-maxrate 300 --vbv-bufsize 600 --bframes 3 "
                       "--b-pyramid normal --keyint 25 --min-keyint 25",
}
PYRAMIDS = ("hrd_pyramid", "hrd_pyramid_cbr")
# The cadences whose ticks are so much shorter than the film's that x264's
# timing breaks Annex C with a B pyramid.
X264_WRONG_WITH_PYRAMID = {"double", "triple", "64"}
SPS_TIMING = ("timing_info_present_flag", "num_units_in_tick", "time_scale", "fixed_frame_rate_flag",
              "pic_struct_present_flag")
# pic_struct of a decoded frame from FFmpeg's (top_field_first, repeat_pict).
PIC_STRUCT_SHOWN = {(1, 1): 5, (0, 0): 4, (0, 1): 6, (1, 0): 3, (0, 2): 7, (0, 4): 8}


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, timeout=300, **kwargs)


def x264(frames, rate, options, output):
    return peer_cache.make(output, [[e2e.tool("x264"), "--quiet", "--no-progress", "--threads", "1", "--demuxer",
                                     "y4m", "--fps", rate, *options, "-o", output, frames]], inputs=[frames])


def cadmere(path, *args):
    return run(e2e.CADMERE, "--no-prompt", "-y", *args, path, text=True)


units = e2e.units


def sps_units(path):
    return [u.hex() for u in units(path) if u[0] & 0x1F == 7]


def is_pic_timing_unit(unit):
    # An SEI unit whose first message is picture timing (payload type 1).
    return unit[0] & 0x1F == 6 and len(unit) > 1 and unit[1] == 1


def sps_fields(path):
    traced, proc = e2e.trace_units(path)
    if proc.returncode != 0:
        raise RuntimeError(f"ffmpeg could not read {path}")
    return [dict(fields) for heading, fields in traced if heading == "Sequence Parameter Set"]


def timing_messages(path):
    """Per picture-timing message in stream order: (pic_struct or None,
    cpb_removal_delay, dpb_output_delay, whether its picture carries a
    buffering period, which comes before it)."""
    messages, complaints, rc = e2e.sei_messages(path)
    if rc != 0 or complaints:
        raise AssertionError(f"FFmpeg on {path}: {complaints}")
    out, buffering = [], False
    for kind, fields in messages:
        if kind == "Buffering Period":
            buffering = True
        elif kind == "Picture Timing":
            out.append((fields.get("pic_struct"), fields.get("cpb_removal_delay"), fields.get("dpb_output_delay"),
                        buffering))
            buffering = False
    return out


def removal_and_output(messages):
    """Removal and output times in ticks of each message: cpb_removal_delay
    counts from the removal of the latest picture with a buffering period
    before it."""
    base, times = 0, []
    for _, cpb, dpb, buffering in messages:
        removal = base + cpb
        if buffering:
            base = removal
        times.append((removal, removal + dpb))
    return times


def shown_pic_structs(path):
    return [PIC_STRUCT_SHOWN.get(f, f) for f in e2e.frame_fields(path)]


def period(rate):
    num, _, den = rate.partition("/")
    return Fraction(int(den or 1), int(num))


def film_name(path):
    """The name --undo gives the output of a cadence: any cadence's
    ".pulldown" or ".pulldown-NAME" goes."""
    inner = path[:-len(".264")].rsplit(".", 1)[1]
    assert inner == "pulldown" or inner.startswith("pulldown-"), path
    return e2e.film_name(path)


def warnings(stderr):
    return [line for line in stderr.splitlines() if ": Warning: " in line or line.startswith("Warning")]


def last_error(proc):
    lines = proc.stderr.rstrip("\n").splitlines()
    return lines[-1] if lines else ""


def ahead_of_pattern(pattern, tick, frame):
    """How much longer than the film the first k pictures of the pattern are
    shown for, at most, over k."""
    worst, shown = Fraction(0), Fraction(0)
    for k, v in enumerate(pattern, 1):
        shown += TICKS[v] * tick
        worst = max(worst, abs(shown - k * frame))
    return worst


class Memo:
    """Results of the readers (FFmpeg, GStreamer) per file, worked out ahead
    in parallel; a reader that fails there fails again where a test asks."""

    def __init__(self):
        self.values = {}

    def __call__(self, reader, path):
        key = (reader, path)
        if key not in self.values:
            self.values[key] = reader(path)
        return self.values[key]

    def warm(self, reader, path):
        try:
            self(reader, path)
        except Exception:  # noqa: BLE001 - reported by the test that reads it
            pass


class Case:
    """One cadence at one input rate under one x264 option set."""

    def __init__(self, cadence, rate, encode):
        self.cadence, self.rate, self.encode = cadence, rate, encode
        self.hrd = encode.startswith("hrd")
        self.name = f"{cadence.name}_{rate.replace('/', '_')}_{encode}"
        self.tick = Fraction(*cadence.rates[rate])

    def label(self):
        return dict(pulldown=self.cadence.name, fps=self.rate, encode=self.encode)


class Table(unittest.TestCase):
    """x264 encodes of the same frames without and with --pulldown NAME, and
    cadmere's --pulldown NAME of the first."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        cls.frames = {}
        for rate in RATES:
            path = os.path.join(cls.dir, f"frames_{rate.replace('/', '_')}.y4m")
            proc = run(e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                       f"testsrc2=size={SIZE}:rate={rate}", "-frames:v", str(FRAMES), "-pix_fmt", "yuv420p",
                       "-f", "yuv4mpegpipe", path)
            if proc.returncode != 0:
                raise RuntimeError(f"ffmpeg could not make the test pattern: {proc.stderr[-2000:]}")
            cls.frames[rate] = path
        cls.cases = [Case(c, rate, encode) for c in CADENCES for rate in c.rates for encode in ENCODES]
        cls.film = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            # The encodes without pulldown, one per rate and option set.
            films = {(rate, encode): pool.submit(x264, cls.frames[rate], rate, ENCODES[encode].split() + GOP,
                                                 os.path.join(cls.dir, f"{rate.replace('/', '_')}_{encode}.264"))
                     for rate in RATES for encode in ENCODES}
            cls.film = {key: f.result() for key, f in films.items()}
            jobs = [pool.submit(cls.prepare, case) for case in cls.cases]
            for job in jobs:
                job.result()
            cls.read = Memo()
            reads = [pool.submit(cls.read.warm, reader, path) for case in cls.cases
                     for reader, path in cls.reads(case)]
            for job in reads:
                job.result()

    @classmethod
    def reads(cls, case):
        """What the tests read of a case's files."""
        yield from ((sps_fields, case.output), (sps_fields, case.x264), (e2e.frame_md5s, case.film),
                    (e2e.frame_md5s, case.output), (timing_messages, case.output), (timing_messages, case.x264))
        if not case.hrd:
            yield from ((shown_pic_structs, case.output), (e2e.gst_durations, case.output),
                        (e2e.gst_durations, case.film))
        else:
            yield from ((e2e.annex_c_faults, case.output), (e2e.annex_c_faults, case.x264))
            for undone in (film_name(case.own), film_name(case.x264)):
                if os.path.exists(undone):
                    yield e2e.annex_c_faults, undone
        if os.path.exists(film_name(case.x264)):
            yield from ((sps_fields, film_name(case.x264)), (sps_fields, case.film),
                        (timing_messages, film_name(case.x264)), (timing_messages, case.film))

    @classmethod
    def prepare(cls, case):
        d = os.path.join(cls.dir, case.name)
        os.makedirs(d)
        case.film = cls.film[(case.rate, case.encode)]
        case.x264 = x264(cls.frames[case.rate], case.rate,
                         ENCODES[case.encode].split() + GOP + ["--pulldown", case.cadence.name],
                         os.path.join(d, "x264.pulldown.264"))
        src = os.path.join(d, "film.264")
        shutil.copyfile(case.film, src)
        case.convert = cadmere(src, "--pulldown", case.cadence.name)
        # Named by its cadence, as x264's is not.
        case.output = os.path.join(d, "film" + e2e.output_suffix("--pulldown", case.cadence.name))
        # Both undone: cadmere's output and a copy of x264's.
        case.undo_x264 = cadmere(case.x264, "--undo")
        own = os.path.join(d, "own", os.path.basename(case.output))
        os.makedirs(os.path.dirname(own))
        if os.path.exists(case.output):
            shutil.copyfile(case.output, own)
        case.own = own
        case.undo_own = cadmere(own, "--undo") if os.path.exists(own) else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def each(self, check, encodes=None):
        for case in self.cases:
            if encodes is not None and case.encode not in encodes:
                continue
            with self.subTest(**case.label()):
                self.assertEqual(case.convert.returncode, 0, case.convert.stderr)
                self.assertEqual(warnings(case.convert.stderr), [])
                check(case)

    # ---- against x264's --pulldown ----

    def test_sps_timing_as_x264_writes_it(self):
        # The rest of each SPS is the input's: x264's differs where it sizes
        # the HRD's delay fields for the ticks it counts in.
        def check(case):
            ours, theirs = self.read(sps_fields, case.output), self.read(sps_fields, case.x264)
            film = self.read(sps_fields, case.film)
            self.assertEqual(len(ours), len(theirs))
            self.assertEqual([{k: v for k, v in o.items() if k not in SPS_TIMING} for o in ours],
                             [{k: v for k, v in f.items() if k not in SPS_TIMING} for f in film])
            for o, t in zip(ours, theirs):
                want = {k: t.get(k) for k in SPS_TIMING}
                if case.cadence.name in X264_TIME_SCALE:
                    self.assertEqual(want["time_scale"], str(X264_TIME_SCALE[case.cadence.name]))
                    want["time_scale"] = str(case.cadence.rates[case.rate][1])
                self.assertEqual({k: o.get(k) for k in SPS_TIMING}, want)
                self.assertEqual((o["num_units_in_tick"], o["time_scale"], o["pic_struct_present_flag"]),
                                 tuple(map(str, case.cadence.rates[case.rate])) + ("1",))
        self.each(check)

    def test_picture_timing_units_as_x264_writes_them(self):
        # Without HRD every picture gets the short message of pic_struct alone.
        def check(case):
            ours = [u.hex() for u in units(case.output) if is_pic_timing_unit(u)]
            self.assertEqual(ours, [u.hex() for u in units(case.x264) if is_pic_timing_unit(u)])
            self.assertEqual(len(ours), FRAMES)
            self.assertTrue(all(len(bytes.fromhex(u)) == 5 for u in ours), ours)
        self.each(check, encodes=("gop24", "gop25"))

    def test_hrd_messages_as_x264_writes_them(self):
        # Delays counted in ticks of the output's own: for 64 the same
        # counts as x264's, whose ticks are two and a half times as long.
        def check(case):
            ours, theirs = self.read(timing_messages, case.output), self.read(timing_messages, case.x264)
            self.assertEqual(len(ours), FRAMES)
            self.assertEqual(ours, theirs)
        self.each(check, encodes=("hrd_gop24", "hrd_gop25"))

    def test_hrd_messages_with_b_pyramid(self):
        # Where x264's timing keeps to Annex C, cadmere's delays are x264's.
        # Where it does not, cadmere outputs every picture a constant time
        # later than x264 does, and keeps to it (test_annex_c_timing).
        wrong = {}

        def check(case):
            ours, theirs = self.read(timing_messages, case.output), self.read(timing_messages, case.x264)
            self.assertEqual([m[0] for m in ours], [m[0] for m in theirs])
            self.assertEqual([m[3] for m in ours], [m[3] for m in theirs])
            x264_faults = self.read(e2e.annex_c_faults, case.x264)
            if not x264_faults:
                self.assertEqual(ours, theirs)
                return
            wrong.setdefault(case.cadence.name, []).append(x264_faults[0])
            later = {o - t for (_, o), (_, t) in zip(removal_and_output(ours), removal_and_output(theirs))}
            self.assertEqual(len(later), 1, later)
            self.assertGreater(later.pop(), 0)
        self.each(check, encodes=PYRAMIDS)
        # The cases these option sets are here for; x264 gets the others right.
        self.assertEqual(set(wrong), X264_WRONG_WITH_PYRAMID, wrong)

    def test_annex_c_timing(self):
        # Removal times increase in decode order, no picture is output
        # before its removal, and each is output the ticks its predecessor's
        # pic_struct shows after it: in every HRD output, undone ones too.
        def check(case):
            self.assertEqual(self.read(e2e.annex_c_faults, case.output), [])
            if case.cadence.name == "22":
                return  # undoing is refused
            for undone in (film_name(case.own), film_name(case.x264)):
                with self.subTest(undone=os.path.relpath(undone, self.dir)):
                    self.assertEqual(self.read(e2e.annex_c_faults, undone), [])
        self.each(check, encodes=[e for e in ENCODES if e.startswith("hrd")])

    def test_same_pictures(self):
        def check(case):
            want = self.read(e2e.frame_md5s, case.film)
            self.assertEqual(len(want), FRAMES)
            self.assertEqual(self.read(e2e.frame_md5s, case.output), want)
        self.each(check)

    # ---- the time shown ----

    def test_shown_duration(self):
        def check(case):
            pattern, tick, frame = case.cadence.pattern, case.tick, period(case.rate)
            # In display order the pattern runs on from the first picture to
            # the last, across IDR pictures.
            shown = self.read(shown_pic_structs, case.output)
            self.assertEqual(shown, [pattern[k % len(pattern)] for k in range(FRAMES)])
            # The pic_struct values of the messages, in decode order, add up
            # to what the film takes: exactly over whole patterns, and within
            # what one pattern runs ahead over the rest.
            structs = [m[0] for m in self.read(timing_messages, case.output)]
            self.assertEqual(len(structs), FRAMES)
            self.assertEqual(sorted(structs), sorted(shown))
            total = sum(TICKS[v] for v in structs) * tick
            whole = FRAMES - FRAMES % len(pattern)
            self.assertEqual(sum(TICKS[v] for v in shown[:whole]) * tick, whole * frame)
            slack = ahead_of_pattern(pattern, tick, frame)
            self.assertLessEqual(slack, tick)
            self.assertLessEqual(abs(total - FRAMES * frame), slack)

            # GStreamer honours pic_struct for every cadence, 7 and 8 as well:
            # each decoded frame lasts the ticks of its pic_struct, rounded
            # down to whole nanoseconds. Its whole duration is taken as their
            # sum: gst-discoverer-1.0 reports what h264parse knows of a raw
            # stream when asked, 0 when that is before it has read the file
            # through (as on a busy machine).
            durations = self.read(e2e.gst_durations, case.output)
            self.assertEqual(len(durations), FRAMES)
            want = [TICKS[v] * tick * 10**9 for v in shown]
            for n, (got, w) in enumerate(zip(durations, want)):
                self.assertLessEqual(abs(got - w), 1, f"frame {n}: {got} ns, not {float(w)}")
            film = self.read(e2e.gst_durations, case.film)
            self.assertEqual(len(film), FRAMES)
            self.assertLessEqual(abs(sum(film) - FRAMES * frame * 10**9), FRAMES)
            self.assertLessEqual(abs(sum(durations) - sum(film)), slack * 10**9 + 2 * FRAMES)
        self.each(check, encodes=("gop24", "gop25"))

    # ---- undo ----

    def assert_undo_refused(self, proc, output):
        # Two fields a frame show no film to take back.
        self.assertEqual(proc.returncode, 1, proc.stderr)
        message = last_error(proc)
        self.assertTrue(message.startswith("Error: The stream's flags do not show film: "), proc.stderr)
        self.assertIn("2:2 pulldown", message)
        self.assertFalse(os.path.exists(output))

    def test_undo_of_x264_pulldown(self):
        def check(case):
            proc = case.undo_x264
            if case.cadence.name == "22":
                self.assert_undo_refused(proc, film_name(case.x264))
                return
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(warnings(proc.stderr), [])
            undone = film_name(case.x264)
            # Copies: the cached fields are shared with other tests.
            ours = [dict(f) for f in self.read(sps_fields, undone)]
            want = [dict(f) for f in self.read(sps_fields, case.film)]
            if case.hrd and case.cadence.name in ("double", "triple"):
                # x264 sizes cpb_removal_delay and dpb_output_delay for the
                # ticks it counts in, one or two bits longer when they are
                # two or three times as short; undoing keeps the lengths the
                # flagged stream's messages were written with.
                lengths = ("cpb_removal_delay_length_minus1", "dpb_output_delay_length_minus1")
                for o, w in zip(ours, want):
                    for k in lengths:
                        self.assertGreater(int(o.pop(k)), int(w.pop(k)))
                self.assertEqual(ours, want)
            else:
                self.assertEqual(sps_units(undone), sps_units(case.film))
            # The delays too, where x264's removal times go back in decode
            # order under pulldown (triple and 64 with B pictures as
            # references) as well.
            self.assertEqual(self.read(timing_messages, undone), self.read(timing_messages, case.film))
        self.each(check)

    def test_undo_of_own_output(self):
        def check(case):
            proc = case.undo_own
            if case.cadence.name == "22":
                self.assert_undo_refused(proc, film_name(case.own))
                return
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(warnings(proc.stderr), [])
            got, want = units(film_name(case.own)), units(case.film)
            self.assertEqual(len(got), len(want))
            for n, (g, w) in enumerate(zip(got, want)):
                self.assertEqual(g.hex(), w.hex(), f"unit {n}")
        self.each(check)


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        cls.frames = os.path.join(cls.dir, "frames.y4m")
        run(e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-f", "lavfi", "-i", f"testsrc2=size={SIZE}:rate=25",
            "-frames:v", "8", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", cls.frames, check=True)
        cls.streams = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def stream(self, rate, edit=None):
        """An x264 encode that states rate fixed, or leaves it open."""
        key = (rate, edit)
        if key not in self.streams:
            path = os.path.join(self.dir, f"{rate.replace('/', '_')}{'_' + edit if edit else ''}.264")
            x264(self.frames, rate, ["--crf", "30", "--bframes", "2"], path)
            if edit:
                with open(path, "rb") as f:
                    data = sps_rewrite.rewrite(f.read(), sps_rewrite.EDITS[edit])
                with open(path, "wb") as f:
                    f.write(data)
            self.streams[key] = path
        return self.streams[key]

    def convert(self, src, *args):
        d = tempfile.mkdtemp(dir=self.dir)
        result = e2e.convert(src, *args, workdir=d)
        result.folder = sorted(os.listdir(d))
        return result

    def assert_refused(self, result, message, then_more=False):
        """Refused with message (then what to do, if then_more), and no
        file made beside the input."""
        self.assertEqual(result.returncode, 1, result.stderr)
        if then_more:
            self.assertTrue(last_error(result).startswith("Error: " + message + " "), result.stderr)
        else:
            self.assertEqual(last_error(result), "Error: " + message)
        self.assertIsNone(result.output)
        self.assertEqual(result.folder, [os.path.basename(result.input)], "something was left beside the input")
        self.assertTrue(result.input_unchanged)

    def assert_timing(self, result, tick):
        self.assertEqual(result.returncode, 0, result.stderr)
        for fields in sps_fields(result.output):
            self.assertEqual((fields["num_units_in_tick"], fields["time_scale"], fields["fixed_frame_rate_flag"],
                              fields["pic_struct_present_flag"]), (str(tick[0]), str(tick[1]), "1", "1"))

    def test_rates_not_taken(self):
        for c in CADENCES:
            for rate, says in RATES.items():
                if rate in c.rates:
                    continue
                with self.subTest(pulldown=c.name, fps=rate):
                    result = self.convert(self.stream(rate), "--pulldown", c.name)
                    self.assert_refused(result, f"{c.refusal} The stream says {says} fps.")

    def test_rates_within_a_thousandth(self):
        # (cadence, the stream's rate, the output's timing if taken, what a
        # refusal says of the rate if not)
        near = [
            ("22", "250009/10000", (1, 50), None),
            ("22", "12501/500", None, "25.002"),
            ("euro", "240009/10000", (1, 50), None),
            ("euro", "12001/500", None, "24.002"),
            # 23.976 itself, a little faster than 24000/1001
            ("triple", "2997/125", (1001, 144000), None),
            ("32", "2398/100", None, "23.98"),
        ]
        for name, rate, tick, says in near:
            with self.subTest(pulldown=name, fps=rate):
                result = self.convert(self.stream(rate), "--pulldown", name)
                if tick:
                    self.assert_timing(result, tick)
                else:
                    self.assert_refused(result, f"{BY_NAME[name].refusal} The stream says {says} fps.")

    def test_declared_rates(self):
        # A stream that leaves its rate open takes the rate --fps declares:
        # each one a cadence takes gives that rate's timing, any other is
        # refused.
        for c in CADENCES:
            for rate in RATES:
                with self.subTest(pulldown=c.name, fps=rate):
                    result = self.convert(self.stream(rate, "no-fixed-rate"), "--pulldown", c.name, "--fps", rate)
                    if rate in c.rates:
                        self.assert_timing(result, c.rates[rate])
                    else:
                        self.assert_refused(result, c.refusal, then_more=True)

    def test_field_pictures(self):
        # Field pictures can carry pic_struct 1 and 2 only: every cadence
        # but 32 (which gives pairs of fields 1 and 2 in turn) needs frames.
        with open(e2e.fixture("field_tb.264"), "rb") as f:
            data = f.read()
        for c in CADENCES:
            rate = next(iter(c.rates))
            num, _, den = rate.partition("/")

            def retime(e, num=int(num), den=int(den or 1)):
                e.set("num_units_in_tick", den)
                e.set("time_scale", 2 * num)
            src = os.path.join(self.dir, f"field_tb_{c.name}.264")
            with open(src, "wb") as f:
                f.write(sps_rewrite.rewrite(data, retime))
            with self.subTest(pulldown=c.name, fps=rate):
                result = self.convert(src, "--pulldown", c.name)
                if c.name == "32":
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIsNotNone(result.output)
                    self.assertEqual(e2e.frame_md5s(result.output), e2e.frame_md5s(src))
                else:
                    self.assert_refused(result, f"The stream is coded as field pictures; --pulldown {c.name} needs "
                                                "frames (H.264 allows field pictures only pic_struct 1 and 2).")


if __name__ == "__main__":
    e2e.main()
