"""Field-coded streams (written by scripts/field_stream.py): a frame coded as
two fields counts as one picture, through its top field. The 9-byte
picture-timing unit goes directly before each top field and each frame
picture, and never before a bottom field, whichever field comes first; a
lone bottom field gets none. FFmpeg decodes the output to the input's
pictures."""
import unittest

import e2e


def picture_kind(unit):
    """'F' for a frame picture, 'T' or 'B' for a top or bottom field, read
    from the slice header as field_stream.py writes it (first_mb_in_slice,
    slice_type and pic_parameter_set_id, then frame_num in 4 bits)."""
    r = e2e.BitReader(e2e.rbsp_of(unit))
    for _ in range(3):
        r.ue()
    r.u(4)
    if not r.u(1):  # field_pic_flag
        return "F"
    return "B" if r.u(1) else "T"


def layout(path):
    """The output in decode order: one entry per slice, its kind with the
    pic_struct of the picture-timing unit directly before it (or None)."""
    with open(path, "rb") as f:
        units = [unit for _, unit in e2e.annexb_units(f.read())]
    timing = {v: k for k, v in e2e.PIC_TIMING_BYTE.items()}
    entries = []
    for n, unit in enumerate(units):
        if e2e.is_slice(unit):
            before = units[n - 1] if n else b""
            is_timing = len(before) == 5 and before[:3] == b"\x06\x01\x01" and before[4] == 0x80
            entries.append((picture_kind(unit), timing[before[3]] if is_timing else None))
    return entries


class FieldPictures(unittest.TestCase):
    def convert(self, name):
        src = e2e.fixture(name + ".264")
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.input_unchanged)
        before, after = e2e.frame_md5s(src), e2e.frame_md5s(result.output)
        self.assertGreater(len(before), 0)
        self.assertEqual(after, before, "decoded pictures")
        return layout(result.output)

    def test_field_pairs(self):
        # Eight frames, an IDR picture at the fifth: the pic_struct values run
        # 5, 4, 6, 3 in decode order, which is display order here.
        for name, order in (("field_tb", "TB"), ("field_bt", "BT")):
            with self.subTest(fixture=name):
                entries = self.convert(name)
                self.assertEqual("".join(kind for kind, _ in entries), order * 8)
                self.assertEqual([v for kind, v in entries if kind == "B"], [None] * 8)
                self.assertEqual([v for kind, v in entries if kind == "T"], e2e.CADENCE * 2)

    def test_lone_bottom_field_and_frame_pictures(self):
        entries = self.convert("field_mixed")
        self.assertEqual("".join(kind for kind, _ in entries), "TBBTBFTBBTFTB")
        for n, (kind, value) in enumerate(entries):
            if kind == "B":
                self.assertIsNone(value, f"slice {n}: bottom field with a picture-timing unit")
            else:
                self.assertIn(value, e2e.CADENCE, f"slice {n}: {kind} without a picture-timing unit")


if __name__ == "__main__":
    e2e.main()
