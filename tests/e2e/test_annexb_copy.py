"""The copy path on streams put together here from a fixture's NAL units:
bytes before the first start code, three- and four-byte start codes, runs of
zeros before a start code, a unit with forbidden_zero_bit set, an
end-of-stream unit in the middle, zero bytes at the very end of the file.
The output holds the input's units in order, each behind 00 00 00 01 with no
bytes between units, less the forbidden one, up to and including the first
end-of-stream unit; each unit unchanged except the rewritten SPS, the last
one's trailing zeros escaped; and a picture-timing unit before each picture."""
import os
import tempfile
import unittest

import e2e


def is_pic_timing_unit(unit):
    return len(unit) == 5 and unit[:3] == b"\x06\x01\x01" and unit[4] == 0x80


class CopyPath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(e2e.fixture("high.264"), "rb") as f:
            cls.units = [unit for _, unit in e2e.annexb_units(f.read())]

    def convert_bytes(self, data):
        with tempfile.TemporaryDirectory(prefix="cadmere-e2e-") as d:
            src = os.path.join(d, "made.264")
            with open(src, "wb") as f:
                f.write(data)
            result = e2e.convert(src)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("Done!", result.stderr)
            self.assertTrue(result.input_unchanged)
            with open(result.output, "rb") as f:
                return e2e.annexb_units(f.read())

    def check_output(self, output, wanted):
        """wanted: the units the output must carry, in order, as escaped bytes."""
        for n, (start_code_len, _) in enumerate(output):
            self.assertEqual(start_code_len, 4, f"unit {n}: bytes before it, or not behind 00 00 00 01")
        kept = [unit for _, unit in output if not is_pic_timing_unit(unit)]
        self.assertEqual(len(kept), len(wanted), "number of units besides the picture-timing units")
        for n, (a, b) in enumerate(zip(wanted, kept)):
            if a[0] & 0x1F == 7:
                self.assertEqual(b[0] & 0x1F, 7, f"unit {n}")
            else:
                self.assertEqual(b, a, f"unit {n} (nal_unit_type {a[0] & 0x1F})")
        pictures = sum(1 for unit in kept if e2e.is_slice(unit) and e2e.first_mb_in_slice(unit) == 0)
        self.assertEqual(sum(1 for _, unit in output if is_pic_timing_unit(unit)), pictures)

    def test_start_codes_leading_bytes_forbidden_unit_trailing_zeros(self):
        units = self.units
        slices = [n for n, unit in enumerate(units) if e2e.is_slice(unit)]
        forbidden_after = slices[3]
        framings = [b"\x00\x00\x01", b"\x00\x00\x00\x01", b"\x00\x00\x00\x00\x00\x01"]
        data = bytearray(b"\x47\x11\x00\x01\x02\x00\x00")  # no start code in here
        wanted = []
        for n, unit in enumerate(units):
            data += framings[n % 3] + unit
            # Zeros after the last unit are trailing_zero_8bits, not part of it.
            wanted.append(unit)
            if n == forbidden_after:
                # A copy of the IDR slice with forbidden_zero_bit set: dropped,
                # and not taken for a new picture.
                idr = units[slices[0]]
                data += b"\x00\x00\x01" + bytes([idr[0] | 0x80]) + idr[1:]
        data += b"\x00\x00"
        self.check_output(self.convert_bytes(bytes(data)), wanted)

    def test_end_of_stream_in_the_middle(self):
        units = self.units
        slices = [n for n, unit in enumerate(units) if e2e.is_slice(unit)]
        cut = slices[len(slices) // 2] + 1
        end_of_stream = b"\x0b"
        data = b"".join(b"\x00\x00\x00\x01" + unit for unit in units[:cut] + [end_of_stream] + units[cut:])
        self.check_output(self.convert_bytes(data), units[:cut] + [end_of_stream])

    def test_units_larger_than_a_read_block(self):
        # Filler data and an SEI of 9,000,000 bytes each, both crossing the
        # 8,000,000-byte boundaries of the reader's blocks: written whole.
        units = self.units
        filler = b"\x0c" + b"\xff" * 8_999_998 + b"\x80"
        # user_data_unregistered with a payload of 8,999,980 bytes
        size = 8_999_980
        sei = e2e.escape(b"\x06\x05" + b"\xff" * (size // 255) + bytes([size % 255]) + b"\x00" * 16
                     + b"\x01" * (size - 16) + b"\x80")
        first_slice = next(n for n, unit in enumerate(units) if e2e.is_slice(unit))
        made = units[:first_slice] + [filler, sei] + units[first_slice:]
        data = b"".join(b"\x00\x00\x00\x01" + unit for unit in made)
        self.check_output(self.convert_bytes(data), made)

    def test_megabytes_before_the_first_start_code(self):
        with open(e2e.fixture("high.264"), "rb") as f:
            stream = f.read()
        junk = bytes(range(1, 251)) * 28_000  # 7,000,000 bytes without a zero
        self.check_output(self.convert_bytes(junk + stream), self.units)


if __name__ == "__main__":
    e2e.main()
