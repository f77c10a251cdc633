"""The output of every 23.976 fixture decodes to exactly the input's pictures,
the run ends "Done!" with exit status 0, and the input file is left as it was."""
import os
import unittest

import e2e

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "sample.264")


class SamePictures(unittest.TestCase):
    def check_same_pictures(self, src):
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Done!", result.stderr)
        self.assertTrue(result.input_unchanged, "the input file was modified")
        self.assertIsNotNone(result.output)
        before = e2e.frame_md5s(src)
        after = e2e.frame_md5s(result.output)
        self.assertGreater(len(before), 0)
        self.assertEqual(len(after), len(before), "number of decoded pictures")
        for n, (a, b) in enumerate(zip(before, after)):
            self.assertEqual(b, a, f"picture {n} decodes differently")

    def test_film_fixtures(self):
        for name in e2e.film_fixtures():
            with self.subTest(fixture=name):
                self.check_same_pictures(e2e.fixture(name + ".264"))

    def test_bundled_sample(self):
        self.assertLess(os.path.getsize(SAMPLE), 300_000)
        self.check_same_pictures(SAMPLE)


if __name__ == "__main__":
    e2e.main()
