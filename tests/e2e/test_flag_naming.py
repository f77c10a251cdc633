"""What a stream's flags are named, and what converting and undoing it make
of that name, agree: --check's flags line, the refusal of a flagged stream
and the verdict of --undo. All-intra streams (every picture an IDR picture)
through every cadence come back unit for unit; x264's double and euro made
from 23.976 frames are undone to 23.976 with the pictures unchanged; and the
streams an attack made (no picture, two pictures, too few to tell) are told
what they are without a crash or a file left behind."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import e2e
from h264bits import BitWriter, escape

FRAMES = 24
SIZE = "128x96"
# Each cadence at an input rate it takes, as x264's --fps writes it.
CADENCE_RATES = {"32": "24000/1001", "22": "25", "64": "24000/1001", "double": "30000/1001",
                 "triple": "24000/1001", "euro": "24"}
RATE_TEXT = {"24000/1001": "23.976", "25": "25", "30000/1001": "29.97", "24": "24"}
# The one payload byte of a picture-timing message without delays: pic_struct,
# a clock_timestamp_flag 0 for each NumClockTS, then the alignment.
PIC_TIMING_BYTE = {**e2e.PIC_TIMING_BYTE, 7: 0x72, 8: 0x81}
FILM_SPS = ("num_units_in_tick", "time_scale", "fixed_frame_rate_flag", "pic_struct_present_flag")


def run(*args, cwd=None):
    return subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300, cwd=cwd)


def cadmere(*args, cwd=None):
    if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
        raise RuntimeError("CADMERE must name the built program")
    return run(os.path.abspath(e2e.CADMERE), *args, cwd=cwd)


units = e2e.units


def error_of(proc):
    errors = [line for line in proc.stderr.splitlines() if line.startswith("Error: ")]
    return errors[-1][len("Error: "):] if errors else None


def check_lines(path, *args):
    """The flags line of --check, the verdicts of converting and undoing
    (as --json gives them, the runs' own words), and its exit status. The
    plain convert and undo lines say yes where the verdict is "ok", no
    where it is not."""
    proc = cadmere("--check", *args, path)
    lines = {}
    for line in proc.stdout.splitlines():
        m = re.match(r"  (flags|convert|undo): (.*)", line)
        if m:
            lines[m.group(1)] = m.group(2)
    if proc.returncode not in (0, 1) or not {"convert", "undo"} <= set(lines):
        raise AssertionError(f"--check of {path} exited {proc.returncode}: {proc.stdout}{proc.stderr}")
    reports = cadmere("--check", "--json", *args, path).stdout.splitlines()
    if len(reports) != 1:
        raise AssertionError(f"--check --json of {path}: {reports}")
    r = json.loads(reports[0])
    for key in ("convert", "undo"):
        if not lines[key].startswith("yes" if r[key] == "ok" else "no"):
            raise AssertionError(f"--check of {path} says {key}: {lines[key]}, its verdict being {r[key]}")
        lines[key] = r[key]
    return lines, proc.returncode


def flags_name(flags_line):
    m = re.match(r"pic_struct present, cadence (\S+), ", flags_line)
    if not m:
        raise AssertionError(f"no cadence in {flags_line!r}")
    return m.group(1)


def undo_in_folder(src, *args):
    """--undo of a copy of src in a folder of its own: the process, the
    output (None when not made) and everything else left in the folder."""
    d = tempfile.mkdtemp(prefix="cadmere-e2e-")
    copy = os.path.join(d, os.path.basename(src))
    shutil.copyfile(src, copy)
    proc = cadmere("--no-prompt", "-y", "--undo", *args, copy)
    out = e2e.film_name(copy)
    left = sorted(set(os.listdir(d)) - {os.path.basename(copy), os.path.basename(out)})
    return proc, out if os.path.exists(out) else None, left, d


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def x264(self, name, rate, *options, frames=FRAMES):
        return e2e.x264_pattern(self.path(name), frames, ["--crf", "35", *options], rate=rate, size=SIZE)

    def converted(self, src, *args):
        result = e2e.convert(src, *args, workdir=tempfile.mkdtemp(dir=self.dir))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.output

    def assert_lines_agree(self, path, *args):
        """The three lines say one thing, and what converting and undoing
        the file say."""
        lines, status = check_lines(path, *args)
        name = flags_name(lines["flags"])
        convert, undo = lines["convert"], lines["undo"]
        flagged = "Stream already defines picture structure! "
        self.assertTrue(convert.startswith(flagged), convert)
        if undo == "ok":
            said = "It is already flagged for 3:2 pulldown." if name in ("32", "2332") else \
                f"It is already flagged for pulldown (--pulldown {name})."
            self.assertTrue(convert.startswith(flagged + said + " --undo turns it back into "), convert)
        elif name == "22":
            # These streams are frames: two fields a frame is 2:2 there.
            self.assertEqual(convert, flagged + "It is already flagged for 2:2 pulldown (--pulldown 22).")
        elif name == "other":
            self.assertEqual(convert, flagged + "Its pictures already carry field flags that follow no pulldown "
                                                "cadence.")
        self.assertNotIn("picture -", undo)
        # What the runs say.
        for verdict, run_args in ((convert, ()), (undo, ("--undo",))):
            d = tempfile.mkdtemp(dir=self.dir)
            copy = os.path.join(d, os.path.basename(path))
            shutil.copyfile(path, copy)
            proc = cadmere("--no-prompt", "-y", *run_args, *args, copy)
            self.assertIn(proc.returncode, (0, 1), proc.stderr)
            self.assertEqual("ok" if proc.returncode == 0 else error_of(proc), verdict)
        return name, lines, status


class AllIntra(Case):
    """x264 --keyint 1: every picture an IDR picture."""

    def test_each_cadence_undone_unit_for_unit(self):
        for cadence, rate in CADENCE_RATES.items():
            with self.subTest(cadence):
                src = self.x264(f"intra_{cadence}.264", rate, "--keyint", "1")
                flagged = self.converted(src, "--pulldown", cadence)
                name, lines, status = self.assert_lines_agree(flagged)
                self.assertEqual(name, cadence)
                self.assertEqual(lines["flags"], f"pic_struct present, cadence {cadence}, no break")
                if cadence == "22":
                    # Two fields a frame show no film.
                    self.assertIn("(video or 2:2 pulldown)", lines["undo"])
                    continue
                self.assertTrue(lines["convert"].endswith(f"--undo turns it back into {RATE_TEXT[rate]} fps."),
                                lines["convert"])
                self.assertEqual((lines["undo"], status), ("ok", 0))
                proc, out, left, _ = undo_in_folder(flagged)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(left, [])
                got, want = units(out), units(src)
                self.assertEqual(len(got), len(want))
                for n, (g, w) in enumerate(zip(got, want)):
                    self.assertEqual(g.hex(), w.hex(), f"unit {n}")

    def test_x264_pulldown_all_intra(self):
        # x264's own flags, every picture an IDR picture.
        for cadence in ("triple", "double", "euro", "64", "32"):
            with self.subTest(cadence):
                flagged = self.x264(f"x264_intra_{cadence}.264", "24000/1001", "--keyint", "1", "--pulldown",
                                    cadence)
                name, lines, _ = self.assert_lines_agree(flagged)
                self.assertEqual((name, lines["undo"]), (cadence, "ok"))


class X264FromOtherRates(Case):
    """x264's --pulldown double and euro take any rate: made from 23.976
    frames they say 1001/96000 and 1001/50000."""

    def test_undone_to_23_976(self):
        film = self.x264("film.264", "24000/1001", "--keyint", "24", "--bframes", "2")
        for cadence, time_scale in (("double", "96000"), ("euro", "50000")):
            with self.subTest(cadence):
                flagged = self.x264(f"x264_{cadence}.264", "24000/1001", "--keyint", "24", "--bframes", "2",
                                    "--pulldown", cadence)
                traced, _ = e2e.trace_units(flagged)
                sets = [dict(f) for heading, f in traced if heading == "Sequence Parameter Set"]
                self.assertEqual({s["time_scale"] for s in sets}, {time_scale})
                name, lines, _ = self.assert_lines_agree(flagged)
                self.assertEqual(name, cadence)
                self.assertEqual(lines["convert"], "Stream already defines picture structure! It is already flagged "
                                                   f"for pulldown (--pulldown {cadence}). --undo turns it back into "
                                                   "23.976 fps.")
                self.assertEqual(lines["undo"], "ok")
                proc, out, left, _ = undo_in_folder(flagged)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(left, [])
                traced, _ = e2e.trace_units(out)
                for fields in (dict(f) for heading, f in traced if heading == "Sequence Parameter Set"):
                    self.assertEqual(tuple(fields[k] for k in FILM_SPS), ("1001", "48000", "1", "0"))
                # The SPS x264 writes without pulldown, and the same pictures.
                self.assertEqual([u for u in units(out) if u[0] & 0x1F == 7],
                                 [u for u in units(film) if u[0] & 0x1F == 7])
                self.assertEqual(e2e.frame_md5s(out), e2e.frame_md5s(flagged))
                out_probe = run(e2e.tool("ffprobe"), "-v", "error", "-show_entries", "stream=r_frame_rate", "-of",
                                "csv=p=0", out).stdout.strip()
                self.assertEqual(out_probe, "24000/1001")


def nal(header, rbsp):
    return b"\x00\x00\x00\x01" + bytes([header]) + escape(rbsp)


def flagged_without_pictures():
    """An SPS that says 1001/60000 fixed with pic_struct, a PPS, and one
    picture-timing message with pic_struct 4, but no slice: flags and no
    picture."""
    w = BitWriter()
    w.u(8, 66)         # profile_idc: Baseline
    w.u(8, 0)          # constraint_set flags, reserved_zero_2bits
    w.u(8, 10)         # level_idc
    w.ue(0)            # seq_parameter_set_id
    w.ue(0)            # log2_max_frame_num_minus4
    w.ue(2)            # pic_order_cnt_type
    w.ue(1)            # max_num_ref_frames
    w.u(1, 0)          # gaps_in_frame_num_value_allowed_flag
    w.ue(0)            # pic_width_in_mbs_minus1
    w.ue(0)            # pic_height_in_map_units_minus1
    w.u(1, 1)          # frame_mbs_only_flag
    w.u(1, 1)          # direct_8x8_inference_flag
    w.u(1, 0)          # frame_cropping_flag
    w.u(1, 1)          # vui_parameters_present_flag
    w.u(4, 0)          # aspect ratio, overscan, video signal, chroma location: none
    w.u(1, 1)          # timing_info_present_flag
    w.u(32, 1001)      # num_units_in_tick
    w.u(32, 60000)     # time_scale
    w.u(1, 1)          # fixed_frame_rate_flag
    w.u(2, 0)          # nal_hrd_parameters_present_flag, vcl_hrd_parameters_present_flag
    w.u(1, 1)          # pic_struct_present_flag
    w.u(1, 0)          # bitstream_restriction_flag
    sps = nal(0x67, w.rbsp())
    w = BitWriter()
    w.ue(0)            # pic_parameter_set_id
    w.ue(0)            # seq_parameter_set_id
    w.u(2, 0)          # entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
    w.ue(0)            # num_slice_groups_minus1
    w.ue(0)            # num_ref_idx_l0_default_active_minus1
    w.ue(0)            # num_ref_idx_l1_default_active_minus1
    w.u(3, 0)          # weighted_pred_flag, weighted_bipred_idc
    w.se(0)            # pic_init_qp_minus26
    w.se(0)            # pic_init_qs_minus26
    w.se(0)            # chroma_qp_index_offset
    w.u(3, 0)          # deblocking, constrained_intra_pred, redundant_pic_cnt_present
    pps = nal(0x68, w.rbsp())
    # pic_struct 4 (4 bits), two clock_timestamp_flag 0, then the payload's
    # alignment: 0100 00 1 0.
    sei = nal(0x06, bytes([0x01, 0x01, 0x42, 0x80]))
    return sps + pps + sei


class Attacks(Case):
    """Streams made to break the naming, the refusals and the undo."""

    def with_pic_structs(self, name, values, rate="24000/1001", *args):
        """An x264 stream of len(values) frames (I and P) converted with
        args, its picture-timing units then set to values, in order."""
        src = self.x264(name, rate, "--bframes", "0", "--keyint", "250", frames=len(values))
        stream = units(self.converted(src, *args))
        timing = [n for n, u in enumerate(stream) if len(u) == 5 and u[:3] == b"\x06\x01\x01"]
        self.assertEqual(len(timing), len(values))
        for n, v in zip(timing, values):
            stream[n] = stream[n][:3] + bytes([PIC_TIMING_BYTE[v]]) + stream[n][4:]
        out = self.path(name[:-4] + ".pulldown.264")
        with open(out, "wb") as f:
            f.write(b"".join(b"\x00\x00\x00\x01" + u for u in stream))
        return out

    def assert_undo_refused(self, path, message):
        proc, out, left, d = undo_in_folder(path)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(error_of(proc), message)
        self.assertIsNone(out)
        self.assertEqual(left, [], f"left in {d}")
        shutil.rmtree(d, True)

    def test_flags_without_a_picture(self):
        path = self.path("flags_only.264")
        with open(path, "wb") as f:
            f.write(flagged_without_pictures())
        self.assertEqual(os.path.getsize(path), 37)
        lines, status = check_lines(path)
        self.assertEqual(status, 1)
        self.assertNotIn("flags", lines)
        self.assertEqual((lines["convert"], lines["undo"]), ("No H.264 video found in the file",) * 2)
        self.assert_undo_refused(path, "No H.264 video found in the file")

    def test_too_few_pictures_to_tell(self):
        # (pic_struct in display order, the flags line, the undo refusal);
        # --check passes 2:2 without a break.
        film = "The stream's flags do not show film: "
        cases = [
            ([4, 3], "cadence other, 1 break:",
             film + "picture 1 (in display order, from 0) does not go on with the field order of the picture before "
                    "it, so the pulldown cannot be undone"),
            ([5, 5, 5, 5], "cadence other, 3 breaks:",
             "The stream's flags do not show 23.976 film: the four pictures up to picture 3 (in display order, from "
             "0) show 12 fields, not 10, so the pulldown cannot be undone"),
            ([4] * 6, "cadence 22, no break",
             film + "the four pictures up to picture 3 (in display order, from 0) show 8 fields, not 10 (video or "
                    "2:2 pulldown), so the pulldown cannot be undone"),
            ([3, 3], "cadence 22, no break",
             film + "its 2 pictures show two fields each (video or 2:2 pulldown), so the pulldown cannot be "
                    "undone"),
        ]
        for values, flags, refusal in cases:
            with self.subTest(values):
                path = self.with_pic_structs("s" + "".join(map(str, values)) + ".264", values)
                traced, _ = e2e.trace_units(path)
                self.assertEqual([int(f["pic_struct"]) for heading, f in map(lambda t: (t[0], dict(t[1])), traced)
                                  if heading == "Picture Timing"], values)
                name, lines, status = self.assert_lines_agree(path)
                self.assertEqual(status, 0 if name == "22" else 1)
                self.assertTrue(lines["flags"].startswith("pic_struct present, " + flags), lines["flags"])
                self.assertEqual(lines["undo"], refusal)
                self.assert_undo_refused(path, refusal)

    def test_breaks_in_a_named_cadence(self):
        # The refusal is told in the named cadence's own terms.
        euro = [5] + [4] * 11 + [6] + [3] * 11
        cases = [
            ("triple", "24000/1001", [8] * 5 + [7] + [8] * 4, "cadence triple, 1 break:",
             "The stream's flags do not show film: picture 5 (in display order, from 0) has pic_struct 7, which is "
             "not part of --pulldown triple, so the pulldown cannot be undone"),
            ("euro", "24", euro[:5] + [5] + euro[6:] + euro[:6], "cadence euro, 2 breaks:",
             "The stream's flags do not show film: the 24 pictures up to picture 23 (in display order, from 0) show "
             "51 fields, not 50, so the pulldown cannot be undone"),
        ]
        for cadence, rate, values, flags, refusal in cases:
            with self.subTest(cadence):
                path = self.with_pic_structs(f"broken_{cadence}.264", values, rate, "--pulldown", cadence)
                name, lines, status = self.assert_lines_agree(path)
                self.assertEqual((name, status), (cadence, 1))
                self.assertTrue(lines["flags"].startswith("pic_struct present, " + flags), lines["flags"])
                # Flagged, but no promise of an undo.
                self.assertEqual(lines["convert"], "Stream already defines picture structure! It is already flagged "
                                                   f"for pulldown (--pulldown {cadence}).")
                self.assertEqual(lines["undo"], refusal)
                self.assert_undo_refused(path, refusal)


if __name__ == "__main__":
    e2e.main()
