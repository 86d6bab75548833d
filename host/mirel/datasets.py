"""Dataset interfaces.

The classes are generic over the type of the feature data and the type of the
target data, e.g. ``SimpleDataset[DataFrame, DataFrame]``. They have no
constructor arguments and no abstract members, so a back end may combine them
with its own mixin and implement only what it needs.
"""

from enum import Enum
from typing import Generic, TypeVar

FeaturesT = TypeVar("FeaturesT")
TargetT = TypeVar("TargetT")


class DatasetSegment(Enum):
    ALL = "all"
    TRAINING = "training"
    VALIDATION = "validation"
    TESTING = "testing"


class DataBackend(Enum):
    PANDAS = "pandas"
    SPARK = "spark"


class AbstractDataset(Generic[FeaturesT, TargetT]):
    """Common base of all datasets."""


class SimpleDataset(AbstractDataset[FeaturesT, TargetT]):
    """Dataset with training, validation and testing parts."""


class BiasDataset(SimpleDataset[FeaturesT, TargetT]):
    """Dataset with a protected feature, for fairness calculations."""


class PredictionCache(Generic[FeaturesT, TargetT]):
    """Stored predictions of a model on a dataset."""
