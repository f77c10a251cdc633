"""The delays of the rewritten picture-timing messages count field ticks
for the 3:2 cadence: message by message they equal what x264 itself writes
with --pulldown 32 for the same frames and options."""
import collections
import unittest

import e2e

STREAMS = [
    # input, x264's --pulldown 32 encode of the same frames and options
    ("hrd_vbr.264", "hrd_vbr_pulldown.264"),
    ("hrd_cbr.264", "hrd_cbr_pulldown.264"),
    ("hrd_mixed_sei.264", "hrd_vbr_pulldown.264"),
]


def timing(path):
    messages, complaints, rc = e2e.sei_messages(path)
    if rc != 0 or complaints:
        raise AssertionError(f"FFmpeg complains about {path}: {complaints}")
    return [(f.get("pic_struct"), f["cpb_removal_delay"], f["dpb_output_delay"])
            for kind, f in messages if kind == "Picture Timing"], messages


class HrdTiming(unittest.TestCase):
    def test_delays_equal_x264s_own_pulldown(self):
        for name, reference in STREAMS:
            with self.subTest(name):
                src = e2e.fixture(name)
                result = e2e.convert(src)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("Warning", result.stderr)
                got, messages = timing(result.output)
                want, _ = timing(e2e.fixture(reference))
                self.assertEqual(len(got), len(want))
                for n, (g, w) in enumerate(zip(got, want)):
                    self.assertEqual(g, w, f"picture-timing message {n}: (pic_struct, cpb, dpb)")
                # Both keep to Annex C's buffer timing, so equal is right.
                self.assertEqual(e2e.annex_c_faults(result.output), [])
                self.assertEqual(e2e.annex_c_faults(e2e.fixture(reference)), [])
                # Several buffering periods, as the comparison needs.
                kinds = collections.Counter(k for k, _ in messages)
                self.assertGreaterEqual(kinds["Buffering Period"], 3)
                self.assertEqual(kinds, collections.Counter(k for k, _ in e2e.sei_messages(src)[0]))
                self.assertEqual(e2e.frame_md5s(result.output), e2e.frame_md5s(src))

    def test_uneven_input_delays_are_kept_with_one_warning(self):
        src = e2e.fixture("hrd_uneven_delays.264")
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(e2e.warnings(result), ["The stream's picture-timing delays do not follow one constant "
                                                "output offset; cpb_removal_delay and dpb_output_delay are kept "
                                                "unchanged"])
        got, _ = timing(result.output)
        have, _ = timing(src)
        self.assertEqual([g[1:] for g in got], [h[1:] for h in have])
        want, _ = timing(e2e.fixture("hrd_vbr_pulldown.264"))
        self.assertEqual([g[0] for g in got], [w[0] for w in want])
        self.assertEqual(e2e.frame_md5s(result.output), e2e.frame_md5s(src))


if __name__ == "__main__":
    e2e.main()
