#!/usr/bin/env python3
"""Runs the benchmark binary and prints a Markdown table of medians and ratios.

Every figure of vexora_bench is registered next to its floor, the cheapest
hand-written way to do the same work: "NAME" and "NAME/floor", and for some
figures extra floors "NAME/floor:WHAT" that isolate one part of the work.
This script runs them in one process (so every ratio is same-run), takes the
median of the repetitions and prints, for each figure, its median, each
floor's median, the ratio and, where one is set, the target ratio.

    bench/report.py [--bench PATH] [--repetitions N] [--min-time S]
                    [--filter REGEX] [--save-json PATH] [--from-json PATH]

Times are wall-clock. Nothing here fails on a missed target: benchmarks are
measurements, not tests.
"""

import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile

# Target ratios of medians (figure / one of its floors): the figure's name,
# the floor's label ("floor" for NAME/floor, WHAT for NAME/floor:WHAT) and
# the largest ratio that meets the target.
TARGETS = [
    (re.compile(r"^Get<[^>]+>/hit/"), "floor", 1.3),
    (re.compile(r"^GetJsonValue<[^>]+>/(required|optional)/"), "floor", 1.3),
    (re.compile(r"^Load/settings:"), "floor", 2.0),
    (re.compile(r"^Load/size:(100KB|1MB|10MB)$"), "jsoncpp", 0.6),
    (re.compile(r"^Load/size:(100KB|1MB|10MB)$"), "nlohmann", 1.0),
    (re.compile(r"^Save/(settings:|size:1KB$)"), "floor", 1.3),
    (re.compile(r"^Save/size:(1MB|10MB)$"), "floor", 3.0),
    (re.compile(r"^newClassInit<MemInfo>/"), "floor", 1.5),
    (re.compile(r"^ReloadIfChanged/"), "floor", 1.2),
]

# Growth: the sizes whose figures give the slope of time against size on a
# log-log scale (1.0 is linear), and the largest slope that meets it.
GROWTH_FAMILIES = ["Load", "Save"]
GROWTH_SIZES = ["size:100KB", "size:1MB", "size:10MB"]
GROWTH_TARGET = 1.1

