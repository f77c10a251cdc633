"""GStreamer (h264parse ! avdec_h264) gives the output's frames durations of
three and two field periods in turn, adding up to the input's duration:
exactly for an even number of frames, within one field otherwise."""
import unittest
from fractions import Fraction

import e2e

FIELD_NS = Fraction(1001 * 10**9, 60000)


class Durations(unittest.TestCase):
    def check_durations(self, name, unbroken_from=0):
        src = e2e.fixture(name + ".264")
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        before = e2e.gst_durations(src)
        after = e2e.gst_durations(result.output)
        self.assertGreater(len(before), 0)
        self.assertEqual(len(after), len(before), "number of frames")

        fields = []
        for n, d in enumerate(after):
            count = round(d / FIELD_NS)
            # GStreamer rounds each duration to whole nanoseconds.
            self.assertLessEqual(abs(d - count * FIELD_NS), 1, f"frame {n}: {d} ns is no whole number of fields")
            fields.append(count)
        self.assertTrue(set(fields) <= {2, 3}, f"field counts {sorted(set(fields))}")
        for n in range(unbroken_from + 1, len(fields)):
            self.assertNotEqual(fields[n], fields[n - 1], f"frames {n - 1} and {n} both last {fields[n]} fields")

        # Each side's sum carries at most one nanosecond of rounding a frame.
        slack = len(before) + (0 if len(before) % 2 == 0 else FIELD_NS)
        self.assertLessEqual(abs(sum(after) - sum(before)), slack,
                             f"{len(before)} frames: {sum(after)} ns against the input's {sum(before)} ns")
        if len(before) % 2 == 0:
            self.assertEqual(sum(fields) * 2, len(before) * 5)

    def test_film_fixtures(self):
        for name in e2e.film_fixtures():
            # midgop_headers: test_open_start. unaligned_tick runs at
            # 5994/250, exactly 23.976 rather than 24000/1001, so its output
            # at 30000/1001 is one millionth shorter.
            if name in ("midgop_headers", "unaligned_tick"):
                continue
            with self.subTest(fixture=name):
                self.check_durations(name)

    def test_open_start(self):
        # The pictures before the first IDR picture take their cadence from
        # their own order counts, which need not begin at 0, and the IDR
        # picture's from its position in decode order; so the alternation
        # may turn over once where the IDR picture's run begins. From there
        # on it is unbroken, and every frame still lasts two or three fields.
        with open(e2e.fixture("midgop_headers.264"), "rb") as f:
            units = [unit for _, unit in e2e.annexb_units(f.read())]
        first_idr = next(n for n, unit in enumerate(units) if unit[0] & 0x1F == 5)
        before_idr = sum(1 for unit in units[:first_idr] if e2e.is_slice(unit) and e2e.first_mb_in_slice(unit) == 0)
        self.assertGreater(before_idr, 0)
        self.check_durations("midgop_headers", unbroken_from=before_idr)


if __name__ == "__main__":
    e2e.main()
