"""The GStreamer element cadmerepulldown (the plugin of this build, found
through GST_PLUGIN_PATH) in real pipelines: it gives the program's bytes,
stamps each picture with its fields' times so that mpegtsmux writes them as
ffprobe then reads them, flags the cadence its pulldown property names, and
ends the pipeline with the engine's refusal."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from fractions import Fraction

import e2e

PLUGINS = os.environ.get("CADMERE_GST_PLUGINS", "")
BYTE_STREAM = "video/x-h264,stream-format=byte-stream,alignment=au"


def gst_env():
    env = dict(os.environ, GST_PLUGIN_PATH=PLUGINS)
    # A plugin built with the sanitizers needs their run-time libraries
    # loaded first; GStreamer's own allocations that live to the end of
    # the process are not the element's leaks.
    if os.environ.get("CADMERE_GST_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["CADMERE_GST_PRELOAD"]
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def gst(*pipeline, verbose=False, timeout=300):
    if not PLUGINS or not os.path.isdir(PLUGINS):
        raise RuntimeError("CADMERE_GST_PLUGINS must name the folder of the built plugin (libgstcadmere.so)")
    env = gst_env()
    args = [e2e.tool("gst-launch-1.0"), *(["-v"] if verbose else ["-q"])]
    for element in pipeline:
        args += [*element.split(), "!"]
    return subprocess.run(args[:-1], capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL,
                          timeout=timeout)


def gst_failing(*pipeline):
    """A pipeline that is to fail: what gst-launch-1.0 said of it. When a
    pipeline fails before its sink has prerolled, gst-launch-1.0 (1.22) now
    and then reports the error and then waits on forever (the stock identity
    element that drops its buffers and then fails makes it do so too); it is
    stopped after a while and its words taken as they are."""
    try:
        return gst(*pipeline, timeout=30)
    except subprocess.TimeoutExpired as e:
        def text(out):
            return out.decode(errors="replace") if isinstance(out, bytes) else (out or "")
        return subprocess.CompletedProcess(e.cmd, -9, text(e.stdout), text(e.stderr))


class Element(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cadmere-gst-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_ok(self, *pipeline, verbose=False):
        proc = gst(*pipeline, verbose=verbose)
        self.assertEqual(proc.returncode, 0, proc.stdout[-2000:] + proc.stderr[-2000:])
        return proc

    def program_output(self, src, *args):
        """The cadmere program's output for what h264parse hands the element
        (h264parse adds access unit delimiters)."""
        parsed = self.path("parsed-" + os.path.basename(src))
        self.run_ok(f"filesrc location={src}", "h264parse", BYTE_STREAM, f"filesink location={parsed}")
        return self.cli_output(parsed, *args)

    def cli_output(self, src, *args):
        out = self.path("cli-" + os.path.basename(src))
        proc = subprocess.run([e2e.CADMERE, "--no-prompt", "-q", *args, "-o", out, src], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(out, "rb") as f:
            return f.read()

    def test_filesink_gets_the_programs_bytes(self):
        cases = [("bpyramid", "", ()), ("hrd_vbr", "", ()), ("field_tb", "", ()), ("mmco5", "", ()),
                 ("fps25", "pulldown=22", ("--pulldown", "22")), ("high", "pulldown=64", ("--pulldown", "64")),
                 ("no_timing", "fps=24000/1001", ("--fps", "24000/1001")),
                 ("hrd_vbr_pulldown", "undo=true", ("--undo",))]
        for name, props, args in cases:
            with self.subTest(name):
                src = e2e.fixture(name + ".264")
                out = self.path(name + ".gst.264")
                self.run_ok(f"filesrc location={src}", "h264parse", f"cadmerepulldown {props}",
                            f"filesink location={out}")
                with open(out, "rb") as f:
                    got = f.read()
                self.assertTrue(got == self.program_output(src, *args), f"{name}: the element's bytes differ")
                # Without h264parse's delimiters, the program's own output of the file.
                units = [u for u in e2e.annexb_units(got) if u[1][0] & 0x1F != 9]
                self.assertEqual(units, list(e2e.annexb_units(self.cli_output(src, *args))), name)

    def ts_of_matroska(self, name, props=""):
        src = e2e.fixture(name + ".264")
        mp4, mkv, ts = self.path(name + ".mp4"), self.path(name + ".mkv"), self.path(name + ".ts")
        # Through MP4, which gives the elementary stream's frames their times.
        for args in (["-r", "24000/1001", "-i", src, "-c", "copy", mp4], ["-i", mp4, "-c", "copy", mkv]):
            subprocess.run([e2e.tool("ffmpeg"), "-v", "error", *args], check=True)
        proc = self.run_ok(f"filesrc location={mkv}", "matroskademux", "h264parse", f"cadmerepulldown {props}",
                           "mpegtsmux", f"filesink location={ts}", verbose=True)
        plain = self.path(name + ".plain.ts")
        self.run_ok(f"filesrc location={mkv}", "matroskademux", "h264parse", "mpegtsmux", f"filesink location={plain}")
        self.plain_first_pts = self.first_pts(plain)
        return ts, proc

    @staticmethod
    def first_pts(ts):
        out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries", "frame=pts",
                              "-of", "json", ts], capture_output=True, text=True, check=True).stdout
        return min(int(f["pts"]) for f in json.loads(out)["frames"])

    def test_matroska_to_mpeg_ts_shows_the_fields_on_their_times(self):
        for name in ("bpyramid", "hrd_vbr", "long"):
            with self.subTest(name):
                ts, proc = self.ts_of_matroska(name)
                caps = [line for line in proc.stdout.splitlines() if "cadmerepulldown0.GstPad:src: caps" in line]
                self.assertTrue(caps, proc.stdout[-2000:])
                for field in ("framerate=(fraction)30000/1001", "interlace-mode=(string)mixed",
                              "parsed=(boolean)true"):
                    self.assertIn(field, caps[0])
                out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries",
                                      "frame=pts,top_field_first,repeat_pict", "-of", "json", ts],
                                     capture_output=True, text=True, check=True).stdout
                frames = json.loads(out)["frames"]
                self.assertGreater(len(frames), 8)
                fields = [(int(f["top_field_first"]), int(f["repeat_pict"])) for f in frames]
                self.assertEqual(fields[:8], [(1, 1), (0, 0), (0, 1), (1, 0)] * 2)
                # Each picture starts when the fields before it are shown:
                # 1001/60000 s a field at 90 kHz, rounded once.
                pts = [int(f["pts"]) for f in frames]
                # The first picture keeps the time the container gave it, in
                # step with the pipeline's other streams, or comes as much
                # later as its DTS needs to stay at or after 0: here, where
                # the container starts at 0, the pictures decoded before it
                # is shown (at most two frames of these streams).
                self.assertGreaterEqual(pts[0], self.plain_first_pts, name)
                self.assertLessEqual(pts[0], self.plain_first_pts + 2 * 3003 + 1, name)
                shown = 0
                for n, (f, p) in enumerate(zip(fields, pts)):
                    exact = pts[0] + Fraction(shown * 1001 * 90000, 60000)
                    self.assertLessEqual(abs(p - exact), 1, f"{name} picture {n}: PTS {p}, its fields at {exact}")
                    shown += 3 if f[1] else 2
                out = subprocess.run([e2e.tool("ffprobe"), "-v", "error", "-show_packets", "-show_entries",
                                      "packet=pts,dts", "-of", "json", ts], capture_output=True, text=True,
                                     check=True).stdout
                packets = json.loads(out)["packets"]
                dts = [int(p["dts"]) for p in packets]
                self.assertEqual(len(packets), len(frames))
                for n, p in enumerate(packets):
                    self.assertLessEqual(int(p["dts"]), int(p["pts"]), f"{name} packet {n}")
                self.assertEqual(dts, sorted(set(dts)), f"{name}: DTS do not rise")

    def test_pulldown_64_flags_for_64(self):
        ts, proc = self.ts_of_matroska("bpyramid", "pulldown=64")
        caps = [line for line in proc.stdout.splitlines() if "cadmerepulldown0.GstPad:src: caps" in line]
        self.assertIn("framerate=(fraction)60000/1001", caps[0])
        out = self.path("64.264")
        self.run_ok(f"filesrc location={ts}", "tsdemux", "h264parse", BYTE_STREAM, f"filesink location={out}")
        messages, complaints, rc = e2e.sei_messages(out)
        self.assertEqual((rc, complaints), (0, []))
        structs = [m[1]["pic_struct"] for m in messages if m[0] == "Picture Timing"]
        self.assertGreater(len(structs), 8)
        self.assertEqual(set(structs), {7, 8})

    def test_a_refused_stream_ends_the_pipeline_with_the_refusal(self):
        for name, props, args, hint in [("hrd_vbr_pulldown", "", (), ("--undo", "undo=true")),
                                        ("bpyramid", "undo=true", ("--undo",), None)]:
            with self.subTest(name):
                src = e2e.fixture(name + ".264")
                proc = gst_failing(f"filesrc location={src}", "h264parse", f"cadmerepulldown {props}", "fakesink")
                self.assertNotEqual(proc.returncode, 0)
                result = e2e.convert(src, *args)
                self.assertNotEqual(result.returncode, 0)
                refusal = re.search(r"Error: (.*)", result.stderr).group(1)
                if hint:
                    refusal = refusal.replace(*hint)
                self.assertIn(f"ERROR: from element /GstPipeline:pipeline0/GstCadmerePulldown:cadmerepulldown0: "
                              f"{refusal}\n", proc.stdout + proc.stderr)

    def test_gst_inspect_documents_the_element(self):
        env = gst_env()
        proc = subprocess.run([e2e.tool("gst-inspect-1.0"), "cadmerepulldown"], capture_output=True, text=True,
                              env=env, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for text in ("pulldown", "undo", "fps", "(4): triple", "stream-format: byte-stream", "parsed: true"):
            self.assertIn(text, proc.stdout)


if __name__ == "__main__":
    e2e.main()
