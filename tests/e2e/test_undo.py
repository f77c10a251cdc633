"""--undo takes a stream flagged for 3:2 pulldown back to 23.976 frames.
Undoing cadmere's own output gives its input back unit for unit; undoing
x264's --pulldown 32 gives the SPS and picture-timing delays x264 writes
without it, and the same pictures. Streams whose flags show no film are
refused before any output is made."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import e2e
from h264bits import sei_number, sei_rbsp_messages

FILM_TIMING = {"num_units_in_tick": "1001", "time_scale": "48000", "fixed_frame_rate_flag": "1",
               "pic_struct_present_flag": "0"}
NOTHING_TO_UNDO = "Error: The stream carries no pulldown flags: nothing to undo"
FIELD_PICTURES = ("Error: The stream is coded as field pictures: only frames flagged for pulldown can be taken "
                  "back to progressive frames")
TWO_THREE_THREE_TWO = [3, 5, 6, 3]


def units(path):
    """The stream's NAL units, start codes aside."""
    with open(path, "rb") as f:
        data = f.read()
    return [data[s:e] for s, e in e2e.unit_spans(data)]


def write_units(path, stream):
    with open(path, "wb") as f:
        for unit in stream:
            f.write(b"\x00\x00\x00\x01" + unit)


def undo(path, *args):
    return subprocess.run([e2e.CADMERE, "--no-prompt", "-y", "--undo", *args, path], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=300)


def film_name(path):
    """The output name --undo gives a name ending in .pulldown.264."""
    assert path.endswith(".pulldown.264"), path
    return path[:-len(".pulldown.264")] + ".film.264"


def converted(src, workdir):
    """cadmere's 3:2 pulldown output of src, made in workdir."""
    result = e2e.convert(src, workdir=workdir)
    if result.returncode != 0 or not result.output:
        raise AssertionError(f"{src} did not convert: {result.stderr}")
    return result.output


def is_film_stream(path):
    """Every SPS states 1001/48000 fixed without pic_struct and every slice
    codes a frame, as FFmpeg reads the stream."""
    traced, _ = e2e.trace_units(path)
    sets = [dict(fields) for heading, fields in traced if heading == "Sequence Parameter Set"]
    if not sets or any(any(s.get(k) != v for k, v in FILM_TIMING.items()) for s in sets):
        return False
    return all(v == "0" for heading, fields in traced if heading == "Slice Header"
               for name, v in fields if name == "field_pic_flag")


def is_timing_unit(unit):
    """One of the 5-byte picture-timing units cadmere writes for a stream
    without HRD: 06 01 01 XX 80."""
    return len(unit) == 5 and unit[:3] == b"\x06\x01\x01" and unit[4] == 0x80


def shown_pic_structs(path):
    return [e2e.PIC_STRUCT_OF_FIELDS[f] for f in e2e.frame_fields(path)]


def warnings(stderr):
    """The warnings of a run, each without the name of the file it names."""
    return [line[line.index("Warning: "):] for line in stderr.splitlines()
            if ": Warning: " in line or line.startswith("Warning: ")]


def last_error(proc):
    lines = proc.stderr.rstrip("\n").splitlines()
    return lines[-1] if lines else ""


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_undoes_to(self, flagged, want_units, want_warnings=()):
        proc = undo(flagged)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(warnings(proc.stderr), list(want_warnings))
        got = units(film_name(flagged))
        self.assertEqual(len(got), len(want_units))
        for n, (g, w) in enumerate(zip(got, want_units)):
            self.assertEqual(g.hex(), w.hex(), f"unit {n}")


class RoundTrip(Case):
    def test_converted_fixtures_come_back_unit_for_unit(self):
        # Every frame-coded fixture at 1001/48000 fixed: the x264 encodes,
        # the streams put together from them and the HRD ones. Streams of
        # another time base, field-coded ones and refused ones are left out
        # by what FFmpeg reads of them.
        names = sorted(n for n in os.listdir(e2e.FIXTURES) if n.endswith(".264"))
        candidates = [e2e.fixture(n) for n in names]
        candidates.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples",
                                       "sample.264"))
        chosen = [src for src in candidates if is_film_stream(src)]
        chosen_names = {os.path.basename(src)[:-4] for src in chosen}
        wanted = set(e2e.film_fixtures()) - {"aligned_tick", "unaligned_tick"}
        wanted |= {"hrd_vbr", "hrd_cbr", "hrd_mixed_sei", "hrd_uneven_delays", "sample"}
        self.assertLessEqual(wanted, chosen_names, "FFmpeg's trace no longer shows the fixtures' timing")
        self.assertFalse(chosen_names & set(e2e.FIELD_FIXTURES))
        for src in chosen:
            with self.subTest(os.path.basename(src)):
                result = e2e.convert(src, workdir=tempfile.mkdtemp(dir=self.dir))
                self.assertEqual(result.returncode, 0, result.stderr)
                # What keeps the conversion from reading or recomputing the
                # stream's timing (delays without one constant offset, timing
                # ahead of the SPS) is told again when undoing it.
                self.assert_undoes_to(result.output, units(src), warnings(result.stderr))


