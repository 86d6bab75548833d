"""Spark jobs and wall time per public operation of the package.

    ./dev bench                   every operation at 10^4, 10^5 and 10^6 rows
    ./dev bench --quick           10^4 rows, one run, no warm-up (CI)
    ./dev bench --only histogram  operations whose name matches a regex

For each operation and size: the Spark jobs it starts (counted with the
status tracker over a job group set around the call) and the median wall time
of the runs after the warm-up; beside it the same figures for the plain
PySpark way to the same answer, and the ratio of the two times. An operation
that still raises NotImplementedError is reported as "not built". The table
goes to stdout, everything to a JSON file; any other error makes the exit
status 1.
"""

import argparse
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import time
import traceback
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
os.environ.setdefault("PYSPARK_DRIVER_PYTHON", sys.executable)
warnings.filterwarnings("ignore", category=FutureWarning)

from frames import drop_frames, make_frames  # noqa: E402
from operations import OPS, Data  # noqa: E402

SIZES = [10_000, 100_000, 1_000_000]


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--quick", action="store_true", help="smallest size, one run, no warm-up")
    p.add_argument("--sizes", help="comma-separated row counts (default 1e4,1e5,1e6)")
    p.add_argument("--runs", type=int, help="measured runs per operation (default 5)")
    p.add_argument("--warmup", type=int, help="unmeasured runs before them (default 1)")
    p.add_argument("--only", help="regex: only operations whose name matches")
    p.add_argument("--master", help="Spark master (default local[4], local[2] with --quick)")
    p.add_argument("--conf", action="append", default=[], metavar="KEY=VALUE", help="extra Spark configuration")
    p.add_argument("--json", help="result file (default bench/results.json, bench/results-quick.json with --quick)")
    a = p.parse_args(argv)
    a.sizes = [int(float(s)) for s in a.sizes.split(",")] if a.sizes else (SIZES[:1] if a.quick else SIZES)
    a.runs = a.runs if a.runs is not None else (1 if a.quick else 5)
    a.warmup = a.warmup if a.warmup is not None else (0 if a.quick else 1)
    a.master = a.master or ("local[2]" if a.quick else "local[4]")
    a.json = Path(a.json) if a.json else HERE / ("results-quick.json" if a.quick else "results.json")
    if a.runs < 1 or a.warmup < 0:
        p.error("--runs must be at least 1 and --warmup at least 0")
    return a


def session(args):
    from pyspark.sql import SparkSession

    b = (
        SparkSession.builder.master(args.master)
        .appName("spark-bench")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.driver.memory", "4g")
        .config("spark.sql.execution.arrow.pyspark.enabled", "true")
    )
    if args.quick:  # CI's small machine: fewer shuffle tasks; the figures do not matter there
        b = b.config("spark.sql.shuffle.partitions", "4")
    for kv in args.conf:
        k, _, v = kv.partition("=")
        b = b.config(k, v)
    spark = b.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    return spark


class Meter:
    """Runs calls inside a job group of their own and counts the group's jobs."""

    def __init__(self, spark):
        self.sc = spark.sparkContext
        self.tracker = self.sc.statusTracker()
        self.n = 0

    def measure(self, fn, *args):
        self.n += 1
        group = f"bench-{os.getpid()}-{self.n}"
        self.sc.setJobGroup(group, group)
        try:
            start = time.perf_counter()
            fn(*args)
            seconds = time.perf_counter() - start
        finally:
            self.sc.setLocalProperty("spark.jobGroup.id", None)
            self.sc.setLocalProperty("spark.job.description", None)
        return len(self.tracker.getJobIdsForGroup(group)), seconds


def not_built(e):
    return isinstance(e, NotImplementedError)


def series(meter, fn, prepare, args):
    """Warm-up runs, then measured runs: returns (jobs per run, seconds per run)."""
    jobs, times = [], []
    for i in range(args.warmup + args.runs):
        value = prepare()
        j, t = meter.measure(fn, value)
        if i >= args.warmup:
            jobs.append(j)
            times.append(t)
    return jobs, times


def figures(jobs, times):
    return {"jobs": jobs, "seconds": times, "median_s": statistics.median(times)}


def describe_error(e):
    return f"{type(e).__name__}: {e}".splitlines()[0][:200]


