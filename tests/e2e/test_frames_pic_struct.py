"""Streams that real encoders write with picture-timing messages of their own.
Frames that say pic_struct 0 (x264 --pic-struct, and the Blu-ray encode
--bluray-compat --fake-interlaced) are frames, not flagged: they convert,
their pictures unchanged, their delays recomputed. Flags of interlaced video
and of 2:2 stay refused, each in its own words. A stream that sends every SEI
unit twice, and one taken out of MP4 with its SEI ahead of the SPS, keep one
picture-timing message a picture with the new delays."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import e2e

WORK = tempfile.mkdtemp(prefix="cadmere-e2e-frames-")
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

REFUSED = "Error: Stream already defines picture structure! "
INTERLACED = REFUSED + "Its pictures already carry field flags (interlaced video)."
FLAGGED_22 = REFUSED + "It is already flagged for 2:2 pulldown (--pulldown 22)."

# Fields each pic_struct is shown for (DeltaTfiDivisor).
FIELDS_SHOWN = {0: 2, 1: 1, 2: 1, 3: 2, 4: 2, 5: 3, 6: 3, 7: 4, 8: 6}
VBV = ["--nal-hrd", "vbr", "--vbv-maxrate", "1000", "--vbv-bufsize", "1000"]
FRAMES = 24


def tearDownModule():
    shutil.rmtree(WORK, True)


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, timeout=300, **kwargs)


def encode(name, size, options, rate="24000/1001"):
    """FRAMES frames of a test pattern at rate, through x264 with options."""
    return e2e.x264_pattern(os.path.join(WORK, name), FRAMES, options, rate=rate, size=size)


def cadmere(path, *args):
    return run(e2e.CADMERE, "--no-prompt", "-y", *args, path, text=True)


def output_of(path, *args):
    return path.rsplit(".", 1)[0] + e2e.output_suffix(*args)


def check(path, *args):
    proc = run(e2e.CADMERE, "--check", "--json", *args, path, text=True)
    reports = [json.loads(line) for line in proc.stdout.splitlines()]
    if len(reports) != 1:
        raise AssertionError(f"--check of {path}: {proc.stdout}{proc.stderr}")
    return proc, reports[0]


def last_line(proc):
    return proc.stderr.rstrip("\n").splitlines()[-1]


units = e2e.units


write_units = e2e.write_units


def traced_pic_structs(path):
    """pic_struct of every picture-timing message, in stream order, as
    FFmpeg's trace_headers reads them."""
    fields, proc = e2e.trace_headers(path)
    if proc.returncode != 0:
        raise AssertionError(f"ffmpeg could not read {path}")
    return [int(v) for name, v in fields if name == "pic_struct"]


def timing(path):
    """Per picture-timing message in stream order: (pic_struct, removal
    time, output time), times in ticks. cpb_removal_delay counts from the
    removal of the latest picture with a buffering period before it."""
    messages, complaints, rc = e2e.sei_messages(path)
    if rc != 0 or complaints:
        raise AssertionError(f"FFmpeg on {path}: {complaints}")
    out, base, buffering = [], 0, False
    for kind, f in messages:
        if kind == "Buffering Period":
            buffering = True
        elif kind == "Picture Timing":
            removal = base + f["cpb_removal_delay"]
            if buffering:
                base = removal
            buffering = False
            out.append((f.get("pic_struct"), removal, removal + f["dpb_output_delay"]))
    return out