class AgainstX264(unittest.TestCase):
    """x264 encodes of the same frames with and without --pulldown 32."""
    GOP = ["--b-adapt", "0", "--keyint", "24", "--min-keyint", "24", "--no-scenecut"]
    ENCODES = {
        "bframes": "--crf 30 --bframes 3 --b-pyramid none",
        "bpyramid": "--crf 30 --bframes 3 --b-pyramid normal",
        "ponly": "--crf 30 --bframes 0",
        "hrd_vbr": "--nal-hrd vbr --bitrate 300 --vbv-maxrate 300 --vbv-bufsize 600 --bframes 2",
        # A rate above what the pattern needs: x264 pads with filler data.
        "hrd_cbr": "--nal-hrd cbr --bitrate 1000 --vbv-maxrate 1000 --vbv-bufsize 2000 --bframes 3 --b-pyramid normal",
    }
    FRAMES = 60

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        frames = os.path.join(cls.dir, "frames.y4m")
        subprocess.run([e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                        "testsrc2=size=320x240:rate=24000/1001", "-frames:v", str(cls.FRAMES), "-pix_fmt", "yuv420p",
                        "-f", "yuv4mpegpipe", frames], check=True)
        cls.streams = {}
        for name, options in cls.ENCODES.items():
            film = os.path.join(cls.dir, name + ".264")
            flagged = os.path.join(cls.dir, name + ".pulldown.264")
            for out, extra in ((film, []), (flagged, ["--pulldown", "32"])):
                subprocess.run([e2e.tool("x264"), "--quiet", "--no-progress", "--threads", "1", "--demuxer", "y4m",
                                "--fps", "24000/1001", *options.split(), *cls.GOP, *extra,
                                "-o", out, frames], capture_output=True, check=True)
            proc = undo(flagged)
            cls.streams[name] = (film, flagged, film_name(flagged), proc)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def for_each_stream(self, check):
        """check(name, film, flagged, undone) for every option set: the
        encode without --pulldown, with it, and the undo of the latter."""
        for name, (film, flagged, undone, proc) in self.streams.items():
            with self.subTest(name):
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(warnings(proc.stderr), [])
                check(name, film, flagged, undone)

    def test_sps_as_x264_writes_them_without_pulldown(self):
        def sets(path):
            return [u.hex() for u in units(path) if u[0] & 0x1F == 7]

        def check(name, film, flagged, undone):
            self.assertNotEqual(sets(flagged), sets(film))
            self.assertEqual(sets(undone), sets(film))
        self.for_each_stream(check)

    def test_no_pic_struct_left(self):
        def check(name, film, flagged, undone):
            fields, _ = e2e.trace_headers(undone)
            self.assertEqual({(n, v) for n, v in fields if "pic_struct" in n or "clock_timestamp" in n},
                             {("pic_struct_present_flag", "0")})
        self.for_each_stream(check)

    def test_hrd_messages_as_x264_writes_them_without_pulldown(self):
        def timing(path):
            messages, complaints, rc = e2e.sei_messages(path)
            self.assertEqual((rc, complaints), (0, []), path)
            return [fields for kind, fields in messages if kind == "Picture Timing"]

        def delays(messages):
            return [(m["cpb_removal_delay"], m["dpb_output_delay"]) for m in messages]

        def check(name, film, flagged, undone):
            if not name.startswith("hrd"):
                return
            got, want = timing(undone), timing(film)
            self.assertEqual(len(got), self.FRAMES)
            self.assertEqual(len(got), len(want))
            for n, (g, w) in enumerate(zip(got, want)):
                self.assertEqual(g, w, f"picture-timing message {n}")
            # The flagged encode's delays count fields: they had to change.
            self.assertNotEqual(delays(timing(flagged)), delays(want))
            if name == "hrd_cbr":
                self.assertIn(12, [u[0] & 0x1F for u in units(undone)], "the cbr encode keeps its filler data")
        self.for_each_stream(check)

    def test_pictures_are_the_pulldown_encodes(self):
        def check(name, film, flagged, undone):
            want = e2e.frame_md5s(flagged)
            self.assertEqual(len(want), self.FRAMES)
            self.assertEqual(e2e.frame_md5s(undone), want)
        self.for_each_stream(check)

    def test_played_as_film_frames(self):
        def check(name, film, flagged, undone):
            self.assertEqual([repeat for _, repeat in e2e.frame_fields(undone)], [0] * self.FRAMES)
            out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-show_entries", "stream=r_frame_rate",
                                  "-of", "json", undone], capture_output=True, text=True, check=True).stdout
            self.assertEqual([s["r_frame_rate"] for s in json.loads(out)["streams"]], ["24000/1001"])
        self.for_each_stream(check)


