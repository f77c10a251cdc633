"""--check's verdicts: --expect of a cadence, the buffer model of Annex C
(hrd_check) and the Blu-ray rules of --target. Judged against what other
readers find: the pic_struct values FFmpeg reads and the durations GStreamer
gives, the removal times Annex C takes from FFmpeg's trace of the delays,
and an Annex C model of the buffer written here from the byte stream and
that trace."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import e2e

WORK = tempfile.mkdtemp(prefix="cadmere-verdicts-")
SPS_REWRITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sps_rewrite.py")
# pic_struct in display order of 3:2 and of 2:3:3:2.
THREE_TWO = [5, 4, 6, 3]
TWO_THREE_THREE_TWO = [3, 5, 6, 3]


def tearDownModule():
    shutil.rmtree(WORK, True)


def path_of(name):
    return os.path.join(WORK, name)


cadmere = e2e.run_cadmere
report = e2e.check_json


def block(text, heading):
    """The lines under a heading of the plain report ("  verdict..."), the
    heading's own text first."""
    lines = text.splitlines()
    for n, line in enumerate(lines):
        if line.startswith("  " + heading):
            below = [line.split(": ", 1)[1] if ": " in line else line]
            for more in lines[n + 1:]:
                if not more.startswith("    "):
                    break
                below.append(more[4:])
            return below
    raise AssertionError(f"no {heading!r} line in {text}")


def x264(name, frames, *options, rate="24000/1001", size="128x96"):
    return e2e.x264_pattern(path_of(name), frames, options, rate=rate, size=size, threads=4)


def converted(src, *args):
    result = e2e.convert(src, *args, workdir=tempfile.mkdtemp(dir=WORK))
    if result.returncode != 0 or not result.output:
        raise AssertionError(f"{src} did not convert: {result.stderr}")
    return result.output


units = e2e.units


write_units = e2e.write_units


def is_timing_unit(unit):
    """One of the picture-timing units cadmere writes without HRD: 06 01 01 XX 80."""
    return len(unit) == 5 and unit[:3] == b"\x06\x01\x01" and unit[4] == 0x80


def shown(path):
    return [e2e.PIC_STRUCT_OF_FIELDS[f] for f in e2e.frame_fields(path)]


