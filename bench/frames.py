"""Generated data for the benchmarks: a narrow and a wide frame per size, and
two-sample frames for the Kolmogorov-Smirnov test.

All are made by Spark from `range(n)` (no data passes through the driver),
each on first use, persisted and counted once, so that a measured operation
reads cached data and its time is its own, not the generator's. The target
`label` is the last column, as the datasets expect by default.
"""

from dataclasses import dataclass, field
from typing import Dict, List

from pyspark import StorageLevel
from pyspark.sql import DataFrame, SparkSession

# Narrow frame: every column kind the package distinguishes, nulls included.
NARROW = [
    ("id", "id"),                                                         # bigint, unique
    ("ref", "case when id % 997 = 0 then null else concat('r', id) end"),  # string id, 0.1 % null
    ("x", "x"),                                                           # double, 0 to 100
    ("hi", "x + rand(2) * 10 - 0.05"),                                    # double, mostly >= x
    ("xn", "case when rand(3) < 0.1 then null else randn(4) end"),        # double, 10 % null
    ("k", "cast(id % 7 as int)"),                                         # int, 7 values
    ("amount", "cast(rand(5) * 1000 as decimal(12, 2))"),                 # decimal
    ("s", "concat('c', cast(id % 13 as string))"),                        # string, 13 values
    ("sn", "case when id % 11 = 0 then null else concat('v', id % 5) end"),  # string, 9 % null
    ("grp", "case when rand(6) < 0.3 then 'a' else 'b' end"),             # protected column
    ("pred", "case when rand(7) < 0.8 then label else 1 - label end"),    # int 0/1 prediction
    ("label", "label"),                                                   # int 0/1 target
]

WIDE_DOUBLES = 30
WIDE_INTS = 5
WIDE_STRINGS = 5


@dataclass
class Kinds:
    """Feature kinds of a generated frame, as the datasets take them."""

    categorical: List[str]
    continuous: List[str]
    ids: List[str] = field(default_factory=lambda: ["id", "ref"])
    target: str = "label"
    prediction: str = "pred"
    protected: str = "grp"

    @property
    def features(self) -> List[str]:
        return self.ids + self.categorical + self.continuous


NARROW_KINDS = Kinds(categorical=["k", "s", "sn", "grp", "pred"], continuous=["x", "hi", "xn", "amount"])
WIDE_KINDS = Kinds(
    categorical=NARROW_KINDS.categorical + [f"i{j}" for j in range(WIDE_INTS)] + [f"t{j}" for j in range(WIDE_STRINGS)],
    continuous=NARROW_KINDS.continuous + [f"f{j}" for j in range(WIDE_DOUBLES)],
)
KINDS = {"narrow": NARROW_KINDS, "wide": WIDE_KINDS}


def _narrow_exprs() -> List[str]:
    return [f"{expr} as `{name}`" for name, expr in NARROW if name != "label"]


def _narrow(spark: SparkSession, rows: int) -> DataFrame:
    base = spark.range(rows).selectExpr("id", "rand(1) * 100 as x", "cast(rand(8) < 0.4 as int) as label")
    return base.selectExpr(*_narrow_exprs(), "label")


def _wide(spark: SparkSession, rows: int) -> DataFrame:
    base = spark.range(rows).selectExpr("id", "rand(1) * 100 as x", "cast(rand(8) < 0.4 as int) as label")
    wide_extra = (
        [f"rand({100 + j}) * {j + 1} as f{j}" for j in range(WIDE_DOUBLES)]
        + [f"cast((id * {31 + j}) % {10 ** (j + 1)} as int) as i{j}" for j in range(WIDE_INTS)]
        + [f"concat('t{j}_', cast((id * {17 + j}) % {3 ** (j + 2)} as string)) as t{j}" for j in range(WIDE_STRINGS)]
    )
    return base.selectExpr(*_narrow_exprs(), *wide_extra, "label")


def _two_samples(spark: SparkSession, rows: int) -> DataFrame:
    """`rows` values per sample (`sample` 'a' or 'b'), both standard normal:
    `x` distinct, `r` rounded to 3 decimals (about 10^4 distinct values)."""
    return spark.range(2 * rows).selectExpr(
        f"case when id < {rows} then 'a' else 'b' end as sample", "randn(11) as x", "round(randn(12), 3) as r"
    )


MAKERS = {"narrow": _narrow, "wide": _wide, "two_samples": _two_samples}


class Frames:
    """The frames of one size, each generated, persisted and counted on first use."""

    def __init__(self, spark: SparkSession, rows: int):
        self.spark, self.rows, self._made = spark, rows, {}

    def __getitem__(self, kind: str) -> DataFrame:
        if kind not in self._made:
            df = MAKERS[kind](self.spark, self.rows)
            df.persist(StorageLevel.MEMORY_AND_DISK)
            df.count()
            self._made[kind] = df
        return self._made[kind]

    def made(self) -> Dict[str, DataFrame]:
        return dict(self._made)


def make_frames(spark: SparkSession, rows: int) -> Frames:
    return Frames(spark, rows)


def drop_frames(frames: Frames) -> None:
    for df in frames.made().values():
        df.unpersist()
