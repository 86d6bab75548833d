"""The table of benchmarked operations.

Each `Op` is one public operation of the package on one generated frame:
`setup(data)` prepares what the call needs (untimed, once per size),
`fresh(state)` (optional) renews it before every run (a shallow copy of a
dataset, so that a memoised member computes instead of answering from its
cache), `call(state)` is the measured work, and `baseline` is what a user of
plain PySpark (or of pandas and scikit-learn on `toPandas()`) would run for the
same answer. Lazy results are forced inside the call (`count()`, `toPandas()`),
so the jobs and the time are those of the answer.

Adding an operation is adding one entry to `OPS`.
"""

import copy
from dataclasses import dataclass
from typing import Any, Callable, Optional, Tuple

import numpy as np
import pyspark.sql.functions as F
import scipy.stats
import sklearn.metrics
from mirel.biasparams import BiasParams
from mirel.datasets import DatasetSegment
from pyspark.ml.feature import Bucketizer
from pyspark.sql.window import Window

import spark
import spark.calculation_handlers
import spark.datasets.base_spark_dataset
import spark.datasets.builders
import spark.metrics
import spark.model
import spark.utils
from frames import KINDS

BINS = 15


@dataclass
class Baseline:
    label: str
    call: Callable[["Data"], Any]


@dataclass
class Op:
    name: str
    frame: str
    call: Callable[[Any], Any]
    setup: Optional[Callable[["Data"], Any]] = None
    fresh: Optional[Callable[[Any], Any]] = None
    baseline: Optional[Baseline] = None


class Data:
    """What the operations of one size share: the frames and, made on first
    use and kept (or the error kept), datasets and models built on them."""

    def __init__(self, spark, rows, frames):
        self.spark = spark
        self.rows = rows
        self.frames = frames
        self._made = {}

    def frame(self, kind: str = "narrow"):
        return self.frames[kind]

    def made(self, key, make):
        if key not in self._made:
            try:
                self._made[key] = (True, make())
            except Exception as e:  # kept so that every dependent entry reports it
                self._made[key] = (False, e)
        ok, value = self._made[key]
        if not ok:
            raise value
        return value

    def parts(self, kind: str = "narrow", seed: int = 2) -> Tuple[Any, Any, Any]:
        return self.made(("parts", kind, seed), lambda: tuple(self.frame(kind).randomSplit([0.6, 0.2, 0.2], seed)))

    def dataset_args(self, kind: str = "narrow", seed: int = 2) -> dict:
        k = KINDS[kind]
        training, validation, testing = self.parts(kind, seed)
        return dict(
            training_data=training,
            validation_data=validation,
            testing_data=testing,
            feature_names=k.features,
            categorical_features=k.categorical,
            continuous_features=k.continuous,
            id_features=k.ids,
            target_name=k.target,
            prediction_name=k.prediction,
        )

    def dataset(self, kind: str = "narrow", seed: int = 2):
        """The Spark half of every dataset: what the statistics and checks run on."""

        def make():
            ds = spark.datasets.base_spark_dataset.BaseSparkDatasetMixin(**self.dataset_args(kind, seed))
            ds._all_data.count()  # fills the persisted union once
            return ds

        return self.made(("mixin", kind, seed), make)

    def simple_dataset(self, kind: str = "narrow", seed: int = 2):
        def make():
            ds = spark.SimpleSparkDataset(**self.dataset_args(kind, seed))
            ds._all_data.count()  # fills the persisted union once
            return ds

        return self.made(("simple", kind, seed), make)

    def bias_dataset(self, kind: str = "narrow"):
        def make():
            ds = spark.BiasSparkDataset(protected_name=KINDS[kind].protected, **self.dataset_args(kind))
            ds._all_data.count()
            return ds

        return self.made(("bias", kind), make)

    def sklearn_model(self):
        def make():
            from sklearn.linear_model import LogisticRegression

            sample = self.frame().select("x", "k", "label").limit(2000).toPandas()
            return LogisticRegression().fit(sample[["x", "k"]], sample["label"])

        return self.made("sklearn", make)


# --- plain PySpark baselines -------------------------------------------------


