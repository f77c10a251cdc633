"""Where the picture-timing SEI units go, read from the output's Annex B
bytes: the first slice of every picture that follows the stream's first SPS
and PPS is directly preceded by the 9-byte unit 00 00 00 01 06 01 01 XX 80,
and no other slice is. Apart from those units the output holds the input's
NAL units in order, byte for byte except the rewritten SPS, each behind a
four-byte start code."""
import unittest

import e2e

PAYLOAD_BYTES = set(e2e.PIC_TIMING_BYTE.values())


def is_pic_timing_unit(unit):
    return len(unit) == 5 and unit[:3] == b"\x06\x01\x01" and unit[3] in PAYLOAD_BYTES and unit[4] == 0x80


class TimingUnits(unittest.TestCase):
    def check_placement(self, name):
        result = e2e.convert(e2e.fixture(name + ".264"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(e2e.fixture(name + ".264"), "rb") as f:
            source = e2e.annexb_units(f.read())
        with open(result.output, "rb") as f:
            output = e2e.annexb_units(f.read())

        self.assertTrue(output, "empty output")
        for n, (start_code_len, unit) in enumerate(output):
            self.assertEqual(start_code_len, 4, f"unit {n} is not behind 00 00 00 01")

        sps_seen = pps_seen = False
        pictures = 0
        for n, (_, unit) in enumerate(output):
            kind = unit[0] & 0x1F
            sps_seen |= kind == 7
            pps_seen |= kind == 8
            if is_pic_timing_unit(unit):
                self.assertTrue(n + 1 < len(output) and e2e.is_slice(output[n + 1][1]),
                                f"unit {n}: picture-timing unit not directly before a slice")
                continue
            if not e2e.is_slice(unit):
                continue
            preceded = n > 0 and is_pic_timing_unit(output[n - 1][1])
            first_of_picture = e2e.first_mb_in_slice(unit) == 0
            wanted = sps_seen and pps_seen and first_of_picture
            pictures += wanted
            self.assertEqual(preceded, wanted,
                             f"unit {n} (slice, first_mb_in_slice {e2e.first_mb_in_slice(unit)}, "
                             f"SPS seen {sps_seen}, PPS seen {pps_seen})")
        self.assertGreater(pictures, 0)

        # Take the inserted units out: what is left is the input's units.
        kept = [unit for _, unit in output if not is_pic_timing_unit(unit)]
        source_units = [unit for _, unit in source]
        self.assertEqual(len(kept), len(source_units), "number of NAL units besides the picture-timing units")
        for n, (a, b) in enumerate(zip(source_units, kept)):
            if a[0] & 0x1F == 7:
                self.assertEqual(b[0] & 0x1F, 7, f"unit {n}")
            else:
                self.assertEqual(b, a, f"unit {n} (nal_unit_type {a[0] & 0x1F}) changed")

    def test_film_fixtures(self):
        for name in e2e.film_fixtures():
            with self.subTest(fixture=name):
                self.check_placement(name)


if __name__ == "__main__":
    e2e.main()
