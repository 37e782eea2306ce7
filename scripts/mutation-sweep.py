#!/usr/bin/env python3
"""Mutation sweep of the driver's protocol constants.

Changes each numeric protocol constant under src/zuv/driver, one at a time,
rebuilds the driver and the test executables that run it on the simulated
card, runs those tests, and lists the constants whose change no test caught.
The tests that make a simulated card run first, stopping at the first
failure, then in full where that failure has no card finding (the unmutated
run finds them, ZUV_SIMCARD_USERS); the others only when all of those pass.
A developer tool, not part of CI: it rebuilds once per change (a plain
Release build without sanitizers, in its own build directory, with ccache
when it is installed). With --lanes N it changes N constants side by side,
each lane in its own copy of the checkout (see Sweep); constants whose change
cannot be seen are left alone with their reason (EXCLUDED), and those only
the host can see carry the reason a test rather than the card catches them
(HOST_ONLY).

Constants are found by scanning the sources, not from a list: every integer
literal in the code, except in comments, strings, preprocessor lines and
static_assert (a layout the compiler checks itself), and except 0 and 1 where
they are C++ idiom rather than card values (loop headers, comparisons,
plain initialisers, returns, pure virtual functions).

Each constant gets up to three changes, tried in turn: value ^ 0x1000, then
the lowest set bit flipped, then the lowest set bit added (0 becomes 1). The
first change is visible for most values; where other fields are ORed over
the changed bit (a command whose tile count fills bit 12, a mask whose low
bits decide), it is an equivalent mutant, and the later changes show whether
the constant matters there.

A change counts as caught by the card when the simulated card reported
something the unmutated run did not (ZUV_SIMCARD_FINDINGS, see
tests/driver/simcard/findings_log.hpp) and a test failed; as caught by tests
when tests failed without a new card finding (a test's own expectation, the
driver refusing a request, a crash); as survived when every test passed.
The sweep tries the next change of a constant until the card catches one.

  scripts/mutation-sweep.py                 # the whole sweep
  scripts/mutation-sweep.py --lanes 3 --jobs 1 --test-jobs 2   # three at a time
  scripts/mutation-sweep.py --list          # the constants it would change
  scripts/mutation-sweep.py --only loader   # constants of files matching a pattern
"""

import argparse
import dataclasses
import json
import os
import queue
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DRIVER = ROOT / "src" / "zuv" / "driver"
# The executables whose tests run the driver, most of them on the simulated card.
TEST_TARGETS = ["zuv_driver_tests", "zuv_host_session_tests", "zuv_cli_command_tests"]

# Constants the sweep leaves alone, with the reason: (file name, pattern over the source line, the
# literal, or None for every literal there).
EXCLUDED = [
    ("system_platform.cpp", r"", None,
     "the production platform: real system calls, which every test replaces with the simulated card"),
    ("loader_frame.cpp", r"kStreamedFramesBytes = ", None,
     "an equivalent change: the size from which frames are written around the cache; both ways write "
     "the same bytes, which the frame test checks"),
    ("loader.cpp", r"load_pointer = \(\(length >> 2\) - 1\) & 0x3F", "2",
     "an equivalent change: the bootloader is whole KiB, so (length >> k) - 1 has its low six bits set for "
     "every shift k up to 4, and the load pointer is 0x3F whatever the shift"),
]


# Constants whose change the card cannot see, with the reason: the host refuses, names or lays out
# something on its own before anything reaches the card, so a test of the host's behaviour is their
# witness. They are changed like every other constant; a report lists the reason beside a catch by
# tests, and a change none of them catches is still not caught.
HOST_ONLY = [
    ("tile_debug.cpp", r"offset > 0xFFFFFFFF", None,
     "the guard against a 64-bit offset wrapping: a looser bound lets a register index no caller passes "
     "wrap onto a valid register the card cannot tell from a meant one; a tighter one meets the register "
     "access check first, with the same error"),
    ("tile_debug.cpp", r"address % 4", "4",
     "each change tried refuses aligned addresses (or divides by zero) before a register is touched; "
     "an unaligned address let through would meet the card's own check"),
    ("tile_debug.cpp", r"physical_tile > 0xFFFF", None,
     "package tile numbers above 16 bits are refused before any access; a number wrapped to 16 bits "
     "is a valid tile to the card"),
    ("tile_debug.cpp", r"read_tile_word_from_context\(device, physical_tile, 0,", "0",
     "which context reads tile memory is the host's choice: every stopped context reads the same memory"),
    ("tile_exception.hpp", r"^[A-Z]\w* = \d+,$", None,
     "the host's names for the card's exception numbers: the host stores and logs the number, so no name "
     "reaches the card; the test that has the card raise every exception checks them against its table"),
    ("tile_exception.hpp", r"\(status >> 4\) & 0xF", None,
     "the host's decoding of the status word the card reports: the number goes to the host's log, not "
     "back to the card; the test that has the card raise every exception checks it against the card's field"),
    ("loader.hpp", r"kImageAddress = ", None,
     "the host refuses a tile image that does not start here before anything is framed; the frames "
     "carry no address"),
    ("loader_frame.cpp", r"std::span\(&whole, 1\)", "1",
     "the framing overload for one contiguous image, which only unit tests call"),
    ("host_session.cpp", r"page_size & \(page_size - 1\)", "1",
     "the host's check of the system page size, before the card is opened"),
    ("host_session.cpp", r"output\.assign\(", "0",
     "the fill of output-file bytes no slice covers: the card never sees the host's output file"),
]


