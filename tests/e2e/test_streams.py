"""Streams as people bring them, made here from the testsrc2 pattern:
FFmpeg's libx264 encodes, which leave their rate open, converted with
--fps; x264 streams without VUI or without timing; containers, other codecs
and files without video, each refused with what it is and what to do;
streams flagged already; an HRD stream followed by a plain one; and units
of the extension types, passed through. FFmpeg decodes and parses every
output on its own."""
import json
import os
import random
import shlex
import shutil
import subprocess
import tempfile
import unittest

import e2e
import h264bits
import sps_rewrite

FPS = ("--fps", "24000/1001")
SIZE = "128x96"
FRAMES = 30
PATTERN = f"testsrc2=size={SIZE}:rate=24000/1001"

# (top_field_first, repeat_pict) of the frames in display order: 3:2.
FIELDS = [(1, 1), (0, 0), (0, 1), (1, 0)]

# What the conversion writes into every SPS; every other field stays.
TIMING = {"timing_info_present_flag": "1", "num_units_in_tick": "1001", "time_scale": "60000",
          "fixed_frame_rate_flag": "1", "pic_struct_present_flag": "1"}
# The VUI given to a set that has none: timing and pic_struct, and these
# flags, all 0, around them.
ADDED_VUI_FLAGS = ["aspect_ratio_info_present_flag", "overscan_info_present_flag",
                   "video_signal_type_present_flag", "chroma_loc_info_present_flag",
                   "nal_hrd_parameters_present_flag", "vcl_hrd_parameters_present_flag",
                   "bitstream_restriction_flag"]

FRAME_RATE = "Error: Stream's starting frame rate must be fixed 23.976 fps."
DECLARE = " If it is 23.976 film, convert it with --fps 24000/1001."
OPEN_RATE = (FRAME_RATE + " The stream does not mark its frame rate fixed (FFmpeg's libx264 writes it "
             "so, and HandBrake at a variable frame rate)." + DECLARE)
NO_VUI = "Error: Stream must contain VUI parameters." + DECLARE
NO_TIMING = "Error: Stream must contain VUI timing info." + DECLARE
FLAGGED = "Error: Stream already defines picture structure! "
PULLDOWN = FLAGGED + "It is already flagged for 3:2 pulldown. --undo turns it back into 23.976 fps."
INTERLACED = FLAGGED + "Its pictures already carry field flags (interlaced video)."
NO_VIDEO = "Error: No H.264 video found in the file"

WORK = tempfile.mkdtemp(prefix="cadmere-streams-")


def tearDownModule():
    shutil.rmtree(WORK, True)


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, check=True, **{"stdin": subprocess.DEVNULL, **kwargs})


def ffmpeg(*args):
    run(e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-y", *args)


def has_encoder(name):
    out = run(e2e.tool("ffmpeg"), "-hide_banner", "-encoders", text=True).stdout
    return any(line.split()[1:2] == [name] for line in out.splitlines())


def path_of(name):
    return os.path.join(WORK, name)


def libx264(name, *params, rate="24000/1001", frames=FRAMES):
    """FFmpeg's libx264, as `ffmpeg -c:v libx264 -f h264` writes it."""
    out = path_of(name)
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={SIZE}:rate={rate}", "-frames:v", str(frames), "-c:v", "libx264",
           *params, "-f", "h264", out)
    return out


def through_container(name, ext):
    """libx264 written into a container by FFmpeg (parameter sets kept
    apart from the pictures, as MP4 and Matroska keep them), then taken out
    with -c copy as Annex B again."""
    held = path_of(name + "." + ext)
    ffmpeg("-f", "lavfi", "-i", PATTERN, "-frames:v", str(FRAMES), "-c:v", "libx264", "-g", "12", held)
    out = path_of(name + ".264")
    ffmpeg("-i", held, "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", out)
    return out


