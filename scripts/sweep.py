#!/usr/bin/env python3
"""Robustness sweep: makes a wide set of 23.976 fps H.264 streams in a temp
folder (x264 with many option combinations, other encoders, FFmpeg remuxes
and damaged copies), runs cadmere on each and checks the outcome with
independent decoders.

For every stream: cadmere exits 0 or 1 (never a crash or another code)
within the time limit, leaves the input unchanged, and refuses exactly the
streams that are expected to be refused, with the expected text. For every
accepted stream that FFmpeg decodes: FFmpeg decodes the output to the same
frames (framemd5), ffprobe shows top_field_first/repeat_pict in the 3:2
cadence, and GStreamer (h264parse ! avdec_h264) decodes the output without
error whenever it decodes the input without error.

  scripts/sweep.py --cadmere build/cadmere [--quick] [--only REGEX]
                   [--keep DIR] [--jobs N] [--list]
  scripts/sweep.py --make-fixtures tests/fixtures

Prints one line per case ("ok", "note" for damaged inputs whose decodes
differ in ways the damage explains, "FAIL", "SETUP" when the stream could not
be made) and, at the end, every unexpected outcome with the commands that make
its stream. Exit status 1 when any case failed. A sanitizer build works as
well: with ASAN_OPTIONS=exitcode=99 UBSAN_OPTIONS=halt_on_error=1:exitcode=98
each report shows as an unexpected exit status."""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from h264bits import escape, read_ue, sei_number, sei_rbsp_messages, unescape, unit_spans  # noqa: E402
import peer_cache  # noqa: E402

TIMEOUT = 120
ME = shlex.quote(os.path.abspath(__file__))
NEXT_IN_CADENCE = {5: 4, 4: 6, 6: 3, 3: 5}
# pic_struct of a frame from ffprobe's (top_field_first, repeat_pict).
PIC_STRUCT_OF_FIELDS = {(1, 1): 5, (0, 0): 4, (0, 1): 6, (1, 0): 3}

ALREADY = "Stream already defines picture structure!"
NO_TIMING = "Stream must contain VUI timing info."
RATE = "Stream's starting frame rate must be fixed 23.976 fps."


def tool(name):
    path = shutil.which(name)
    if not path:
        raise SystemExit(f"required tool '{name}' is not installed (scripts/deps.sh installs it)")
    return path


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL, **kw)


# ---------------------------------------------------------------------------
# Stream makers. Each returns the shell text that makes the stream (for the
# report) and runs it.