def bucketize(df, column, lo, hi, bins=BINS):
    """Equal-width histogram with Bucketizer: counts per bucket."""
    lo, hi = float(lo), float(hi)
    splits = list(np.linspace(lo, hi, bins + 1))
    if len(set(splits)) < len(splits):
        splits = [lo, lo + 1.0]
    b = Bucketizer(splits=splits, inputCol=column, outputCol="_bucket", handleInvalid="skip")
    return b.transform(df.select(F.col(column).cast("double").alias(column))).groupBy("_bucket").count().collect()


def quantile_shares(data, bins):
    """The quantile histogram comparison: the percentiles of the pooled values at
    0, 1/bins, ..., 1 as edges (as percentile_approx gives them), then each group's
    share of values per bucket, the last bucket closed."""
    grid = [i / bins for i in range(bins + 1)]
    edges = data.frame().agg(F.percentile_approx("x", grid)).first()[0]
    b = Bucketizer(splits=edges, inputCol="x", outputCol="_bucket", handleInvalid="skip")
    shares = []
    for g in groups(data):
        counts = dict(b.transform(g.select("x")).groupBy("_bucket").count().collect())
        total = sum(counts.values())
        shares.append([counts.get(float(i), 0) / total for i in range(bins)])
    return shares


def extremes(df, column):
    return df.agg(F.min(column), F.max(column)).first()


def baseline_histogram(df, column):
    lo, hi = extremes(df, column)
    return bucketize(df, column, lo, hi)


def profile_baseline(df, kinds):
    """The figures of a data profile in one aggregate: the row count, then per column
    its missing rows (null or NaN), the distinct count of the others (all but the
    continuous columns) and the extremes (continuous columns)."""
    fractional = {f.name for f in df.schema.fields if f.dataType.typeName() in ("float", "double")}
    aggs = [F.count(F.lit(1))]
    restricted = (kinds.target, kinds.prediction)
    for c in [c for c in kinds.features if c not in restricted] + list(restricted):
        missing = F.col(c).isNull() | F.isnan(c) if c in fractional else F.col(c).isNull()
        aggs.append(F.count(F.when(missing, 1)))
        if c in kinds.continuous:
            aggs += [F.min(c), F.max(c)]
        else:
            aggs.append(F.count_distinct(F.when(~missing, F.col(c))))
    return df.agg(*aggs).first()


def width_buckets(df, column, bins=BINS):
    """The counts of computeNumericHistogram: width_bucket between the extremes, the
    maximum in the last bin."""
    lo, hi = extremes(df, column)
    rows = dict(df.selectExpr(f"width_bucket({column}, {lo}, {hi}, {bins}) as b").groupBy("b").count().collect())
    counts = [rows.get(b, 0) for b in range(1, bins + 1)]
    counts[-1] += rows.get(bins + 1, 0)
    return counts


def column_histogram(df, column, bins=BINS):
    """Counts per value of a column with at most 100 whole values, else equal-width bins."""
    present = df.select(column).na.drop()
    values = [r[0] for r in present.distinct().limit(101).collect()]
    if len(values) <= 100 and all(v == int(v) for v in values):
        return present.groupBy(column).count().collect()
    return width_buckets(present, column, bins)


def model_features(kinds):
    """The dataset's features: every listed one but the target and the prediction."""
    return [c for c in kinds.features if c not in (kinds.target, kinds.prediction)]


def id_key():
    return F.format_string("id=%s|ref=%s", "id", "ref").alias("order_violation_id")


def duplicate_rows(df, kinds):
    """Rows that share their non-id features with another row, nulls equal, sorted,
    keyed by their ids."""
    features = model_features(kinds)
    subset = [c for c in features if c not in kinds.ids]
    groups = df.groupBy(*subset).count().filter("count > 1").drop("count").alias("g")
    on = [F.col(f"r.{c}").eqNullSafe(F.col(f"g.{c}")) for c in subset]
    return (df.alias("r").join(groups, on=on, how="inner").select(*[F.col(f"r.{c}") for c in features])
            .orderBy(*subset).withColumn("duplicate_record_id", F.format_string("id=%s|ref=%s", "id", "ref")))


def drain(rows):
    return sum(1 for _ in rows)


def pandas_of(data, *columns):
    return data.frame().select(*columns).toPandas()


# --- the host metric callable of spark_metric_diff ---------------------------


