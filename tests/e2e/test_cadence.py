"""The display-order cadence of the output as FFmpeg reads it: repeat_pict
and top_field_first follow pic_struct 5, 4, 6, 3 without a break across IDR
pictures, the same fields in the same order as x264's own --pulldown 32
gives for an encode of the same frames."""
import os
import tempfile
import unittest

import e2e


class Cadence(unittest.TestCase):
    def converted_fields(self, name):
        result = e2e.convert(e2e.fixture(name + ".264"))
        self.assertEqual(result.returncode, 0, result.stderr)
        fields = e2e.frame_fields(result.output)
        self.assertGreater(len(fields), 0)
        return fields

    def assert_unbroken_cadence(self, fields, phase):
        structs = [e2e.PIC_STRUCT_OF_FIELDS.get(f) for f in fields]
        wanted = [e2e.CADENCE[(phase + n) % 4] for n in range(len(fields))]
        self.assertEqual(structs, wanted)

    def test_same_fields_as_x264_pulldown(self):
        with tempfile.TemporaryDirectory(prefix="cadmere-e2e-") as d:
            for row in e2e.x264_streams():
                with self.subTest(fixture=row["name"]):
                    reference = os.path.join(d, row["name"] + ".x264-pulldown.264")
                    e2e.encode_like(row, ["--pulldown", "32"], reference)
                    wanted = e2e.frame_fields(reference)
                    self.assertEqual(len(wanted), row["frames"])
                    # The reference itself shows the cadence; then ours must be the same.
                    self.assert_unbroken_cadence(wanted, 0)
                    self.assertEqual(self.converted_fields(row["name"]), wanted)

    def test_assembled_streams_starting_with_idr(self):
        # Two encodes back to back, rewritten parameter sets: the cadence
        # runs on from the first frame to the last.
        for name in ("concat", "aligned_tick", "unaligned_tick", "sps_scaling", "sps_scaling444"):
            with self.subTest(fixture=name):
                self.assert_unbroken_cadence(self.converted_fields(name), 0)

    def test_streams_cut_inside_a_gop(self):
        # FFmpeg shows the pictures from the first IDR picture on; from there
        # the cadence runs unbroken. Without parameter sets before the cut
        # the IDR picture is the first one logged and starts the cadence; with
        # them, seven pictures logged before it put it at phase 3.
        for name, phase in (("midgop", 0), ("midgop_headers", 3)):
            with self.subTest(fixture=name):
                self.assert_unbroken_cadence(self.converted_fields(name), phase)


if __name__ == "__main__":
    e2e.main()
