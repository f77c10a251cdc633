"""--check reads a file and reports it, writing nothing. Judged on real
streams against FFmpeg: the stream facts against ffprobe, the cadence and
its breaks against the pic_struct values FFmpeg's trace_headers reads,
put in display order by their picture order counts; the verdicts against
what converting and undoing the same file with the same options do."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import e2e

WORK = tempfile.mkdtemp(prefix="cadmere-check-")
FPS = ("--fps", "24000/1001")
SPS_REWRITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sps_rewrite.py")

# Fields each pic_struct shows (a picture without one shows a frame).
FIELDS_SHOWN = {None: 2, 0: 2, 1: 1, 2: 1, 3: 2, 4: 2, 5: 3, 6: 3, 7: 4, 8: 6}

# The pic_struct patterns x264 writes for its --pulldown values, in display
# order, as its own table has them.
X264_PATTERNS = {
    "32": [5, 4, 6, 3],
    "22": [3],
    "64": [7, 8],
    "double": [7],
    "triple": [8],
    "euro": [5] + [4] * 11 + [6] + [3] * 11,
}
# x264's other cadences at the rates each takes.
X264_CADENCES = [("22", "25"), ("22", "30000/1001"), ("double", "30000/1001"), ("double", "25"),
                 ("triple", "24000/1001"), ("64", "24000/1001"), ("euro", "24")]

# ffprobe's profile names.
PROFILE_IDC = {"Baseline": 66, "Constrained Baseline": 66, "Main": 77, "Extended": 88, "High": 100,
               "High 10": 110, "High 10 Intra": 110, "High 4:2:2": 122, "High 4:2:2 Intra": 122,
               "High 4:4:4 Predictive": 244, "High 4:4:4 Intra": 244, "CAVLC 4:4:4 Intra": 44}

JSON_KEYS = {"file", "kind", "pictures", "pictures_kept", "profile_idc", "level_idc", "profile", "level", "width",
             "height", "cropping_valid", "timing", "hrd", "pic_struct_present", "cadence", "cadence_breaks",
             "longest_gop_fields", "convert", "undo", "fps", "field_order", "duration", "frames_shown", "verdict",
             "reasons", "hrd_check", "convert_fps", "undo_fps"}

# Fixtures Convert refuses, and the words its refusal must have.
REFUSED = {
    "fps25": "The stream says 25 fps.",
    "fps2997": "The stream says 29.97 fps.",
    "no_fixed_rate": "does not mark its frame rate fixed",
    "then25": "The stream's frame rate changes at picture 6",
    "open25": "The stream says 25 fps without marking it fixed: --pulldown 22 or double with --fps 25",
    "no_vui": "Stream must contain VUI parameters.",
    "no_timing": "Stream must contain VUI timing info.",
    "hrd_interlaced": "Its pictures already carry field flags",
    "hrd_cbr_pulldown": "It is already flagged for 3:2 pulldown.",
    "hrd_vbr_pulldown": "It is already flagged for 3:2 pulldown.",
}


def tearDownModule():
    shutil.rmtree(WORK, True)


def path_of(name):
    return os.path.join(WORK, name)


def cadmere(*args, cwd=None):
    if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
        raise RuntimeError("CADMERE must name the built program")
    return subprocess.run([os.path.abspath(e2e.CADMERE), *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300, cwd=cwd)


def check(*args, cwd=None):
    """--check --json of the files in args: the process and one report a
    line, each parsed."""
    proc = cadmere("--check", "--json", *args, cwd=cwd)
    return proc, [json.loads(line) for line in proc.stdout.splitlines()]


def check_one(path, *args):
    proc, reports = check(*args, path)
    if len(reports) != 1:
        raise AssertionError(f"--check of {path} gave {len(reports)} reports: {proc.stdout}{proc.stderr}")
    return proc, reports[0]


def verdict(proc):
    """What a conversion or undoing said: "ok", or its error, "Error: "
    stripped."""
    if proc.returncode == 0:
        return "ok"
    errors = [line for line in proc.stderr.splitlines() if line.startswith("Error: ")]
    if not errors:
        raise AssertionError(f"exit {proc.returncode} without an error: {proc.stderr}")
    return errors[-1][len("Error: "):]


def run_outcomes(src, *args):
    """The verdicts of converting and of undoing a copy of src, with args,
    each in a folder of its own; where a verdict names the copy, it is
    given with src's name instead, as --check of src names it."""
    outcomes = []
    for undo in ((), ("--undo",)):
        d = tempfile.mkdtemp(dir=WORK)
        copy = os.path.join(d, os.path.basename(src))
        if os.path.exists(src):
            shutil.copyfile(src, copy)
        outcomes.append(verdict(cadmere("--no-prompt", "-y", *undo, *args, copy)).replace(
            os.path.join(d, ""), os.path.join(os.path.dirname(src), "")))
    return outcomes


def run_checked(*args):
    proc = subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        raise RuntimeError(f"{args[0]} failed: {proc.stderr[-2000:]}")
    return proc


