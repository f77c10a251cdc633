"""Streams with picture-timing SEI of their own (x264 with HRD parameters):
the messages are rewritten in place to carry the planned pic_struct, every
other SEI message stays, the pictures stay the same."""
import collections
import json
import subprocess
import unittest

import e2e

# Display order 5, 4, 6, 3 as ffprobe shows it: (top_field_first, repeat_pict).
CADENCE = [("1", "1"), ("0", "0"), ("0", "1"), ("1", "0")]

# Input fixture, and the x264 --pulldown 32 encode of the same frames and
# options whose pic_struct values are the planned ones.
STREAMS = [
    ("hrd_vbr.264", "hrd_vbr_pulldown.264"),
    ("hrd_cbr.264", "hrd_cbr_pulldown.264"),
    ("hrd_mixed_sei.264", "hrd_vbr_pulldown.264"),
]


def field_order(path):
    """(top_field_first, repeat_pict) of every frame, display order."""
    out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries",
                          "frame=top_field_first,repeat_pict", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    return [(str(f["top_field_first"]), str(f["repeat_pict"])) for f in json.loads(out)["frames"]]


def nal_types(path):
    with open(path, "rb") as f:
        data = f.read()
    return [data[body] & 0x1F for body, _ in e2e.unit_spans(data)]


class PicTimingRewrite(unittest.TestCase):
    def convert(self, name):
        src = e2e.fixture(name)
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNotNone(result.output)
        warnings = [line for line in result.stderr.splitlines() if "Warning" in line or "Error" in line]
        self.assertEqual(warnings, [], "no warning is expected for " + name)
        return src, result.output

    def test_pictures_are_unchanged(self):
        for name, _ in STREAMS:
            with self.subTest(name):
                src, out = self.convert(name)
                self.assertEqual(e2e.frame_md5s(out), e2e.frame_md5s(src))

    def test_every_unit_is_written(self):
        for name, _ in STREAMS:
            with self.subTest(name):
                src, out = self.convert(name)
                # SEI units are rewritten one for one; filler data and all
                # else pass unchanged in kind and number.
                self.assertEqual(collections.Counter(nal_types(out)), collections.Counter(nal_types(src)))
        self.assertGreater(nal_types(e2e.fixture("hrd_cbr.264")).count(12), 0, "the cbr fixture has filler data")

    def test_every_message_is_kept_and_picture_timing_carries_the_plan(self):
        for name, reference in STREAMS:
            with self.subTest(name):
                src, out = self.convert(name)
                before, complaints_in, _ = e2e.sei_messages(src)
                after, complaints, rc = e2e.sei_messages(out)
                self.assertEqual(rc, 0)
                self.assertEqual(complaints, [])
                self.assertEqual(collections.Counter(k for k, _ in after), collections.Counter(k for k, _ in before))
                # Every message but picture timing is as it was, in order.
                self.assertEqual([m for m in after if m[0] != "Picture Timing"],
                                 [m for m in before if m[0] != "Picture Timing"])
                timing_in = [f for k, f in before if k == "Picture Timing"]
                timing_out = [f for k, f in after if k == "Picture Timing"]
                planned = [f["pic_struct"] for k, f in e2e.sei_messages(e2e.fixture(reference))[0]
                           if k == "Picture Timing"]
                self.assertEqual(len(timing_out), len(timing_in))
                self.assertEqual([f.get("pic_struct") for f in timing_out], planned)
                for n, (a, b) in enumerate(zip(timing_in, timing_out)):
                    self.assertIn("cpb_removal_delay", b, n)
                    self.assertIn("dpb_output_delay", b, n)
                    clock_flags = [v for f, v in b.items() if f.startswith("clock_timestamp_flag")]
                    self.assertEqual(clock_flags, [0] * (3 if b["pic_struct"] in (5, 6) else 2), n)

    def test_display_order_shows_the_cadence(self):
        for name, _ in STREAMS:
            with self.subTest(name):
                _, out = self.convert(name)
                frames = field_order(out)
                self.assertEqual(len(frames), 50)
                self.assertEqual(frames, [CADENCE[n % 4] for n in range(len(frames))])

    def test_stream_with_its_own_pic_struct_is_refused(self):
        src = e2e.fixture("hrd_interlaced.264")
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Error: Stream already defines picture structure!", result.stderr)
        # Pass 1 knows it: nothing is written.
        self.assertIsNone(result.output)

if __name__ == "__main__":
    e2e.main()