def run_op(meter, op, data, args):
    rec = {"operation": op.name, "frame": op.frame, "rows": data.rows,
           "columns": len(data.frame(op.frame).columns), "status": "ok"}
    try:
        state = op.setup(data) if op.setup else data.frame(op.frame)
        prepare = (lambda: op.fresh(state)) if op.fresh else (lambda: state)
        rec.update(figures(*series(meter, op.call, prepare, args)))
    except Exception as e:
        rec["status"] = "not built" if not_built(e) else "error"
        rec["error"] = describe_error(e)
        if rec["status"] == "error":
            rec["traceback"] = traceback.format_exc()
    if op.baseline:
        b = {"label": op.baseline.label}
        try:
            b.update(figures(*series(meter, op.baseline.call, lambda: data, args)))
        except Exception as e:
            b["status"] = "error"
            b["error"] = describe_error(e)
            b["traceback"] = traceback.format_exc()
        rec["baseline"] = b
        if "median_s" in rec and "median_s" in b and b["median_s"] > 0:
            rec["ratio"] = rec["median_s"] / b["median_s"]
    return rec


def jobs_text(jobs):
    lo, hi = min(jobs), max(jobs)
    return str(lo) if lo == hi else f"{lo}-{hi}"


COLUMNS = [("operation", 56, "<"), ("frame", 6, "<"), ("jobs", 5, ">"), ("median s", 9, ">"),
           ("baseline", 44, "<"), ("jobs", 5, ">"), ("median s", 9, ">"), ("ratio", 7, ">")]


def row_text(cells):
    return "  ".join(f"{str(c)[:w]:{a}{w}}" for c, (_, w, a) in zip(cells, COLUMNS)).rstrip()


def table_row(rec):
    if rec["status"] == "ok":
        own = [jobs_text(rec["jobs"]), f"{rec['median_s']:.3f}"]
    else:
        own = ["", rec["status"]]
    b = rec.get("baseline")
    if b is None:
        base = ["", "", ""]
    elif "median_s" in b:
        base = [b["label"], jobs_text(b["jobs"]), f"{b['median_s']:.3f}"]
    else:
        base = [b["label"], "", "error"]
    ratio = f"{rec['ratio']:.2f}x" if "ratio" in rec else ""
    return row_text([rec["operation"], rec["frame"], *own, *base, ratio])


def git_commit():
    try:
        out = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=HERE, capture_output=True, text=True)
        return out.stdout.strip() or None
    except OSError:
        return None


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    ops = [op for op in OPS if not args.only or re.search(args.only, op.name)]
    if not ops:
        print(f"bench: no operation matches {args.only!r}", file=sys.stderr)
        return 2
    spark = session(args)
    meter = Meter(spark)
    import pyspark

    meta = {
        "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "commit": git_commit(),
        "python": platform.python_version(),
        "pyspark": pyspark.__version__,
        "master": args.master,
        "cpus": os.cpu_count(),
        "default_parallelism": spark.sparkContext.defaultParallelism,
        "ansi": spark.conf.get("spark.sql.ansi.enabled"),
        "sizes": args.sizes,
        "runs": args.runs,
        "warmup": args.warmup,
        "quick": args.quick,
    }
    print(f"bench: {len(ops)} operations, sizes {args.sizes}, {args.warmup} warm-up + {args.runs} runs, "
          f"{args.master}, PySpark {pyspark.__version__}")
    results = []
    try:
        for rows in args.sizes:
            frames = make_frames(spark, rows)
            data = Data(spark, rows, frames)
            print(f"\n{rows:,} rows (frames generated and cached on first use, untimed)")
            print(row_text([c for c, _, _ in COLUMNS]))
            print(row_text(["-" * w for _, w, _ in COLUMNS]))
            for op in ops:
                rec = run_op(meter, op, data, args)
                results.append(rec)
                print(table_row(rec), flush=True)
            drop_frames(frames)
            spark.catalog.clearCache()
    finally:
        meta["finished"] = time.strftime("%Y-%m-%dT%H:%M:%S%z")
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps({"meta": meta, "results": results}, indent=1, default=str) + "\n")
        spark.stop()

    errors = [r for r in results if r["status"] == "error" or r.get("baseline", {}).get("status") == "error"]
    built = sum(r["status"] == "ok" for r in results)
    print(f"\nbench: {built} measured, {sum(r['status'] == 'not built' for r in results)} not built, "
          f"{len(errors)} with errors; results in {args.json}")
    for r in errors:
        which = r if r["status"] == "error" else r["baseline"]
        print(f"\nbench: error in {r['operation']} ({r['frame']}, {r['rows']} rows)"
              f"{'' if which is r else ' baseline'}:\n{which['traceback']}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