class OtherFlaggings(Case):
    def encode(self, name, frames, *options):
        row = dict(size="160x120", frames=frames, pix_fmt="yuv420p",
                   options=["--crf", "35", "--bframes", "2", *options])
        out = self.path(name)
        e2e.encode_like(row, [], out)
        return out

    def test_joined_streams_of_odd_lengths(self):
        # Each piece converted alone starts its cadence again at its IDR
        # picture; after 9 or 10 pictures the field parity breaks at the
        # join (5 then 5, 4 then 5), after 11 it does not (6 then 5). A piece
        # shorter than the 3:2 window between two longer ones.
        for lengths in ([9, 10, 11, 9], [9, 3, 10]):
            with self.subTest(lengths):
                name = "_".join(map(str, lengths))
                pieces = [self.encode(f"piece{name}_{n}.264", frames) for n, frames in enumerate(lengths)]
                joined = self.path(f"joined{name}.pulldown.264")
                flagged = []
                for piece in pieces:
                    flagged += units(converted(piece, tempfile.mkdtemp(dir=self.dir)))
                write_units(joined, flagged)
                want_shown = [e2e.CADENCE[k % 4] for n in lengths for k in range(n)]
                self.assertEqual(shown_pic_structs(joined), want_shown)
                self.assert_undoes_to(joined, [u for piece in pieces for u in units(piece)])

    def flagged_fixture(self, name):
        src = e2e.fixture(name)
        stream = units(converted(src, tempfile.mkdtemp(dir=self.dir)))
        return src, stream

    def test_flags_of_2_3_3_2(self):
        # The four values of 5, 4, 6, 3 are told apart, so each one maps to
        # the value of its place in 3, 5, 6, 3.
        src, stream = self.flagged_fixture("bpyramid.264")
        byte_of = e2e.PIC_TIMING_BYTE
        new = {byte_of[c]: byte_of[p] for c, p in zip(e2e.CADENCE, TWO_THREE_THREE_TWO)}
        rewritten = [u[:3] + bytes([new[u[3]]]) + u[4:] if is_timing_unit(u) else u for u in stream]
        flagged = self.path("bpyramid.pulldown.264")
        write_units(flagged, rewritten)
        shown = shown_pic_structs(flagged)
        self.assertEqual(shown, [TWO_THREE_THREE_TWO[k % 4] for k in range(len(shown))])
        self.assert_undoes_to(flagged, units(src))

    def test_picture_timing_sharing_its_unit_with_user_data(self):
        # The x264 user-data unit and the first picture-timing unit merged
        # into one, in either order: the user data stays, byte for byte.
        src, stream = self.flagged_fixture("high.264")
        user = next(n for n, u in enumerate(stream) if u[0] & 0x1F == 6
                    and sei_rbsp_messages(e2e.rbsp_of(u))[0][0] == 5)
        timing = next(n for n, u in enumerate(stream) if is_timing_unit(u))
        self.assertEqual(timing, user + 1)
        messages = {n: sei_rbsp_messages(e2e.rbsp_of(stream[n])) for n in (user, timing)}
        for order in ((user, timing), (timing, user)):
            with self.subTest("user data first" if order[0] == user else "picture timing first"):
                rbsp = b"".join(sei_number(t) + sei_number(len(p)) + p
                                for n in order for t, p in messages[n]) + b"\x80"
                merged = stream[:user] + [b"\x06" + e2e.escape(rbsp)] + stream[timing + 1:]
                flagged = self.path("merged.pulldown.264")
                write_units(flagged, merged)
                kinds = [kind for kind, _ in e2e.sei_messages(flagged)[0]][:2]
                wanted = ["User Data Unregistered", "Picture Timing"]
                self.assertEqual(kinds, wanted if order[0] == user else wanted[::-1])
                self.assert_undoes_to(flagged, units(src))


