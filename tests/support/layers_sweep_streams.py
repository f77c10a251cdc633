#!/usr/bin/env python3
"""Makes the streams of the robustness sweep (scripts/sweep.py) that are not
damaged on purpose, as DIR/NAME.264, for the unit tests that parse and
write back every header of real streams:

  layers_sweep_streams.py DIR

A missing tool or a stream that cannot be made is an error (exit 1)."""
import concurrent.futures
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import sweep  # noqa: E402


# Streams whose headers disagree with each other by design: the SPS says
# pic_struct_present_flag, the picture-timing messages were written without.
INCONSISTENT = {"remux_hrd_pic_struct_flag"}


def main(out):
    for name in ("ffmpeg", "x264", "gst-launch-1.0"):
        sweep.tool(name)
    cases = [c for c in sweep.all_cases() if not c.damaged and c.name not in INCONSISTENT]
    with tempfile.TemporaryDirectory(prefix="cadmere-layers-") as work:
        def make(case):
            folder = os.path.join(work, case.name)
            os.makedirs(folder)
            for cmd in case.make:
                sweep.sh(cmd, folder)
            shutil.move(os.path.join(folder, case.name + ".264"), os.path.join(out, case.name + ".264"))

        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for case, fut in [(c, pool.submit(make, c)) for c in cases]:
                try:
                    fut.result()
                except Exception as e:  # noqa: BLE001
                    print(f"{case.name}: {e}", file=sys.stderr)
                    return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1]))
