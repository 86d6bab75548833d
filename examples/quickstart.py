"""Build a small dataset on a Spark session, check it, test it for drift and measure a model's fairness.

The session runs on local[2] unless --master URL or the SPARK_MASTER environment
variable names another master (for example spark://host:7077 for a standalone cluster).
The output is the same on every master: the frame has a fixed number of partitions, and
every row printed is chosen by a unique key.
"""

import argparse
import os
import random
import sys

os.environ.setdefault("PYSPARK_PYTHON", sys.executable)

# The Spark session is called `session` here: `spark` is this package's name.
from pyspark.sql import SparkSession

import spark  # noqa: F401  (makes the registrations with the host)
from mirel.biasparams import BiasParams
from mirel.calculation_handlers import registrations
from mirel.db.events import recorded_events
from spark.calculation_handlers import spark_histogram_handler, spark_ks_2samp
from spark.datasets import BiasSparkDatasetBuilder, SimpleSparkDatasetBuilder
from spark.metrics import spark_accuracy, spark_demographic_parity, spark_metric_diff
from spark.utils import computeNumericHistogram

# A seeded random split depends on how the frame is partitioned, so the rows are
# spread over this many partitions whatever the master's default parallelism.
PARTITIONS = 4
COLUMNS = "id long, age long, income double, city string, group string, label long, pred long"


def master_url():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--master", default=os.environ.get("SPARK_MASTER") or "local[2]",
                        help="Spark master URL (default: $SPARK_MASTER, else local[2])")
    return parser.parse_args().master


def make_rows(n, seed=7):
    """Customers with an age, an income, a city and a group; the label says whether the
    income is above 60,000, and `pred` is a model's guess of it that asks group B for more.
    Every 1000th customer is entered twice, under another id."""
    rnd = random.Random(seed)
    cities = ["Lyon", "Oslo", "Pune", "Quito"]
    rows = []
    for i in range(n):
        age = rnd.randint(18, 80)
        income = round(rnd.gauss(40_000 + 600 * age, 8_000), 2)
        city = rnd.choice(cities)
        group = rnd.choice("AB")
        label = int(income > 60_000)
        seen = income + rnd.gauss(0, 4_000)
        pred = int(seen > (60_000 if group == "A" else 64_000))
        rows.append((i, age, income, city, group, label, pred))
        if i % 1000 == 999:  # a customer entered twice, under a new id
            rows.append((n + i // 1000, *rows[-1][1:]))
    return rows


def demographic_parity(data, pred, label, positive_outcome_label, negative_outcome_label):
    """A host metric: called with the metric keywords, it maps its own name to its value."""
    return {"demographic_parity": spark_demographic_parity(
        pred=pred, positive_outcome_label=positive_outcome_label, data=data)}


def shares(values):
    return "[" + " ".join(f"{v:.2f}" for v in values) + "]"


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

    rows = session.sparkContext.parallelize(make_rows(4996), PARTITIONS)
    people = session.createDataFrame(rows, COLUMNS)
    df = people.drop("group", "pred")
    # one frame: split at random with a seed, the feature kinds guessed, the host told
    ds = SimpleSparkDatasetBuilder.dataset(
        features=df,
        label="label",
        id_col=["id"],
        train_valid_test_splits=(0.6, 0.2, 0.2),
        random_seed=3,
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
    print("Profile ('distinct' of a continuous column is its number of rows, not of distinct values;")
    print("min and max are nan for the id and the categorical columns):")
    for p in ds.generate_data_profile().feature_profiles:
        print(f"  {p.feature:7} {p.type.name:12} min {p.minimum!s:>9} max {p.maximum!s:>9} "
              f"distinct {p.distinct_values:5} missing {p.missing_values}")
    cities, counts = ds.histogram("city")
    print("Histogram of city: " + ", ".join(f"{c} {n}" for c, n in zip(cities, counts)))
    # every feature but the id: the rows entered twice
    twins = {}
    for _, row in ds.check_duplicate_row_violations():
        twins.setdefault((row["age"], row["income"], row["city"]), []).append(row["id"])
    groups = sorted(sorted(ids) for ids in twins.values())
    print(f"Rows equal to another row in every feature but the id: {sum(map(len, groups))}, ids "
          + ", ".join("=".join(map(str, ids)) for ids in groups))

    edges, counts = computeNumericHistogram(df, "income", 8)
    print()
    print("Histogram of income:")
    for lo, hi, n in zip(edges, edges[1:], counts):
        print(f"  [{lo:>10.2f}, {hi:>10.2f}) {n:6d} {'#' * (n // 25)}")

    # Drift: does income follow the same distribution in two parts of the data?
    # Each handler compares the first column of two frames.
    print()
    print("Drift of income (shares per bin of 6 equal-width bins over both frames; KS test):")
    training, testing = ds.feature_training("income"), ds.feature_testing("income")
    younger, older_income = ds.feature("income", "age < 50"), ds.feature("income", "age >= 50")
    for title, first_part, second_part in [("training vs testing", training, testing),
                                           ("age < 50 vs age >= 50", younger, older_income)]:
        expected, new = spark_histogram_handler(first_part, second_part, number_of_bins=6)
        statistic, p_value = spark_ks_2samp(first_part, second_part)
        verdict = "no sign of drift" if p_value >= 0.05 else "drift"
        print(f"  {title}: {shares(expected)} vs {shares(new)}")
        print(f"    KS statistic {statistic:.4f}, p-value {p_value:.4f}: {verdict} at the 5% level")

    # Fairness: a model's predictions in `pred`, the protected column `group`.
    bias = BiasSparkDatasetBuilder.dataset(
        features=people,
        label="label",
        prediction="pred",
        id_col=["id"],
        cat_col=["city", "group"],
        bias_params=BiasParams(protected="group", privileged="A", unprivileged="B",
                               positive_outcome_label=1, negative_outcome_label=0),
        random_seed=11,
        name="quickstart-bias",
    )
    data, pred, label, _ = bias.get_metric_calculation_params()
    accuracy = spark_accuracy(pred=pred, label=label, data=data)
    parity = spark_metric_diff(metric=demographic_parity, pred=pred, label=label, protected=bias.protected_name,
                               data=data, privileged="A", unprivileged="B", positive_outcome_label=1,
                               negative_outcome_label=0)
    print()
    print(f"Fairness of the model in {pred!r} on the validation part of {bias.name!r} "
          f"({bias.number_of_validation_samples} rows), protected column {bias.protected_name!r}:")
    print(f"  accuracy {accuracy:.2f} (share of rows where {pred} equals {label})")
    print(f"  demographic parity difference {parity:+.2f} (share predicted positive in group A "
          f"minus that in group B)")

    session.stop()


if __name__ == "__main__":
    main()
