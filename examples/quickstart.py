"""Build a small dataset on a Spark session and print its statistics.

The session runs on local[2] unless --master URL or the SPARK_MASTER environment
variable names another master (for example spark://host:7077 for a standalone cluster).
"""

import argparse
import os
import random
import sys

os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

from pyspark.sql import SparkSession

import spark  # noqa: F401  (makes the registrations with the host)
from mirel.calculation_handlers import registrations
from mirel.db.events import recorded_events
from spark.datasets import SimpleSparkDatasetBuilder
from spark.utils import computeNumericHistogram


def master_url():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--master", default=os.environ.get("SPARK_MASTER") or "local[2]",
                        help="Spark master URL (default: $SPARK_MASTER, else local[2])")
    return parser.parse_args().master


def make_rows(n, seed=7):
    rnd = random.Random(seed)
    cities = ["Lyon", "Oslo", "Pune", "Quito"]
    rows = []
    for i in range(n):
        age = rnd.randint(18, 80)
        income = round(rnd.gauss(40_000 + 600 * age, 8_000), 2)
        city = rnd.choice(cities)
        label = int(income > 60_000)
        rows.append((i, age, income, city, label))
    return rows


def main():
    session = (
        SparkSession.builder.master(master_url())
        .appName("quickstart")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .config("spark.sql.shuffle.partitions", "2")
        .getOrCreate()
    )
    session.sparkContext.setLogLevel("ERROR")

    print("Registered with the host:")
    for kind, name, data_type, function in registrations():
        print(f"  {kind:28} {name or '-':20} {data_type.__name__:10} {function.__qualname__}")

    df = session.createDataFrame(make_rows(5000), ["id", "age", "income", "city", "label"])
    # one frame: split at random with a seed, the feature kinds guessed, the host told
    ds = SimpleSparkDatasetBuilder.dataset(
        features=df,
        label="label",
        id_col=["id"],
        train_valid_test_splits=(0.6, 0.2, 0.2),
        random_seed=11,
        name="quickstart",
    )
    print()
    print(f"Dataset {ds.name!r} ({ds.data_backend.name})")
    print(f"  rows: {ds.number_of_samples} (training {ds.number_of_training_samples}, "
          f"validation {ds.number_of_validation_samples}, testing {ds.number_of_testing_samples})")
    print(f"  features: {ds.feature_names}  ids: {ds.id_feature_names}  target: {ds.target_name}")
    print(f"  categorical: {sorted(ds.categorical_features)}  continuous: {sorted(ds.continuous_features)}")
    print(f"  checksums: {ds.checksum}  overall: {ds.overall_checksum}")
    print(f"  events sent to the host: {[event.name for event, _ in recorded_events()]}")
    older = ds.filter("age >= 50")
    print(f"  filtered {older.name!r}: {older.number_of_samples} rows")

    print()
    print("Profile:")
    for p in ds.generate_data_profile().feature_profiles:
        print(f"  {p.feature:7} {p.type.name:12} min {p.minimum!s:>9} max {p.maximum!s:>9} "
              f"distinct {p.distinct_values:5} missing {p.missing_values}")
    cities, counts = ds.histogram("city")
    print("Histogram of city: " + ", ".join(f"{c} {n}" for c, n in zip(cities, counts)))
    same = [row for _, row in ds.check_duplicate_row_violations(("age", "city"))]
    print(f"Rows sharing age and city with another row: {len(same)}, first {same[0]['duplicate_record_id']}")

    edges, counts = computeNumericHistogram(df, "income", 8)
    print()
    print("Histogram of income:")
    for lo, hi, n in zip(edges, edges[1:], counts):
        print(f"  [{lo:>10.2f}, {hi:>10.2f}) {n:6d} {'#' * (n // 25)}")

    session.stop()


if __name__ == "__main__":
    main()