def reason_in(table, site):
    for name, line, literal, reason in table:
        if site.path.name == name and re.search(line, site.source_line) and literal in (None, site.text):
            return reason
    return None


def exclusion(site):
    return reason_in(EXCLUDED, site)


TOKENS = re.compile(
    r"""//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'"""
    r"""|\b(?P<number>0[xX][0-9a-fA-F']+|\d[\d']*)(?P<suffix>[uUlL]*)\b""",
    re.S,
)


@dataclasses.dataclass
class Site:
    path: Path
    start: int  # offset of the literal in the file
    end: int
    text: str  # the literal without its suffix
    line: int
    column: int
    source_line: str

    @property
    def value(self):
        return int(self.text.replace("'", ""), 0)

    @property
    def name(self):
        return f"{self.path.relative_to(ROOT)}:{self.line}:{self.column} {self.text}"


def spans_of(pattern, text):
    """Spans from each match of `pattern` (ending in an opening parenthesis) to its closing one."""
    spans = []
    for match in re.finditer(pattern, text):
        depth, at = 1, match.end()
        while at < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        spans.append((match.start(), at))
    return spans


def idiomatic(text, start, end):
    """Whether a 0 or 1 at text[start:end] is C++ idiom rather than a card value: the operand of a
    comparison (not of arithmetic whose result is compared), a plain initialiser, default or return
    value, or a branch of a conditional."""
    before = text[:start].rstrip()
    after = text[end:].lstrip()
    arithmetic_before = re.search(r"([-+*/%]|<<|>>)$", before) and not re.search(r"(\+\+|--|->)$", before)
    arithmetic_after = re.match(r"([-+*/%](?![-+=>])|<<|>>)", after)
    compared_before = re.search(r"(==|!=|<=|>=|(?<![<-])<|(?<![>-])>)$", before)
    compared_after = re.match(r"(==|!=|<=|>=|<(?!<)|>(?!>))", after)
    if (compared_before and not arithmetic_after) or (compared_after and not arithmetic_before):
        return True
    return bool(re.search(r"(\breturn|[^=!<>]=|=\s*-|\{|\?)$", before) and re.match(r"[;},):]", after))


def scan(path):
    text = path.read_text()
    excluded = spans_of(r"\bstatic_assert\s*\(", text)
    loop_headers = spans_of(r"\bfor\s*\(", text)
    lines = text.splitlines()
    sites = []
    for match in TOKENS.finditer(text):
        if match.group("number") is None:
            continue
        start, end = match.span("number")
        line = text.count("\n", 0, start)
        source_line = lines[line]
        if source_line.lstrip().startswith("#") or any(a <= start < b for a, b in excluded):
            continue
        if re.search(r"\)\s*(const\s*)?(override\s*)?=\s*$", text[:start]):  # = 0 of a pure virtual
            continue
        value = int(match.group("number").replace("'", ""), 0)
        named = "constexpr" in source_line or re.match(r"\s*[A-Z]\w*\s*=\s*\w+,?\s*(//.*)?$", source_line)
        if value in (0, 1) and not named:
            if any(a <= start < b for a, b in loop_headers) or idiomatic(text, start, end):
                continue
        column = start - (text.rfind("\n", 0, start) + 1) + 1
        sites.append(Site(path, start, end, match.group("number"), line + 1, column, source_line.strip()))
    return sites