def accuracy(data, pred, label, positive_outcome_label=None, negative_outcome_label=None, **kwargs):
    return {"accuracy": spark.metrics.spark_accuracy(pred=pred, label=label, data=data)}


INTEGRAL = ("byte", "short", "integer", "long", "decimal")


def kinds_from(df, categorical_integral):
    """The guess's answer from the integral columns found categorical."""
    fields = df.schema.fields
    categorical = [f.name for f in fields if f.dataType.typeName() not in INTEGRAL + ("float", "double")]
    categorical += categorical_integral
    return sorted(set(categorical)), sorted(set(df.columns) - set(categorical))


def integral_columns(df):
    return [f.name for f in df.schema.fields if f.dataType.typeName() in INTEGRAL]


def guess_by_distinct_counts(df):
    rows = df.count()
    return kinds_from(df, [c for c in integral_columns(df) if df.select(c).distinct().count() / rows < 0.001])


def guess_by_one_aggregate(df):
    columns = integral_columns(df)
    r = df.agg(F.count(F.lit(1)), *[a for c in columns for a in (F.count_distinct(c), F.count(c))]).first()
    rows = r[0]
    # a null is one more distinct value, as distinct() counts it
    counts = [r[1 + 2 * i] + (rows > r[2 + 2 * i]) for i in range(len(columns))]
    return kinds_from(df, [c for c, n in zip(columns, counts) if n / rows < 0.001])


def other_dataset(data):
    return data.dataset(seed=7)


def fresh_copy(ds):
    return copy.copy(ds)


MASK64 = 2**64 - 1


def baseline_checksums(parts):
    """The dataset checksums: per part the sum of the rows' xxhash64 as an exact
    decimal in Spark, wrapped to 64 bits and written as 16 hex digits here."""
    values = [int(p.select(F.sum(F.xxhash64(*p.columns).cast("decimal(38,0)"))).first()[0] or 0) for p in parts]
    checksum = {k: f"{v & MASK64:016x}" for k, v in zip(("training_data", "validation_data", "testing_data"), values)}
    return checksum, f"{sum(values) & MASK64:016x}"


def union_of(parts):
    return parts[0].union(parts[1]).union(parts[2])


def baseline_same_column(a, b, column):
    """Equal row counts and no row of a's column missing from b's (with repeats)."""
    return a.count() == b.count() and a.select(column).exceptAll(b.select(column)).limit(1).count() == 0


def groups(data):
    df = data.frame()
    return df.filter("grp = 'a'"), df.filter("grp = 'b'")


def ks_baseline(data):
    a, b = groups(data)
    return scipy.stats.ks_2samp(a.select("x").toPandas()["x"], b.select("x").toPandas()["x"])


def histogram_groups(bins):
    """The groups' `x` columns; once per size (untimed) the handler's shares at `bins` bins
    are checked to equal numpy.histogram's over the pooled extremes."""

    def setup(data):
        a, b = (g.select("x") for g in groups(data))
        got = spark.calculation_handlers.spark_histogram_handler(a, b, number_of_bins=bins)
        xa, xb = (np.asarray(g.toPandas()["x"]) for g in (a, b))
        pooled = (min(xa.min(), xb.min()), max(xa.max(), xb.max()))
        counts = [np.histogram(x, bins=bins, range=pooled)[0] for x in (xa, xb)]
        if got != tuple(list(c / c.sum()) for c in counts):
            raise AssertionError(f"the shares at {bins} bins are not numpy.histogram's")
        return a, b

    return setup


# The metrics answer shares rounded to two decimals; so do their baselines.


def two_samples(column):
    """The samples 'a' and 'b' of the two-sample frame, as one-column frames `x`."""

    def setup(data):
        df = data.frame("two_samples")
        return tuple(df.filter(F.col("sample") == name).select(F.col(column).alias("x")) for name in ("a", "b"))

    return setup


def scipy_ks(column):
    def run(data):
        a, b = two_samples(column)(data)
        return scipy.stats.ks_2samp(a.toPandas()["x"], b.toPandas()["x"])

    return run


