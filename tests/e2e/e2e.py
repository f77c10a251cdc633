"""Shared helpers of the end-to-end checks: run cadmere, read results back
with FFmpeg's tools. A missing tool is a failure, never a skip."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
# Annex B, emulation prevention and Exp-Golomb reading, shared with the
# fixture scripts and the sweep.
from h264bits import BitReader, BitWriter, annexb_units, escape, rbsp_of, read_ue, unit_spans  # noqa: E402,F401
# The readers' results and the streams made here, kept by what made them.
import peer_cache  # noqa: E402

CADMERE = os.environ.get("CADMERE", "")
FIXTURES = os.environ.get("CADMERE_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))


def units(path):
    """The NAL units of a stream file, start codes aside."""
    with open(path, "rb") as f:
        data = f.read()
    return [data[s:e] for s, e in unit_spans(data)]


def write_units(path, stream):
    """Writes units behind four-byte start codes; returns path."""
    with open(path, "wb") as f:
        for unit in stream:
            f.write(b"\x00\x00\x00\x01" + unit)
    return path



def tool(name):
    path = shutil.which(name)
    if not path:
        raise RuntimeError(f"required tool '{name}' is not installed")
    return path


def fixture(name):
    path = os.path.join(FIXTURES, name)
    if not os.path.exists(path):
        raise RuntimeError(f"missing fixture {path}")
    return path


class Result:
    def __init__(self, proc, output):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.output = output


def convert(src, *args, workdir=None):
    """Copies src into a fresh folder, converts it, returns Result with the
    output path (None when no output file was made)."""
    if not CADMERE or not os.path.exists(CADMERE):
        raise RuntimeError("CADMERE must name the built program")
    d = workdir
    if not d:
        d = tempfile.mkdtemp(prefix="cadmere-e2e-")
        atexit.register(shutil.rmtree, d, True)
    base = os.path.basename(src)
    dst = os.path.join(d, base)
    shutil.copyfile(src, dst)
    input_md5 = file_md5(dst)
    proc = subprocess.run([CADMERE, "--no-prompt", "-y", *args, dst], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)
    stem = base.rsplit(".", 1)[0] if "." in base else base
    out = os.path.join(d, stem + output_suffix(*args))
    result = Result(proc, out if os.path.exists(out) else None)
    result.input = dst
    result.input_unchanged = file_md5(dst) == input_md5
    return result


def output_suffix(*args):
    """What the default output name ends in for a conversion with args:
    ".pulldown.264" for 3:2, ".pulldown-NAME.264" for --pulldown NAME."""
    pulldown = "32"
    for i, arg in enumerate(args):
        if arg == "--pulldown" and i + 1 < len(args):
            pulldown = args[i + 1]
        elif arg.startswith("--pulldown="):
            pulldown = arg.split("=", 1)[1]
    return ".pulldown.264" if pulldown == "32" else f".pulldown-{pulldown}.264"


CADENCES = ("32", "22", "64", "double", "triple", "euro")


def film_name(path):
    """The name --undo gives the output of path: any cadence's ".pulldown"
    or ".pulldown-NAME" before the last extension goes, and ".film.264"
    takes its place."""
    stem = path.rsplit(".", 1)[0] if "." in os.path.basename(path) else path
    for suffix in (output_suffix("--pulldown", c)[:-len(".264")] for c in CADENCES):
        if stem.endswith(suffix) and os.path.basename(stem) != suffix:
            stem = stem[:-len(suffix)]
            break
    return stem + ".film.264"


def warnings(result):
    """The warning texts that a run of one input printed, each named by the
    input as it was given."""
    head = f"{result.input}: Warning: "
    return [line[len(head):] for line in result.stderr.splitlines() if line.startswith(head)]


def frame_md5s(path):
    """md5 of every decoded frame, in output order."""
    out = peer_cache.read([tool("ffmpeg"), "-v", "error", "-i", path, "-f", "framemd5", "-"], [path],
                          text=True, check=True).stdout
    return [line.rsplit(",", 1)[1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def probe_frames(path, entries="repeat_pict,top_field_first,interlaced_frame"):
    out = peer_cache.read([tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries", "frame=" + entries,
                           "-of", "csv=p=0", path], [path], text=True, check=True).stdout
    return [line.split(",") for line in out.splitlines() if line.strip()]


def ffmpeg_trace(path):
    """FFmpeg's run of its trace_headers bitstream filter over path: the
    trace on stderr."""
    return peer_cache.read([tool("ffmpeg"), "-hide_banner", "-i", path, "-c", "copy", "-bsf:v", "trace_headers",
                            "-f", "null", "-"], [path], text=True)


def trace_headers(path):
    """FFmpeg's trace of every parsed header field: list of (name, value)."""
    proc = ffmpeg_trace(path)
    fields = []
    for line in proc.stderr.splitlines():
        if "[trace_headers" not in line or " = " not in line:
            continue
        body = line.split("]", 1)[1].split()
        # "<bitpos> <name> <bits> = <value>"
        if len(body) >= 4 and body[-2] == "=":
            fields.append((body[1], body[-1]))
    return fields, proc


