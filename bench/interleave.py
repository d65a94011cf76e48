#!/usr/bin/env python3
"""Commands timed side by side: every round runs each command once, the order alternating from
round to round (forward, then backward), so that a change in the machine's load falls on all of
them alike. Prints each command's median and min-max, and each ratio asked for as the median and
min-max of its per-round ratios, with its target if it has one; exits 1 when a target is not met or a command
fails.

Usage: interleave.py [--title T] [--rounds N] [--warmup N] [--status CODE]
                     --run NAME COMMAND ... [--ratio "A / B [<= TARGET]"] ...

A COMMAND is split like a shell word list and run without a shell, so no command pays for one
more process than another; a trailing "> FILE" or "< FILE" sends its output to or takes its
input from FILE. A COMMAND that starts with "sh -c" is given to the shell as it stands.
--status CODE: the exit status every run must end with (default 0); a run ending otherwise fails
the benchmark loudly, naming the command and the status.
--json FILE writes every time, in ms, by command.
With CPUS set in the environment (a list such as "4,5" or "4-7"), every command runs on those
processors only: on a shared machine, runs then meet less of the others' load.
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def parse(command):
    words = shlex.split(command)
    if words[:2] == ["sh", "-c"]:
        return words, None, None
    stdin = stdout = None
    while len(words) >= 2 and words[-2] in (">", "<"):
        if words[-2] == ">":
            stdout = words[-1]
        else:
            stdin = words[-1]
        words = words[:-2]
    return words, stdin, stdout


def run_once(name, spec, status):
    words, stdin, stdout = spec
    # Opening is timed too: emptying an earlier output (freeing its pages) is part of the work,
    # as a program that replaces its own output pays for it.
    start = time.perf_counter()
    source = open(stdin, "rb") if stdin else subprocess.DEVNULL
    sink = open(stdout, "wb") if stdout else subprocess.DEVNULL
    try:
        code = subprocess.call(words, stdin=source, stdout=sink)
        elapsed = (time.perf_counter() - start) * 1000
    finally:
        for f in (source, sink):
            if f is not subprocess.DEVNULL:
                f.close()
    if code != status:
        sys.exit(f"FAILED: {name} ended with status {code}, not {status}: {' '.join(words)}")
    return elapsed


def spread(values, digits, unit=""):
    return f"{statistics.median(values):.{digits}f}{unit} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--run", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True)
    parser.add_argument("--ratio", action="append", default=[])
    parser.add_argument("--json")
    args = parser.parse_args()

    if os.environ.get("CPUS"):
        cpus = set()
        for part in os.environ["CPUS"].split(","):
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
        os.sched_setaffinity(0, cpus)  # inherited by every command
    commands = {name: parse(command) for name, command in args.run}
    names = list(commands)
    for _ in range(args.warmup):
        for name in names:
            run_once(name, commands[name], args.status)
    times = {name: [] for name in names}
    for round_ in range(args.rounds):
        for name in names if round_ % 2 == 0 else reversed(names):
            times[name].append(run_once(name, commands[name], args.status))

    print(f"{args.title}: {args.rounds} interleaved rounds, median (min-max)")
    width = max(len(name) for name in names)
    for name in names:
        print(f"  {name:<{width}}  {spread(times[name], 1, ' ms')}")
    failed = False
    for ratio in args.ratio:
        left, rest = (part.strip() for part in ratio.split("/", 1))
        right, _, target = (part.strip() for part in rest.partition("<="))
        ratios = [a / b for a, b in zip(times[left], times[right])]
        line = f"  {left} / {right}: {spread(ratios, 2)}"
        if target:
            met = statistics.median(ratios) <= float(target)
            failed |= not met
            line += f" (target <= {target}): {'met' if met else 'NOT MET'}"
        print(line)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(times, f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