def sh(cmd, cwd):
    proc = subprocess.run(["bash", "-o", "pipefail", "-c", cmd], cwd=cwd, capture_output=True,
                          stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        raise RuntimeError(f"making the stream failed: {cmd}\n{proc.stderr.decode(errors='replace')[-1500:]}")


def pattern(size, frames, pix_fmt="yuv420p", rate="24000/1001"):
    return (f"ffmpeg -v error -nostdin -f lavfi -i testsrc2=size={size}:rate={rate} -frames:v {frames} "
            f"-pix_fmt {pix_fmt} -strict -1 -f yuv4mpegpipe -")


def x264_cmd(out, options, size="160x120", frames=24, pix_fmt="yuv420p", fps="24000/1001"):
    return (pattern(size, frames, pix_fmt) + " | x264 --quiet --no-progress --threads 1 --demuxer y4m "
            f"--fps {fps} {options} -o {out} -")


class Case:
    def __init__(self, name, make, expect="accept", damaged=False, cadence=True, decode=True):
        self.name = name
        self.make = make          # list of shell commands run in the work folder; the last makes NAME.264
        self.expect = expect      # "accept", "refuse:TEXT", "any" (exit 0 or 1 either way)
        self.damaged = damaged    # decoders may complain about the input as well
        self.cadence = cadence    # True: unbroken cadence in display order; "repeat": only the
                                  # 3, 2, 3, 2 field counts (FFmpeg takes the field order of
                                  # coded-interlaced frames from their field order counts)
        self.decode = decode      # run the decoders (not for the huge cases)


def x264_case(name, options, expect="accept", **kw):
    size = kw.pop("size", "160x120")
    frames = kw.pop("frames", 24)
    pix_fmt = kw.pop("pix_fmt", "yuv420p")
    fps = kw.pop("fps", "24000/1001")
    return Case(name, [x264_cmd(name + ".264", options, size, frames, pix_fmt, fps)], expect, **kw)


X264 = [
    ("x264_default", "--crf 40"),
    ("x264_aud", "--crf 40 --aud"),
    ("x264_intra_refresh", "--crf 40 --intra-refresh --keyint 8"),
    ("x264_pyramid_strict", "--crf 40 --bframes 3 --b-pyramid strict --keyint 12"),
    ("x264_pyramid_normal", "--crf 40 --bframes 3 --b-pyramid normal --keyint 12"),
    ("x264_pyramid_none", "--crf 40 --bframes 3 --b-pyramid none --keyint 12"),
    ("x264_weightp0", "--crf 40 --weightp 0"),
    ("x264_weightp1", "--crf 40 --weightp 1 --ref 3"),
    ("x264_weightp2", "--crf 40 --weightp 2 --ref 3"),
    ("x264_no_cabac", "--crf 40 --no-cabac --bframes 2"),
    ("x264_fake_interlaced", "--crf 40 --fake-interlaced"),
    ("x264_slices3", "--crf 40 --slices 3"),
    ("x264_slice_max_size", "--crf 30 --slice-max-size 200"),
    ("x264_sliced_threads", "--crf 40 --sliced-threads --threads 4"),
    ("x264_hrd_vbr", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800"),
    ("x264_hrd_cbr", "--bitrate 300 --nal-hrd cbr --vbv-maxrate 300 --vbv-bufsize 600"),
    ("x264_hrd_cbr_filler", "--bitrate 300 --nal-hrd cbr --vbv-maxrate 300 --vbv-bufsize 600 --filler"),
    ("x264_hrd_vbr_bpyramid", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 "
                              "--bframes 3 --b-pyramid normal --keyint 12"),
    ("x264_hrd_vbr_keyint1", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 --keyint 1"),
    ("x264_hrd_vbr_intra_refresh", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 "
                                   "--intra-refresh --keyint 8"),
    ("x264_hrd_vbr_sps_id5", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 --sps-id 5"),
    ("x264_hrd_vbr_open_gop", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 "
                              "--open-gop --bframes 3 --keyint 12"),
    ("x264_keyint1", "--crf 40 --keyint 1"),
    ("x264_open_gop", "--crf 40 --open-gop --bframes 3 --keyint 12"),
    ("x264_bluray", "--crf 40 --bluray-compat --bframes 3"),
    ("x264_bluray_hrd", "--bitrate 300 --bluray-compat --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 "
                        "--bframes 3 --open-gop"),
    ("x264_sps_id5", "--crf 40 --sps-id 5"),
    ("x264_sps_id31", "--crf 40 --sps-id 31"),
    ("x264_frame_packing", "--crf 40 --frame-packing 3"),
    ("x264_bframes16", "--crf 42 --bframes 16 --b-adapt 0 --keyint 40"),
    ("x264_ref16", "--crf 40 --ref 16"),
    ("x264_stitchable", "--crf 40 --stitchable"),
    ("x264_zerolatency", "--crf 40 --tune zerolatency"),
    ("x264_ultrafast", "--crf 40 --preset ultrafast"),
    ("x264_baseline", "--crf 40 --profile baseline"),
    ("x264_no_8x8dct", "--crf 40 --no-8x8dct --no-deblock"),
    ("x264_cqm_jvt", "--crf 40 --cqm jvt"),
    ("x264_sar", "--crf 40 --sar 40:33 --colorprim bt709 --transfer bt709 --colormatrix bt709 --range pc"),
    ("x264_constrained_intra", "--crf 40 --constrained-intra"),
    ("x264_idr_every3", "--crf 40 --keyint 3 --min-keyint 3 --no-scenecut --bframes 2"),
    ("x264_crop_rect", "--crf 40 --crop-rect 2,2,2,2"),
]

X264_SPECIAL = [
    x264_case("x264_interlaced_tff", "--crf 40 --interlaced --tff", expect="refuse:" + ALREADY),
    x264_case("x264_interlaced_bff", "--crf 40 --interlaced --bff", expect="refuse:" + ALREADY),
    # Frames saying pic_struct 0 are not flagged.
    x264_case("x264_pic_struct", "--crf 40 --pic-struct"),
    x264_case("x264_fake_interlaced_pic_struct", "--crf 40 --fake-interlaced --pic-struct"),
    x264_case("x264_hrd_pic_struct", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 --pic-struct"),
    x264_case("x264_bluray_fake_interlaced", "--bitrate 300 --bluray-compat --fake-interlaced --nal-hrd vbr "
              "--vbv-maxrate 400 --vbv-bufsize 800"),
    x264_case("x264_pulldown32", "--crf 40 --pulldown 32", expect="refuse"),
    x264_case("x264_fps2997", "--crf 40", fps="30000/1001", expect="refuse:" + RATE),
    x264_case("x264_fps24", "--crf 40", fps="24", expect="refuse:" + RATE),
    x264_case("x264_high422", "--qp 10 --profile high422 --output-csp i422", pix_fmt="yuv422p",
              size="64x48", frames=8),
    x264_case("x264_high444_lossless_422", "--qp 0 --profile high444 --output-csp i422", pix_fmt="yuv422p",
              size="64x48", frames=8),
    x264_case("x264_high444_lossless", "--qp 0 --profile high444 --output-csp i444", pix_fmt="yuv444p",
              size="64x48", frames=8),
    x264_case("x264_high444_lossless_bframes", "--qp 0 --profile high444 --output-csp i444 --bframes 2",
              pix_fmt="yuv444p", size="64x48", frames=10),
    x264_case("x264_high422_10", "--crf 30 --profile high422 --output-csp i422 --output-depth 10",
              pix_fmt="yuv422p10le", size="64x48", frames=12),
    x264_case("x264_high10", "--crf 40 --profile high10 --output-depth 10", pix_fmt="yuv420p10le"),
    x264_case("x264_gray", "--crf 40 --output-csp i400", pix_fmt="gray"),
    x264_case("x264_16x16", "--crf 40", size="16x16", frames=16),
    x264_case("x264_16x16_keyint1", "--crf 40 --keyint 1", size="16x16", frames=8),
    x264_case("x264_odd_18x14", "--crf 40 --bframes 2", size="18x14", frames=12),
    x264_case("x264_odd_444_17x13", "--crf 40 --output-csp i444 --profile high444", size="17x13",
              pix_fmt="yuv444p", frames=12),
    x264_case("x264_one_frame", "--crf 40", frames=1),
    x264_case("x264_two_frames", "--crf 40 --bframes 1", frames=2),
    x264_case("x264_odd_count", "--crf 40 --bframes 3", frames=23),
]

QUICK = {"x264_hrd_vbr", "x264_hrd_vbr_sps_id5", "x264_interlaced_tff", "x264_odd_18x14", "x264_slice_max_size",
         "x264_open_gop", "x264_high444_lossless", "x264_fps2997", "openh264", "openh264_timed", "ffmpeg_libx264",
         "remux_aud_insert", "remux_mp4", "remux_ts_hrd", "remux_colour", "remux_hrd_pic_struct_flag",
         "concat_then_25", "dmg_truncate_37", "dmg_flip_slice_1", "dmg_garbage_head", "dmg_three_byte",
         "dmg_eos_middle", "dmg_dup_paramsets", "dmg_drop_first_sps", "dmg_sei_oversize", "dmg_hrd_truncate_50",
         "dmg_huge_unit", "dmg_cut_at_slice_5", "junk_random", "junk_empty"}


def other_encoder_cases():
    gst_src = ("gst-launch-1.0 -q videotestsrc num-buffers=24 pattern=ball ! "
               "video/x-raw,width=160,height=120,framerate=24000/1001 ! ")
    return [
        # OpenH264 writes no VUI timing: refused as it stands, accepted once
        # FFmpeg gives it 23.976 timing.
        Case("openh264", [gst_src + "openh264enc gop-size=12 ! h264parse ! video/x-h264,stream-format=byte-stream "
                          "! filesink location=openh264.264"], expect="refuse:" + NO_TIMING),
        Case("openh264_timed", [gst_src + "openh264enc gop-size=12 ! h264parse ! "
                                "video/x-h264,stream-format=byte-stream ! filesink location=openh264_src.264",
                                "ffmpeg -v error -nostdin -i openh264_src.264 -c copy -bsf:v "
                                "h264_metadata=tick_rate=48000/1001 -f h264 openh264_ticks.264",
                                f"python3 {ME} --damage sps_bit \"('fixed_frame_rate_flag', 1)\" openh264_ticks.264 "
                                "openh264_timed.264"]),
        Case("openh264_slices_timed", [gst_src + "openh264enc gop-size=8 slice-mode=n-slices num-slices=4 "
                                       "! h264parse ! video/x-h264,stream-format=byte-stream ! "
                                       "filesink location=openh264s_src.264",
                                       "ffmpeg -v error -nostdin -i openh264s_src.264 -c copy -bsf:v "
                                       "h264_metadata=tick_rate=48000/1001 -f h264 openh264s_ticks.264",
                                       f"python3 {ME} --damage sps_bit \"('fixed_frame_rate_flag', 1)\" "
                                       "openh264s_ticks.264 openh264_slices_timed.264"]),
        Case("ffmpeg_libx264", [pattern("160x120", 24) + " | ffmpeg -v error -nostdin -f yuv4mpegpipe -i - "
                                "-c:v libx264 -bf 3 -g 12 -crf 40 -f h264 ffmpeg_libx264.264"], expect="refuse:" + RATE),
        Case("ffmpeg_libx264_cfr", [pattern("160x120", 24) + " | ffmpeg -v error -nostdin -f yuv4mpegpipe -i - "
                                    "-c:v libx264 -bf 3 -g 12 -crf 40 -x264-params force-cfr=1 "
                                    "-f h264 ffmpeg_libx264_cfr.264"]),
        Case("ffmpeg_libx264_hrd", [pattern("160x120", 24) + " | ffmpeg -v error -nostdin -f yuv4mpegpipe -i - "
                                    "-c:v libx264 -b:v 300k -maxrate 400k -bufsize 800k "
                                    "-x264-params nal-hrd=vbr:force-cfr=1 -f h264 ffmpeg_libx264_hrd.264"]),
    ]


def remux_cases():
    base = x264_cmd("base.264", "--crf 40 --bframes 3 --b-pyramid normal --keyint 12")
    base_aud = x264_cmd("base_aud.264", "--crf 40 --aud --keyint 12")
    hrd = x264_cmd("base_hrd.264", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 --keyint 12")

    def bsf(name, filt, src="base.264", maker=None, expect="accept", cadence=True):
        return Case(name, [maker or base, f"ffmpeg -v error -nostdin -i {src} -c copy -bsf:v {shlex.quote(filt)} "
                                          f"-f h264 {name}.264"], expect, cadence=cadence)

    def roundtrip(name, fmt, extra="", src="base.264", maker=None):
        return Case(name, [maker or base, f"ffmpeg -v error -nostdin -fflags +genpts -r 24000/1001 -i {src} -c copy {extra} "
                                          f"-f {fmt} {name}.{fmt}",
                           f"ffmpeg -v error -nostdin -i {name}.{fmt} -c copy -bsf:v h264_mp4toannexb "
                           f"-f h264 {name}.264"])

    return [
        bsf("remux_aud_insert", "h264_metadata=aud=insert"),
        bsf("remux_aud_remove", "h264_metadata=aud=remove", src="base_aud.264", maker=base_aud),
        bsf("remux_sar", "h264_metadata=sample_aspect_ratio=4/3"),
        bsf("remux_colour", "h264_metadata=video_format=2:video_full_range_flag=1:colour_primaries=1:"
                            "transfer_characteristics=1:matrix_coefficients=1"),
        bsf("remux_chroma_loc", "h264_metadata=chroma_sample_loc_type=2"),
        bsf("remux_overscan", "h264_metadata=overscan_appropriate_flag=1"),
        bsf("remux_crop", "h264_metadata=crop_left=8:crop_bottom=8"),
        bsf("remux_level", "h264_metadata=level=4.1"),
        bsf("remux_user_data", "h264_metadata=sei_user_data=086f3693-b7b3-4f2c-9653-21492feee5b8+hello"),
        bsf("remux_display_orientation", "h264_metadata=display_orientation=insert:rotate=90"),
        bsf("remux_tick_2997", "h264_metadata=tick_rate=60000/1001", expect="refuse:" + RATE),
        Case("remux_not_fixed", [base, f"python3 {ME} --damage sps_bit \"('fixed_frame_rate_flag', 0)\" base.264 "
                                       "remux_not_fixed.264"], "refuse:" + RATE),
        Case("remux_pic_struct_flag", [base, f"python3 {ME} --damage sps_bit \"('pic_struct_present_flag', 1)\" "
                                             "base.264 remux_pic_struct_flag.264"]),
        # The flag set on messages written without pic_struct: they end at
        # their delays, so they carry none.
        Case("remux_hrd_pic_struct_flag", [hrd, f"python3 {ME} --damage sps_bit \"('pic_struct_present_flag', 1)\" "
                                                "base_hrd.264 remux_hrd_pic_struct_flag.264"]),
        Case("concat_sizes", [base, x264_cmd("b2.264", "--crf 40 --keyint 12", size="96x64", frames=12),
                              "cat base.264 b2.264 base.264 > concat_sizes.264"], cadence=False),
        Case("concat_then_25", [base, x264_cmd("b25.264", "--crf 40", fps="25", frames=12),
                                "cat base.264 b25.264 > concat_then_25.264"],
             "refuse:The stream's frame rate changes at picture 24 (in decode order, from 0), 0:00:01.001 in"),
        Case("concat_hrd_plain", [base, hrd, "cat base_hrd.264 base.264 > concat_hrd_plain.264"], "any",
             cadence=False),
        bsf("remux_hrd_aud", "h264_metadata=aud=insert", src="base_hrd.264", maker=hrd),
        bsf("remux_hrd_delete_sei", "filter_units=remove_types=6", src="base_hrd.264", maker=hrd,
            expect="refuse:The stream has HRD parameters but no picture-timing SEI, so its buffer timing cannot be kept. "
                   "Encode it with picture timing (x264 --nal-hrd vbr) or without HRD parameters."),
        bsf("remux_hrd_delete_filler", "h264_metadata=delete_filler=1", src="base_hrd.264", maker=hrd),
        bsf("remux_hrd_user_data", "h264_metadata=sei_user_data=086f3693-b7b3-4f2c-9653-21492feee5b8+hi",
            src="base_hrd.264", maker=hrd),
        bsf("remux_drop_sei", "filter_units=remove_types=6"),
        bsf("remux_interlaced_no_sei", "filter_units=remove_types=6", src="il.264",
            maker=x264_cmd("il.264", "--crf 40 --interlaced --tff"), cadence="repeat"),
        Case("remux_gst_config_interval", [base, "gst-launch-1.0 -q filesrc location=base.264 ! h264parse "
                                           "config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au "
                                           "! filesink location=remux_gst_config_interval.264"]),
        Case("remux_gst_hrd", [hrd, "gst-launch-1.0 -q filesrc location=base_hrd.264 ! h264parse config-interval=-1 "
                               "! video/x-h264,stream-format=byte-stream,alignment=au "
                               "! filesink location=remux_gst_hrd.264"]),
        roundtrip("remux_mp4", "mp4"),
        Case("remux_mkv", [x264_cmd("base.mkv", "--crf 40 --bframes 3 --b-pyramid normal --keyint 12"),
                           "ffmpeg -v error -nostdin -i base.mkv -c copy -bsf:v h264_mp4toannexb -f h264 remux_mkv.264"]),
        Case("remux_ts", [x264_cmd("base.mkv", "--crf 40 --bframes 3 --b-pyramid normal --keyint 12"),
                          "ffmpeg -v error -nostdin -i base.mkv -c copy -f mpegts base.ts",
                          "ffmpeg -v error -nostdin -i base.ts -c copy -f h264 remux_ts.264"]),
        Case("remux_mkv_hrd", [x264_cmd("base.mkv", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800"),
                               "ffmpeg -v error -nostdin -i base.mkv -c copy -bsf:v h264_mp4toannexb "
                               "-f h264 remux_mkv_hrd.264"]),
        Case("remux_mkv_hrd_sps_id5", [x264_cmd("base.mkv", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 "
                                                "--vbv-bufsize 800 --sps-id 5"),
                                       "ffmpeg -v error -nostdin -i base.mkv -c copy -bsf:v h264_mp4toannexb "
                                       "-f h264 remux_mkv_hrd_sps_id5.264"]),
        Case("remux_mkv_mp4_hrd", [x264_cmd("base.mkv", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 "
                                            "--vbv-bufsize 800 --bframes 3"),
                                   "ffmpeg -v error -nostdin -i base.mkv -c copy -f mp4 base.mp4",
                                   "ffmpeg -v error -nostdin -i base.mp4 -c copy -bsf:v h264_mp4toannexb "
                                   "-f h264 remux_mkv_mp4_hrd.264"]),
        Case("remux_ts_hrd", [x264_cmd("base.mkv", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800"),
                              "ffmpeg -v error -nostdin -i base.mkv -c copy -f mpegts base.ts",
                              "ffmpeg -v error -nostdin -i base.ts -c copy -f h264 remux_ts_hrd.264"]),
        roundtrip("remux_mp4_hrd", "mp4", src="base_hrd.264", maker=hrd),
    ]


# --- damage ---------------------------------------------------------------

def ue_bits(v):
    v += 1
    return "0" * (v.bit_length() - 1) + format(v, "b")


def replace_ue(rbsp, bit_pos, new_value):
    """The RBSP with the ue(v) at bit_pos replaced; trailing bits rebuilt."""
    _, after = read_ue(rbsp, bit_pos)
    bits = "".join(f"{b:08b}" for b in rbsp)
    bits = bits[:bit_pos] + ue_bits(new_value) + bits[after:]
    bits = bits.rstrip("0")  # back to the stop bit
    bits = bits[:-1]
    bits += "1"
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


JUNK = {
    "junk_empty": b"",
    "junk_zeros": b"\x00" * 4096,
    "junk_start_codes": b"\x00\x00\x01" * 1000,
    "junk_one_start_code": b"\x00\x00\x01",
    "junk_random": bytes(random.Random(5).randrange(256) for _ in range(100000)),
    "junk_header_only": b"\x00\x00\x00\x01\x67",
    "junk_sps_only": b"\x00\x00\x00\x01\x67\x64\x00\x0a",
}


def sps_field_position(path, name):
    """Bit position of a field of the stream's first SPS, from FFmpeg's trace
    (counted from the NAL header byte, emulation prevention removed)."""
    proc = run(["ffmpeg", "-hide_banner", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"])
    in_sps = False
    for line in proc.stderr.decode(errors="replace").splitlines():
        if not line.startswith("[trace_headers"):
            continue
        body = line.split("]", 1)[1].split()
        if body and " ".join(body) == "Sequence Parameter Set":
            in_sps = True
        elif len(body) >= 4 and in_sps and body[1] == name:
            return int(body[0])
    raise RuntimeError(f"no {name} in the first SPS of {path}")


def damage(kind, arg, src, dst):
    if kind == "junk":
        with open(dst, "wb") as f:
            f.write(JUNK[arg])
        return
    data = open(src, "rb").read()
    units = unit_spans(data)
    types = [data[s] & 0x1F for s, _ in units]
    rnd = random.Random(arg if isinstance(arg, int) else 0)
    slices = [n for n, t in enumerate(types) if t in (1, 5)]
    out = data
    if kind == "truncate":
        out = data[:len(data) * arg // 100]
    elif kind == "cut_bytes":
        out = data[:arg]
    elif kind == "flip_any":             # flip a few bits anywhere in the first 400 bytes
        b = bytearray(data)
        for _ in range(3):
            pos = rnd.randrange(4, min(len(b), 400))
            b[pos] ^= 1 << rnd.randrange(8)
        out = bytes(b)
    elif kind == "truncate_in":          # cut inside the first unit of a type
        n = types.index(arg)
        s, e = units[n]
        out = data[:(s + e) // 2]
    elif kind == "flip_slice":
        n = rnd.choice(slices)
        s, e = units[n]
        pos = rnd.randrange(s + 1, e)
        b = bytearray(data)
        b[pos] ^= 1 << rnd.randrange(8)
        out = bytes(b)
    elif kind == "flip_unit":           # flip bits in the first unit of a type (arg = (type, seed))
        t, seed = arg
        rnd = random.Random(seed)
        n = types.index(t)
        s, e = units[n]
        b = bytearray(data)
        for _ in range(2):
            pos = rnd.randrange(s + 1, e)
            b[pos] ^= 1 << rnd.randrange(8)
        out = bytes(b)
    elif kind == "drop_type":           # drop the first unit of a type
        n = types.index(arg)
        s, e = units[n]
        out = data[:s - 3] + data[e:]
    elif kind == "drop_slice":
        n = slices[arg]
        s, e = units[n]
        out = data[:s - 3] + data[e:]
    elif kind == "dup_paramsets":
        # A second SPS and PPS with id 1 right after the first ones.
        sps_n, pps_n = types.index(7), types.index(8)
        sps = data[units[sps_n][0]:units[sps_n][1]]
        pps = data[units[pps_n][0]:units[pps_n][1]]
        sps_rbsp = unescape(sps[1:])
        sps2 = bytes([sps[0]]) + escape(replace_ue(sps_rbsp, 24, 1))
        pps_rbsp = unescape(pps[1:])
        _, sps_id_pos = read_ue(pps_rbsp)
        pps2_rbsp = replace_ue(replace_ue(pps_rbsp, sps_id_pos, 1), 0, 1)
        pps2 = bytes([pps[0]]) + escape(pps2_rbsp)
        e = units[pps_n][1]
        out = data[:e] + b"\x00\x00\x00\x01" + sps2 + b"\x00\x00\x00\x01" + pps2 + data[e:]
    elif kind == "garbage_head":
        g = bytes(rnd.randrange(1, 256) for _ in range(333))
        out = g + data
    elif kind == "three_byte":
        out = b"".join(b"\x00\x00\x01" + data[s:e] for s, e in units)
    elif kind == "trailing_zeros":
        out = data + b"\x00" * arg
    elif kind == "zeros_between":
        out = b"".join(b"\x00" * 7 + b"\x00\x00\x01" + data[s:e] for s, e in units)
    elif kind == "insert_unit":          # arg = (unit bytes, after which slice index)
        unit, k = arg
        e = units[slices[k]][1]
        out = data[:e] + b"\x00\x00\x00\x01" + unit + data[e:]
    elif kind == "forbidden_bit":
        n = slices[arg]
        b = bytearray(data)
        b[units[n][0]] |= 0x80
        out = bytes(b)
    elif kind == "huge_unit":
        out = data + b"\x00\x00\x00\x01\x0c" + b"\xff" * arg + b"\x80"
    elif kind == "sei_oversize":
        # Pad the payload of every picture-timing message to 300 bytes.
        parts, last = [], 0
        for (s, e), t in zip(units, types):
            if t != 6:
                continue
            new = bytearray()
            for pt, p in sei_rbsp_messages(unescape(data[s + 1:e])):
                if pt == 1:
                    p = p + b"\x00" * (300 - len(p))
                new += sei_number(pt) + sei_number(len(p)) + p
            new.append(0x80)
            parts.append(data[last:s + 1] + escape(bytes(new)))
            last = e
        out = b"".join(parts) + data[last:]
    elif kind == "cut_at":               # start at the n-th unit of a type (arg = (type, n))
        t, k = arg
        n = [i for i, x in enumerate(types) if x == t][k]
        out = data[units[n][0] - 3:]
    elif kind == "sps_bit":              # set a one-bit SPS field (arg = (name, value))
        name, value = arg
        pos = sps_field_position(src, name)
        first = data[units[types.index(7)][0]:units[types.index(7)][1]]
        parts, last = [], 0
        for (s, e), t in zip(units, types):
            if t == 7 and data[s:e] == first:
                raw = bytearray(data[s:s + 1] + unescape(data[s + 1:e]))
                if value:
                    raw[pos >> 3] |= 0x80 >> (pos & 7)
                else:
                    raw[pos >> 3] &= ~(0x80 >> (pos & 7)) & 0xFF
                parts.append(data[last:s] + raw[:1] + escape(bytes(raw[1:])))
                last = e
        out = b"".join(parts) + data[last:]
    elif kind == "merge_sei":           # the SEI units of each access unit as one SEI unit
        parts, last, pending = [], 0, []
        for (s, e), t in zip(units, types):
            if t == 6:
                rbsp = unescape(data[s + 1:e])
                pending.append(rbsp[:-1] if rbsp.endswith(b"\x80") else rbsp)
                parts.append(data[last:s - 3].rstrip(b"\x00"))
                last = e
            elif pending:
                parts.append(b"\x00\x00\x00\x01\x06" + escape(b"".join(pending) + b"\x80"))
                pending = []
        out = b"".join(parts) + data[last:]
    elif kind == "junk":
        out = JUNK[arg]
    elif kind == "many_pictures":
        # SPS, PPS and two IDR pictures repeated until there are arg pictures.
        head_end = units[slices[0]][0] - 3
        a = data[units[slices[0]][0] - 4:units[slices[0]][1]]
        b2 = data[units[slices[1]][0] - 4:units[slices[1]][1]]
        out = data[:head_end] + (a + b2) * (arg // 2)
    else:
        raise ValueError(kind)
    with open(dst, "wb") as f:
        f.write(out)


def damage_cases():
    base_cmd = x264_cmd("dbase.264", "--crf 40 --bframes 3 --b-pyramid normal --keyint 12", frames=30)
    hrd_cmd = x264_cmd("dhrd.264", "--bitrate 300 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 --keyint 12",
                       frames=30)
    tiny_cmd = x264_cmd("dtiny.264", "--qp 51 --keyint 1", size="16x16", frames=2)
    me = ME

    def d(name, kind, arg, src="dbase.264", maker=None, expect="any", cadence=False):
        return Case(name, [maker or base_cmd, f"python3 {me} --damage {kind} {shlex.quote(repr(arg))} {src} {name}.264"],
                    expect, damaged=True, cadence=cadence)

    cases = []
    for pct in (1, 2, 5, 10, 37, 50, 73, 99):
        cases.append(d(f"dmg_truncate_{pct}", "truncate", pct))
        cases.append(d(f"dmg_hrd_truncate_{pct}", "truncate", pct, "dhrd.264", hrd_cmd))
    for cut in range(8, 240, 8):
        cases.append(d(f"dmg_hrd_cut_head_{cut}", "cut_bytes", cut, "dhrd.264", hrd_cmd))
    for seed in range(1, 31):
        cases.append(d(f"dmg_hrd_flip_any_{seed}", "flip_any", seed, "dhrd.264", hrd_cmd))
    cases += [d("dmg_truncate_in_sps", "truncate_in", 7), d("dmg_truncate_in_pps", "truncate_in", 8),
              d("dmg_hrd_truncate_in_sei", "truncate_in", 6, "dhrd.264", hrd_cmd)]
    for seed in range(1, 13):
        cases.append(d(f"dmg_flip_slice_{seed}", "flip_slice", seed))
    for seed in range(1, 21):
        cases.append(d(f"dmg_flip_sps_{seed}", "flip_unit", (7, seed)))
        cases.append(d(f"dmg_flip_pps_{seed}", "flip_unit", (8, seed)))
        cases.append(d(f"dmg_hrd_flip_sei_{seed}", "flip_unit", (6, seed), "dhrd.264", hrd_cmd))
        cases.append(d(f"dmg_hrd_flip_sps_{seed}", "flip_unit", (7, seed), "dhrd.264", hrd_cmd))
    cases += [
        d("dmg_drop_first_sps", "drop_type", 7),
        d("dmg_drop_first_pps", "drop_type", 8),
        d("dmg_drop_idr", "drop_type", 5),
        d("dmg_drop_slice_3", "drop_slice", 3),
        d("dmg_hrd_drop_first_sei", "drop_type", 6, "dhrd.264", hrd_cmd),
        d("dmg_dup_paramsets", "dup_paramsets", 0, expect="accept", cadence=True),
        d("dmg_garbage_head", "garbage_head", 7, expect="accept", cadence=True),
        d("dmg_three_byte", "three_byte", 0, expect="accept", cadence=True),
        d("dmg_trailing_zeros", "trailing_zeros", 1000, expect="accept", cadence=True),
        d("dmg_zeros_between", "zeros_between", 0, expect="accept", cadence=True),
        d("dmg_eos_middle", "insert_unit", (b"\x0b", 10), expect="accept"),
        d("dmg_eoseq_middle", "insert_unit", (b"\x0a", 11), expect="accept"),
        d("dmg_dp_a", "insert_unit", (b"\x02\x88\x80", 5), expect="accept"),
        d("dmg_type_20", "insert_unit", (b"\x14\x80\x80", 5), expect="accept"),
        d("dmg_type_0", "insert_unit", (b"\x00\x80", 5)),
        d("dmg_forbidden_bit", "forbidden_bit", 4, expect="accept"),
        d("dmg_huge_unit", "huge_unit", 9_000_000),
        d("dmg_sei_oversize", "sei_oversize", 0, "dhrd.264", hrd_cmd),
        d("dmg_hrd_merge_sei", "merge_sei", 0, "dhrd.264", hrd_cmd, expect="accept", cadence=True),
        d("dmg_merge_sei", "merge_sei", 0, expect="accept", cadence=True),
        d("dmg_hrd_three_byte", "three_byte", 0, "dhrd.264", hrd_cmd, expect="accept", cadence=True),
        d("dmg_hrd_dup_paramsets", "dup_paramsets", 0, "dhrd.264", hrd_cmd, expect="accept", cadence=True),
        d("dmg_cut_at_second_sps", "cut_at", (7, 1), expect="accept"),
        d("dmg_cut_at_slice_5", "cut_at", (1, 5), expect="accept"),
        d("dmg_hrd_cut_at_second_sps", "cut_at", (7, 1), "dhrd.264", hrd_cmd, expect="accept"),
        d("dmg_hrd_cut_at_slice_5", "cut_at", (1, 5), "dhrd.264", hrd_cmd, expect="accept"),
        Case("dmg_many_pictures", [tiny_cmd, f"python3 {me} --damage many_pictures 1000004 dtiny.264 "
                                             "dmg_many_pictures.264"], "accept", damaged=True, decode=False),
    ]
    # Files that are not H.264 at all.
    for name in JUNK:
        cases.append(Case(name, [f"python3 {me} --damage junk {name} - {name}.264"], "any", damaged=True,
                          cadence=False))
    return cases


def all_cases():
    cases = [x264_case(n, o) for n, o in X264] + X264_SPECIAL + other_encoder_cases() + remux_cases() + damage_cases()
    names = [c.name for c in cases]
    assert len(names) == len(set(names)), "case names repeat"
    return cases


# ---------------------------------------------------------------------------
# Checks


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def ffmpeg_frames(path):
    """(md5 of each decoded frame, FFmpeg's complaints, exit status)."""
    proc = peer_cache.read(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-f", "framemd5", "-"],
                           [path], timeout=TIMEOUT)
    frames = [line.rsplit(b",", 1)[1].strip().decode() for line in proc.stdout.splitlines()
              if line and not line.startswith(b"#")]
    return frames, proc.stderr.decode(errors="replace").strip(), proc.returncode


def probe_pic_structs(path):
    proc = peer_cache.read(["ffprobe", "-v", "error", "-threads", "1", "-show_frames", "-show_entries",
                            "frame=top_field_first,repeat_pict", "-of", "json", path], [path], timeout=TIMEOUT)
    frames = json.loads(proc.stdout or b"{}").get("frames", [])
    return [PIC_STRUCT_OF_FIELDS.get((int(f.get("top_field_first", -1)), int(f.get("repeat_pict", -1))), None)
            for f in frames]


def gst_decode(path):
    for attempt in range(2):
        try:
            proc = peer_cache.read(["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "h264parse", "!",
                                    "avdec_h264", "!", "fakesink"], [path], timeout=60)
            break
        except subprocess.TimeoutExpired:
            if attempt:
                return False, "gst-launch-1.0 did not finish within 60 s"
    text = (proc.stdout + proc.stderr).decode(errors="replace")
    bad = proc.returncode != 0 or "ERROR" in text
    return not bad, text.strip()[-600:]


def header_complaints(path):
    """FFmpeg's complaints while it parses every header and SEI message
    (trace_headers), without decoding."""
    proc = peer_cache.read(["ffmpeg", "-hide_banner", "-nostdin", "-i", path, "-c", "copy", "-bsf:v",
                            "trace_headers", "-f", "null", "-"], [path], timeout=TIMEOUT)
    words = ("invalid", "error", "fail", "overread", "mismatch", "does not match")
    return [line for line in proc.stderr.decode(errors="replace").splitlines()
            if not (line.startswith("[trace_headers") and " = " in line) and any(w in line.lower() for w in words)]


def layout_problems(src, out):
    """The output's Annex B layout: four-byte start codes, no zero bytes
    between units, and the input's slices byte for byte (escapes aside)."""
    found = []
    data = open(out, "rb").read()
    units = unit_spans(data)
    if units and data[:units[0][0]] != b"\x00\x00\x00\x01":
        found.append("output does not begin with 00 00 00 01")
    for (s, e), (s2, _) in zip(units, units[1:]):
        if s2 - e != 4 or data[e:s2] != b"\x00\x00\x00\x01":
            found.append(f"output unit at byte {s} not followed by exactly 00 00 00 01")
            break
    raw = open(src, "rb").read()

    def slices(d):
        return [unescape(d[s + 1:e]) for s, e in unit_spans(d) if e > s and d[s] & 0x9F in (1, 5)]
    a, b = slices(raw), slices(data)
    if a != b:
        n = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        found.append(f"slices differ from the input's: {len(a)} in, {len(b)} out, first difference at slice {n}")
    return found


def check(case, work, cadmere):
    """Runs one case: returns (status, details); status 'ok', 'FAIL' or 'note'."""
    folder = os.path.join(work, case.name)
    os.makedirs(folder, exist_ok=True)
    try:
        for cmd in case.make:
            sh(cmd, folder)
    except RuntimeError as e:
        return "SETUP", str(e)
    src = os.path.join(folder, case.name + ".264")
    out = os.path.join(folder, case.name + ".pulldown.264")
    before = md5(src)
    try:
        proc = run([cadmere, "--no-prompt", "-q", src], timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return "FAIL", f"cadmere did not finish within {TIMEOUT} s"
    problems, notes = [], []
    err = proc.stderr.decode(errors="replace").strip()
    rc = proc.returncode
    if rc not in (0, 1):
        problems.append(f"exit status {rc} (signal {-rc})" if rc < 0 else f"exit status {rc}")
    if md5(src) != before:
        problems.append("input modified")
    first_err = err.splitlines()[-1] if err else ""
    if case.expect == "accept" and rc != 0:
        problems.append(f"refused, expected accepted: {err[-300:]}")
    elif case.expect.startswith("refuse"):
        text = case.expect[7:]
        if rc != 1:
            problems.append(f"accepted (exit {rc}), expected refusal {text!r}")
        elif text and text not in err:
            problems.append(f"refused with {first_err!r}, expected {text!r}")
    summary = f"exit {rc}" + (f" [{first_err[:90]}]" if rc != 0 and first_err else "")
    if rc == 0 and os.path.exists(out):
        for msg in layout_problems(src, out):
            (notes if case.damaged else problems).append(msg)
    if rc == 0 and os.path.exists(out) and case.decode:
        in_frames, in_err, in_rc = ffmpeg_frames(src)
        out_frames, out_err, out_rc = ffmpeg_frames(out)
        if in_frames:
            if in_frames != out_frames:
                diff = next((n for n, (a, b) in enumerate(zip(in_frames, out_frames)) if a != b),
                            min(len(in_frames), len(out_frames)))
                msg = (f"FFmpeg frames differ: input {len(in_frames)}, output {len(out_frames)}, "
                       f"first difference at frame {diff}")
                (notes if case.damaged else problems).append(msg)
            if out_err and not in_err:
                problems.append(f"FFmpeg complains about the output only: {out_err[:300]}")
            structs = probe_pic_structs(out)
            breaks = [n for n in range(1, len(structs)) if structs[n] != NEXT_IN_CADENCE.get(structs[n - 1])]
            if None in structs:
                problems.append(f"frames without a 3:2 field pattern at {structs.index(None)}")
            elif case.cadence == "repeat":
                counts = [s in (5, 6) for s in structs]
                if any(counts[n] == counts[n - 1] for n in range(1, len(counts))):
                    problems.append("field counts do not alternate 3, 2")
                elif breaks:
                    notes.append(f"field order from FFmpeg differs from pic_struct at {breaks[:5]}")
            elif breaks and case.cadence:
                problems.append(f"cadence breaks at display frames {breaks[:8]} "
                                f"(pic_struct {structs[max(0, breaks[0] - 3):breaks[0] + 3]})")
            elif breaks:
                notes.append(f"cadence breaks at {breaks[:5]}")
            summary += f", {len(out_frames)} frames"
        out_complaints = header_complaints(out)
        if out_complaints and not header_complaints(src):
            (notes if case.damaged else problems).append(f"FFmpeg's header parse complains about the output only: "
                                                         f"{out_complaints[0][:200]}")
        gst_in, _ = gst_decode(src)
        gst_out, gst_text = gst_decode(out)
        if gst_in and not gst_out:
            problems.append(f"GStreamer fails on the output only: {gst_text[-300:]}")
    elif rc == 0 and not os.path.exists(out):
        problems.append("exit 0 without an output file")
    if problems:
        return "FAIL", summary + "; " + "; ".join(problems)
    if notes:
        return "note", summary + "; " + "; ".join(notes)
    return "ok", summary


# Small streams of the sweep kept as fixtures (--make-fixtures): both carry
# picture-timing SEI units that come before any SPS that could be active.
FIXTURE_HRD = "--bitrate 100 --nal-hrd vbr --vbv-maxrate 150 --vbv-bufsize 300 --keyint 4 --bframes 1"
FIXTURES = {
    # Extracted from Matroska by FFmpeg: SEI, SEI, SEI, SPS, PPS, IDR.
    "sweep_mkv_hrd": [x264_cmd("in.mkv", FIXTURE_HRD, size="64x48", frames=8),
                      "ffmpeg -v error -nostdin -i in.mkv -c copy -bsf:v h264_mp4toannexb -f h264 sweep_mkv_hrd.264"],
    # SPS and PPS id 5: slot 0 never holds a set.
    "sweep_sps_id5_hrd": [x264_cmd("sweep_sps_id5_hrd.264", FIXTURE_HRD + " --sps-id 5", size="64x48", frames=8)],
}


def make_fixtures(folder):
    for name, cmds in FIXTURES.items():
        with tempfile.TemporaryDirectory() as tmp:
            for cmd in cmds:
                sh(cmd, tmp)
            shutil.copyfile(os.path.join(tmp, name + ".264"), os.path.join(folder, name + ".264"))
        print(f"{name}.264")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cadmere", default=os.path.join(os.path.dirname(__file__), "..", "build", "cadmere"))
    ap.add_argument("--quick", action="store_true", help="only the small fast subset")
    ap.add_argument("--only", help="regular expression on case names")
    ap.add_argument("--keep", help="work in this folder and keep it")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--make-fixtures", metavar="DIR", help="write the sweep_*.264 fixtures into DIR and stop")
    ap.add_argument("--damage", nargs=4, metavar=("KIND", "ARG", "SRC", "DST"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.damage:
        import ast
        kind, arg, src, dst = args.damage
        damage(kind, arg if kind == "junk" else ast.literal_eval(arg), src, dst)
        return 0
    if args.make_fixtures:
        make_fixtures(args.make_fixtures)
        return 0
    cases = all_cases()
    if args.quick:
        cases = [c for c in cases if c.name in QUICK]
    if args.only:
        cases = [c for c in cases if re.search(args.only, c.name)]
    if args.list:
        for c in cases:
            print(c.name, c.expect)
        return 0
    for t in ("ffmpeg", "ffprobe", "x264", "gst-launch-1.0"):
        tool(t)
    cadmere = os.path.abspath(args.cadmere)
    if not os.path.exists(cadmere):
        raise SystemExit(f"no cadmere program at {cadmere}")
    work = args.keep or tempfile.mkdtemp(prefix="cadmere-sweep-")
    os.makedirs(work, exist_ok=True)
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(check, c, work, cadmere): c for c in cases}
        for fut in concurrent.futures.as_completed(futures):
            c = futures[fut]
            try:
                status, details = fut.result()
            except Exception as e:  # a fault of the sweep itself
                status, details = "SETUP", repr(e)
            print(f"{status:5} {c.name}: {details}", flush=True)
            if status in ("FAIL", "SETUP"):
                failures.append((c, status, details))
    if failures:
        print("\nUnexpected outcomes (reproduce in an empty folder):")
        for c, status, details in sorted(failures, key=lambda f: f[0].name):
            print(f"\n{status} {c.name}: {details}")
            for cmd in c.make:
                print("  " + cmd)
            print(f"  {cadmere} --no-prompt {c.name}.264")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    print(f"\n{len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
