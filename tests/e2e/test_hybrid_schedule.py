"""Film and video in one stream: 96 pictures of 23.976 film, 90 of 29.97
video and 96 of film, encoded by x264 at the times of a timestamps file
(--tcfile-in) that the test writes in whole milliseconds. The fields the
engine's schedule gives the stream's pictures are checked here against the
times x264 wrote, read back by FFmpeg from the Matroska encode: every
picture's first field within one field of its time, the field parity
unbroken, 3:2 over film and two fields a picture over video, the whole as
long as the times' span and one more picture. Then the refusals: too few
times, and times at 59.94 pictures a second."""
import os
import shutil
import subprocess
import tempfile
import unittest
from fractions import Fraction

import e2e

SCHEDULE = os.environ.get("CADMERE_FIELD_SCHEDULE", "")
FIELD = Fraction(1001, 60000)  # seconds
# Fields shown (H.264 Table E-6) and the parity of the first and last of
# them (0 top, 1 bottom; None: a frame, which takes what comes).
FIELDS = {3: 2, 4: 2, 5: 3, 6: 3, 7: 4, 8: 6}
FIRST = {3: 0, 4: 1, 5: 0, 6: 1}
LAST = {3: 1, 4: 0, 5: 0, 6: 1}


def schedule(timestamps, pictures):
    if not SCHEDULE or not os.path.exists(SCHEDULE):
        raise RuntimeError("CADMERE_FIELD_SCHEDULE must name the built helper")
    return subprocess.run([SCHEDULE, timestamps, str(pictures)], capture_output=True, text=True, timeout=60)


class HybridStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("x264", "ffmpeg", "ffprobe"):
            e2e.tool(name)
        cls.dir = tempfile.mkdtemp(prefix="cadmere-hybrid-")
        e2e.make_hybrid_stream(cls.dir)
        cls.written = e2e.read_timestamps_v2(os.path.join(cls.dir, "hybrid.timestamps.txt"))
        cls.x264_times = os.path.join(cls.dir, "hybrid.x264-timestamps.txt")
        # The stream's pictures, as FFmpeg decodes them, and their times in
        # Matroska in display order.
        out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-count_frames", "-select_streams", "v",
                              "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                              os.path.join(cls.dir, "hybrid.264")], capture_output=True, text=True, check=True)
        cls.pictures = int(out.stdout.strip())
        out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v", "-show_entries",
                              "frame=pts_time", "-of",
                              "csv=p=0", os.path.join(cls.dir, "hybrid.mkv")], capture_output=True, text=True,
                             check=True)
        cls.mkv_times = sorted(Fraction(line.split(",")[0].strip()) for line in out.stdout.splitlines()
                               if line.strip())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def test_x264_keeps_the_times_written(self):
        self.assertEqual(self.pictures, 282)
        self.assertEqual(e2e.read_timestamps_v2(self.x264_times), self.written)
        self.assertEqual(len(self.mkv_times), 282)
        first = self.mkv_times[0]
        for k, (mkv, written) in enumerate(zip(self.mkv_times, self.written)):
            self.assertLessEqual(abs(mkv - first - written), Fraction(1, 1000), f"picture {k}")

    def test_every_picture_on_its_field(self):
        proc = schedule(self.x264_times, self.pictures)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = proc.stdout.splitlines()
        pic_struct = [int(line.split()[1]) for line in lines[:-1]]
        self.assertEqual(len(pic_struct), 282)
        # The display times the flags give, as a player adds them up.
        times = [t - self.mkv_times[0] for t in self.mkv_times]
        shown = 0
        last = None
        for k, v in enumerate(pic_struct):
            self.assertIn(v, FIELDS, f"picture {k}")
            self.assertLessEqual(abs(shown * FIELD - times[k]), FIELD, f"picture {k}")
            if last is not None and v in FIRST:
                self.assertNotEqual(FIRST[v], last, f"field parity breaks at picture {k}")
            last = LAST.get(v)
            shown += FIELDS[v]
        span = times[-1] + (times[-1] - times[-2])
        self.assertLessEqual(abs(shown * FIELD - span), FIELD)
        self.assertEqual(lines[-1], f"total {shown}")
        # 3:2 over film from its first picture, two fields over video.
        self.assertEqual(pic_struct[:96], [5, 4, 6, 3] * 24)
        self.assertEqual(pic_struct[96:186], [3] * 90)
        self.assertEqual(pic_struct[186:], [5, 4, 6, 3] * 24)

    def write(self, name, times_ms):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("# timestamp format v2\n" + "".join(f"{t}\n" for t in times_ms))
        return path

    def test_refusals(self):
        written_ms = [int(t * 1000) for t in self.written]
        too_few = self.write("too-few.txt", written_ms[:-1])
        fast = self.write("fast.txt", [round(k * 1001 / 60) for k in range(282)])
        cases = [
            (too_few, "The timestamps give 281 times but the stream has 282 pictures: they must give one time for "
                      "every picture, in display order."),
            (fast, "Picture 0 (in display order, from 0) lasts only 17.000 ms (from 0.000 ms to 17.000 ms), "
                   "shorter than two fields at 59.94 fields a second (33.367 ms): video faster than 29.97 pictures "
                   "a second cannot be shown by flags."),
        ]
        for path, text in cases:
            with self.subTest(os.path.basename(path)):
                proc = schedule(path, self.pictures)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, "")
                self.assertEqual(proc.stderr.strip(), text)


if __name__ == "__main__":
    e2e.main()