class Expect(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.film = x264("film96.264", 96, "--crf", "35", "--bframes", "3", "--keyint", "48")
        cls.flagged = converted(cls.film)
        cls.x264_flagged = x264("x264_32.264", 96, "--crf", "35", "--pulldown", "32", "--keyint", "48")
        # 2:3:3:2: each value of 5, 4, 6, 3 turned into that of its place in
        # 3, 5, 6, 3.
        byte_of = e2e.PIC_TIMING_BYTE
        new = {byte_of[a]: byte_of[b] for a, b in zip(THREE_TWO, TWO_THREE_THREE_TWO)}
        cls.two_three = write_units(path_of("2332.264"), [u[:3] + bytes([new[u[3]]]) + u[4:] if is_timing_unit(u)
                                                          else u for u in units(cls.flagged)])
        # Two outputs of 50 pictures one after the other: the second starts
        # the cadence again, two pictures into the 4-picture cycle.
        piece = converted(x264("piece50.264", 50, "--crf", "35", "--keyint", "50"))
        cls.joined = write_units(path_of("joined.264"), units(piece) * 2)

    def expect(self, path, cadence):
        proc = cadmere("--check", "--expect", cadence, path)
        self.assertIn(proc.returncode, (0, 1), proc.stderr)
        return proc.returncode, block(proc.stdout, "verdict")

    def test_streams_that_meet_it(self):
        self.assertEqual(shown(self.flagged)[:8], THREE_TWO * 2)
        for name, path, cadence in [("3:2 output", self.flagged, "32"), ("x264 --pulldown 32", self.x264_flagged, "32"),
                                    ("unflagged", self.film, "film")]:
            with self.subTest(name):
                status, lines = self.expect(path, cadence)
                self.assertEqual((status, lines[1:]), (0, []), lines)
                self.assertTrue(lines[0].endswith(": OK"), lines)
        _, lines = self.expect(self.flagged, "32")
        self.assertEqual(lines, ["Flagged for 3:2 pulldown, 29.97 fps, no break: OK"])

    def test_streams_that_do_not(self):
        traced = shown(self.joined)
        self.assertEqual(traced[48:52], [5, 4, 5, 4])
        # The break's time: the fields shown before it, 1001/60000 s each.
        fields = sum(e2e.DELTA_TFI_DIVISOR[v] for v in traced[:50])
        ms = round(fields * 1001 / 60)
        at = f"0:00:{ms // 1000:02d}.{ms % 1000:03d}"
        cases = [
            ("unflagged", self.film, "32", ["not flagged for pulldown", "shown at 23.976 fps, not 29.97 fps"]),
            ("2:3:3:2", self.two_three, "32", ["flagged for 2:3:3:2 pulldown, not for 3:2 pulldown"]),
            ("joined", self.joined, "32", [f"the cadence breaks at picture 50 (display order) at {at}"]),
            ("64 of 3:2", self.flagged, "64", ["flagged for 3:2 pulldown, not for pulldown (--pulldown 64)",
                                               "shown at 29.97 fps, not 59.94 fps"]),
            ("film of 3:2", self.flagged, "film", ["flagged for 3:2 pulldown, not film",
                                                   "shown at 29.97 fps, not 23.976 or 24 fps"]),
        ]
        for name, path, cadence, reasons in cases:
            with self.subTest(name):
                status, lines = self.expect(path, cadence)
                self.assertEqual((status, lines[1:]), (1, reasons))
                self.assertTrue(lines[0].endswith(": not OK"), lines)
                _, r = report(path, "--expect", cadence)
                self.assertEqual((r["verdict"], r["reasons"], r["expect"]), (reasons[0], reasons, cadence))

    def test_a_batch_fails_on_any_file(self):
        proc = cadmere("--check", "--expect", "32", self.flagged, self.film, self.x264_flagged)
        self.assertEqual(proc.returncode, 1)
        verdicts = [line for line in proc.stdout.splitlines() if line.startswith("  verdict")]
        self.assertEqual([v.endswith(": OK") for v in verdicts], [True, False, True])
        proc = cadmere("--check", "--json", "--expect", "32", self.flagged, self.x264_flagged)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual([json.loads(line)["verdict"] for line in proc.stdout.splitlines()], ["ok", "ok"])

    def test_pictures_without_flags(self):
        stream = units(self.flagged)
        timing = [n for n, u in enumerate(stream) if is_timing_unit(u)]
        # The messages of the 10th and the 11th picture in decode order left out.
        cut = write_units(path_of("unflagged_two.264"), [u for n, u in enumerate(stream)
                                                          if n not in timing[10:12]])
        traced = e2e.frame_fields(cut)
        self.assertEqual(len(traced), 96)
        proc, r = report(cut)
        first = r["reasons"][-1]
        self.assertRegex(first, r"^2 pictures carry no pic_struct, the first picture \d+ \(display order\) at ")
        self.assertEqual(r["verdict"], r["reasons"][0])
        status, lines = self.expect(cut, "32")
        self.assertEqual(status, 1)
        self.assertIn(first, lines)

    def test_without_expect_the_status_is_as_before(self):
        for path, status in [(self.film, 0), (self.flagged, 0), (self.two_three, 0), (self.joined, 1)]:
            with self.subTest(os.path.basename(path)):
                self.assertEqual(cadmere("--check", path).returncode, status)
        _, r = report(self.two_three)
        self.assertEqual((r["cadence"], r["verdict"]), ("2332", "ok"))
        _, r = report(self.joined)
        self.assertTrue(r["verdict"].startswith("the cadence breaks at picture 50"), r["verdict"])

    def test_rate_order_and_duration(self):
        # 96 frames under 3:2 are 240 fields: 4.004 s, and GStreamer shows
        # them for as long.
        _, r = report(self.flagged)
        self.assertEqual((r["fps"], r["field_order"], r["frames_shown"], r["hrd_check"]),
                         ("30000/1001", "tff", 120, "none"))
        self.assertAlmostEqual(r["duration"], 4.004, delta=1001 / 60000)
        self.assertAlmostEqual(r["duration"], sum(e2e.gst_durations(self.flagged)) / 1e9, delta=1001 / 60000)
        _, film = report(self.film)
        self.assertEqual((film["fps"], film["field_order"], film["frames_shown"]), ("24000/1001", "progressive", 96))
        self.assertAlmostEqual(film["duration"], 96 * 1001 / 24000, delta=1e-6)
        # x264's own flags of bottom field first, as a 2:2 stream says them.
        bff = x264("bff.264", 24, "--crf", "35", "--pulldown", "22", rate="25")
        self.assertEqual(shown(bff)[0], 3)
        _, r = report(bff)
        self.assertEqual((r["fps"], r["field_order"]), ("25/1", "tff"))

    def test_convert_and_undo_said_as_what_would_be_done(self):
        text = cadmere("--check", self.flagged).stdout
        self.assertIn("  convert: no, already flagged for 3:2\n  undo: yes, to 23.976 fps\n", text)
        text = cadmere("--check", self.film).stdout
        self.assertIn("  convert: yes, to 29.97 fps\n"
                      "  undo: no: The stream carries no pulldown flags: nothing to undo\n", text)
        _, r = report(self.flagged)
        self.assertEqual((r["convert_fps"], r["undo_fps"]), (None, "24000/1001"))

    def test_usage(self):
        for args in [["--expect", "33", "--check"], ["--expect", "32"], ["--target", "dvd", "--check"],
                     ["--target", "bluray"], ["--check", "--expect"]]:
            with self.subTest(args):
                proc = cadmere(*args, self.film) if args[-1] != "--expect" else cadmere(self.film, *args)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, "")


