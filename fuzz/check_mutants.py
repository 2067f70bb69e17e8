#!/usr/bin/env python3
"""Checks that the corpus replay catches deliberate bugs.

Copies the source tree to out/mutants/src, builds the replay of the two
library fuzz targets and of the simulator's there, runs it once unchanged (it must pass), then once
per mutant below with that one change made: each mutant must make at least
one replay fail. Prints which corpus caught which mutant and exits with 1 if
a mutant survived, the unchanged tree failed, or a mutant's line is no longer
in its file (then the mutant is to be written again against the new code).

    fuzz/check_mutants.py [NAME...]    all mutants, or the ones named
"""
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "out", "mutants")
SRC = os.path.join(WORK, "src")
BUILD = os.path.join(WORK, "build")
TARGETS = ["fuzz_exchange", "fuzz_encoders", "fuzz_sim_requests"]

# name: (what it breaks, file, the line as it stands, the line it becomes)
MUTANTS = {
    "fourth_field": (
        "wrong value stored for the 4th field of each block reply",
        "image/extract.cpp",
        "(StoreRegister(driver, first + static_cast<int32_t>(I), values[I]), ...);",
        "(StoreRegister(driver, first + static_cast<int32_t>(I), values[I] ^ (I == 3 ? 1 : 0)), ...);",
    ),
    "no_leading_a": (
        "form check no longer requires the leading \"A\"",
        "image/reply_check.h",
        "if (bytes[0] != ascii::kReplyStart)",
        "if (false && bytes[0] != ascii::kReplyStart)",
    ),
    "no_reply_accepted": (
        "code 41 (\"no reply\") counted as accepted",
        "core/dispatcher.cpp",
        "return code == kAccepted || code == kAcceptedValuesNotTaken;",
        "return code == kAccepted || code == kAcceptedValuesNotTaken || code == kNoReply + 1;",
    ),
    "write_check_plus_one": (
        "ASCII write frame's check value + 1",
        "wire/ascii_write_frame.cpp",
        "ascii::PutCheckAndEnd(bytes, size);",
        # The check digits written again, one more than the sum.
        "ascii::PutCheckAndEnd(bytes, size); ascii::PutHexByte(bytes + size, static_cast<uint8_t>("
        "ByteSum(reinterpret_cast<const uint8_t*>(bytes) + 1, static_cast<uint16_t>(size - 1)) + 1));",
    ),
    "lower_case_a": (
        "form check takes a lower-case \"a\" for the leading \"A\"",
        "image/reply_check.h",
        "if (bytes[0] != ascii::kReplyStart)",
        "if (bytes[0] != ascii::kReplyStart && bytes[0] != 'a')",
    ),
    "foreign_values_not_taken_code": (
        "foreign-tag path reports 1 where the values were not taken",
        "core/dispatcher.cpp",
        "        return kAcceptedValuesNotTaken;\n    if (carriesValues)",
        "        return kAccepted;\n    if (carriesValues)",
    ),
    "image_end_plus_one": (
        "a write echo stores one register past the end of the image",
        "image/register_image.cpp",
        "const int64_t last = std::min<int64_t>(pairs, int64_t{Tavkon::kRegisterCount} - registerIndex);",
        "const int64_t last = std::min<int64_t>(pairs, int64_t{Tavkon::kRegisterCount} + 1 - registerIndex);",
    ),
    "sim_t_sends_register_0": (
        "simulator answers \"t\" with register 0",
        "tools/simulator/protocol.cpp",
        "data.Byte(model_.Get(2));",
        "data.Byte(model_.Get(0));",
    ),
    "sim_m_order": (
        "simulator stores the \"M\" values one register off",
        "tools/simulator/protocol.cpp",
        "model_.Set(kMultiWrite[i], static_cast<uint16_t>(values[i]));",
        "model_.Set(kMultiWrite[(i + 1) % 5], static_cast<uint16_t>(values[i]));",
    ),
}


def run(command, log):
    with open(log, "w") as out:
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode


def same_content(a, b):
    if not os.path.isfile(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


# Only what differs is copied, with a fresh time stamp, so that the build sees
# every file a mutant left behind as changed, and rebuilds no more than that.
def copy_tree():
    files = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           check=True, capture_output=True).stdout.decode().split("\0")
    wanted = set()
    for name in filter(None, files):
        source = os.path.join(ROOT, name)
        if not os.path.isfile(source):
            continue
        target = os.path.join(SRC, name)
        wanted.add(os.path.normpath(target))
        if not same_content(source, target):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
    for folder, _, names in os.walk(SRC):
        for name in names:
            path = os.path.normpath(os.path.join(folder, name))
            if path not in wanted:
                os.remove(path)


def first_fault(log):
    with open(log, errors="replace") as text:
        for line in text:
            if line.startswith("invariant broken:") or line.startswith("SUMMARY"):
                return line.strip()
    return "failed"


def replay(label):
    """Builds and runs every replay; returns {target: None if it passed, else its first fault}."""
    logs = os.path.join(WORK, "logs")
    os.makedirs(logs, exist_ok=True)
    build_log = os.path.join(logs, label + ".build.log")
    jobs = os.environ.get("TAVKON_JOBS", str(max(1, (os.cpu_count() or 2) // 2)))
    if run(["cmake", "--build", BUILD, "-j", jobs, "--target"] + [t + "_replay" for t in TARGETS], build_log):
        sys.exit("build failed for %s; see %s" % (label, build_log))
    verdicts = {}
    for target in TARGETS:
        log = os.path.join(logs, "%s.%s.log" % (label, target))
        failed = run([os.path.join(BUILD, "tests", "corpus", target + "_replay"),
                      os.path.join(SRC, "fuzz", "corpus", target)], log)
        verdicts[target] = first_fault(log) if failed else None
    return verdicts


def main():
    names = sys.argv[1:] or list(MUTANTS)
    unknown = [n for n in names if n not in MUTANTS]
    if unknown:
        sys.exit("no such mutant: %s (there are: %s)" % (", ".join(unknown), ", ".join(MUTANTS)))
    os.makedirs(WORK, exist_ok=True)
    copy_tree()
    configure_log = os.path.join(WORK, "configure.log")
    if run(["cmake", "-S", SRC, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Debug", "-DTAVKON_BUILD_TOOLS=ON"],
           configure_log):
        sys.exit("configure failed; see " + configure_log)

    status = 0
    control = replay("unchanged")
    if any(control.values()):
        print("the unchanged tree fails its replay: %s" % control)
        return 1
    print("unchanged: every replay passes")
    for name in names:
        what, file, line, mutated = MUTANTS[name]
        path = os.path.join(SRC, file)
        original = ""
        if os.path.exists(path):
            with open(path) as f:
                original = f.read()
        if original.count(line) != 1:
            print("%s: the line is not (or not once) in %s; write the mutant again" % (name, file))
            status = 1
            continue
        with open(path, "w") as f:
            f.write(original.replace(line, mutated))
        try:
            verdicts = replay(name)
        finally:
            with open(path, "w") as f:
                f.write(original)
        caught = [t for t in TARGETS if verdicts[t]]
        print("%s (%s):" % (name, what))
        for target in TARGETS:
            print("  %s corpus: %s" % (target, ("caught, " + verdicts[target]) if verdicts[target] else "missed"))
        if not caught:
            print("  SURVIVED")
            status = 1
    # The tree is left as it was copied, so the next run builds only what changed.
    return status


if __name__ == "__main__":
    sys.exit(main())
