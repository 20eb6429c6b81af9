"""quorvel: HDF4 and HDF-EOS files from numpy.

The high-level classes (:class:`File`, :class:`Dataset`, ...) live here;
``quorvel._quorvel`` is the low-level module, one call per C call of
libquorvel and of HDF4, which these classes use.  Every HDF4 call of the
process that goes through the package holds one lock, with the GIL
released; a file is checked for damage before HDF4 opens it.
"""

from . import errors
from .attributes import Attributes
from .dataset import Dataset, Dimension, Scaling, Storage, Structure
from .errors import (AmbiguousError, ClosedFileError, DamagedFileError, Error, HDFError,
                     MalformedError, NoMemoryError, NotFoundError, OutOfRangeError, RefusedError,
                     TruncatedError)
from .file import CheckResult, File, check
from .inspection import inspect
from .metadata import Metadata, parse_metadata
from .objects import Field, Vdata, Vgroup
from .references import references

__version__ = "0.1.0"

__all__ = ["File", "Dataset", "Dimension", "Storage", "Scaling", "Structure", "Attributes", "Metadata",
           "CheckResult", "Vdata", "Vgroup", "Field", "check", "inspect", "parse_metadata", "references", "errors", "Error", "NotFoundError",
           "AmbiguousError", "RefusedError", "MalformedError", "DamagedFileError", "HDFError",
           "NoMemoryError", "ClosedFileError", "OutOfRangeError", "TruncatedError"]