class FramesPicStruct(unittest.TestCase):
    def assert_converted(self, src, hrd, *args):
        """Converts src and checks the result: exit 0 without a warning, the
        same pictures, 5, 4, 6, 3 shown, one picture-timing message a
        picture, and under HRD delays that Annex C can keep to."""
        proc = cadmere(src, *args)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn("Warning", proc.stderr)
        out = output_of(src)
        self.assertEqual(e2e.frame_md5s(out), e2e.frame_md5s(src))
        shown = [e2e.PIC_STRUCT_OF_FIELDS[f] for f in e2e.frame_fields(out)]
        self.assertEqual(shown, [e2e.CADENCE[k % 4] for k in range(FRAMES)])
        self.assertEqual(sorted(traced_pic_structs(out)), sorted(shown))
        if hrd:
            messages = timing(out)
            self.assertEqual(len(messages), FRAMES)
            removals = [r for _, r, _ in messages]
            self.assertEqual(removals, sorted(set(removals)), "removal times must rise")
            for _, removal, output in messages:
                self.assertLessEqual(removal, output)
            # In order of output, each picture is shown when the one before
            # has shown its fields, and the pic_structs run 5, 4, 6, 3.
            by_output = sorted(messages, key=lambda m: m[2])
            self.assertEqual([m[0] for m in by_output], shown)
            for a, b in zip(by_output, by_output[1:]):
                self.assertEqual(b[2] - a[2], FIELDS_SHOWN[a[0]], by_output)
        return out

    def test_bluray_fake_interlaced(self):
        # The encode of Blu-ray's 1080-line and 480-line 29.97 formats:
        # frame_mbs_only_flag 0, every picture a frame saying pic_struct 0.
        for size, rate in (("1920x1080", "15000"), ("720x480", "8000")):
            with self.subTest(size):
                src = encode(f"bluray_{size}.264", size,
                             ["--preset", "veryfast", "--bluray-compat", "--fake-interlaced", "--nal-hrd", "vbr",
                              "--vbv-maxrate", rate, "--vbv-bufsize", rate])
                self.assertEqual(set(traced_pic_structs(src)), {0})
                fields, _ = e2e.trace_headers(src)
                self.assertIn(("frame_mbs_only_flag", "0"), fields)
                out = self.assert_converted(src, True)
                sps = [dict(f) for h, f in e2e.trace_units(out)[0] if h == "Sequence Parameter Set"]
                self.assertTrue(sps)
                for s in sps:
                    self.assertEqual((s["frame_mbs_only_flag"], s["num_units_in_tick"], s["time_scale"]),
                                     ("0", "1001", "60000"))

    def test_x264_pic_struct(self):
        for hrd in (False, True):
            with self.subTest(hrd=hrd):
                src = encode(f"pic_struct_{int(hrd)}.264", "320x240", ["--pic-struct"] + (VBV if hrd else []))
                self.assertEqual(traced_pic_structs(src), [0] * FRAMES)
                self.assert_converted(src, hrd)

    def test_clock_timestamps_kept(self):
        # Each frame's message says pic_struct 0 with a full clock timestamp:
        # the timestamp stays, the first of its new pic_struct's.
        src = encode("clock_plain.264", "320x240", ["--pic-struct"])
        parts, n = [], 0
        for u in units(src):
            if u[0] & 0x1F == 6 and u[1:4] == b"\x01\x01\x04":
                w = e2e.BitWriter()
                w.u(4, 0)                  # pic_struct
                w.u(1, 1)                  # clock_timestamp_flag
                w.u(2, 0)                  # ct_type: progressive
                w.u(1, 0)                  # nuit_field_based_flag
                w.u(5, 0)                  # counting_type
                w.u(1, 1)                  # full_timestamp_flag
                w.u(2, 0)                  # discontinuity_flag, cnt_dropped_flag
                w.u(8, n % 24)             # n_frames
                w.u(6, n // 24 + 7)        # seconds_value
                w.u(6, 12)                 # minutes_value
                w.u(5, 1)                  # hours_value
                w.u(24, 0)                 # time_offset
                payload = w.rbsp() if len(w.bits) % 8 else bytes(w.rbsp()[:-1])
                u = e2e.escape(bytes([0x06, 0x01, len(payload)]) + payload + b"\x80")
                n += 1
            parts.append(u)
        self.assertEqual(n, FRAMES)
        src = write_units(os.path.join(WORK, "clock.264"), parts)

        def clocks(path):
            return [{k: v for k, v in f.items() if k in ("n_frames", "seconds_value", "minutes_value", "hours_value")}
                    for kind, f in e2e.sei_messages(path)[0] if kind == "Picture Timing"]
        self.assertEqual(clocks(src)[1], dict(n_frames=1, seconds_value=7, minutes_value=12, hours_value=1))
        out = self.assert_converted(src, False)
        self.assertEqual(clocks(out), clocks(src))

    def test_check_names_frames(self):
        src = encode("pic_struct_check.264", "320x240", ["--pic-struct"])
        proc, r = check(src)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual((r["pic_struct_present"], r["cadence"], r["cadence_breaks"], r["convert"]),
                         (True, "frames (pic_struct 0)", [], "ok"))
        self.assertEqual(r["undo"], "The stream carries no pulldown flags: nothing to undo")
        text = run(e2e.CADMERE, "--check", src, text=True).stdout
        self.assertIn("  flags: pic_struct present, cadence frames (pic_struct 0), no break\n", text)
        undo = cadmere(src, "--undo")
        self.assertEqual(last_line(undo), "Error: The stream carries no pulldown flags: nothing to undo")

    def test_frames_at_another_rate_refused_for_the_rate(self):
        # pic_struct 0 is no flag: a 25 fps stream of such frames is told
        # about its rate, as one without pic_struct is.
        src = encode("pic_struct_25.264", "320x240", ["--pic-struct"], rate="25")
        proc = cadmere(src)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(last_line(proc), "Error: Stream's starting frame rate must be fixed 23.976 fps. "
                                          "The stream says 25 fps.")
        converted = cadmere(src, "--pulldown", "22")
        self.assertEqual(converted.returncode, 0, converted.stderr)

    def test_two_two_fed_back(self):
        # Cadmere's own 2:2 output, of frames coded as frames either way,
        # is flagged for 2:2, not interlaced video.
        for name, options in (("progressive", []), ("fake_interlaced", ["--fake-interlaced", "--pic-struct"])):
            with self.subTest(name):
                src = encode(f"film25_{name}.264", "320x240", options, rate="25")
                first = cadmere(src, "--pulldown", "22")
                self.assertEqual(first.returncode, 0, first.stderr)
                out = output_of(src, "--pulldown", "22")
                self.assertEqual(os.path.basename(out), f"film25_{name}.pulldown-22.264")
                self.assertEqual(set(traced_pic_structs(out)), {3})
                for args in ((), ("--pulldown", "22")):
                    again = cadmere(out, *args)
                    self.assertEqual(again.returncode, 1, again.stderr)
                    self.assertEqual(last_line(again), FLAGGED_22)
                _, r = check(out)
                self.assertEqual(r["convert"], FLAGGED_22[len("Error: "):])

    def test_interlaced_stays_refused(self):
        field = os.path.join(WORK, "fields_flagged.264")
        made = run(sys.executable, os.path.join(SCRIPTS, "field_stream.py"), "--pic-struct", field,
                   "tb,tb,tb,tb,!bt,bt,bt,bt")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(traced_pic_structs(field), [1, 2] * 4 + [2, 1] * 4)
        streams = [("tff", encode("tff.264", "320x240", ["--tff"])),
                   ("bff", encode("bff.264", "320x240", ["--bff"])),
                   ("tff_hrd", encode("tff_hrd.264", "320x240", ["--tff"] + VBV)),
                   ("fields", field)]
        for name, src in streams:
            with self.subTest(name):
                proc = cadmere(src)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertEqual(last_line(proc), INTERLACED)
                self.assertFalse(os.path.exists(output_of(src)))
                _, r = check(src)
                self.assertEqual(r["convert"], INTERLACED[len("Error: "):])

    def test_every_sei_unit_twice(self):
        src = encode("sei_once.264", "320x240", ["--bframes", "3", "--keyint", "12"] + VBV)
        twice = write_units(os.path.join(WORK, "sei_twice.264"),
                            [v for u in units(src) for v in ([u, u] if u[0] & 0x1F == 6 else [u])])
        self.assertEqual(len(timing(twice)), 2 * FRAMES)
        self.assert_converted(src, True)
        out = self.assert_converted(twice, True)
        # The delays of the stream sent once, message by message.
        self.assertEqual(timing(out), timing(output_of(src)))
        self.assertEqual(len(timing(out)), FRAMES)

    def test_sei_ahead_of_the_sps(self):
        # FFmpeg's libx264 puts the parameter sets in the MP4 header; taken
        # out with h264_mp4toannexb, as Cadmere's refusal of an MP4 file
        # says, they come back behind the first access unit's SEI units.
        mp4 = os.path.join(WORK, "hrd.mp4")
        made = run(e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=320x240:rate=24000/1001", "-frames:v", str(FRAMES), "-c:v", "libx264",
                   "-threads", "1", "-x264-params", "nal-hrd=vbr:force-cfr=1", "-maxrate", "1M", "-bufsize", "1M",
                   mp4)
        self.assertEqual(made.returncode, 0, made.stderr)
        src = os.path.join(WORK, "hrd_from_mp4.264")
        taken = run(e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-y", "-i", mp4, "-map", "0:v:0", "-c", "copy",
                    "-bsf:v", "h264_mp4toannexb", "-f", "h264", src)
        self.assertEqual(taken.returncode, 0, taken.stderr)
        parts = units(src)
        types = [u[0] & 0x1F for u in parts]
        self.assertLess(types.index(6), types.index(7), types[:8])
        # The same stream with its parameter sets first.
        first_slice = types.index(5)
        head = [u for u in parts[:first_slice] if u[0] & 0x1F in (7, 8)]
        head += [u for u in parts[:first_slice] if u[0] & 0x1F not in (7, 8)]
        ahead = write_units(os.path.join(WORK, "hrd_sets_first.264"), head + parts[first_slice:])
        want = self.assert_converted(ahead, True, "--fps", "24000/1001")
        got = self.assert_converted(src, True, "--fps", "24000/1001")
        self.assertEqual(timing(got), timing(want))


if __name__ == "__main__":
    e2e.main()