def ordered_windows_ks(samples):
    """The statistic by cume_dist over windows ordered without partition key, an outer
    join on the values and running last() windows, then the two counts and the
    asymptotic p-value: a plan in which one partition does all the ordering work,
    measured beside the package's."""
    df1, df2 = samples

    def cdf(df, name):
        v = df.schema[0].name
        return df.select(v).na.drop().withColumn(name, F.cume_dist().over(Window.orderBy(v))).distinct()

    joined = cdf(df1, "cdf_1").join(cdf(df2, "cdf_2"), on=df1["x"] == df2["x"], how="outer")
    running = Window.rowsBetween(Window.unboundedPreceding, Window.currentRow)
    joined = joined.withColumn("f1", F.last("cdf_1", True).over(running))
    joined = joined.withColumn("f2", F.last("cdf_2", True).over(running))
    stat = joined.select(F.max(F.abs(F.col("f1") - F.col("f2")))).collect()[0][0]
    n1, n2 = df1.select("x").na.drop().count(), df2.select("x").na.drop().count()
    en = np.sqrt(n1 * n2 / float(n1 + n2))
    return stat, scipy.stats.kstwobign.sf((en + 0.12 + 0.11 / en) * stat)


def sk_metric(name, **kw):
    def run(data):
        pdf = pandas_of(data, "pred", "label")
        return round(float(getattr(sklearn.metrics, name)(pdf["label"], pdf["pred"], **kw)), 2)

    return run


def sk_true_neg_rate(data):
    pdf = pandas_of(data, "pred", "label")
    tn, fp, _, _ = sklearn.metrics.confusion_matrix(pdf["label"], pdf["pred"], labels=[0, 1]).ravel()
    return round(float(tn / (tn + fp)), 2)


def metric_diff_baseline(data):
    pdf = pandas_of(data, "pred", "label", "grp")
    a, b = pdf[pdf.grp == "a"], pdf[pdf.grp == "b"]
    return (round(float(sklearn.metrics.accuracy_score(a.label, a.pred)), 2)
            - round(float(sklearn.metrics.accuracy_score(b.label, b.pred)), 2))


def metric_op(name, **kw):
    return lambda data: (getattr(spark.metrics, name), data.frame(), kw)


def run_metric(state):
    fn, df, kw = state
    return fn(pred="pred", label="label", data=df, **kw)


def both(make):
    """One entry per generated frame."""
    return [make("narrow"), make("wide")]


BIAS_PARAMS = BiasParams(protected="grp", privileged="a", unprivileged="b", positive_outcome_label=1,
                         negative_outcome_label=0)


