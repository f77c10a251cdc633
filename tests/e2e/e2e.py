"""Shared helpers of the end-to-end checks: run cadmere, read results back
with FFmpeg's tools. A missing tool is a failure, never a skip."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CADMERE = os.environ.get("CADMERE", "")
FIXTURES = os.environ.get("CADMERE_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))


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
    d = workdir or tempfile.mkdtemp(prefix="cadmere-e2e-")
    base = os.path.basename(src)
    dst = os.path.join(d, base)
    shutil.copyfile(src, dst)
    proc = subprocess.run([CADMERE, "--no-prompt", *args, dst], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)
    stem = base.rsplit(".", 1)[0] if "." in base else base
    out = os.path.join(d, stem + ".pulldown.264")
    return Result(proc, out if os.path.exists(out) else None)


def frame_md5s(path):
    """md5 of every decoded frame, in output order."""
    out = subprocess.run([tool("ffmpeg"), "-v", "error", "-i", path, "-f", "framemd5", "-"],
                         capture_output=True, text=True, check=True).stdout
    return [line.rsplit(",", 1)[1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def probe_frames(path, entries="repeat_pict,top_field_first,interlaced_frame"):
    out = subprocess.run([tool("ffprobe"), "-v", "error", "-show_frames", "-show_entries", "frame=" + entries,
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    return [line.split(",") for line in out.splitlines() if line.strip()]


def trace_headers(path):
    """FFmpeg's trace of every parsed header field: list of (name, value)."""
    proc = subprocess.run([tool("ffmpeg"), "-hide_banner", "-i", path, "-c", "copy", "-bsf:v", "trace_headers",
                           "-f", "null", "-"], capture_output=True, text=True)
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
