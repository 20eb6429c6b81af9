"""The exceptions of quorvel: one hierarchy under :class:`Error`.

Each class matches a status of the library, and also derives from the
builtin exception a Python caller expects for that kind of failure:

=====================  ============================  ===========================
class                  library status                also a
=====================  ============================  ===========================
``NotFoundError``      ``QUORVEL_NOT_FOUND``         ``KeyError``
``AmbiguousError``     ``QUORVEL_AMBIGUOUS``         ``KeyError``
``RefusedError``       ``QUORVEL_REFUSED``           ``ValueError``
``MalformedError``     ``QUORVEL_MALFORMED``         ``ValueError``
``DamagedFileError``   the structural check          ``ValueError``
``HDFError``           ``QUORVEL_HDF_FAILED``        ``OSError``
``NoMemoryError``      ``QUORVEL_NO_MEMORY``         ``MemoryError``
``ClosedFileError``    a closed file                 ``ValueError``
``TruncatedError``     ``QUORVEL_TRUNCATED``         -
=====================  ============================  ===========================

The message carries what the library reported for the failure.
"""


class Error(Exception):
    """Base class of every exception the package raises."""

    def __str__(self) -> str:
        # KeyError shows its argument quoted; these classes show their message.
        return Exception.__str__(self)


class NotFoundError(Error, KeyError):
    """No such dataset, attribute, metadata item or file."""


class AmbiguousError(Error, KeyError):
    """A name or path matches several items; ``candidates`` lists them."""

    def __init__(self, message: str, candidates=()):
        super().__init__(message)
        self.candidates = list(candidates)


class RefusedError(Error, ValueError):
    """Arguments or a request the library will not carry out."""


class MalformedError(Error, ValueError):
    """Text or a file that is not well formed; ``line`` is where (0: no line)."""

    def __init__(self, message: str, line: int = 0):
        super().__init__(message)
        self.line = line


class DamagedFileError(MalformedError):
    """The structural check refused the file; ``reason`` says why."""

    def __init__(self, message: str, reason: str = "", path=None):
        super().__init__(message)
        self.reason = reason
        self.path = path


class HDFError(Error, OSError):
    """An HDF4 call failed."""


class NoMemoryError(Error, MemoryError):
    """The library could not allocate memory; nothing was kept."""


class ClosedFileError(Error, ValueError):
    """The file (or the object it belongs to) is closed."""


class TruncatedError(Error):
    """A result did not fit its buffer."""


__all__ = ["Error", "NotFoundError", "AmbiguousError", "RefusedError", "MalformedError",
           "DamagedFileError", "HDFError", "NoMemoryError", "ClosedFileError", "TruncatedError"]


class OutOfRangeError(Error, IndexError):
    """An index outside a dataset, a list of datasets or a vdata."""


__all__.append("OutOfRangeError")