def mutants(site):
    value = site.value
    low_bit = value & -value if value else 0
    candidates = [value ^ 0x1000, value ^ low_bit if value else 1, value + low_bit]
    seen, result = {value}, []
    for candidate in candidates:
        if candidate not in seen:
            seen.add(candidate)
            result.append(candidate)
    return result


def spelled(site, value):
    if site.text.lower().startswith("0x"):
        digits = f"{value:X}" if any(c in "ABCDEF" for c in site.text[2:]) else f"{value:x}"
        return site.text[:2] + digits.zfill(len(site.text) - 2)
    return str(value)


class Sweep:
    """One lane of the sweep: a source tree whose driver files it changes and a build of it.

    A single lane works in the checkout itself. Several lanes (--lanes) work in copies of the
    checkout and of its build directory under build/sweep-lanes, each run in a mount namespace of its
    own where the copy is bound over the checkout's path: the copied build then finds every path it
    knows, is up to date at once and rebuilds only what a change touches.
    """

    def __init__(self, args, copy=None):
        self.args = args
        self.build = Path(args.build_dir).resolve()
        self.copy = copy  # the lane's copy of the checkout, or None for the checkout itself
        self.originals = {}
        self.findings_file = Path(tempfile.mkstemp(prefix="zuv-findings-")[1])
        self.tests = {}
        self.card_tests = []
        self.other_tests = []
        self.baseline_findings = set()

    def lane(self, copy):
        """A further lane over `copy`, sharing this lane's baseline."""
        lane = Sweep(self.args, copy)
        lane.tests, lane.card_tests, lane.other_tests = self.tests, self.card_tests, self.other_tests
        lane.baseline_findings = self.baseline_findings
        return lane

    def run(self, command, **options):
        if self.copy is not None:
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount --bind "$0" "$1" && shift && exec "$@"', str(self.copy), str(ROOT), *command]
        return subprocess.run(command, **options)

    # --- Files ---

    def path_of(self, site):
        return site.path if self.copy is None else self.copy / site.path.relative_to(ROOT)

    def write(self, site, value):
        target = self.path_of(site)
        for path in [path for path in self.originals if path != target]:
            path.write_text(self.originals.pop(path))
        original = self.originals.setdefault(target, target.read_text())
        target.write_text(original[: site.start] + spelled(site, value) + original[site.end :])

    def restore(self):
        for path, text in self.originals.items():
            path.write_text(text)
        self.originals.clear()

    # --- Build and tests ---

    def configure(self):
        options = ["-DCMAKE_BUILD_TYPE=Release", "-DZUV_SANITIZE=OFF", "-DZUV_BENCHMARKS=OFF"]
        if shutil.which("ccache"):
            options.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        generator = ["-G", "Ninja"] if shutil.which("ninja") and not (self.build / "Makefile").exists() else []
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(self.build), *generator, *options], check=True,
                       stdout=subprocess.DEVNULL)

    def compile(self):
        env = dict(os.environ, CCACHE_DIR=str(self.build / "ccache"))
        command = ["cmake", "--build", str(self.build), "-j", str(self.args.jobs), "--target", *TEST_TARGETS]
        return self.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode == 0

    def select_tests(self):
        """The tests of TEST_TARGETS, by ctest name, with the gtest filter each runs."""
        listing = subprocess.run(["ctest", "--test-dir", str(self.build), "--show-only=json-v1"], check=True,
                                 capture_output=True, text=True).stdout
        self.tests = {}
        for test in json.loads(listing)["tests"]:
            command = test.get("command", [""])
            if Path(command[0]).name in TEST_TARGETS:
                filters = [arg.split("=", 1)[1] for arg in command if arg.startswith("--gtest_filter=")]
                self.tests[test["name"]] = filters[0] if filters else test["name"]
        return len(self.tests)

    def run_tests(self, names, users_file=None, stop_on_failure=False):
        """The failing tests and the card's findings of one run of the tests `names`."""
        self.findings_file.write_text("")
        env = dict(os.environ, ZUV_SIMCARD_FINDINGS=str(self.findings_file))
        if users_file:
            env["ZUV_SIMCARD_USERS"] = str(users_file)
        limit = self.args.memory_gib << 30

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        # Test numbers, not the last run's costs, decide the order: cheap early failures first.
        (self.build / "Testing" / "Temporary" / "CTestCostData.txt").unlink(missing_ok=True)
        regex = "^(" + "|".join(re.escape(name) for name in names) + ")$"
        command = ["ctest", "--test-dir", str(self.build), "-j", str(self.args.test_jobs), "--timeout",
                   str(self.args.timeout), "-R", regex, *(["--stop-on-failure"] if stop_on_failure else [])]
        output = self.run(command, env=env, capture_output=True, text=True, preexec_fn=limit_memory).stdout
        failed = re.findall(r"^\s*\d+ - (\S+) \(", output.split("The following tests FAILED:")[-1], re.M)
        if "The following tests FAILED:" not in output:
            failed = [] if "100% tests passed" in output else ["(ctest: " + output.strip().splitlines()[-1] + ")"]
        findings = [line for line in self.findings_file.read_text().splitlines() if line]
        return failed, findings

    # --- The sweep ---

    def baseline(self):
        self.configure()
        if not self.compile():
            sys.exit("the unmutated build fails")
        count = self.select_tests()
        users_file = Path(tempfile.mkstemp(prefix="zuv-card-users-")[1])
        try:
            failed, findings = self.run_tests(list(self.tests), users_file)
            users = set(users_file.read_text().splitlines())
        finally:
            users_file.unlink(missing_ok=True)
        if failed:
            sys.exit(f"the unmutated suite fails: {', '.join(failed)}")
        self.baseline_findings = set(findings)
        # Tests that run the card go first; the others only where the card caught nothing.
        self.card_tests = [name for name, test_filter in self.tests.items() if test_filter in users]
        self.other_tests = [name for name in self.tests if name not in self.card_tests]
        print(f"baseline: {count} tests pass, {len(self.card_tests)} of them on the simulated card; the card "
              f"reports {len(findings)} findings its tests expect", flush=True)

    def new_findings(self, findings):
        return [line for line in findings if line not in self.baseline_findings]

    def try_site(self, site):
        results = []
        for value in mutants(site)[: self.args.mutants]:
            self.write(site, value)
            started = time.monotonic()
            if not self.compile():
                results.append({"value": spelled(site, value), "outcome": "does not compile"})
                continue
            # Most changes meet a card rule in the first tests; a full run only where they do not.
            failed, findings = self.run_tests(self.card_tests, stop_on_failure=True)
            new = self.new_findings(findings)
            if not (new and failed):
                failed, findings = self.run_tests(self.card_tests)
                new = self.new_findings(findings)
            # Tests without a card find nothing the card says: they only tell a test catch from none.
            if not failed and self.other_tests:
                failed, findings = self.run_tests(self.other_tests)
                new += self.new_findings(findings)
            outcome = ("card" if failed else "seen by the card only") if new else ("tests" if failed else "survived")
            results.append({"value": spelled(site, value), "outcome": outcome, "failed": failed,
                            "finding": new[0].split("\t", 1)[-1] if new else None,
                            "seconds": round(time.monotonic() - started)})
            if outcome == "card":
                break
        self.restore()
        return results

    def close(self):
        self.restore()
        self.findings_file.unlink(missing_ok=True)


