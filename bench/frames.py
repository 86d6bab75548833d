"""Generated data for the benchmarks: a narrow and a wide frame per size.

Both are made by Spark from `range(n)` (no data passes through the driver),
persisted and counted once, so that a measured operation reads cached data
and its time is its own, not the generator's. The target `label` is the last
column, as the datasets expect by default.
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


def make_frames(spark: SparkSession, rows: int) -> Dict[str, DataFrame]:
    base = spark.range(rows).selectExpr("id", "rand(1) * 100 as x", "cast(rand(8) < 0.4 as int) as label")
    narrow = base.selectExpr(*_narrow_exprs(), "label")
    wide_extra = (
        [f"rand({100 + j}) * {j + 1} as f{j}" for j in range(WIDE_DOUBLES)]
        + [f"cast((id * {31 + j}) % {10 ** (j + 1)} as int) as i{j}" for j in range(WIDE_INTS)]
        + [f"concat('t{j}_', cast((id * {17 + j}) % {3 ** (j + 2)} as string)) as t{j}" for j in range(WIDE_STRINGS)]
    )
    wide = base.selectExpr(*_narrow_exprs(), *wide_extra, "label")
    frames = {"narrow": narrow, "wide": wide}
    for df in frames.values():
        df.persist(StorageLevel.MEMORY_AND_DISK)
        df.count()
    return frames


def drop_frames(frames: Dict[str, DataFrame]) -> None:
    for df in frames.values():
        df.unpersist()