def annex_c_underflow(path):
    """The first access unit, in decode order, whose bits have not all
    arrived at its removal time, by Annex C over the NAL HRD's first CPB of
    a VBR stream; None when none. Sizes are the byte stream's (start codes
    and zero bytes included); the schedule and the delays come from
    FFmpeg's trace."""
    with open(path, "rb") as f:
        data = f.read()
    sizes, previous_end, has_slice = [], 0, False
    for start, end in e2e.unit_spans(data):
        kind = data[start] & 0x1F
        opens = kind in (6, 7, 8, 9) or (kind in (1, 5) and e2e.first_mb_in_slice(data[start:end]) == 0)
        if opens and has_slice:
            sizes.append(0)
            has_slice = False
        if not sizes:
            sizes.append(0)
        sizes[-1] += end - previous_end
        previous_end = end
        has_slice = has_slice or kind in (1, 5)
    fields, _ = e2e.trace_headers(path)
    value = {}
    for name, v in fields:
        value.setdefault(name, int(v) if v.lstrip("-").isdigit() else v)
    rate = (value["bit_rate_value_minus1[0]"] + 1) * 2 ** (6 + value["bit_rate_scale"])
    tick = value["num_units_in_tick"] / value["time_scale"]
    messages, _, _ = e2e.sei_messages(path)
    n, arrival_end, base, period, pending = 0, 0.0, 0.0, None, None
    for kind, f in messages:
        if kind == "Buffering Period":
            pending = (f["initial_cpb_removal_delay[0]"], f["initial_cpb_removal_delay_offset[0]"])
        elif kind == "Picture Timing":
            # Removal counts from the latest earlier access unit with a
            # buffering period; arrival starts no earlier than the initial
            # delays before it.
            t = pending[0] / 90000 if n == 0 else base + f["cpb_removal_delay"] * tick
            if n == 0:
                earliest = 0
            elif pending:
                earliest = t - pending[0] / 90000
            else:
                earliest = t - (period[0] + period[1]) / 90000
            if pending:
                period, base, pending = pending, t, None
            arrival_end = max(arrival_end, earliest) + 8 * sizes[n] / rate
            if arrival_end > t + 1e-6:
                return n
            n += 1
    return None


class HrdCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        vbr = ["--nal-hrd", "vbr", "--bitrate", "200", "--vbv-maxrate", "300", "--vbv-bufsize", "600"]
        cbr = ["--nal-hrd", "cbr", "--bitrate", "300", "--vbv-maxrate", "300", "--vbv-bufsize", "600"]
        pyramid = ["--bframes", "3", "--b-pyramid", "normal", "--keyint", "24"]
        cls.x264 = {
            "vbr": x264("vbr.264", 72, *vbr, *pyramid, size="320x240"),
            "cbr": x264("cbr.264", 72, *cbr, *pyramid, size="320x240"),
            "cbr_nob": x264("cbr_nob.264", 72, *cbr, "--bframes", "0", "--keyint", "24", size="320x240"),
            "vbr_2997": x264("vbr_2997.264", 60, *vbr, "--bframes", "2", "--keyint", "30", rate="30000/1001",
                             size="320x240"),
            "fixture_vbr": e2e.fixture("hrd_vbr.264"),
            "fixture_cbr": e2e.fixture("hrd_cbr.264"),
        }

    def test_x264_streams_and_their_outputs(self):
        streams = dict(self.x264)
        for name in ("vbr", "cbr", "cbr_nob", "fixture_vbr", "fixture_cbr"):
            for cadence in ("32", "64", "triple"):
                streams[f"{name} {cadence}"] = converted(self.x264[name], "--pulldown", cadence)
        streams["vbr_2997 double"] = converted(self.x264["vbr_2997"], "--pulldown", "double")
        streams["vbr_2997 22"] = converted(self.x264["vbr_2997"], "--pulldown", "22")
        for name, path in streams.items():
            with self.subTest(name):
                # Removal times in order by FFmpeg's trace, as Annex C reads it.
                self.assertEqual(e2e.annex_c_faults(path), [])
                _, r = report(path)
                self.assertEqual(r["hrd_check"], "ok")
                self.assertIn("  hrd check: ok\n", cadmere("--check", path).stdout)

    def test_quartered_bit_rate_underflows(self):
        for name in ("vbr", "fixture_vbr"):
            with self.subTest(name):
                cut = path_of(f"quarter_{name}.264")
                subprocess.run([sys.executable, SPS_REWRITE, "quarter-rate", self.x264[name], cut], check=True)
                at = annex_c_underflow(cut)
                self.assertIsNotNone(at)
                self.assertIsNone(annex_c_underflow(self.x264[name]))
                _, r = report(cut)
                self.assertRegex(r["hrd_check"], rf"^underflow at picture {at} \(decode order\): "
                                                 r"removed at \d+\.\d{6} s, complete at \d+\.\d{6} s$")
        cut = path_of("quarter_cbr.264")
        subprocess.run([sys.executable, SPS_REWRITE, "quarter-rate", self.x264["cbr"], cut], check=True)
        self.assertTrue(report(cut)[1]["hrd_check"].startswith("underflow at picture "))

    def test_x264_64_removes_pictures_out_of_order(self):
        src = x264("x264_64.264", 72, "--pulldown", "64", "--nal-hrd", "cbr", "--bitrate", "300", "--vbv-maxrate",
                   "300", "--vbv-bufsize", "600", "--bframes", "3", "--b-pyramid", "normal", "--keyint", "24",
                   size="320x240")
        times = e2e.hrd_times(src)
        first = next(n for n in range(1, len(times)) if times[n][1] <= times[n - 1][1])
        _, r = report(src)
        self.assertEqual(r["hrd_check"], f"removal times out of order at picture {first}")

    def test_without_hrd(self):
        _, r = report(e2e.fixture("high.264"))
        self.assertEqual(r["hrd_check"], "none")
        self.assertNotIn("hrd check", cadmere("--check", e2e.fixture("high.264")).stdout)