# Families in the order of the table; within one, names sort naturally, so
# that each size follows the next smaller one.
FAMILIES = ["Load", "ReloadIfChanged", "Get", "GetJsonValue", "SetData", "JsonApplyChanges", "Vec2JsonArr",
            "JsonArr2Vec", "Save", "newClassInit"]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def format_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def sort_key(name):
    family = re.split(r"[/<]", name, maxsplit=1)[0]
    # Sizes spelt with a unit sort by their bytes.
    name = re.sub(r"size:(\d+)(KB|MB)",
                  lambda m: "size:%d" % (int(m.group(1)) << (10 if m.group(2) == "KB" else 20)), name)
    rank = FAMILIES.index(family) if family in FAMILIES else len(FAMILIES)
    parts = [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", name)]
    return [rank] + [(0, p, "") if isinstance(p, int) else (1, 0, p) for p in parts]


def target_of(name, label):
    for pattern, floor, ratio in TARGETS:
        if floor == label and pattern.search(name):
            return ratio
    return None


def run_benchmarks(args):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        out_path = out.name
    command = [
        args.bench,
        "--benchmark_repetitions=%d" % args.repetitions,
        "--benchmark_report_aggregates_only=true",
        "--benchmark_min_time=%g" % args.min_time,
        "--benchmark_out=" + out_path,
        "--benchmark_out_format=json",
        # Repetitions of all benchmarks run in random order, so that a burst
        # of load on a shared machine does not fall on one side of a pair.
        "--benchmark_enable_random_interleaving=true",
    ]
    if args.filter:
        command.append("--benchmark_filter=" + args.filter)
    print("running: " + " ".join(command), file=sys.stderr)
    # The console report goes to stderr, so the table alone is on stdout.
    subprocess.run(command, check=True, stdout=sys.stderr)
    with open(out_path) as f:
        data = json.load(f)
    os.unlink(out_path)
    return data


def collect(data):
    """Median and coefficient of variation of each benchmark, in ns."""
    medians, cvs, order, sizes = {}, {}, [], {}
    for row in data["benchmarks"]:
        if row.get("run_type") != "aggregate":
            continue
        name = re.sub(r"/real_time$", "", row["run_name"])
        kind = row.get("aggregate_name")
        if kind == "median":
            medians[name] = row["real_time"] * UNIT_NS[row["time_unit"]]
            order.append(name)
            if "bytes" in row:
                sizes[name] = row["bytes"]
        elif kind == "cv":
            cvs[name] = row["real_time"]
    return medians, cvs, order, sizes


def growth(medians, sizes):
    """Slopes of log(time) against log(size) between the growth sizes."""
    lines = [
        "| Figure | From | To | Size x | Time x | Slope | Target |",
        "|---|---|---|---:|---:|---:|---|",
    ]
    met = missed = 0
    for family in GROWTH_FAMILIES:
        names = ["%s/%s" % (family, size) for size in GROWTH_SIZES]
        if not all(name in medians and name in sizes for name in names):
            continue
        pairs = list(zip(names, names[1:])) + [(names[0], names[-1])]
        for low, high in pairs:
            size_x = sizes[high] / sizes[low]
            time_x = medians[high] / medians[low]
            slope = math.log(time_x) / math.log(size_x)
            ok = slope <= GROWTH_TARGET
            met += ok
            missed += not ok
            lines.append(
                "| `%s` | %s | %s | %.1f | %.1f | %.2f | <= %.1f %s |"
                % (family, low.split("/", 1)[1], high.split("/", 1)[1], size_x, time_x, slope,
                   GROWTH_TARGET, "met" if ok else "MISSED")
            )
    return lines, met, missed


def table(data):
    medians, cvs, order, sizes = collect(data)
    floors = {}
    subjects = []
    for name in order:
        match = re.match(r"^(.*)/floor(?::(.+))?$", name)
        if match:
            floors.setdefault(match.group(1), []).append((match.group(2) or "floor", name))
        else:
            subjects.append(name)
    subjects.sort(key=sort_key)
    for extra in floors.values():
        extra.sort(key=lambda item: (item[0] != "floor", item[0]))
    lines = [
        "| Figure | Median | cv | Floor | Floor median | Ratio | Target |",
        "|---|---:|---:|---|---:|---:|---|",
    ]
    met = missed = 0
    for name in subjects:
        median = medians[name]
        cv = "%.0f%%" % (100 * cvs[name]) if name in cvs else ""
        rows = floors.get(name) or [("", None)]
        for index, (label, floor_name) in enumerate(rows):
            first = index == 0
            ratio = target = floor_median = ""
            if floor_name is not None:
                value = median / medians[floor_name]
                ratio = "%.2fx" % value
                floor_median = format_time(medians[floor_name])
                goal = target_of(name, label)
                if goal is not None:
                    ok = value <= goal
                    met += ok
                    missed += not ok
                    target = "<= %gx %s" % (goal, "met" if ok else "MISSED")
            lines.append(
                "| %s | %s | %s | %s | %s | %s | %s |"
                % (
                    "`%s`" % name if first else "",
                    format_time(median) if first else "",
                    cv if first else "",
                    label,
                    floor_median,
                    ratio,
                    target,
                )
            )
    growth_lines, growth_met, growth_missed = growth(medians, sizes)
    context = data.get("context", {})
    header = [
        "Machine: %s CPUs reported by the benchmark library, nproc = %d; %s."
        % (context.get("num_cpus", "?"), os.cpu_count() or 0, context.get("date", "")),
        "Targets: %d met, %d missed (ratios); growth: %d met, %d missed."
        % (met, missed, growth_met, growth_missed),
        "",
    ]
    footer = ["", "Growth, from the medians above (log-log slope of time against the file's size):", ""]
    return "\n".join(header + lines + (footer + growth_lines if len(growth_lines) > 2 else []))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--bench", default=os.path.join(root, "build", "default", "bench", "vexora_bench")
    )
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--min-time", type=float, default=0.2)
    parser.add_argument("--filter", default="")
    parser.add_argument("--save-json", help="keep the raw JSON output here")
    parser.add_argument("--from-json", help="print the table of an earlier run")
    args = parser.parse_args()
    if args.from_json:
        with open(args.from_json) as f:
            data = json.load(f)
    else:
        data = run_benchmarks(args)
        if args.save_json:
            with open(args.save_json, "w") as f:
                json.dump(data, f, indent=1)
    print(table(data))


if __name__ == "__main__":
    main()
