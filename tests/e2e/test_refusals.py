"""Streams whose timing cadmere cannot handle end with their own message on
standard error and exit status 1; the input file is left as it was."""
import os
import tempfile
import unittest

import e2e

FRAME_RATE = "Error: Stream's starting frame rate must be fixed 23.976 fps."

REFUSALS = [
    ("fps25", FRAME_RATE),
    ("fps2997", FRAME_RATE),
    ("no_fixed_rate", FRAME_RATE),     # 23.976 with fixed_frame_rate_flag 0
    ("then25", FRAME_RATE),            # 23.976, then a 25 fps part
    ("no_vui", "Error: Stream must contain VUI parameters."),
    ("no_timing", "Error: Stream must contain VUI timing info."),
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
        # An output runs at 29.97: converting it once more is refused.
        first = e2e.convert(e2e.fixture("high.264"))
        self.assertEqual(first.returncode, 0, first.stderr)
        again = e2e.convert(first.output)
        self.assertEqual(again.returncode, 1, again.stderr)
        self.assertEqual(again.stderr.rstrip("\n").splitlines()[-1], FRAME_RATE)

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
