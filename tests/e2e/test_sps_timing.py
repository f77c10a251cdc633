"""Every SPS of the output, as FFmpeg's trace_headers reads it, carries
num_units_in_tick 1001, time_scale 60000, fixed_frame_rate_flag 1 and
pic_struct_present_flag 1, and every other field as the input's SPS at the
same place in the stream; for x264 streams of profiles 66, 77, 100, 110, 122
and 244 alike."""
import unittest

import e2e

REWRITTEN = {"num_units_in_tick": "1001", "time_scale": "60000", "fixed_frame_rate_flag": "1",
             "pic_struct_present_flag": "1"}


def sps_fields(path):
    units, proc = e2e.trace_units(path)
    if proc.returncode != 0:
        raise RuntimeError(f"ffmpeg failed on {path}: {proc.stderr[-2000:]}")
    return [fields for heading, fields in units if heading == "Sequence Parameter Set"]


class SpsTiming(unittest.TestCase):
    def test_rewritten_fields_and_nothing_else(self):
        profiles = set()
        for name in e2e.film_fixtures() + e2e.FIELD_FIXTURES:
            with self.subTest(fixture=name):
                result = e2e.convert(e2e.fixture(name + ".264"))
                self.assertEqual(result.returncode, 0, result.stderr)
                before = sps_fields(e2e.fixture(name + ".264"))
                after = sps_fields(result.output)
                self.assertGreater(len(before), 0)
                self.assertEqual(len(after), len(before), "number of SPS")
                for n, (a, b) in enumerate(zip(before, after)):
                    self.assertEqual([f for f, _ in b], [f for f, _ in a], f"SPS {n}: the fields read")
                    for (field, old), (_, new) in zip(a, b):
                        self.assertEqual(new, REWRITTEN.get(field, old), f"SPS {n}: {field}")
                    profiles.add(int(dict(a)["profile_idc"]))
        self.assertTrue({66, 77, 100, 110, 122, 244} <= profiles, f"profiles covered: {sorted(profiles)}")

    def sps_units(self, name):
        src = e2e.fixture(name + ".264")
        with open(src, "rb") as f:
            source = [unit for _, unit in e2e.annexb_units(f.read()) if unit[0] & 0x1F == 7]
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(result.output, "rb") as f:
            output = [unit for _, unit in e2e.annexb_units(f.read()) if unit[0] & 0x1F == 7]
        self.assertGreater(len(source), 0)
        self.assertEqual(len(output), len(source))
        return source, output

    def test_rewrite_that_needs_an_escape(self):
        # num_units_in_tick 2002 on a byte boundary after a non-zero byte:
        # 00 00 07 D2, no escape; 1001 there must go out as 00 00 03 03 E9.
        source, output = self.sps_units("aligned_tick")
        for a, b in zip(source, output):
            self.assertIn(b"\x00\x00\x07\xd2", a)
            self.assertIn(b"\x00\x00\x03\x03\xe9", b)
            self.assertEqual(len(b), len(a) + 1)

    def test_rewrite_that_drops_an_escape(self):
        # num_units_in_tick 125 from bit 6 of a byte carries 00 00 03 01;
        # 1001 there needs no escape, so the unit gets one byte shorter.
        source, output = self.sps_units("unaligned_tick")
        for a, b in zip(source, output):
            self.assertIn(b"\x00\x00\x03\x01", a)
            self.assertNotIn(b"\x00\x00\x03", b)
            self.assertEqual(len(b), len(a) - 1)


if __name__ == "__main__":
    e2e.main()
