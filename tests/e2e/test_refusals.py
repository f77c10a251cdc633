"""Streams whose timing cadmere cannot handle end with their own message on
standard error and exit status 1; the input file is left as it was."""
import os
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
    ("then25", FRAME_RATE + " The stream says 25 fps."),  # 23.976, then a 25 fps part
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


if __name__ == "__main__":
    e2e.main()
