"""A fast part of the robustness sweep (scripts/sweep.py --quick): streams from
x264 with several options, from OpenH264 and FFmpeg's libx264, FFmpeg and
GStreamer remuxes, and damaged copies. Each must end with exit 0 or 1 in
time, leave its input unchanged, be refused exactly when expected, and, when
accepted, decode in FFmpeg to the same frames in the 3:2 cadence and in
GStreamer without error."""
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

import e2e

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
import sweep  # noqa: E402

# The encoders and elements the sweep's streams come from; a missing one is a
# failure (scripts/test.d/10-native.sh installs them).
GST_ELEMENTS = ["videotestsrc", "openh264enc", "h264parse", "avdec_h264", "filesrc", "filesink", "fakesink"]


class Sweep(unittest.TestCase):
    def test_tools_present(self):
        for name in ("ffmpeg", "ffprobe", "x264", "gst-launch-1.0", "gst-inspect-1.0"):
            e2e.tool(name)
        for element in GST_ELEMENTS:
            proc = subprocess.run([e2e.tool("gst-inspect-1.0"), element], capture_output=True)
            self.assertEqual(proc.returncode, 0, f"GStreamer element {element} is missing")

    def test_quick_sweep(self):
        if not e2e.CADMERE or not os.path.exists(e2e.CADMERE):
            raise RuntimeError("CADMERE must name the built program")
        self.test_tools_present()
        cases = [c for c in sweep.all_cases() if c.name in sweep.QUICK]
        self.assertEqual({c.name for c in cases}, sweep.QUICK)
        with tempfile.TemporaryDirectory(prefix="cadmere-sweep-") as work:
            with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
                results = list(pool.map(lambda c: (c, sweep.check(c, work, e2e.CADMERE)), cases))
        for case, (status, details) in results:
            with self.subTest(case=case.name):
                self.assertIn(status, ("ok", "note"),
                              f"{details}\nmake the stream with:\n  " + "\n  ".join(case.make))

    def test_fixtures(self):
        # Picture-timing SEI units ahead of any SPS that could be active:
        # every picture still gets its own cadence value.
        for name in sweep.FIXTURES:
            with self.subTest(fixture=name):
                result = e2e.convert(e2e.fixture(name + ".264"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.input_unchanged)
                structs = sweep.probe_pic_structs(result.output)
                self.assertEqual(len(structs), len(e2e.frame_md5s(result.input)))
                self.assertEqual(structs, [e2e.CADENCE[n % 4] for n in range(len(structs))])
                self.assertEqual(e2e.frame_md5s(result.output), e2e.frame_md5s(result.input))
                decoded, text = sweep.gst_decode(result.output)
                self.assertTrue(decoded, text)


if __name__ == "__main__":
    e2e.main()
