#!/usr/bin/env python3
"""Exports damaged recordings through the render harness and counts what goes wrong.

Makes one 3-second recording per kind (WAV at 16, 24 and 32-bit float, FLAC, Ogg Vorbis and AIFF
with sox, MP3 with lame and with ffmpeg, whose encoder headers differ) and four chained Ogg Vorbis
files of two links each (stereo then mono, 44.1 then 22.05 kHz, mono then stereo, two stereo
links), damages copies of them at random (flipped bits, extreme header fields, cut, spliced,
zeroed or appended bytes) and exports each through build/bench/render/gainsteer_render with a
time limit, a file size limit and a memory limit; with --asan-build, through the AddressSanitizer
and UndefinedBehaviorSanitizer build of the harness as well. Counts, per kind and build: crashes,
hangs, sanitizer reports, runs out of memory, and outputs longer than the data that ffmpeg decodes
from the same file (or that filled the file size limit).

Not run by CI: it takes minutes and its cases are random (the same --seed gives the same files).

  bench/render/fuzz.py [--build build] [--asan-build build-asan] [--per-kind 60] [--seed 1]
                       [--seconds 20] [--jobs 4] [--keep DIR]

Build the harness first: cmake --build build --target gainsteer_render (and the same in the
sanitizer folder, configured with -DGAINSTEER_ASAN=ON). Needs sox, lame and ffmpeg.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Any export of a 3-second recording is far below this; only an invented length reaches it.
FILE_SIZE_LIMIT = 64 << 20
MEMORY_LIMIT = 4 << 30

# ffmpeg drops the MP3 encoder's delay and padding; allow a little over two frames for a decoder
# that does not, as ours does not when the damage falls on the encoder's header.
SLACK_FRAMES = {"mp3": 2304, "mp3ffmpeg": 2304}

SANITIZER_MARKS = ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer")


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


# Chained Ogg Vorbis files: their links' rates and channel counts.
OGG_CHAINS = (
    ((44100, 2), (44100, 1)),
    ((44100, 2), (22050, 2)),
    ((44100, 1), (44100, 2)),
    ((44100, 2), (44100, 2)),
)


def ogg_crc_table():
    table = []
    for i in range(256):
        crc = i << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
        table.append(crc)
    return table


OGG_CRC = ogg_crc_table()


def with_ogg_serial(data, serial):
    """A one-stream Ogg file with every page given the serial number, and its checksum with it:
    the links of a chain must each have their own, set here rather than left to the encoder."""
    data = bytearray(data)
    position = 0

    while position + 27 <= len(data) and data[position:position + 4] == b"OggS":
        segments = data[position + 26]
        length = 27 + segments + sum(data[position + 27:position + 27 + segments])
        struct.pack_into("<I", data, position + 14, serial)
        struct.pack_into("<I", data, position + 22, 0)
        crc = 0
        for byte in data[position:position + length]:
            crc = ((crc << 8) & 0xFFFFFFFF) ^ OGG_CRC[(crc >> 24) ^ byte]
        struct.pack_into("<I", data, position + 22, crc)
        position += length

    if position != len(data):
        raise ValueError("not whole Ogg pages")

    return bytes(data)


def make_seeds(folder):
    """The undamaged recordings: kind -> paths."""
    # Noise, so that a compressed file is mostly audio rather than its headers.
    tone = ["synth", "3", "pinknoise", "tremolo", "3", "60", "gain", "-12"]
    seeds = {
        "wav16": ("seed16.wav", ["-r", "44100", "-c", "2", "-b", "16"]),
        "wav24": ("seed24.wav", ["-r", "48000", "-c", "1", "-b", "24"]),
        "wavf32": ("seedf.wav", ["-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point"]),
        "flac": ("seed.flac", ["-r", "44100", "-c", "2", "-b", "16"]),
        "ogg": ("seed.ogg", ["-r", "44100", "-c", "2"]),
        "aiff": ("seed.aiff", ["-r", "44100", "-c", "2", "-b", "16"]),
    }
    paths = {}

    for kind, (name, options) in seeds.items():
        path = os.path.join(folder, name)
        subprocess.run(["sox", "-n"] + options + [path] + tone, check=True)
        paths[kind] = [path]

    mp3 = os.path.join(folder, "seed.mp3")
    subprocess.run(["lame", "--quiet", "-b", "128", paths["wav16"][0], mp3], check=True)
    paths["mp3"] = [mp3]
    # ffmpeg's encoder header: an ID3v2 tag first, and its own name in the info frame's extension.
    mp3 = os.path.join(folder, "seed-ffmpeg.mp3")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "quiet", "-i", paths["wav16"][0], "-c:a", "libmp3lame", mp3], check=True)
    paths["mp3ffmpeg"] = [mp3]

    # Each link half as long, joined byte by byte.
    link_tone = ["synth", "1.5"] + tone[2:]
    paths["oggchain"] = []
    serial = 0x51A70000

    for c, links in enumerate(OGG_CHAINS):
        joined = b""
        for l, (rate, channels) in enumerate(links):
            link = os.path.join(folder, "chain%d-link%d.ogg" % (c, l))
            subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), link] + link_tone, check=True)
            serial += 1
            joined += with_ogg_serial(open(link, "rb").read(), serial)
        path = os.path.join(folder, "seed-chain%d.ogg" % c)
        with open(path, "wb") as f:
            f.write(joined)
        paths["oggchain"].append(path)

    return paths


def mutate(data, rng):
    """One to three kinds of damage."""
    data = bytearray(data)

    for _ in range(rng.randint(1, 3)):
        if not data:
            break
        kind = rng.randrange(8)
        head = min(len(data), 512)

        if kind == 0:  # flipped bits anywhere
            for _ in range(rng.randint(1, 8)):
                i = rng.randrange(len(data))
                data[i] ^= 1 << rng.randrange(8)
        elif kind == 1:  # random bytes in the header
            for _ in range(rng.randint(1, 4)):
                data[rng.randrange(head)] = rng.randrange(256)
        elif kind == 2:  # an extreme value in a 16 or 32-bit field of the header
            width = rng.choice((2, 4))
            i = rng.randrange(0, max(1, head - width), width)
            value = rng.choice((0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                rng.randrange(1 << 32)))
            data[i:i + width] = (value & ((1 << (8 * width)) - 1)).to_bytes(width, rng.choice(("little", "big")))
        elif kind == 3:  # cut short, often inside the header
            end = rng.randrange(min(len(data), 1024)) if rng.random() < 0.5 else rng.randrange(len(data))
            del data[end:]
        elif kind == 4:  # a piece cut out of the middle
            a = rng.randrange(len(data))
            del data[a:a + rng.randint(1, 4096)]
        elif kind == 5:  # a piece repeated
            a = rng.randrange(len(data))
            piece = data[a:a + rng.randint(1, 4096)]
            b = rng.randrange(len(data) + 1)
            data[b:b] = piece
        elif kind == 6:  # a piece zeroed
            a = rng.randrange(len(data))
            n = rng.randint(1, 4096)
            data[a:a + n] = bytes(len(data[a:a + n]))
        else:  # garbage after the end
            data += bytes(rng.randrange(256) for _ in range(rng.randint(1, 2048)))

    return bytes(data)


def decoded_frames(path):
    """Frames that ffmpeg decodes from the file before its data ends (0 when it reads none)."""
    try:
        result = run(["ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-ac", "1", "-f", "f32le", "-"], timeout=60)
    except subprocess.TimeoutExpired:
        return None
    return len(result.stdout) // 4


def written_frames(path):
    """Frames in a WAV file the export wrote, from its fmt and data chunks (RF64 included)."""
    with open(path, "rb") as f:
        data = f.read(4096)
        size = os.path.getsize(path)

    if len(data) < 12 or data[8:12] != b"WAVE":
        return None

    position, frame_bytes, data_bytes, ds64_data = 12, None, None, None

    while position + 8 <= len(data):
        chunk, length = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = position + 8
        if chunk == b"ds64":
            ds64_data = struct.unpack_from("<Q", data, body + 8)[0]
        elif chunk == b"fmt ":
            frame_bytes = struct.unpack_from("<H", data, body + 12)[0]
        elif chunk == b"data":
            data_bytes = ds64_data if length == 0xFFFFFFFF and ds64_data is not None else length
            data_bytes = min(data_bytes, size - body)
            break
        position = body + length + (length & 1)

    if not frame_bytes or data_bytes is None:
        return None

    return data_bytes // frame_bytes


def limits():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def limits_with_memory():
    limits()
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def export(harness, source, output, seconds, sanitized):
    """The outcome of one export: (category, detail)."""
    env = dict(os.environ)

    if sanitized:
        env["ASAN_OPTIONS"] = "detect_leaks=1:hard_rss_limit_mb=%d:allocator_may_return_null=1" % (MEMORY_LIMIT >> 20)
        env["LSAN_OPTIONS"] = "suppressions=%s/scripts/asan-leaks.supp:print_suppressions=0" % ROOT
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:suppressions=%s/scripts/ubsan-framework.supp" % ROOT

    try:
        result = run([harness, source, output], timeout=seconds, env=env,
                     preexec_fn=limits if sanitized else limits_with_memory)
    except subprocess.TimeoutExpired:
        return "hang", ""

    errors = result.stderr.decode("utf-8", "replace")

    if any(mark in errors for mark in SANITIZER_MARKS):
        if "rss limit exhausted" in errors or "out of memory" in errors or "allocation-size-too-big" in errors:
            return "out of memory", errors
        return "sanitizer report", errors

    if result.returncode < 0 or result.returncode > 1:
        if "bad_alloc" in errors:
            return "out of memory", errors
        return "crash", "exit %d %s" % (result.returncode, errors)

    if result.returncode == 1:
        if "failed while writing" in errors:
            return "longer than its data", "reached the %d MiB file size limit" % (FILE_SIZE_LIMIT >> 20)
        return "refused", errors.strip()

    return "exported", ""


def check(job):
    kind, path, harnesses, seconds = job
    outcomes = []
    data = None

    for build, (harness, sanitized) in harnesses.items():
        output = path + "." + build + ".out.wav"
        limit = seconds * (4 if sanitized else 1)
        category, detail = export(harness, path, output, limit, sanitized)

        # A loaded machine can stall a run past its limit: only one that does so twice hangs.
        if category == "hang":
            category, detail = export(harness, path, output, 4 * limit, sanitized)
            if category != "hang":
                detail = "over %g s once, then %s %s" % (limit, category, detail)

        if category == "exported":
            if data is None:
                data = decoded_frames(path)
            frames = written_frames(output)
            slack = SLACK_FRAMES.get(kind, 0)
            if frames is None:
                category, detail = "crash", "the output is no WAV file"
            elif data is not None and frames > data + slack:
                category, detail = "longer than its data", "%d frames written, ffmpeg decodes %d" % (frames, data)

        if os.path.exists(output):
            os.remove(output)
        outcomes.append((build, category, detail))

    return kind, path, outcomes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--asan-build")
    parser.add_argument("--per-kind", type=int, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", help="copy every damaged file whose export went wrong here")
    options = parser.parse_args()

    for tool in ("sox", "lame", "ffmpeg"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed: apt-get install %s" % (tool, tool))

    harnesses = {}
    for build, folder, sanitized in (("normal", options.build, False), ("sanitized", options.asan_build, True)):
        if folder:
            harness = os.path.join(folder, "bench", "render", "gainsteer_render")
            if not os.access(harness, os.X_OK):
                sys.exit("build the harness first: cmake --build %s --target gainsteer_render" % folder)
            harnesses[build] = (harness, sanitized)

    work = tempfile.mkdtemp(prefix="gainsteer-fuzz-")
    rng = random.Random(options.seed)
    counts = collections.defaultdict(collections.Counter)
    bad = []

    try:
        seeds = make_seeds(work)
        jobs = []

        for kind, paths in seeds.items():
            originals = [open(seed, "rb").read() for seed in paths]
            extension = os.path.splitext(paths[0])[1]
            for i in range(options.per_kind):
                path = os.path.join(work, "%s-%03d%s" % (kind, i, extension))
                with open(path, "wb") as f:
                    f.write(mutate(originals[i % len(originals)], rng))
                jobs.append((kind, path, harnesses, options.seconds))

        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            for kind, path, outcomes in pool.map(check, jobs):
                for build, category, detail in outcomes:
                    counts[(kind, build)][category] += 1
                    if category not in ("exported", "refused"):
                        bad.append((kind, build, path, category, detail))
                        if options.keep:
                            os.makedirs(options.keep, exist_ok=True)
                            shutil.copy(path, options.keep)

        categories = ["exported", "refused", "crash", "hang", "sanitizer report", "out of memory", "longer than its data"]
        print("%-10s %-10s " % ("kind", "build") + " ".join("%9s" % c.split()[0] for c in categories))
        totals = collections.defaultdict(collections.Counter)

        for (kind, build) in sorted(counts):
            row = counts[(kind, build)]
            totals[build].update(row)
            print("%-10s %-10s " % (kind, build) + " ".join("%9d" % row[c] for c in categories))

        for build, row in totals.items():
            print("%-10s %-10s " % ("all", build) + " ".join("%9d" % row[c] for c in categories))

        print("(columns: exported, refused, crashes, hangs, sanitizer reports, out of memory, outputs longer than their data)")

        for kind, build, path, category, detail in bad:
            print("\n%s, %s build, %s: %s\n%s" % (os.path.basename(path), build, kind, category, detail.strip()[:2000]))

        failures = sum(row[c] for row in totals.values() for c in categories[2:])
        print("\n%d runs went wrong" % failures)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