class Refusals(Case):
    def assert_refused(self, flagged, message):
        before = sorted(os.listdir(self.dir))
        proc = undo(flagged)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(last_error(proc), message)
        self.assertEqual(sorted(os.listdir(self.dir)), before, "refused, yet a file was made")

    def copy(self, src, name):
        dst = self.path(name)
        shutil.copyfile(src, dst)
        return dst

    def test_streams_without_pulldown_flags(self):
        for name in ("high.264", "fps2997.264"):  # 23.976, and 29.97 video
            with self.subTest(name):
                self.assert_refused(self.copy(e2e.fixture(name), name), NOTHING_TO_UNDO)

    def test_x264_2_2_pulldown(self):
        # Every picture shows two fields: the first four show 8.
        flagged = self.path("video.264")
        frames = subprocess.Popen([e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                   "testsrc2=size=160x120:rate=30000/1001", "-frames:v", "12", "-pix_fmt", "yuv420p",
                                   "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
        subprocess.run([e2e.tool("x264"), "--quiet", "--no-progress", "--threads", "1", "--demuxer", "y4m", "--fps",
                        "30000/1001", "--crf", "35", "--pulldown", "22", "-o", flagged, "-"],
                       stdin=frames.stdout, capture_output=True, check=True)
        frames.stdout.close()
        self.assertEqual(frames.wait(), 0)
        self.assert_refused(flagged, "Error: The stream's flags do not show film: the four pictures up to "
                                     "picture 3 (in display order, from 0) show 8 fields, not 10 (video or 2:2 "
                                     "pulldown), so the pulldown cannot be undone")

    def test_pic_struct_outside_pulldown(self):
        # One picture of a converted stream with B pictures flagged as a
        # doubled frame or as a field: named by its place in display order.
        work = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, work, True)
        stream_path = converted(e2e.fixture("bpyramid.264"), work)
        with open(stream_path, "rb") as f:
            data = f.read()
        out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries", "frame=pkt_pos",
                              "-of", "json", stream_path], capture_output=True, text=True, check=True).stdout
        positions = [int(f["pkt_pos"]) for f in json.loads(out)["frames"]]
        shown = 5
        # Display position 5 is not decode position 5.
        self.assertNotEqual(sorted(positions).index(positions[shown]), shown)
        at = data.index(b"\x00\x00\x00\x01\x06\x01\x01", positions[shown]) + 7
        for value, byte in ((7, 0x72), (1, 0x14)):
            with self.subTest(pic_struct=value):
                flagged = self.path("bpyramid.pulldown.264")
                with open(flagged, "wb") as f:
                    f.write(data[:at] + bytes([byte]) + data[at + 1:])
                self.assert_refused(flagged, f"Error: The stream's flags do not show 23.976 film: picture {shown} "
                                             f"(in display order, from 0) has pic_struct {value}, which is not part "
                                             "of 3:2 pulldown, so the pulldown cannot be undone")

    def test_field_coded_converted_streams(self):
        for name in ("field_tb.264", "field_mixed.264"):
            with self.subTest(name):
                work = tempfile.mkdtemp(prefix="cadmere-e2e-")
                self.addCleanup(shutil.rmtree, work, True)
                flagged = self.copy(converted(e2e.fixture(name), work), name[:-4] + ".pulldown.264")
                self.assert_refused(flagged, FIELD_PICTURES)


class DefaultNames(Case):
    NAMES = [
        # input, options, output made
        ("x.pulldown.264", [], "x.film.264"),
        ("clip.264", [], "clip.film.264"),
        ("a.b.pulldown.264", [], "a.b.film.264"),
        ("pulldown.264", [], "pulldown.film.264"),
        ("x.pulldown.264", ["-d", "out"], os.path.join("out", "x.film.264")),
    ]

    def test_default_output_names(self):
        work = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, work, True)
        src = e2e.fixture("high.264")
        flagged = converted(src, work)
        for name, options, made in self.NAMES:
            with self.subTest(name=name, options=options):
                d = tempfile.mkdtemp(dir=self.dir)
                os.mkdir(os.path.join(d, "out"))
                shutil.copyfile(flagged, os.path.join(d, name))
                options = [os.path.join(d, o) if o == "out" else o for o in options]
                proc = undo(os.path.join(d, name), *options)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                found = sorted(os.path.relpath(os.path.join(r, f), d) for r, _, fs in os.walk(d) for f in fs)
                self.assertEqual(found, sorted([name, made]))
                self.assertEqual(units(os.path.join(d, made)), units(src))


if __name__ == "__main__":
    e2e.main()