def main():
    unittest.main(verbosity=2)


def sei_messages(path):
    """Every SEI message of the stream as FFmpeg's trace_headers parses it,
    in stream order: list of (kind, {field: value}), kind being FFmpeg's
    heading ("Picture Timing", "Buffering Period", ...), values ints. Also
    returns FFmpeg's lines that are not part of the trace and sound like a
    complaint, and its exit status."""
    proc = ffmpeg_trace(path)
    messages, current, in_sei, after_size = [], None, False, False
    complaints = []
    for line in proc.stderr.splitlines():
        if not line.startswith("[trace_headers"):
            low = line.lower()
            if any(w in low for w in ("error", "invalid", "warning", "truncat", "fail", "overread", "mismatch")):
                complaints.append(line)
            continue
        body = line.split("]", 1)[1].strip()
        if " = " not in body:
            # A heading: a NAL unit, or the message behind a payload size.
            if body == "Supplemental Enhancement Information":
                in_sei, current = True, None
            elif in_sei and after_size:
                current = (body, {})
                messages.append(current)
            else:
                in_sei, current = False, None
            after_size = False
            continue
        words = body.split()
        name, value = words[1], words[-1]
        if in_sei and name == "last_payload_type_byte":
            current = None
        elif in_sei and name == "last_payload_size_byte":
            after_size = True
        elif in_sei and current is not None:
            try:
                current[1][name] = int(value)
            except ValueError:
                current[1][name] = value
    return messages, complaints, proc.returncode


# ---- Acceptance checks of the main job: fixtures, Annex B, tool readers ----

# The 23.976 fixtures that cadmere must convert, besides the HRD ones: the
# plain x264 encodes of x264_streams.txt and the streams that
# scripts/make_fixtures.sh puts together from such encodes.
ASSEMBLED_FILM_FIXTURES = ["concat", "midgop", "midgop_headers", "aligned_tick", "unaligned_tick",
                          "sps_scaling", "sps_scaling444"]

# Field-coded streams written by scripts/field_stream.py.
FIELD_FIXTURES = ["field_tb", "field_bt", "field_mixed"]

# pic_struct of a frame from FFmpeg's (top_field_first, repeat_pict).
PIC_STRUCT_OF_FIELDS = {(1, 1): 5, (0, 0): 4, (0, 1): 6, (1, 0): 3}
CADENCE = [5, 4, 6, 3]
# 00 00 00 01 06 01 01 XX 80 with the payload byte of each pic_struct.
PIC_TIMING_BYTE = {3: 0x32, 4: 0x42, 5: 0x51, 6: 0x61}