def make_lanes(primary, count):
    """The primary lane alone, or `count` lanes over fresh copies of the checkout and its build (the
    checkout itself then stays as it is while the sweep runs)."""
    if count <= 1:
        return [primary]
    lanes = []
    home = ROOT / "build" / "sweep-lanes"
    shutil.rmtree(home, ignore_errors=True)
    files = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True, capture_output=True,
                           text=True).stdout.split("\0")
    for number in range(count):
        copy = home / f"lane{number}"
        for name in filter(None, files):
            target = copy / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, target)
        shutil.copytree(primary.build, copy / primary.build.relative_to(ROOT), symlinks=True)
        lanes.append(primary.lane(copy))
    return lanes


def verdict(results):
    outcomes = [result["outcome"] for result in results]
    for outcome in ("card", "tests"):
        if outcome in outcomes:
            return outcome
    if all(outcome == "does not compile" for outcome in outcomes):
        return "compiler"  # a layout the compiler checks (a static_assert, an enum's range)
    return "survived"


def describe(result):
    text = f"{result['value']}: {result['outcome']}"
    if result.get("finding"):
        text += f" ({result['finding']})"
    elif result.get("failed"):
        shown = result["failed"][:3]
        text += f" ({', '.join(shown)}{', ...' if len(result['failed']) > 3 else ''})"
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(ROOT / "build" / "mutation"))
    parser.add_argument("--jobs", type=int, default=4, help="build jobs of each lane")
    parser.add_argument("--test-jobs", type=int, default=4, help="test processes of each lane")
    parser.add_argument("--lanes", type=int, default=1,
                        help="constants changed side by side, each in its own copy of the checkout")
    parser.add_argument("--only", help="regular expression over 'path:line literal' of the constants to change")
    parser.add_argument("--list", action="store_true", help="list the constants and their changes, change nothing")
    parser.add_argument("--mutants", type=int, default=3, help="changes to try per constant (1 to 3)")
    parser.add_argument("--timeout", type=int, default=120, help="seconds per test")
    parser.add_argument("--memory-gib", type=int, default=3, help="address-space limit per test process")
    parser.add_argument("--report", help="also write the results as JSON to this file")
    args = parser.parse_args()

    sites = [site for path in sorted(DRIVER.glob("*.[ch]pp")) for site in scan(path)]
    if args.only:
        sites = [site for site in sites if re.search(args.only, site.name)]
    excluded = [(site, exclusion(site)) for site in sites if exclusion(site)]
    sites = [site for site in sites if not exclusion(site)]
    if args.list:
        for site in sites:
            changes = ", ".join(spelled(site, value) for value in mutants(site)[: args.mutants])
            print(f"{site.name:50} -> {changes:40} | {site.source_line}")
        print(f"{len(sites)} constants, {len(excluded)} left alone")
        return

    dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--", str(DRIVER)],
                           capture_output=True, text=True).stdout
    if dirty:
        sys.exit(f"src/zuv/driver has uncommitted changes; the sweep rewrites its files:\n{dirty}")

    sweep = Sweep(args)
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda *_: sys.exit("interrupted"))
    records = {}
    lanes = [sweep]
    try:
        sweep.baseline()
        lanes = make_lanes(sweep, args.lanes)
        pending = queue.Queue()
        for index, site in enumerate(sites):
            pending.put((index, site))
        printing = threading.Lock()

        def work(lane):
            while True:
                try:
                    index, site = pending.get_nowait()
                except queue.Empty:
                    return
                results = lane.try_site(site)
                record = {"constant": site.name, "line": site.source_line, "verdict": verdict(results),
                          "host_only": reason_in(HOST_ONLY, site), "changes": results}
                seconds = sum(result.get("seconds", 0) for result in results)
                with printing:
                    records[index] = record
                    print(f"[{len(records)}/{len(sites)}] {verdict(results):8} {site.name}: "
                          + "; ".join(describe(result) for result in results) + f" [{seconds}s]", flush=True)

        threads = [threading.Thread(target=work, args=(lane,), daemon=True) for lane in lanes]
        for thread in threads:
            thread.start()
        for thread in threads:
            while thread.is_alive():
                thread.join(1)
    finally:
        for lane in lanes:
            lane.close()
        sweep.compile()
        if len(lanes) > 1:
            shutil.rmtree(ROOT / "build" / "sweep-lanes", ignore_errors=True)
        records = [records[index] for index in sorted(records)]
        if args.report:
            Path(args.report).write_text(json.dumps(records, indent=2) + "\n")

    by_card = [r for r in records if r["verdict"] == "card"]
    by_tests = [r for r in records if r["verdict"] == "tests"]
    by_compiler = [r for r in records if r["verdict"] == "compiler"]
    survived = [r for r in records if r["verdict"] == "survived"]
    first_change = sum(1 for r in by_card if r["changes"][0]["outcome"] == "card")
    host_only = [r for r in by_tests if r.get("host_only")]
    print(f"\n{len(records)} constants changed: {len(by_card)} caught by the card ({first_change} at the first "
          f"change), {len(by_tests)} by tests only ({len(host_only)} of them host-side), {len(by_compiler)} "
          f"refused by the compiler, {len(survived)} not caught")
    if excluded:
        print(f"\nLeft alone ({len(excluded)}):")
        for site, reason in excluded:
            print(f"  {site.name:50} {reason}")
    for title, group in (("Caught by tests only (no card finding):", by_tests), ("Refused by the compiler:", by_compiler),
                         ("Not caught:", survived)):
        if group:
            print(f"\n{title}")
            for record in group:
                print(f"  {record['constant']:50} {record['line']}")
                if record.get("host_only") and record["verdict"] == "tests":
                    print(f"      host-side: {record['host_only']}")
                for result in record["changes"]:
                    print(f"      {describe(result)}")
    sys.exit(1 if survived else 0)


if __name__ == "__main__":
    main()