def ffmpeg(*args):
    run_checked(e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-y", *args)


def x264(name, frames, rate="24000/1001", size="128x96", options=(), pix_fmt="yuv420p"):
    """x264's own stream of the testsrc2 pattern at rate."""
    out = path_of(name)
    pattern = subprocess.Popen([e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                f"testsrc2=size={size}:rate={rate}", "-frames:v", str(frames), "-pix_fmt", pix_fmt,
                                "-strict", "-1", "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
    subprocess.run([e2e.tool("x264"), "--quiet", "--no-progress", "--threads", "1", "--demuxer", "y4m", "--fps",
                    rate, "--crf", "40", *options, "-o", out, "-"], stdin=pattern.stdout, capture_output=True,
                   check=True)
    pattern.stdout.close()
    if pattern.wait() != 0:
        raise RuntimeError("ffmpeg could not make the test pattern")
    return out


def converted(src, *args):
    """cadmere's output of a copy of src."""
    result = e2e.convert(src, *args, workdir=tempfile.mkdtemp(dir=WORK))
    if result.returncode != 0 or not result.output:
        raise AssertionError(f"{src} did not convert: {result.stderr}")
    return result.output


# Streams whose order counts restart at a memory_management_control_operation
# 5, which the trace's model below does not follow (test_mmco5.py holds them
# against FFmpeg's display order).
MMCO5_FIXTURES = ["mmco5.264"]


def all_fixtures():
    return sorted(os.path.join(e2e.FIXTURES, n) for n in os.listdir(e2e.FIXTURES)
                  if n.endswith(".264") and n not in MMCO5_FIXTURES)


def stem(path):
    return os.path.basename(path).rsplit(".", 1)[0]


class Traced:
    """A stream as FFmpeg's trace_headers reads it, every packet copied
    (-copyinkf): its first SPS in the stream, and its pictures (frames and
    field pairs; FFmpeg shows no lone field) in decode order, each with its
    display position, pic_struct (None without one), nal_ref_idc and
    slice_type. FFmpeg reads slices that come before the stream's first SPS
    with the sets it found further on; a reader that goes through the file
    once cannot: those are counted apart, in ahead_of_sets."""

    def __init__(self, path):
        proc = subprocess.run([e2e.tool("ffmpeg"), "-hide_banner", "-i", path, "-c", "copy", "-copyinkf", "-bsf:v",
                               "trace_headers", "-f", "null", "-"], capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError(f"ffmpeg failed on {path}: {proc.stderr[-2000:]}")
        units, in_band = [], False
        for line in proc.stderr.splitlines():
            if not line.startswith("[trace_headers"):
                continue
            body = line.split("]", 1)[1].strip()
            if body.startswith("Packet:"):
                in_band = True
            elif " = " not in body:
                if body and body != "Extradata":
                    units.append((body, {}, in_band))
            elif units:
                words = body.split()
                if len(words) >= 4 and words[-2] == "=":
                    units[-1][1].setdefault(words[1], words[-1])
        self.sps = None
        self.ahead_of_sets = 0
        sps = None
        pending = None  # pic_struct of a picture-timing message not yet placed
        recovery = False  # a recovery point stands before the next picture
        pictures = []
        period = -1
        prev_msb = prev_lsb = 0
        for heading, f, in_band in units:
            if heading == "Sequence Parameter Set":
                sps = {k: int(v) for k, v in f.items() if v.lstrip("-").isdigit()}
                if in_band and self.sps is None:
                    self.sps = sps
            elif heading == "Picture Timing":
                pending = int(f["pic_struct"]) if "pic_struct" in f else None
            elif heading == "Recovery Point":
                recovery = True
            elif heading == "Slice Header" and in_band and int(f["first_mb_in_slice"]) == 0:
                if self.sps is None:
                    self.ahead_of_sets += 1
                    continue
                field = int(f.get("field_pic_flag", 0))
                bottom = int(f.get("bottom_field_flag", 0))
                last = pictures[-1] if pictures else None
                if (field and last and last["unpaired"] is not None and last["unpaired"] != bottom
                        and last["frame_num"] == int(f["frame_num"])):
                    # The second field of a pair; the message of the pair
                    # may stand before either field.
                    last["unpaired"] = None
                    if last["pic_struct"] is None:
                        last["pic_struct"] = pending
                    pending = None
                    continue
                idr = int(f["nal_unit_type"]) == 5
                if idr:
                    period += 1
                    prev_msb = prev_lsb = 0
                ref = int(f["nal_ref_idc"])
                if sps["pic_order_cnt_type"] == 0:
                    lsb = int(f["pic_order_cnt_lsb"])
                    half = 1 << (sps["log2_max_pic_order_cnt_lsb_minus4"] + 3)
                    msb = prev_msb
                    if lsb < prev_lsb and prev_lsb - lsb >= half:
                        msb += 2 * half
                    elif lsb > prev_lsb and lsb - prev_lsb > half:
                        msb -= 2 * half
                    poc = msb + lsb
                    if ref:
                        prev_msb, prev_lsb = msb, lsb
                elif sps["pic_order_cnt_type"] == 2:
                    poc = len(pictures)  # shown as decoded
                else:
                    raise RuntimeError(f"{path}: picture order count type 1 is not followed here")
                pictures.append(dict(pic_struct=pending, ref=ref, slice_type=int(f["slice_type"]) % 5, idr=idr,
                                     key=(period, poc), frame_num=int(f["frame_num"]),
                                     unpaired=bottom if field else None, starts_gop=idr or recovery))
                pending = None
                recovery = False
        self.pictures = [p for p in pictures if p["unpaired"] is None]
        order = sorted(range(len(self.pictures)), key=lambda p: self.pictures[p]["key"])
        for position, p in enumerate(order):
            self.pictures[p]["display"] = position
        self.shown = [self.pictures[p]["pic_struct"] for p in order]
        sets = [f for heading, f, in_band in units if heading == "Sequence Parameter Set" and in_band]
        self.same_sets = all(s == sets[0] for s in sets)

    def tick(self):
        return self.sps["num_units_in_tick"] / self.sps["time_scale"]

    def seconds_before(self, position):
        return sum(FIELDS_SHOWN[v] for v in self.shown[:position]) * self.tick()

    def longest_gop(self):
        """(pictures, fields) of the first of the longest runs from an IDR
        picture or a recovery point to the next, in display order."""
        runs = []
        for p in sorted(self.pictures, key=lambda p: p["display"]):
            if p["starts_gop"] or not runs:
                runs.append([0, 0])
            runs[-1][0] += 1
            runs[-1][1] += FIELDS_SHOWN[p["pic_struct"]]
        return tuple(max(runs, key=lambda run: run[0])) if runs else (0, 0)

    def reorder_depth(self):
        """The most pictures decoded before one and shown after it."""
        shown_at = [p["display"] for p in self.pictures]
        return max([sum(1 for earlier in shown_at[:i] if earlier > d) for i, d in enumerate(shown_at)] or [0])


def assert_gop(test, report, traced):
    pictures, fields = traced.longest_gop()
    test.assertEqual((report["longest_gop_pictures"], report["longest_gop_fields"]), (pictures, fields))
    if report["timing"]:
        test.assertAlmostEqual(report["longest_gop_seconds"], fields * traced.tick(), delta=0.0006)


def key_frame_spacing(keys):
    """The longest run of pictures from a key one to the next."""
    runs, run = [], 0
    for key in keys:
        if key and run:
            runs.append(run)
            run = 0
        run += 1
    return max(runs + [run])


def follows(shown, pattern):
    """True when shown is pattern repeated, from some phase."""
    n = len(pattern)
    return any(all(v == pattern[(phase + k) % n] for k, v in enumerate(shown)) for phase in range(n))


class StreamFacts(unittest.TestCase):
    """Every fixture: the facts --check gives against ffprobe and FFmpeg's
    trace, and the verdicts against converting and undoing it."""

    @classmethod
    def setUpClass(cls):
        cls.files = all_fixtures()
        cls.proc, reports = check(*cls.files)
        cls.reports = dict(zip(cls.files, reports))
        cls.traced = {src: Traced(src) for src in cls.files}

    def test_one_report_a_file_in_order(self):
        self.assertEqual([r["file"] for r in self.reports.values()], self.files)
        self.assertEqual(len(self.proc.stdout.splitlines()), len(self.files))

    def test_what_ffprobe_counts_and_reads(self):
        for src, r in self.reports.items():
            with self.subTest(stem(src)):
                # showall: every picture decoded, those ahead of the first
                # IDR picture too.
                out = run_checked(e2e.tool("ffprobe"), "-v", "error", "-flags2", "+showall", "-count_frames",
                                  "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height,profile,level,nb_read_frames", "-of", "json", src).stdout
                probed = json.loads(out)["streams"][0]
                traced = self.traced[src]
                self.assertEqual(r["kind"], "h264")
                # ffprobe counts a field pair as one frame, as --check does.
                self.assertEqual(r["pictures"] + traced.ahead_of_sets, int(probed["nb_read_frames"]))
                self.assertEqual((r["width"], r["height"]), (probed["width"], probed["height"]))
                # ffprobe gives one profile and level for the stream; --check
                # those of the first picture's SPS.
                if traced.same_sets:
                    self.assertEqual(r["profile_idc"], PROFILE_IDC[probed["profile"]])
                    self.assertEqual(r["profile"], probed["profile"])
                    self.assertEqual(r["level_idc"], probed["level"])

    def test_cropped_size(self):
        src = e2e.fixture("crop.264")
        # x264 takes 4 columns and 2 rows off the 158x118 pattern
        # (--crop-rect 4,2,0,0) and codes the 154x116 left in 160x128
        # macroblocks, cropped by the SPS.
        s = self.traced[src].sps
        self.assertEqual((s["frame_cropping_flag"], s["pic_width_in_mbs_minus1"], s["pic_height_in_map_units_minus1"]),
                         (1, 9, 7))
        r = self.reports[src]
        self.assertEqual((r["width"], r["height"]), (154, 116))

    def test_field_pairs_count_once(self):
        # As scripts/make_fixtures.sh writes them: 8 pairs, top field
        # first; 8, bottom field first; 5 pairs and 2 frames, and a lone
        # bottom field that is no picture (FFmpeg shows none for it).
        for name, pictures in [("field_tb", 8), ("field_bt", 8), ("field_mixed", 7)]:
            with self.subTest(name):
                self.assertEqual(self.reports[e2e.fixture(name + ".264")]["pictures"], pictures)

    def test_what_the_trace_reads(self):
        for src, r in self.reports.items():
            with self.subTest(stem(src)):
                traced = self.traced[src]
                s = traced.sps
                self.assertEqual(r["pictures"], len(traced.pictures))
                self.assertEqual(r["idr_pictures"], sum(p["idr"] for p in traced.pictures))
                self.assertEqual((r["profile_idc"], r["level_idc"]), (s["profile_idc"], s["level_idc"]))
                self.assertEqual(r["chroma_format_idc"], s.get("chroma_format_idc", 1))
                self.assertEqual(r["bit_depth_luma"], s.get("bit_depth_luma_minus8", 0) + 8)
                self.assertEqual(r["bit_depth_chroma"], s.get("bit_depth_chroma_minus8", 0) + 8)
                if s.get("vui_parameters_present_flag") and s.get("timing_info_present_flag"):
                    self.assertEqual(r["timing"], {k: s[k] for k in ("num_units_in_tick", "time_scale",
                                                                     "fixed_frame_rate_flag")})
                else:
                    self.assertIsNone(r["timing"])
                self.assertEqual(r["hrd"], {"nal": bool(s.get("nal_hrd_parameters_present_flag", 0)),
                                            "vcl": bool(s.get("vcl_hrd_parameters_present_flag", 0))})
                assert_gop(self, r, traced)
                self.assertEqual(r["reorder_depth"], traced.reorder_depth())
                self.assertEqual(r["pic_struct_present"], any(v is not None for v in traced.shown))

    def test_longest_gop_as_ffprobe_marks_key_packets(self):
        # ffprobe marks the packets of IDR pictures and recovery points as
        # key; in a frame-coded stream a packet is a picture. The GOP runs
        # in display order, as the trace's picture order counts put them.
        for src, r in self.reports.items():
            if stem(src) in e2e.FIELD_FIXTURES:
                continue
            with self.subTest(stem(src)):
                out = run_checked(e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=flags", "-of", "csv=p=0", src).stdout.decode()
                keys = [line.startswith("K") for line in out.split()][self.traced[src].ahead_of_sets:]
                self.assertEqual(len(keys), r["pictures"])
                shown = [False] * len(keys)
                for key, picture in zip(keys, self.traced[src].pictures):
                    shown[picture["display"]] = key
                self.assertEqual(r["longest_gop_pictures"], key_frame_spacing(shown))
                if not r["pic_struct_present"]:
                    self.assertEqual(r["longest_gop_fields"], 2 * key_frame_spacing(shown))

    def test_longest_gop_as_ffprobe_marks_key_frames(self):
        # Its frames come in display order; it marks a recovery point key
        # where the picture is whole at once (not an intra refresh), so the
        # streams whose key packets are all key frames are compared.
        for src, r in self.reports.items():
            if stem(src) in e2e.FIELD_FIXTURES:
                continue
            with self.subTest(stem(src)):
                frames = run_checked(e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "frame=key_frame", "-of", "csv=p=0", src).stdout.decode().split()
                packets = run_checked(e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                      "-show_entries", "packet=flags", "-of", "csv=p=0", src).stdout.decode().split()
                if frames.count("1") != sum(p.startswith("K") for p in packets) or len(frames) != r["pictures"]:
                    continue
                self.assertEqual(r["longest_gop_pictures"], key_frame_spacing([f == "1" for f in frames]))

    def test_plain_fixtures_have_no_cadence_and_convert(self):
        plain = e2e.film_fixtures() + e2e.FIELD_FIXTURES + ["hrd_cbr", "hrd_vbr", "hrd_mixed_sei",
                                                            "hrd_uneven_delays"]
        for name in plain:
            with self.subTest(name):
                r = self.reports[e2e.fixture(name + ".264")]
                self.assertEqual((r["pic_struct_present"], r["cadence"], r["cadence_breaks"], r["convert"]),
                                 (False, "none", [], "ok"))

    def test_refused_fixtures_are_refused(self):
        for name, words in REFUSED.items():
            with self.subTest(name):
                self.assertIn(words, self.reports[e2e.fixture(name + ".264")]["convert"])

    def test_verdicts_are_what_converting_and_undoing_say(self):
        for src, r in self.reports.items():
            with self.subTest(stem(src)):
                self.assertEqual([r["convert"], r["undo"]], run_outcomes(src))

    def test_clean_fixtures_pass(self):
        # Every fixture is an H.264 stream whose flags, where it has any,
        # do not break.
        self.assertEqual(self.proc.returncode, 0, self.proc.stdout)


class Cadences(unittest.TestCase):
    """Flagged streams: cadmere's own outputs and x264's --pulldown encodes.
    The cadence --check names, and the absence of breaks, are held against
    the pic_struct values FFmpeg reads, in display order."""

    def assert_cadence(self, path, name, pattern):
        traced = Traced(path)
        self.assertEqual(len(traced.shown), len(traced.pictures))
        self.assertTrue(follows(traced.shown, pattern), traced.shown)
        proc, r = check_one(path)
        self.assertEqual((r["pic_struct_present"], r["cadence"], r["cadence_breaks"]), (True, name, []))
        self.assertEqual(r["pictures"], len(traced.pictures))
        self.assertEqual(r["reorder_depth"], traced.reorder_depth())
        assert_gop(self, r, traced)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        return traced, r

    def test_cadmere_outputs(self):
        _, reports = check(*all_fixtures())
        convertible = [r["file"] for r in reports if r["convert"] == "ok"]
        self.assertGreater(len(convertible), 30)
        for src in convertible:
            with self.subTest(stem(src)):
                traced, r = self.assert_cadence(converted(src), "32", X264_PATTERNS["32"])
                # cadmere starts the cadence on the first picture shown.
                self.assertEqual(traced.shown[:1], [5])
                self.assertEqual(r["timing"], {"num_units_in_tick": 1001, "time_scale": 60000,
                                               "fixed_frame_rate_flag": 1})

    def test_x264_pulldown_32(self):
        rows = {row["name"]: row for row in e2e.x264_streams()}
        for name in ["bpyramid", "nobframes", "opengop", "bframes16", "ref8wp", "intra_refresh", "crop",
                     "slices4"]:
            with self.subTest(name):
                out = path_of(f"x264_32_{name}.264")
                e2e.encode_like(rows[name], ["--pulldown", "32"], out)
                self.assert_cadence(out, "32", X264_PATTERNS["32"])

    def test_x264_other_cadences(self):
        for name, rate in X264_CADENCES:
            with self.subTest(f"{name} at {rate}"):
                out = x264(f"x264_{name}_{rate.replace('/', '_')}.264", 48, rate,
                           options=["--pulldown", name, "--keyint", "24"])
                self.assert_cadence(out, name, X264_PATTERNS[name])


def access_units(path):
    """The stream's NAL units grouped in access units: a unit that comes
    before the pictures (delimiter, parameter set, SEI) or a slice that
    starts a picture begins a new one once the current one has a slice."""
    with open(path, "rb") as f:
        units = [unit for _, unit in e2e.annexb_units(f.read())]
    groups, current, has_slice = [], [], False
    for unit in units:
        kind = unit[0] & 0x1F if unit else 0
        starts = kind in (6, 7, 8, 9) or (e2e.is_slice(unit) and e2e.first_mb_in_slice(unit) == 0)
        if starts and has_slice:
            groups.append(current)
            current, has_slice = [], False
        current.append(unit)
        has_slice = has_slice or e2e.is_slice(unit)
    if current:
        groups.append(current)
    return groups


def write_units(path, groups):
    with open(path, "wb") as f:
        for group in groups:
            for unit in group:
                f.write(b"\x00\x00\x00\x01" + unit)


class Breaks(unittest.TestCase):
    """Streams whose flags break the cadence, made from converted ones."""

    def test_joined_pieces(self):
        # (pictures of each piece, the breaks): a piece of a whole number of
        # 4-picture cycles lets the cadence go on; a short piece between
        # two others breaks it twice, a few pictures apart.
        for sizes, at in [((9, 10), [9]), ((10, 9), [10]), ((8, 10), []), ((9, 3, 10), [9, 12])]:
            name = "_".join(map(str, sizes))
            with self.subTest(name):
                joined = path_of(f"joined_{name}.264")
                with open(joined, "wb") as out:
                    for k, n in enumerate(sizes):
                        piece = converted(x264(f"piece_{name}_{k}.264", n, options=["--keyint", "30"]))
                        with open(piece, "rb") as f:
                            out.write(f.read())
                traced = Traced(joined)
                self.assertEqual(len(traced.shown), sum(sizes))
                # Each piece starts the cadence again.
                starts = [sum(sizes[:k]) for k in range(len(sizes))]
                self.assertEqual([traced.shown[k] for k in starts], [5] * len(sizes))
                self.assertEqual(sum(p["idr"] for p in traced.pictures), len(sizes))
                proc, r = check_one(joined)
                self.assertEqual((r["cadence"], r["cadence_breaks"]), ("32", at))
                self.assertEqual(proc.returncode, 1 if at else 0, proc.stdout)
                self.assertEqual(len(r["cadence_break_seconds"]), len(at))
                for k, seconds in zip(at, r["cadence_break_seconds"]):
                    self.assertAlmostEqual(seconds, traced.seconds_before(k), delta=0.0006)
                text = cadmere("--check", joined).stdout
                if at:
                    lines = [f"{len(at)} {'break' if len(at) == 1 else 'breaks'}:"]
                    for k in at:
                        ms = round(traced.seconds_before(k) * 1000)
                        lines.append(f"    picture {k} at 0:00:{ms // 1000:02d}.{ms % 1000:03d}")
                    self.assertIn("\n".join(lines) + "\n", text)
                else:
                    self.assertIn("cadence 32, no break\n", text)

    def test_one_picture_cut_out(self):
        flagged = converted(x264("no_pyramid.264", 40, options=["--bframes", "2", "--b-pyramid", "none",
                                                                 "--b-adapt", "0", "--keyint", "40"]))
        traced = Traced(flagged)
        groups = access_units(flagged)
        pictures = [g for g in groups if any(e2e.is_slice(u) for u in g)]
        self.assertEqual(len(pictures), len(traced.pictures))
        # Non-reference B pictures away from the ends, one for each place
        # in the 4-picture cycle.
        chosen = {}
        for p, picture in enumerate(traced.pictures):
            d = picture["display"]
            if picture["ref"] == 0 and picture["slice_type"] == 1 and 4 <= d < len(traced.pictures) - 4:
                chosen.setdefault(d % 4, p)
        self.assertEqual(len(chosen), 4, "x264 gave no B picture at some place of the cycle")
        for p in chosen.values():
            d = traced.pictures[p]["display"]
            with self.subTest(f"display {d}"):
                cut = path_of(f"cut_{d}.264")
                drop = pictures[p]
                write_units(cut, [g for g in groups if g is not drop])
                cut_traced = Traced(cut)
                self.assertEqual(cut_traced.shown, traced.shown[:d] + traced.shown[d + 1:])
                proc, r = check_one(cut)
                self.assertEqual((r["cadence"], r["cadence_breaks"]), ("32", [d]))
                self.assertEqual(r["pictures"], len(traced.pictures) - 1)
                self.assertAlmostEqual(r["cadence_break_seconds"][0], cut_traced.seconds_before(d), delta=0.0006)
                self.assertEqual(proc.returncode, 1)


class Kinds(unittest.TestCase):
    """Containers and other codecs are named and fail the check; so does a
    batch with one of them."""

    @classmethod
    def setUpClass(cls):
        src = e2e.fixture("high.264")
        cls.clean = src
        # The fixture's pictures as they are into MP4 (a raw stream has no
        # timestamps: the rate is given), from there into Matroska and
        # MPEG-TS; and encoded again as H.265.
        mp4, mkv, ts, hevc = (path_of(n) for n in ("clip.mp4", "clip.mkv", "clip.ts", "clip.265"))
        ffmpeg("-r", "24000/1001", "-i", src, "-c", "copy", mp4)
        ffmpeg("-i", mp4, "-c", "copy", mkv)
        ffmpeg("-i", mp4, "-c", "copy", ts)
        ffmpeg("-i", src, "-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc", hevc)
        # Raw video as FFmpeg writes it for an encoder, and an empty file
        # (what a failed encode leaves).
        y4m, empty = path_of("clip.y4m"), path_of("failed.264")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "4", "-pix_fmt", "yuv420p", y4m)
        open(empty, "wb").close()
        cls.made = [("mp4", mp4), ("matroska", mkv), ("mpeg-ts", ts), ("h265", hevc), ("yuv4mpeg", y4m),
                    ("empty", empty)]

    CONTAINERS = ("mp4", "matroska", "mpeg-ts")

    def test_each_kind_named_and_fails(self):
        for kind, path in self.made:
            if kind in self.CONTAINERS:
                continue
            with self.subTest(kind):
                proc, r = check_one(path)
                self.assertEqual(r["kind"], kind)
                self.assertEqual(r["pictures"], 0)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual([r["convert"], r["undo"]], run_outcomes(path))

    def test_containers_read(self):
        # The stream in the container is read as the same stream alone.
        _, alone = check_one(self.clean)
        for kind, path in self.made:
            if kind not in self.CONTAINERS:
                continue
            with self.subTest(kind):
                proc, r = check_one(path)
                self.assertEqual(r["kind"], kind)
                self.assertEqual(r["container_track"], 1)
                self.assertGreater(r["container_duration"], 0)
                for key in ("pictures", "profile", "level", "cadence", "convert", "undo"):
                    self.assertEqual(r[key], alone[key], key)
                self.assertEqual([r["convert"], r["undo"]], run_outcomes(path))

    def test_text_names_the_kind(self):
        words = {"mp4": "an MP4 file, H.264 video in track 1", "matroska": "a Matroska file, H.264 video in track 1",
                 "mpeg-ts": "an MPEG-TS file, H.264 video in track 1",
                 "h265": "an H.265 (HEVC) stream", "yuv4mpeg": "a YUV4MPEG (raw video) file",
                 "empty": "an empty file"}
        for kind, path in self.made:
            with self.subTest(kind):
                proc = cadmere("--check", path)
                self.assertTrue(proc.stdout.startswith(f"{path}: {words[kind]}"), proc.stdout)

    def test_no_stream_said_so(self):
        said = {"yuv4mpeg": "No H.264 video found in the file: it is a YUV4MPEG (raw video) file; encode it first.",
                "empty": "No H.264 video found in the file (it is empty)"}
        for kind, path in self.made:
            if kind in said:
                with self.subTest(kind):
                    proc, r = check_one(path)
                    self.assertEqual([r["convert"], r["undo"]], [said[kind]] * 2)
                    # Raw samples are not read for start codes.
                    self.assertNotIn("No start code", proc.stderr)

    def test_batches(self):
        bad = dict(self.made)["h265"]
        for files, status in [([self.clean], 0), ([self.clean, self.clean], 0), ([self.clean, bad], 1),
                              ([bad, self.clean], 1)]:
            with self.subTest([stem(f) for f in files]):
                proc, reports = check(*files)
                self.assertEqual(proc.returncode, status)
                self.assertEqual([r["file"] for r in reports], files)

    def test_usage(self):
        for args in [["--check"], ["--json", self.clean]]:
            with self.subTest(args):
                proc = cadmere(*args)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, "")


class Json(unittest.TestCase):
    def test_every_line_parses_with_its_keys(self):
        d = tempfile.mkdtemp(dir=WORK)
        empty = os.path.join(d, "empty.264")
        open(empty, "wb").close()
        odd = os.path.join(d, 'a "quoted" \\ name \u00e9\t.264')
        shutil.copyfile(e2e.fixture("main.264"), odd)
        noise = os.path.join(d, "noise.264")
        with open(noise, "wb") as f:
            f.write(bytes(range(256)) * 64)
        missing = os.path.join(d, "missing.264")
        files = [e2e.fixture("main.264"), e2e.fixture("no_timing.264"), e2e.fixture("hrd_cbr_pulldown.264"),
                 empty, odd, noise, missing]
        proc = cadmere("--check", "--json", *files)
        lines = proc.stdout.splitlines()
        self.assertEqual(len(lines), len(files))
        reports = [json.loads(line) for line in lines]
        for path, r in zip(files, reports):
            with self.subTest(os.path.basename(path)):
                self.assertLessEqual(JSON_KEYS, set(r))
                self.assertEqual(r["file"], path)
                self.assertIsInstance(r["cadence_breaks"], list)
                self.assertIsInstance(r["hrd"]["nal"], bool)
                if r["timing"] is not None:
                    self.assertEqual(set(r["timing"]), {"num_units_in_tick", "time_scale", "fixed_frame_rate_flag"})
        by_name = {os.path.basename(p): r for p, r in zip(files, reports)}
        self.assertEqual(by_name["main.264"]["timing"],
                         {"num_units_in_tick": 1001, "time_scale": 48000, "fixed_frame_rate_flag": 1})
        self.assertIsNone(by_name["no_timing.264"]["timing"])
        self.assertEqual(by_name["hrd_cbr_pulldown.264"]["hrd"], {"nal": True, "vcl": False})
        self.assertEqual(by_name["hrd_cbr_pulldown.264"]["cadence"], "32")
        self.assertEqual([by_name["hrd_cbr_pulldown.264"][k] for k in ("fps", "field_order", "hrd_check", "verdict")],
                         ["30000/1001", "tff", "ok", "ok"])
        self.assertEqual([by_name["main.264"][k] for k in ("fps", "field_order", "hrd_check", "frames_shown")],
                         ["24000/1001", "progressive", "none", 24])
        self.assertIsNone(by_name["no_timing.264"]["fps"])
        self.assertEqual(by_name["no_timing.264"]["verdict"], "no VUI timing: the stream states no frame rate")
        for name in ("empty.264", "missing.264"):
            self.assertNotEqual(by_name[name]["verdict"], "ok")
        for name, kind in (("empty.264", "empty"), ("noise.264", "unknown"), ("missing.264", "unknown")):
            with self.subTest(name):
                self.assertEqual(by_name[name]["kind"], kind)
                self.assertEqual(by_name[name]["pictures"], 0)
        self.assertEqual(by_name["empty.264"]["convert"], "No H.264 video found in the file (it is empty)")
        self.assertEqual(by_name["missing.264"]["error"],
                         f"Cannot open input file '{missing}': No such file or directory")
        self.assertEqual(by_name[os.path.basename(odd)]["pictures"], 24)
        for path in (empty, noise, missing):
            with self.subTest(os.path.basename(path)):
                r = by_name[os.path.basename(path)]
                self.assertEqual([r["convert"], r["undo"]], run_outcomes(path))
        self.assertEqual(proc.returncode, 1)


def probe_frames(path, *flags):
    out = run_checked(e2e.tool("ffprobe"), "-v", "error", *flags, "-count_frames", "-select_streams", "v:0",
                      "-show_entries", "stream=nb_read_frames,profile,level", "-of", "json", path).stdout
    return json.loads(out)["streams"][0]


class EncoderFacts(unittest.TestCase):
    """Facts of x264's streams made for them, against ffprobe."""

    def test_profile_and_level_names(self):
        # x264 writes level 1b of Baseline as level_idc 11 with
        # constraint_set3_flag, and marks its intra-only High 10, 4:2:2 and
        # 4:4:4 streams with constraint_set3_flag.
        cases = [("baseline1b", ["--profile", "baseline", "--level", "1b"], "yuv420p", "Constrained Baseline", "1b"),
                 ("main31", ["--profile", "main", "--level", "3.1"], "yuv420p", "Main", "3.1"),
                 ("high4", ["--profile", "high", "--level", "4"], "yuv420p", "High", "4"),
                 ("high10intra", ["--profile", "high10", "--output-depth", "10", "--keyint", "1"], "yuv420p10le",
                  "High 10 Intra", None),
                 ("high422intra", ["--profile", "high422", "--output-csp", "i422", "--keyint", "1"], "yuv422p",
                  "High 4:2:2 Intra", None),
                 ("high444intra", ["--profile", "high444", "--output-csp", "i444", "--keyint", "1"], "yuv444p",
                  "High 4:4:4 Intra", None)]
        for name, options, pix_fmt, profile, level in cases:
            with self.subTest(name):
                src = x264(name + ".264", 6, options=["--crf", "30", *options], pix_fmt=pix_fmt)
                probed = probe_frames(src)
                _, r = check_one(src)
                self.assertEqual((r["profile"], r["level_idc"]), (probed["profile"], probed["level"]))
                self.assertEqual(r["profile"], profile)
                if level:
                    self.assertEqual(r["level"], level)
                    self.assertIn(f"), level {level}, ", cadmere("--check", src).stdout)

    def test_open_gop_spaced_in_display_order(self):
        # --keyint 24 --open-gop: a recovery point every 24 pictures as
        # shown; in decode order the B-pictures ahead of each one follow it.
        src = x264("opengop24.264", 100, options=["--keyint", "24", "--min-keyint", "24", "--open-gop",
                                                   "--no-scenecut", "--bframes", "3"])
        frames = run_checked(e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "frame=key_frame", "-of", "csv=p=0", src).stdout.decode().split()
        self.assertEqual(len(frames), 100)
        _, r = check_one(src)
        self.assertEqual(r["longest_gop_pictures"], key_frame_spacing([f == "1" for f in frames]))
        self.assertEqual(r["longest_gop_pictures"], 24)
        self.assertEqual(r["longest_gop_fields"], 48)

    def test_end_of_stream_in_the_middle(self):
        # 48 pictures at 23.976, an end-of-stream unit, and 48 more that a
        # conversion would refuse (25 fps; flagged already): converting
        # keeps the first part alone, and --check says so, its verdicts
        # those of that part.
        first = x264("eos_first.264", 48)
        for name, second in [("25 fps", x264("eos_25.264", 48, rate="25")),
                             ("flagged", x264("eos_flagged.264", 48, options=["--pulldown", "32"]))]:
            with self.subTest(name):
                joined = path_of("eos_middle.264")
                with open(joined, "wb") as out:
                    for part, tail in ((first, b"\x00\x00\x00\x01\x0b"), (second, b"")):
                        with open(part, "rb") as f:
                            out.write(f.read() + tail)
                _, r = check_one(joined)
                self.assertEqual((r["pictures"], r["pictures_kept"]), (96, 48))
                self.assertEqual(int(probe_frames(joined)["nb_read_frames"]), 96)
                text = cadmere("--check", joined).stdout
                self.assertIn("  kept: the first 48 of the 96 pictures: an end-of-stream unit comes before the end "
                              "of the file, and converting or undoing leaves out what follows it\n", text)
                self.assertEqual([r["convert"], r["undo"]],
                                 ["ok", "The stream carries no pulldown flags: nothing to undo"])
                self.assertEqual([r["convert"], r["undo"]], run_outcomes(joined))
                out = converted(joined)
                self.assertEqual(int(probe_frames(out)["nb_read_frames"]), 48)
        _, whole = check_one(first)
        self.assertEqual(whole["pictures_kept"], whole["pictures"])
        self.assertNotIn("kept:", cadmere("--check", first).stdout)

    def test_cropping_past_the_picture(self):
        # The crop of high.264's SPS set wider than its 160 columns: the
        # size is shown uncropped, never as a wrapped number, with a warning.
        src = path_of("wide_crop.264")
        run_checked(sys.executable, SPS_REWRITE, "wide-crop",
                    e2e.fixture("high.264"), src)
        proc, r = check_one(src)
        self.assertEqual((r["width"], r["height"], r["cropping_valid"]), (160, 128, False))
        self.assertIn("Sequence Parameter Set 0 crops more than its 160x128 picture", proc.stderr)
        text = cadmere("--check", src).stdout
        self.assertIn(", 160x128 uncropped (its cropping takes the whole picture), ", text)
        _, clean = check_one(e2e.fixture("crop.264"))
        self.assertTrue(clean["cropping_valid"])


class ReadsOnly(unittest.TestCase):
    def test_writes_nothing(self):
        d = tempfile.mkdtemp(dir=WORK)
        for name in ("main.264", "fps25.264", "hrd_cbr_pulldown.264", "field_tb.264"):
            shutil.copyfile(e2e.fixture(name), os.path.join(d, name))
        before = {n: e2e.file_md5(os.path.join(d, n)) for n in os.listdir(d)}
        names = sorted(before)
        # -o and -d, which name what --check never writes, are usage errors.
        for args in [[], ["--json"], ["--undo"], ["--json", *FPS], ["-y"], ["-o", "out.264"], ["-d", "."],
                     ["--expect", "32"], ["--json", "--target", "bluray"]]:
            with self.subTest(args):
                proc = cadmere("--check", *args, *names[:1 if "-o" in args else None], cwd=d)
                self.assertIn(proc.returncode, (2,) if {"-o", "-d"} & set(args) else (0, 1), proc.stderr)
                self.assertEqual({n: e2e.file_md5(os.path.join(d, n)) for n in os.listdir(d)}, before)

    def test_options_of_the_call(self):
        libx264 = path_of("libx264.264")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=128x96:rate=24000/1001", "-frames:v", "30", "-c:v", "libx264",
               "-f", "h264", libx264)
        _, plain = check_one(libx264)
        self.assertEqual(plain["timing"], {"num_units_in_tick": 1001, "time_scale": 48000,
                                           "fixed_frame_rate_flag": 0})
        self.assertIn("does not mark its frame rate fixed", plain["convert"])
        _, declared = check_one(libx264, *FPS)
        self.assertEqual(declared["convert"], "ok")
        # The same streams with other options, against the conversion.
        cases = [(libx264, []), (libx264, list(FPS)), (libx264, ["--fps", "25"]),
                 (e2e.fixture("fps25.264"), ["--pulldown", "22"]),
                 (e2e.fixture("fps25.264"), ["--pulldown", "euro"]),
                 (e2e.fixture("fps2997.264"), ["--pulldown", "double"]),
                 (e2e.fixture("high.264"), ["--pulldown", "64"]),
                 (e2e.fixture("high.264"), ["--pulldown", "22"]),
                 (e2e.fixture("no_vui.264"), list(FPS)),
                 (e2e.fixture("no_timing.264"), ["--fps", "25", "--pulldown", "22"])]
        for src, args in cases:
            with self.subTest(f"{stem(src)} {' '.join(args)}"):
                _, r = check_one(src, *args)
                self.assertEqual([r["convert"], r["undo"]], run_outcomes(src, *args))


if __name__ == "__main__":
    e2e.main()