def x264_streams():
    """Rows of tests/fixtures/x264_streams.txt as dicts: name, size,
    frames, pix_fmt, options (a list)."""
    rows = []
    with open(os.path.join(FIXTURES, "x264_streams.txt")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, size, frames, pix_fmt, options = line.split("|")
            rows.append(dict(name=name, size=size, frames=int(frames), pix_fmt=pix_fmt, options=options.split()))
    return rows


def film_fixtures():
    return [row["name"] for row in x264_streams()] + ASSEMBLED_FILM_FIXTURES


def encode_like(row, extra_options, output):
    """Encodes the frames of an x264_streams.txt row again, as
    scripts/make_fixtures.sh does, with extra x264 options."""
    return x264_pattern(output, row["frames"], [*row["options"], *extra_options], size=row["size"],
                        pix_fmt=row["pix_fmt"])


def x264_pattern(output, frames, options, rate="24000/1001", size="160x120", pix_fmt="yuv420p", threads=1):
    """x264's stream of the first frames of FFmpeg's testsrc2 pattern at
    rate, encoded with options (which name no other file x264 reads or
    writes); made once for the same arguments and tools (peer_cache).
    Returns output."""
    pattern = [tool("ffmpeg"), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
               f"testsrc2=size={size}:rate={rate},format={pix_fmt}", "-frames:v", str(frames), "-pix_fmt", pix_fmt,
               "-strict", "-1", "-f", "yuv4mpegpipe", "-"]
    encode = [tool("x264"), "--quiet", "--no-progress", "--threads", str(threads), "--demuxer", "y4m", "--fps", rate,
              *options, "-o", output, "-"]
    return peer_cache.make(output, [pattern, encode])


def file_md5(path):
    import hashlib
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def is_slice(unit):
    return len(unit) > 1 and unit[0] & 0x1F in (1, 5)


def first_mb_in_slice(unit):
    return read_ue(rbsp_of(unit))[0]


def frame_fields(path):
    """(top_field_first, repeat_pict) of every decoded frame, in display
    order, as ffprobe reports them."""
    import json
    out = peer_cache.read([tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries",
                           "frame=top_field_first,repeat_pict", "-of", "json", path], [path],
                          text=True, check=True).stdout
    return [(int(f["top_field_first"]), int(f["repeat_pict"])) for f in json.loads(out)["frames"]]


def gst_durations(path):
    """Duration in nanoseconds of every decoded frame that GStreamer's
    h264parse ! avdec_h264 puts out, in output order."""
    import re
    proc = peer_cache.read([tool("gst-launch-1.0"), "-v", "filesrc", f"location={path}", "!", "h264parse", "!",
                            "avdec_h264", "!", "identity", "silent=false", "!", "fakesink"], [path], text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"gst-launch-1.0 failed: {proc.stderr[-2000:]}")
    durations = []
    for line in proc.stdout.splitlines():
        if "identity0:sink" not in line or "chain" not in line:
            continue
        m = re.search(r"duration: (\d+):(\d\d):(\d\d)\.(\d{9})", line)
        if not m:
            raise RuntimeError(f"buffer without a duration: {line}")
        h, mi, s, ns = map(int, m.groups())
        durations.append(((h * 60 + mi) * 60 + s) * 1_000_000_000 + ns)
    return durations


def trace_units(path):
    """FFmpeg's trace_headers of every unit it parses, grouped per unit: list
    of (heading, [(name, value), ...]); heading is FFmpeg's name of the unit
    ("Sequence Parameter Set", "Slice Header", ...). FFmpeg also traces the
    parameter sets it takes as extradata, so compare like with like."""
    proc = ffmpeg_trace(path)
    units = []
    for line in proc.stderr.splitlines():
        if not line.startswith("[trace_headers"):
            continue
        body = line.split("]", 1)[1].strip()
        if " = " not in body:
            if body and not body.startswith("Packet:"):
                units.append((body, []))
            continue
        words = body.split()
        if units and len(words) >= 4 and words[-2] == "=":
            units[-1][1].append((words[1], words[-1]))
    return units, proc


# Ticks a picture of each pic_struct is shown for (H.264 Table E-6,
# DeltaTfiDivisor); a frame whose stream sends no pic_struct shows two.
DELTA_TFI_DIVISOR = {None: 2, 0: 2, 1: 1, 2: 1, 3: 2, 4: 2, 5: 3, 6: 3, 7: 4, 8: 6}


def display_order(path):
    """Decode-order index of every picture, in the order FFmpeg displays
    them: each decoded frame names the packet (access unit) it came from."""
    def positions(kind):
        out = peer_cache.read([tool("ffprobe"), "-v", "error", "-show_entries", f"{kind}=pos" if kind == "packet"
                               else f"{kind}=pkt_pos", "-of", "csv=p=0", path], [path], text=True,
                              check=True).stdout
        return [int(line.split(",")[0]) for line in out.split()]
    decode = {pos: n for n, pos in enumerate(positions("packet"))}
    return [decode[pos] for pos in positions("frame")]


def hrd_times(path):
    """Per picture-timing message, in decode order: (pic_struct or None,
    removal time, output time) in clock ticks by Annex C. cpb_removal_delay
    counts from the removal of the latest earlier picture that carries a
    buffering period (picture 0 is removed at 0); output is removal plus
    dpb_output_delay."""
    messages, complaints, rc = sei_messages(path)
    if rc != 0 or complaints:
        raise AssertionError(f"FFmpeg on {path}: {complaints}")
    times, base, buffering = [], 0, False
    for kind, fields in messages:
        if kind == "Buffering Period":
            buffering = True
        elif kind == "Picture Timing":
            removal = base + fields["cpb_removal_delay"] if times else 0
            if buffering:
                base = removal
            buffering = False
            times.append((fields.get("pic_struct"), removal, removal + fields["dpb_output_delay"]))
    return times


def annex_c_faults(path):
    """What breaks Annex C's timing in the stream, as text: removal times
    that do not increase in decode order, a picture output before its
    removal, and output times that do not follow the pic_struct values in
    display order (each picture is output the ticks its predecessor shows
    after it). Empty when all hold."""
    times, order = hrd_times(path), display_order(path)
    if len(times) != len(order):
        return [f"{len(times)} picture-timing messages for {len(order)} pictures"]
    faults = [f"picture {n} removed at {times[n][1]}, not after picture {n - 1} at {times[n - 1][1]}"
              for n in range(1, len(times)) if times[n][1] <= times[n - 1][1]]
    faults += [f"picture {n} output at {o} before its removal at {r}" for n, (_, r, o) in enumerate(times) if o < r]
    for a, b in zip(order, order[1:]):
        step = DELTA_TFI_DIVISOR[times[a][0]]
        if times[b][2] != times[a][2] + step:
            faults.append(f"picture {b} output at {times[b][2]}, not {step} ticks after picture {a} at {times[a][2]}")
    return faults


V2_HEADERS = ("# timestamp format v2", "# timecode format v2")


def read_timestamps_v2(path, headers=V2_HEADERS):
    """The times of a timestamps file of format v2, in seconds as exact
    fractions, display order; its first line must be one of headers."""
    from fractions import Fraction
    with open(path) as f:
        lines = f.read().splitlines()
    if not lines or lines[0] not in headers:
        raise AssertionError(f"{path} does not start with a v2 header {headers}: {lines[:1]}")
    return [Fraction(line) / 1000 for line in lines[1:] if line.strip() and not line.startswith("#")]


def make_hybrid_stream(outdir):
    """scripts/make_hybrid_stream.sh into outdir: 96 film, 90 video and 96
    film pictures (hybrid.264, hybrid-hrd.264, hybrid.mkv) and their
    timestamps (hybrid.timestamps.txt, hybrid.x264-timestamps.txt)."""
    for name in ("x264", "ffmpeg"):
        tool(name)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "make_hybrid_stream.sh")
    subprocess.run(["bash", script, outdir], check=True, capture_output=True, timeout=300)


def run_cadmere(*args, cwd=None):
    """The built program with args, its output as text, nothing on its
    standard input."""
    if not CADMERE or not os.path.exists(CADMERE):
        raise RuntimeError("CADMERE must name the built program")
    return subprocess.run([os.path.abspath(CADMERE), *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300, cwd=cwd)


def check_json(path, *args):
    """--check --json of one file: the run, and its one JSON record."""
    import json
    proc = run_cadmere("--check", "--json", *args, path)
    lines = proc.stdout.splitlines()
    if len(lines) != 1:
        raise AssertionError(f"--check of {path}: {proc.stdout}{proc.stderr}")
    return proc, json.loads(lines[0])
