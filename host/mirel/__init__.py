"""Stand-in for the mirel host library.

Only what the spark extension uses is provided; the test hooks live next to
the functions they observe (see ``mirel.calculation_handlers``,
``mirel.db.events`` and ``mirel.utils``).
"""

from .calculation_handlers import register_histogram_handler

__version__ = "0.1.0"

__all__ = ["register_histogram_handler"]