OPS = [
    # --- spark.utils
    *both(lambda kind: Op(
        "utils.hash_df", kind,
        setup=lambda d: d.frame(kind),
        call=lambda df: spark.utils.hash_df(df),
        baseline=Baseline("select(sum(xxhash64(*cols) as decimal))",
                          lambda d: d.frame(kind).select(
                              F.sum(F.xxhash64(*d.frame(kind).columns).cast("decimal(38,0)"))).first()))),
    Op("utils.computeNumericHistogram(x, 15)", "narrow",
       setup=lambda d: d.frame(),
       call=lambda df: spark.utils.computeNumericHistogram(df, "x", BINS),
       baseline=Baseline("agg(min,max) + Bucketizer", lambda d: baseline_histogram(d.frame(), "x"))),
    Op("utils.computeNumericHistogram2(x, 0..100, 15)", "narrow",
       setup=lambda d: d.frame(),
       call=lambda df: spark.utils.computeNumericHistogram2(df=df, value_col="x", max_val=100.0, min_val=0.0, bins=BINS),
       baseline=Baseline("Bucketizer", lambda d: bucketize(d.frame(), "x", 0.0, 100.0))),
    *both(lambda kind: Op(
        "utils.guess_cont_cat_col", kind,
        setup=lambda d: d.frame(kind),
        call=lambda df: spark.utils.guess_cont_cat_col(df),
        baseline=Baseline("count + distinct().count() per integral",
                          lambda d: guess_by_distinct_counts(d.frame(kind))))),
    *both(lambda kind: Op(
        "utils.guess_cont_cat_col (vs one aggregate)", kind,
        setup=lambda d: d.frame(kind),
        call=lambda df: spark.utils.guess_cont_cat_col(df),
        baseline=Baseline("agg(count, count_distinct + nulls)", lambda d: guess_by_one_aggregate(d.frame(kind))))),
    Op("utils.predictions_from_sklearn -> toPandas", "narrow",
       setup=lambda d: (d.sklearn_model(), d.frame().select("x", "k")),
       call=lambda s: spark.utils.predictions_from_sklearn(s[0], s[1], feature_cols=["x", "k"],
                                                              prediction_label="p")[0].select("p").toPandas(),
       baseline=Baseline("sklearn predict on toPandas()",
                         lambda d: d.sklearn_model().predict(d.frame().select("x", "k").toPandas()))),
    # --- spark.model
    Op("model.SparkPrecalculatedModel.predict -> count", "narrow",
       setup=lambda d: (spark.model.SparkPrecalculatedModel(d.frame().select("id", "pred"), "pred"), d.frame().select("id", "x")),
       call=lambda s: s[0].predict(s[1]).count(),
       baseline=Baseline("left join on dropDuplicates()",
                         lambda d: d.frame().select("id", "x").join(d.frame().select("id", "pred").dropDuplicates(),
                                                                    on=["id"], how="left").count())),
    # --- datasets: construction
    *both(lambda kind: Op(
        "datasets.BaseSparkDatasetMixin(...)", kind,
        setup=lambda d: d.dataset_args(kind),
        call=lambda args: spark.datasets.base_spark_dataset.BaseSparkDatasetMixin(**args))),
    *both(lambda kind: Op(
        "datasets.SimpleSparkDataset(...)", kind,
        setup=lambda d: d.dataset_args(kind),
        call=lambda args: spark.SimpleSparkDataset(**args),
        baseline=Baseline("3 x select(sum(xxhash64(*cols) as decimal))",
                          lambda d: baseline_checksums(d.parts(kind))))),
    Op("datasets.BiasSparkDataset(...)", "narrow",
       setup=lambda d: d.dataset_args(),
       call=lambda args: spark.BiasSparkDataset(protected_name="grp", **args),
       baseline=Baseline("3 x select(sum(xxhash64(*cols) as decimal))", lambda d: baseline_checksums(d.parts()))),
    *both(lambda kind: Op(
        "builders.SimpleSparkDatasetBuilder.dataset (kinds given)", kind,
        setup=lambda d: d.frame(kind),
        call=lambda df: spark.datasets.builders.SimpleSparkDatasetBuilder.dataset(
            features=df, label="label", prediction="pred", cat_col=KINDS[kind].categorical,
            cont_col=KINDS[kind].continuous, id_col=KINDS[kind].ids, register_creation=False))),
    *both(lambda kind: Op(
        "builders.SimpleSparkDatasetBuilder.dataset (kinds guessed)", kind,
        setup=lambda d: d.frame(kind),
        call=lambda df: spark.datasets.builders.SimpleSparkDatasetBuilder.dataset(
            features=df, label="label", prediction="pred", id_col=KINDS[kind].ids, register_creation=False))),
    *both(lambda kind: Op(
        "builders.SimpleSparkDatasetBuilder.datasets (kinds given)", kind,
        setup=lambda d: d.parts(kind),
        call=lambda p: spark.datasets.builders.SimpleSparkDatasetBuilder.datasets(
            training_features=p[0], validation_features=p[1], testing_features=p[2], label="label",
            prediction="pred", cat_col=KINDS[kind].categorical, cont_col=KINDS[kind].continuous,
            id_col=KINDS[kind].ids, register_creation=False))),
    *both(lambda kind: Op(
        "builders.SimpleSparkDatasetBuilder.datasets (kinds guessed)", kind,
        setup=lambda d: d.parts(kind),
        call=lambda p: spark.datasets.builders.SimpleSparkDatasetBuilder.datasets(
            training_features=p[0], validation_features=p[1], testing_features=p[2], label="label",
            prediction="pred", id_col=KINDS[kind].ids, register_creation=False))),
    Op("builders.BiasSparkDatasetBuilder.dataset", "narrow",
       setup=lambda d: d.frame(),
       call=lambda df: spark.datasets.builders.BiasSparkDatasetBuilder.dataset(
           features=df, label="label", prediction="pred", cat_col=KINDS["narrow"].categorical,
           cont_col=KINDS["narrow"].continuous, id_col=KINDS["narrow"].ids,
           bias_params=BIAS_PARAMS,
           register_creation=False)),
    Op("builders.BiasSparkDatasetBuilder.datasets", "narrow",
       setup=lambda d: d.parts(),
       call=lambda p: spark.datasets.builders.BiasSparkDatasetBuilder.datasets(
           training_features=p[0], validation_features=p[1], testing_features=p[2], label="label",
           prediction="pred", cat_col=KINDS["narrow"].categorical, cont_col=KINDS["narrow"].continuous,
           id_col=KINDS["narrow"].ids, bias_params=BIAS_PARAMS, register_creation=False)),
    # --- datasets: statistics (memoised members get a fresh copy per run)
    Op("dataset.to_dataframe", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.to_dataframe(),
       baseline=Baseline("toPandas()", lambda d: d.frame().toPandas())),
    Op("dataset.number_of_samples", "narrow",
       setup=lambda d: d.dataset(), fresh=fresh_copy,
       call=lambda ds: ds.number_of_samples,
       baseline=Baseline("count()", lambda d: d.frame().count())),
    Op("dataset.filter_count(x > 50)", "narrow",
       setup=lambda d: d.dataset(), fresh=fresh_copy,
       call=lambda ds: ds.filter_count("x > 50"),
       baseline=Baseline("filter().count()", lambda d: d.frame().filter("x > 50").count())),
    Op("dataset.get_segment_data(x, TRAINING, x > 50) -> count", "narrow",
       setup=lambda d: d.dataset(), fresh=fresh_copy,
       call=lambda ds: ds.get_segment_data(name="x", dataset_segment=DatasetSegment.TRAINING,
                                           mask="x > 50").count(),
       baseline=Baseline("filter().select().count()", lambda d: d.parts()[0].filter("x > 50").select("x").count())),
    *both(lambda kind: Op(
        "dataset.generate_data_profile", kind,
        setup=lambda d: d.dataset(kind),
        call=lambda ds: ds.generate_data_profile(),
        baseline=Baseline("agg(count, min, max, count_distinct, nulls and NaN)",
                          lambda d: profile_baseline(d.frame(kind), KINDS[kind])))),
    Op("dataset.histogram(x, 15)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.histogram("x", BINS),
       baseline=Baseline("distinct().limit(101), agg(min,max), groupBy(width_bucket)",
                         lambda d: column_histogram(d.frame(), "x"))),
    Op("dataset.histogram(k) encoded", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.histogram("k"),
       baseline=Baseline("distinct().limit(101), groupBy().count()", lambda d: column_histogram(d.frame(), "k"))),
    Op("dataset.histogram(s) categorical", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.histogram("s"),
       baseline=Baseline("groupBy().count().orderBy() toPandas",
                         lambda d: d.frame().na.drop(subset=["s"]).groupBy("s").count()
                         .orderBy(F.col("count").desc()).toPandas())),
    Op("dataset.feature_min(x)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.feature_min("x"),
       baseline=Baseline("agg(min)", lambda d: d.frame().agg(F.min("x")).first()[0])),
    Op("dataset.feature_max(amount)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.feature_max("amount"),
       baseline=Baseline("agg(max)", lambda d: d.frame().agg(F.max("amount")).first()[0])),
    Op("dataset.feature_combined_std(other, x)", "narrow",
       setup=lambda d: (d.dataset(), other_dataset(d)),
       call=lambda s: s[0].feature_combined_std(s[1], "x"),
       baseline=Baseline("union + agg(stddev)",
                         lambda d: d.frame().select("x").union(d.frame().select("x")).agg(F.stddev("x")).first())),
    Op("dataset.get_feature_categories(s)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.get_feature_categories("s"),
       baseline=Baseline("distinct().collect() sorted",
                         lambda d: sorted(r[0] for r in d.frame().select("s").distinct().collect() if r[0] is not None))),
    Op("dataset.all_identical(k)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.all_identical("k"),
       baseline=Baseline("distinct().limit(2).count()",
                         lambda d: d.frame().select("k").distinct().limit(2).count() == 1)),
    Op("dataset.median(x)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.median("x"),
       baseline=Baseline("agg(percentile_approx(0.5, 10000))",
                         lambda d: d.frame().agg(F.percentile_approx("x", 0.5, 10000)).first()[0])),
    Op("dataset.mean(x)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.mean("x"),
       baseline=Baseline("agg(avg)", lambda d: d.frame().agg(F.avg("x")).first())),
    Op("dataset.quantiles(x, [.1,.5,.9])", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: ds.quantiles("x", [0.1, 0.5, 0.9]),
       baseline=Baseline("agg(percentile_approx(3 values, 1000000))",
                         lambda d: d.frame().agg(F.percentile_approx("x", [0.1, 0.5, 0.9], 1000000)).first()[0])),
    # --- datasets: checks
    Op("dataset.check_column_ordering_violations(hi, x)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: drain(ds.check_column_ordering_violations("hi", "x")),
       baseline=Baseline("where(x > hi), key, toPandas",
                         lambda d: drain(d.frame().where(F.col("x") > F.col("hi"))
                                         .select(id_key(), "x", "hi", "id", "ref").toPandas().iterrows()))),
    Op("dataset.check_duplicate_row_violations()", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: drain(ds.check_duplicate_row_violations()),
       baseline=Baseline("groupBy(subset).count() > 1, null-safe join, sort, key, toPandas",
                         lambda d: drain(duplicate_rows(d.frame(), KINDS["narrow"]).toPandas().iterrows()))),
    Op("dataset.check_missing_ids(ref)", "narrow",
       setup=lambda d: d.dataset(),
       call=lambda ds: drain(ds.check_missing_ids("ref")),
       baseline=Baseline("filter(isNull), key, toPandas",
                         lambda d: drain(d.frame().select(*model_features(KINDS["narrow"])).filter(F.col("ref").isNull())
                                         .withColumn("missing_record_id", F.format_string("id=%s", "id"))
                                         .toPandas().iterrows()))),
    # --- concrete datasets
    Op("dataset.filter(x > 50)", "narrow",
       setup=lambda d: d.simple_dataset(),
       call=lambda ds: ds.filter("x > 50"),
       baseline=Baseline("filter() per part (lazy)", lambda d: [p.filter("x > 50") for p in d.parts()])),
    Op("dataset.compare_feature(other, x)", "narrow",
       setup=lambda d: (d.simple_dataset(), d.simple_dataset(seed=7)),
       fresh=lambda s: tuple(map(fresh_copy, s)),
       call=lambda s: s[0].compare_feature(s[1], "x"),
       baseline=Baseline("count() x 2 + exceptAll().limit(1)",
                         lambda d: baseline_same_column(union_of(d.parts()), union_of(d.parts(seed=7)), "x"))),
    Op("bias_dataset.get_segment_data(grp, TRAINING) -> count", "narrow",
       setup=lambda d: d.bias_dataset(),
       call=lambda ds: ds.get_segment_data("grp", DatasetSegment.TRAINING).count(),
       baseline=Baseline("select().count()", lambda d: d.parts()[0].select("grp").count())),
    # --- spark.calculation_handlers
    Op("handlers.spark_histogram_handler(bins=15)", "narrow",
       setup=lambda d: tuple(g.select("x") for g in groups(d)),
       call=lambda s: spark.calculation_handlers.spark_histogram_handler(s[0], s[1], number_of_bins=BINS),
       baseline=Baseline("agg(min,max) + 2 x Bucketizer",
                         lambda d: [bucketize(g, "x", *extremes(d.frame(), "x")) for g in groups(d)])),
    # the number of bins: the cost of a comparison should not grow with it
    *[Op(f"handlers.spark_histogram_handler(bins={bins})", "narrow", setup=histogram_groups(bins),
         call=lambda s, bins=bins: spark.calculation_handlers.spark_histogram_handler(s[0], s[1], number_of_bins=bins),
         baseline=Baseline("agg(min,max) + 2 x Bucketizer",
                           lambda d, bins=bins: [bucketize(g, "x", *extremes(d.frame(), "x"), bins=bins)
                                                 for g in groups(d)]))
      for bins in (10, 100, 1000, 10000)],
    *[Op(f"handlers.spark_histogram_handler(quantiles, bins={bins})", "narrow",
         setup=lambda d: tuple(g.select("x") for g in groups(d)),
         call=lambda s, bins=bins: spark.calculation_handlers.spark_histogram_handler(
             s[0], s[1], number_of_bins=bins, bucket_type="quantiles"),
         baseline=Baseline(f"agg(percentile_approx(0..1 by 1/{bins})) + 2 x Bucketizer",
                           lambda d, bins=bins: quantile_shares(d, bins=bins)))
      for bins in (10, 1000)],
    Op("handlers.spark_histogram_handler(categorical)", "narrow",
       setup=lambda d: tuple(g.select("s") for g in groups(d)),
       call=lambda s: spark.calculation_handlers.spark_histogram_handler(s[0], s[1], is_categorical=True),
       baseline=Baseline("2 x groupBy().count()", lambda d: [g.groupBy("s").count().collect() for g in groups(d)])),
    Op("handlers.spark_ks_2samp", "narrow",
       setup=lambda d: tuple(g.select("x") for g in groups(d)),
       call=lambda s: spark.calculation_handlers.spark_ks_2samp(s[0], s[1]),
       baseline=Baseline("scipy ks_2samp on toPandas()", ks_baseline)),
    # one sample of `rows` values against another, both standard normal
    *[Op(f"handlers.spark_ks_2samp({label})", "two_samples", setup=two_samples(column),
         call=lambda s: spark.calculation_handlers.spark_ks_2samp(s[0], s[1]),
         baseline=Baseline("scipy ks_2samp on toPandas()", scipy_ks(column)))
      for label, column in (("repeated values", "r"), ("distinct values", "x"))],
    *[Op(f"handlers.ks_2samp by ordered windows({label})", "two_samples", setup=two_samples(column),
         call=ordered_windows_ks, baseline=Baseline("scipy ks_2samp on toPandas()", scipy_ks(column)))
      for label, column in (("repeated values", "r"), ("distinct values", "x"))],
    # --- spark.metrics
    Op("metrics.spark_accuracy", "narrow", setup=metric_op("spark_accuracy"), call=run_metric,
       baseline=Baseline("sklearn accuracy_score on toPandas()", sk_metric("accuracy_score"))),
    Op("metrics.spark_true_pos_rate", "narrow", setup=metric_op("spark_true_pos_rate", positive_outcome_label=1),
       call=run_metric, baseline=Baseline("sklearn recall_score on toPandas()", sk_metric("recall_score", pos_label=1))),
    Op("metrics.spark_true_neg_rate", "narrow", setup=metric_op("spark_true_neg_rate", negative_outcome_label=0),
       call=run_metric, baseline=Baseline("sklearn confusion_matrix on toPandas()", sk_true_neg_rate)),
    Op("metrics.spark_demographic_parity", "narrow",
       setup=lambda d: (spark.metrics.spark_demographic_parity, d.frame()),
       call=lambda s: s[0](pred="pred", positive_outcome_label=1, data=s[1]),
       baseline=Baseline("numpy mean on toPandas()",
                         lambda d: round(float(np.mean(pandas_of(d, "pred")["pred"] == 1)), 2))),
    Op("metrics.spark_equal_odds_tpr", "narrow", setup=metric_op("spark_equal_odds_tpr", positive_outcome_label=1),
       call=run_metric, baseline=Baseline("sklearn recall_score on toPandas()", sk_metric("recall_score", pos_label=1))),
    Op("metrics.spark_equal_odds_tnr", "narrow", setup=metric_op("spark_equal_odds_tnr", negative_outcome_label=0),
       call=run_metric, baseline=Baseline("sklearn confusion_matrix on toPandas()", sk_true_neg_rate)),
    Op("metrics.spark_equal_opportunity", "narrow", setup=metric_op("spark_equal_opportunity", positive_outcome_label=1),
       call=run_metric, baseline=Baseline("sklearn recall_score on toPandas()", sk_metric("recall_score", pos_label=1))),
    Op("metrics.spark_metric_diff(accuracy, grp)", "narrow",
       setup=lambda d: (spark.metrics.spark_metric_diff, d.frame()),
       call=lambda s: s[0](metric=accuracy, pred="pred", label="label", protected="grp", data=s[1], privileged="a",
                           unprivileged="b", positive_outcome_label=1, negative_outcome_label=0),
       baseline=Baseline("sklearn accuracy_score per group on toPandas()", metric_diff_baseline)),
]
