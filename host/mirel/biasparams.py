"""Parameters of a fairness evaluation."""

from dataclasses import dataclass
from typing import Any, Optional


@dataclass(kw_only=True)
class BiasParams:
    protected: Optional[str] = None
    privileged: Any = None
    unprivileged: Any = None
    positive_outcome_label: Any = None
    negative_outcome_label: Any = None
