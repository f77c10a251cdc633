"""Streams whose timing cadmere cannot handle end with their own message on
standard error and exit status 1; the input file is left as it was."""
import os
import shutil
import subprocess
import tempfile
import unittest

import e2e

FRAME_RATE = "Error: Stream's starting frame rate must be fixed 23.976 fps."

DECLARE = " If it is 23.976 film, convert it with --fps 24000/1001."
# Each refusal: its fixed sentence, then what was found and what to do.
REFUSALS = [
    ("fps25", FRAME_RATE + " The stream says 25 fps."),
    ("fps2997", FRAME_RATE + " The stream says 29.97 fps."),
    # 23.976 with fixed_frame_rate_flag 0
    ("no_fixed_rate", FRAME_RATE + " The stream does not mark its frame rate fixed (FFmpeg's libx264 writes it "
                      "so, and HandBrake at a variable frame rate)." + DECLARE),
    # 23.976, then a 25 fps part from picture 6 on.
    ("then25", "Error: The stream's frame rate changes at picture 6 (in decode order, from 0), 0:00:00.250 in: it "
               "starts at 23.976 fps, then says 25 fps. Cut it there and convert the 23.976 fps part alone."),
    ("open25", FRAME_RATE + " The stream says 25 fps without marking it fixed: --pulldown 22 or double with --fps "
               "25; if it really is 23.976 film, --fps 24000/1001."),
    ("no_vui", "Error: Stream must contain VUI parameters." + DECLARE),
    ("no_timing", "Error: Stream must contain VUI timing info." + DECLARE),
]


class Refusals(unittest.TestCase):
    def test_refused_streams(self):
        for name, message in REFUSALS:
            for args in ((), ("-q",)):
                with self.subTest(fixture=name, args=args):
                    result = e2e.convert(e2e.fixture(name + ".264"), *args)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    lines = result.stderr.rstrip("\n").splitlines()
                    self.assertTrue(lines, "nothing on standard error")
                    self.assertEqual(lines[-1], message)
                    self.assertEqual(lines.count(message), 1, result.stderr)
                    self.assertTrue(result.input_unchanged, "the input file was modified")
                    # Refused while analysing: no output file is made.
                    self.assertIsNone(result.output)

    def test_output_converted_again(self):
        # An output is flagged already: converting it once more is refused
        # as such, not for its rate.
        first = e2e.convert(e2e.fixture("high.264"))
        self.assertEqual(first.returncode, 0, first.stderr)
        again = e2e.convert(first.output)
        self.assertEqual(again.returncode, 1, again.stderr)
        self.assertEqual(again.stderr.rstrip("\n").splitlines()[-1],
                         "Error: Stream already defines picture structure! It is already flagged for 3:2 pulldown. "
                         "--undo turns it back into 23.976 fps.")
        self.assertIsNone(again.output)

    def test_existing_output_kept(self):
        # The output is opened only once the analysis has accepted the
        # stream, so an earlier output of the same name stays as it was.
        with tempfile.TemporaryDirectory(prefix="cadmere-e2e-") as d:
            for name, message in REFUSALS:
                with self.subTest(fixture=name):
                    output = os.path.join(d, name + ".pulldown.264")
                    with open(output, "wb") as f:
                        f.write(b"kept")
                    result = e2e.convert(e2e.fixture(name + ".264"), workdir=d)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(message, result.stderr)
                    with open(output, "rb") as f:
                        self.assertEqual(f.read(), b"kept")


def made(name, *ffmpeg_args):
    """A file FFmpeg writes, in a folder of its own."""
    d = tempfile.mkdtemp(prefix="cadmere-e2e-")
    unittest.addModuleCleanup(shutil.rmtree, d, True)
    path = os.path.join(d, name)
    subprocess.run([e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-y", *ffmpeg_args, path], check=True,
                   capture_output=True)
    return path


def x264_at(name, rate, frames):
    pattern = made(name + ".y4m", "-f", "lavfi", "-i", f"testsrc2=size=64x48:rate={rate}", "-frames:v",
                   str(frames), "-pix_fmt", "yuv420p")
    out = pattern[:-4] + ".264"
    subprocess.run([e2e.tool("x264"), "--quiet", "--demuxer", "y4m", "--crf", "40", "-o", out, pattern], check=True,
                   capture_output=True)
    return out


class RealEncodes(unittest.TestCase):
    """Streams real encoders write, refused with what was found and what to
    do, and the advice followed."""

    def test_libx264_at_25_fps(self):
        # FFmpeg's libx264 gives 25 fps as 1/50, not marked fixed: the
        # cadences that take 25 fps are named, and following the advice
        # keeps the clip's 2 seconds (taking it for film would slow it).
        src = made("pal.264", "-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-frames:v", "50", "-c:v",
                   "libx264", "-f", "h264")
        sps = [fields for heading, fields in e2e.trace_units(src)[0] if heading == "Sequence Parameter Set"][0]
        timing = {name: int(value) for name, value in sps if name in ("num_units_in_tick", "time_scale",
                                                                         "fixed_frame_rate_flag")}
        self.assertEqual(timing, {"num_units_in_tick": 1, "time_scale": 50, "fixed_frame_rate_flag": 0})
        refused = e2e.convert(src)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertEqual(refused.stderr.splitlines()[-1],
                         FRAME_RATE + " The stream says 25 fps without marking it fixed: --pulldown 22 or double "
                         "with --fps 25; if it really is 23.976 film, --fps 24000/1001.")
        self.assertIsNone(refused.output)
        for pulldown in ("22", "double"):
            with self.subTest(pulldown):
                done = e2e.convert(src, "--pulldown", pulldown, "--fps", "25")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertAlmostEqual(sum(e2e.gst_durations(done.output)) / 1e9, 2.0, delta=0.001)

    def test_joined_rates(self):
        # 23.976 fps, then 25 fps, as two x264 encodes joined: told where
        # the rate changes, the picture and its time.
        film, pal = x264_at("film", "24000/1001", 48), x264_at("pal", "25", 24)
        joined = os.path.join(os.path.dirname(film), "joined.264")
        with open(joined, "wb") as out:
            for part in (film, pal):
                with open(part, "rb") as f:
                    out.write(f.read())
        result = e2e.convert(joined)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines()[-1],
                         "Error: The stream's frame rate changes at picture 48 (in decode order, from 0), 0:00:02.002 "
                         "in: it starts at 23.976 fps, then says 25 fps. Cut it there and convert the 23.976 fps "
                         "part alone.")
        self.assertIsNone(result.output)
        # The first part alone is what the advice leaves.
        self.assertEqual(e2e.convert(film).returncode, 0)

    def test_raw_video(self):
        src = made("clip.y4m", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "8", "-pix_fmt",
                   "yuv420p")
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines()[-1], "Error: No H.264 video found in the file: it is a YUV4MPEG "
                         "(raw video) file; encode it first.")
        self.assertNotIn("No start code", result.stderr)
        self.assertIsNone(result.output)
        self.assertTrue(result.input_unchanged)


if __name__ == "__main__":
    e2e.main()
