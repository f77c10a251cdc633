"""A memory_management_control_operation 5 in mid-stream (tests/fixtures/
mmco5.264, written bit by bit by scripts/mmco5_stream.py) restarts the
picture order count as an IDR picture does: the pictures after it are
ranked from it, and the output is flagged in the cadence that FFmpeg's
display order shows, its pictures unchanged."""
import os
import subprocess
import unittest

import e2e


def shown_pic_structs(path):
    """pic_struct of each frame in FFmpeg's display order."""
    out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries",
                          "frame=top_field_first,repeat_pict", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    values = []
    for line in out.split():
        top_field_first, repeat_pict = (int(x) for x in line.split(","))
        values.append(e2e.PIC_STRUCT_OF_FIELDS[(top_field_first, repeat_pict)])
    return values


class Mmco5(unittest.TestCase):
    def test_flagged_in_ffmpegs_display_order(self):
        src = e2e.fixture("mmco5.264")
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = shown_pic_structs(result.output)
        self.assertEqual(len(shown), 38)
        self.assertEqual(shown, [e2e.CADENCE[k % 4] for k in range(len(shown))])
        self.assertEqual(e2e.frame_md5s(result.output), e2e.frame_md5s(src))

    def test_undone_to_the_frames(self):
        flagged = e2e.convert(e2e.fixture("mmco5.264"))
        self.assertEqual(flagged.returncode, 0, flagged.stderr)
        film = e2e.convert(flagged.output, "--undo")
        self.assertEqual(film.returncode, 0, film.stderr)
        undone = os.path.join(os.path.dirname(film.input), "mmco5.film.264")
        self.assertEqual(e2e.frame_md5s(undone), e2e.frame_md5s(e2e.fixture("mmco5.264")))
        # No pic_struct left: FFmpeg repeats no field.
        self.assertEqual({v for v in shown_pic_structs(undone)} & {5, 6}, set())


if __name__ == "__main__":
    e2e.main()