class Bluray(unittest.TestCase):
    """Outputs of x264's Blu-ray encodes: --bluray-compat --fake-interlaced
    --nal-hrd vbr --keyint 24 meets every rule; each change breaks one."""

    BASE = ["--preset", "veryfast", "--bluray-compat", "--vbv-maxrate", "15000", "--vbv-bufsize", "15000",
            "--level", "4.1"]

    def output(self, name, size, *options):
        return converted(x264(name, 48, *self.BASE, *options, size=size))

    def target(self, path):
        proc = cadmere("--check", "--target", "bluray", path)
        return proc.returncode, block(proc.stdout, "target bluray")

    def test_rules(self):
        good = ["--fake-interlaced", "--nal-hrd", "vbr", "--keyint", "24"]
        for size in ("1920x1080", "720x480"):
            with self.subTest(size):
                self.assertEqual(self.target(self.output(f"bd_{size}.264", size, *good)), (0, ["OK"]))
        cases = [
            ("progressive", ["--nal-hrd", "vbr", "--keyint", "24"],
             "1920x1080 at 29.97 needs interlaced coding (frame_mbs_only_flag 0): encode with x264 --fake-interlaced"),
            ("keyint 250", ["--fake-interlaced", "--nal-hrd", "vbr", "--keyint", "250", "--no-scenecut"],
             "a GOP of 48 pictures is longer than Blu-ray's 24 for 23.976 film: encode with x264 --keyint 24"),
            ("no NAL HRD", ["--fake-interlaced", "--keyint", "24", "--vbv-maxrate", "0", "--vbv-bufsize", "0"],
             "no NAL HRD: Blu-ray needs one; encode with x264 --nal-hrd vbr (or cbr) with --vbv-maxrate and "
             "--vbv-bufsize"),
            ("level 5.1", ["--fake-interlaced", "--nal-hrd", "vbr", "--keyint", "24", "--level", "5.1"],
             "level 5.1 is above Blu-ray's 4.1: encode with x264 --level 4.1"),
        ]
        for name, options, rule in cases:
            with self.subTest(name):
                path = self.output(f"bd_{name.replace(' ', '_')}.264", "1920x1080", *options)
                self.assertEqual(self.target(path), (1, ["1 rule broken", rule]))
                _, r = report(path, "--target", "bluray")
                self.assertEqual((r["target"], r["target_faults"]), ("bluray", [rule]))

    def test_other_sizes_and_rates(self):
        cases = [("1280x720", "24000/1001", []),
                 ("1280x720", "30000/1001",
                  ["1280x720 at 29.97 is not a Blu-ray format: 1280x720 takes 23.976, 24, 50 or 59.94 progressive"]),
                 ("1920x800", "24000/1001", ["1920x800 is not a Blu-ray picture size: 1920x1080, 1440x1080, "
                                             "1280x720, 720x480 or 720x576"])]
        for size, rate, faults in cases:
            with self.subTest(f"{size} at {rate}"):
                path = x264(f"bd_{size}_{rate.replace('/', '_')}.264", 30, *self.BASE, "--nal-hrd", "vbr",
                            "--keyint", "24", rate=rate, size=size)
                status, lines = self.target(path)
                self.assertEqual((status, lines[1:]), (1 if faults else 0, faults))


if __name__ == "__main__":
    e2e.main()