def x264(name, *options, fps="24000/1001", extra=()):
    """The x264 program's own stream of the pattern."""
    out = path_of(name)
    row = dict(size=SIZE, frames=FRAMES, pix_fmt="yuv420p", options=["--crf", "40", "--keyint", "12", *options])
    if fps == "24000/1001":
        e2e.encode_like(row, list(extra), out)
    else:
        frames = subprocess.Popen([e2e.tool("ffmpeg"), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                   f"testsrc2=size={SIZE}:rate={fps}", "-frames:v", str(FRAMES), "-f",
                                   "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
        run(e2e.tool("x264"), "--quiet", "--demuxer", "y4m", "--fps", fps, *row["options"], "-o", out, "-",
            stdin=frames.stdout)
        frames.stdout.close()
        if frames.wait() != 0:
            raise RuntimeError("ffmpeg could not make the test pattern")
    return out


def rewritten(name, edit, source):
    """source with every SPS rewritten bit by bit (scripts/sps_rewrite.py)."""
    out = path_of(name)
    with open(source, "rb") as f:
        data = sps_rewrite.rewrite(f.read(), sps_rewrite.EDITS[edit])
    with open(out, "wb") as f:
        f.write(data)
    return out


def sps_fields(path):
    units, proc = e2e.trace_units(path)
    if proc.returncode != 0:
        raise RuntimeError(f"ffmpeg failed on {path}: {proc.stderr[-2000:]}")
    return [fields for heading, fields in units if heading == "Sequence Parameter Set"]


def r_frame_rate(path):
    out = run(e2e.tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate",
              "-of", "json", path, text=True).stdout
    return json.loads(out)["streams"][0]["r_frame_rate"]


def last_line(text):
    lines = text.rstrip("\n").splitlines()
    return lines[-1] if lines else ""


def warnings(text):
    return [line for line in text.splitlines() if "Warning" in line]


class OpenRates(unittest.TestCase):
    """Streams that leave their rate open, or carry no timing at all: refused
    as they are, converted with --fps."""

    @classmethod
    def setUpClass(cls):
        film = x264("film.264")
        vui = x264("film_vui.264", "--sar", "7:5", "--overscan", "show", "--videoformat", "ntsc", "--range", "tv",
                   "--colorprim", "smpte170m", "--transfer", "smpte170m", "--colormatrix", "smpte170m",
                   "--chromaloc", "1")
        # name, stream, refusal without --fps, whether the conversion adds
        # the VUI itself
        cls.streams = [
            ("libx264", libx264("libx264.264"), OPEN_RATE, False),
            ("libx264 b-pyramid=none", libx264("nopyramid.264", "-x264-params", "b-pyramid=none"), OPEN_RATE, False),
            ("libx264 nal-hrd=vbr", libx264("hrd.264", "-x264-params", "nal-hrd=vbr", "-b:v", "300k", "-maxrate",
                                            "400k", "-bufsize", "800k"), OPEN_RATE, False),
            ("libx264 through MKV", through_container("via_mkv", "mkv"), OPEN_RATE, False),
            ("libx264 through MP4", through_container("via_mp4", "mp4"), OPEN_RATE, False),
            ("x264 without VUI", rewritten("no_vui.264", "no-vui", film), NO_VUI, True),
            ("x264 VUI without timing", rewritten("no_timing.264", "no-timing", vui), NO_TIMING, False),
        ]

    def test_refused_without_fps(self):
        for name, src, message, _ in self.streams:
            with self.subTest(name):
                result = e2e.convert(src)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(last_line(result.stderr), message)
                self.assertIsNone(result.output)
                self.assertTrue(result.input_unchanged)

    def test_converted_with_fps(self):
        for name, src, _, vui_added in self.streams:
            with self.subTest(name):
                result = e2e.convert(src, *FPS)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(warnings(result.stderr), [])
                pictures = e2e.frame_md5s(src)
                self.assertEqual(len(pictures), FRAMES)
                self.assertEqual(e2e.frame_md5s(result.output), pictures)
                self.assertEqual(e2e.frame_fields(result.output), [FIELDS[k % 4] for k in range(FRAMES)])
                self.assertEqual(r_frame_rate(result.output), "30000/1001")
                self.assert_only_timing_changed(sps_fields(src), sps_fields(result.output), vui_added)

    def assert_only_timing_changed(self, before, after, vui_added):
        self.assertGreater(len(before), 0)
        self.assertEqual(len(after), len(before), "number of SPS")
        for n, (a, b) in enumerate(zip(before, after)):
            written = {f: v for f, v in b if f in TIMING}
            self.assertEqual(written, TIMING, f"SPS {n}: timing written")
            # The trailing bits follow the set's new length.
            untimed = {"rbsp_stop_one_bit", "rbsp_alignment_zero_bit", *TIMING}
            if vui_added:
                untimed.add("vui_parameters_present_flag")
            kept_a = [(f, v) for f, v in a if f not in untimed]
            kept_b = [(f, v) for f, v in b if f not in untimed]
            if not vui_added:
                self.assertEqual(kept_b, kept_a, f"SPS {n}: fields other than the timing")
                continue
            self.assertIn(("vui_parameters_present_flag", "0"), a)
            self.assertIn(("vui_parameters_present_flag", "1"), b)
            self.assertEqual(kept_b[:len(kept_a)], kept_a, f"SPS {n}: fields before the VUI")
            self.assertEqual(kept_b[len(kept_a):], [(f, "0") for f in ADDED_VUI_FLAGS], f"SPS {n}: the VUI added")

    def test_refused_with_fps(self):
        # A fixed rate is the stream's word; an HRD counts its delays in
        # ticks that must be half a 23.976 frame to be carried over.
        hrd_pal = libx264("hrd25.264", "-x264-params", "nal-hrd=vbr", "-b:v", "300k", "-maxrate", "400k",
                          "-bufsize", "800k", rate="25")
        cases = [
            ("x264 fixed 25 fps", x264("fixed25.264", fps="25"), FRAME_RATE + " The stream says 25 fps."),
            ("libx264 nal-hrd=vbr at 25 fps", hrd_pal,
             "Error: The stream has HRD parameters, but its time base is 1/50, not half a 23.976 frame "
             "(1001/48000), so its buffer delays cannot be carried over. Encode it again at a fixed rate, "
             "or without HRD parameters."),
        ]
        for name, src, message in cases:
            with self.subTest(name):
                result = e2e.convert(src, *FPS)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(last_line(result.stderr), message)
                self.assertIsNone(result.output)


def hevc_headers():
    """The first units of an H.265 stream written byte by byte: VPS, SPS and
    PPS under their two-byte headers (nal_unit_type 32, 33, 34, nuh_layer_id
    0, nuh_temporal_id_plus1 1), their bodies cut short. Apart from any
    encoder's stream, the headers alone must tell H.265 from H.264."""
    data = b""
    for nal_type in (32, 33, 34):
        data += b"\x00\x00\x00\x01" + bytes([nal_type << 1, 0x01]) + b"\x0c\x01\xff\xff\x01\x60\x80"
    return data


class ForeignFiles(unittest.TestCase):
    """Containers, another codec, and files without pictures."""

    @classmethod
    def setUpClass(cls):
        d = tempfile.mkdtemp(dir=WORK)
        cls.dir = d
        pattern = ["-f", "lavfi", "-i", PATTERN, "-frames:v", "12"]

        def make(name, *args):
            ffmpeg(*pattern, *args, os.path.join(d, name))
            return os.path.join(d, name)

        def write(name, data):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
            return os.path.join(d, name)

        def container(name, what, *args, annexb=True):
            # Converted as it is; on standard input or output (and where a
            # build has no FFmpeg libraries) the refusal names the container
            # as given ({name}) and the command that copies the video out
            # beside it as {stem}.264.
            path = make(name, "-c:v", "libx264", *args)
            bsf = "-bsf:v h264_mp4toannexb " if annexb else ""
            return (path, f"Error: {{name}} is {what}, not an H.264 elementary stream. Take the video out first: "
                          f"ffmpeg -i {{name}} -map 0:v:0 -c copy {bsf}-f h264 {{stem}}.264", True)

        # file, the refusal, whether it is a container (converted; refused
        # on standard input with a command that takes H.264 out of it)
        cls.files = [
            container("clip_mp4.mp4", "an MP4 file"),
            container("clip_mov.mov", "an MP4 file"),
            container("clip_mkv.mkv", "a Matroska (MKV) file"),
            container("clip_ts.ts", "an MPEG-TS file", annexb=False),
            container("clip_m2ts.m2ts", "an M2TS (Blu-ray MPEG-TS) file", "-f", "mpegts", "-mpegts_m2ts_mode", "1",
                      annexb=False),
        ]
        # WebM holds VP8, VP9 or AV1 only (FFmpeg refuses H.264 in it): no
        # command copies H.264 out of it.
        cls.files.append((make("clip_webm.webm", "-c:v", "libvpx-vp9", "-deadline", "realtime"),
                          "Error: {name} is a WebM file, whose video is VP8, VP9 or AV1, not H.264: Cadmere "
                          "flags H.264 streams only.", False))
        hevc = "is an H.265 (HEVC) stream, not H.264: Cadmere flags H.264 streams only."
        cls.files.append((write("heads_hevc.265", hevc_headers()), "Error: {name} " + hevc, False))
        if has_encoder("libx265"):
            x265 = make("clip_hevc.265", "-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc")
            cls.files.append((x265, "Error: {name} " + hevc, False))
        cls.files += [
            (make("still_jpeg.jpg", "-frames:v", "1"), NO_VIDEO, False),
            (write("notes_txt.txt", b"Reel 3, take 2: 23.976 fps, 3:2 pulldown to be added.\n" * 20), NO_VIDEO,
             False),
            (write("noise_bin.bin", random.Random(7).randbytes(8192)), NO_VIDEO, False),
        ]

    def test_each_refused(self):
        for src, message, container in self.files:
            with self.subTest(os.path.basename(src)):
                result = e2e.convert(src)
                if container:
                    # Read through FFmpeg's libraries, written as the same
                    # kind beside it.
                    self.assertEqual(result.returncode, 0, result.stderr)
                    stem, ext = os.path.splitext(result.input)
                    self.assertEqual(len(e2e.frame_md5s(stem + ".pulldown" + ext)), 12)
                    continue
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(last_line(result.stderr), said(message, result.input))
                self.assertIsNone(result.output)

    def test_the_command_given_takes_the_video_out(self):
        # A container that comes on standard input is refused with the
        # command that takes its video out to standard output.
        for src in [f for f, _, ok in self.files if ok]:
            with self.subTest(os.path.basename(src)):
                d = tempfile.mkdtemp(dir=WORK)
                with open(src, "rb") as f:
                    proc = subprocess.run([e2e.CADMERE, "--no-prompt", "-", "-o", os.path.join(d, "out.264")],
                                          stdin=f, capture_output=True, text=True, timeout=120)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                command = shlex.split(last_line(proc.stderr).split("Take the video out first: ", 1)[1])
                self.assertEqual(command[:3], ["ffmpeg", "-i", "-"])
                self.assertEqual(command[-1], "-")
                taken = os.path.join(d, "taken.264")
                with open(src, "rb") as f, open(taken, "wb") as out:
                    subprocess.run([e2e.tool("ffmpeg"), "-v", "error", *command[1:]], stdin=f, stdout=out,
                                   check=True)
                self.assertEqual(len(e2e.frame_md5s(taken)), 12)
                converted = e2e.convert(taken, *FPS)
                self.assertEqual(converted.returncode, 0, converted.stderr)

    def test_all_in_one_batch(self):
        d = tempfile.mkdtemp(dir=WORK)
        names = []
        for src, _, _ in self.files:
            shutil.copyfile(src, os.path.join(d, os.path.basename(src)))
            names.append(os.path.basename(src))
        proc = subprocess.run([e2e.CADMERE, "-q", "--no-prompt", *names], cwd=d, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        lines = proc.stderr.splitlines()
        refused = [n for n, (_, _, container) in zip(names, self.files) if not container]
        made = [n.rsplit(".", 1)[0] + ".pulldown." + n.rsplit(".", 1)[1]
                for n, (_, _, container) in zip(names, self.files) if container]
        self.assertEqual(lines[-2:], [f"{len(made)} converted, {len(refused)} refused",
                                      "refused: " + ", ".join(refused)])
        for (src, message, container), name in zip(self.files, names):
            if not container:
                self.assertIn(f"{name}: {said(message, name)}", lines)
        self.assertEqual(sorted(os.listdir(d)), sorted(names + made), "an output was made")

    def test_names_the_shell_must_be_given_quoted(self):
        # The command works as it is pasted into a shell, whatever the
        # name: spaces, quotes, a leading '-', shell characters. (Written to
        # standard output, which takes elementary streams only, a container
        # is refused as in a build without FFmpeg's libraries.)
        takeable = next(f for f, _, ok in self.files if ok)
        for name in ("my clip.mp4", "it's here.mp4", "-dash.mp4", "$HOME;`x`.mp4", "caf\u00e9 (1).mp4"):
            with self.subTest(name=name):
                d = tempfile.mkdtemp(dir=WORK)
                shutil.copyfile(takeable, os.path.join(d, name))
                proc = subprocess.run([e2e.CADMERE, "--no-prompt", "-o", "-", "--", name], cwd=d,
                                      capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                line = last_line(proc.stderr)
                self.assertTrue(line.startswith(f"Error: {name} is "), line)
                command = line.split("Take the video out first: ", 1)[1]
                subprocess.run(["sh", "-c", command.replace("ffmpeg", "ffmpeg -v error -nostdin", 1)], cwd=d,
                               check=True, capture_output=True, stdin=subprocess.DEVNULL)
                taken = [n for n in os.listdir(d) if n != name]
                self.assertEqual(len(taken), 1, taken)
                self.assertEqual(len(e2e.frame_md5s(os.path.join(d, taken[0]))), 12)


def said(message, name):
    """The refusal's text for the file given as name."""
    stem = name.rsplit(".", 1)[0]
    return message.replace("{name}", name).replace("{stem}", stem)


class AlreadyFlagged(unittest.TestCase):
    """Streams whose pictures carry pic_struct already: refused as such,
    whatever their rate and whether --fps is given."""

    def test_refused_as_flagged(self):
        ours = e2e.convert(libx264("ours.264"), *FPS)
        self.assertEqual(ours.returncode, 0, ours.stderr)
        cases = [
            ("x264 --pulldown 32", x264("x264_pulldown.264", "--pulldown", "32"), PULLDOWN),
            ("Cadmere's output", ours.output, PULLDOWN),
            ("x264 --interlaced --tff", x264("x264_tff.264", "--interlaced", "--tff"), INTERLACED),
        ]
        for name, src, message in cases:
            for args in ((), FPS):
                with self.subTest(name, args=args):
                    result = e2e.convert(src, *args)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(last_line(result.stderr), message)
                    self.assertEqual(warnings(result.stderr), [])
                    self.assertIsNone(result.output)


def pic_timing_per_picture(path):
    """Number of picture-timing messages in the access unit of each picture,
    in decode order, read from the Annex B units: the SEI units before a
    picture's first slice belong to it."""
    with open(path, "rb") as f:
        units = [unit for _, unit in e2e.annexb_units(f.read()) if unit]
    counts, pending = [], 0
    for unit in units:
        kind = unit[0] & 0x1F
        if kind == 6:
            pending += sum(1 for t, _ in h264bits.sei_rbsp_messages(e2e.rbsp_of(unit)) if t == 1)
        elif e2e.is_slice(unit) and e2e.first_mb_in_slice(unit) == 0:
            counts.append(pending)
            pending = 0
    return counts


class HrdThenPlain(unittest.TestCase):
    """An HRD stream (own picture-timing messages, rewritten) and a plain one
    (messages written anew) one after the other, in either order."""

    def test_one_message_per_picture_and_unbroken_cadence(self):
        hrd, plain = e2e.fixture("hrd_vbr.264"), e2e.fixture("high.264")
        for order in ((hrd, plain), (plain, hrd)):
            name = "_then_".join(os.path.basename(p).split(".")[0] for p in order)
            with self.subTest(name):
                src = path_of(name + ".264")
                with open(src, "wb") as out:
                    for part in order:
                        with open(part, "rb") as f:
                            out.write(f.read())
                result = e2e.convert(src)
                self.assertEqual(result.returncode, 0, result.stderr)
                frames = len(e2e.frame_md5s(src))
                self.assertEqual(e2e.frame_md5s(result.output), e2e.frame_md5s(src))
                fields, _ = e2e.trace_headers(result.output)
                self.assertEqual(sum(1 for f, _ in fields if f == "pic_struct"), frames)
                self.assertEqual(pic_timing_per_picture(result.output), [1] * frames)
                self.assertEqual(e2e.frame_fields(result.output), [FIELDS[k % 4] for k in range(frames)])


class ExtensionUnits(unittest.TestCase):
    """Units of the types H.264 keeps for its extensions: named once each,
    and passed through as they are."""

    TYPES = {13: "sequence parameter set extension", 14: "prefix unit of a scalable or multiview stream",
             15: "subset sequence parameter set", 19: "auxiliary slice",
             20: "slice extension of a scalable or multiview stream", 21: "slice extension of a 3D stream"}

    def test_passed_through_with_one_warning_per_type(self):
        with open(e2e.fixture("high.264"), "rb") as f:
            stream = f.read()
        # Each type twice, bodies that differ; a 00 00 03 escape in one.
        tail = b""
        for copy in (1, 2):
            for t in self.TYPES:
                tail += b"\x00\x00\x00\x01" + bytes([0x60 | t, 0x80 | t, copy, 0, 0, 3, 1, 0x80])
        src = path_of("extension_units.264")
        with open(src, "wb") as f:
            f.write(stream + tail)
        result = e2e.convert(src)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("undefined", result.stderr)
        found = [text for text in e2e.warnings(result) if text.startswith("NAL unit type")]
        self.assertEqual(len(found), len(self.TYPES), result.stderr)
        for text, (t, what) in zip(found, self.TYPES.items()):
            self.assertTrue(text.startswith(f"NAL unit type {t} ({what}) is passed through unchanged"), text)
        with open(result.output, "rb") as f:
            output = f.read()
        self.assertTrue(output.endswith(tail), "the units are not in the output as they were")
        self.assertEqual(e2e.frame_md5s(result.output), e2e.frame_md5s(e2e.fixture("high.264")))


if __name__ == "__main__":
    e2e.main()
