"""HDF-EOS ODL metadata (CoreMetadata, ArchiveMetadata, StructMetadata...)
parsed once by the library and looked up by path.

Paths follow the library's rules (quorvel.h, "Metadata reader"): segments
joined by '/', whole names compared without regard to case, NAME[CLASS] to
pick one of several containers; a name alone finds an object anywhere.
Values come back as the library's value text (str): strings without quotes,
numbers as written, lists joined by ", ".
"""

from __future__ import annotations

from . import _quorvel as _q
from . import _types
from .errors import AmbiguousError, MalformedError, NotFoundError, RefusedError

_MISSING = object()


class Metadata:
    """A parsed ODL text.  ``m[path]`` is the value text; ``m.get(path,
    default)``; ``path in m``; ``m.elements(path)`` the elements of a list;
    ``m.find(path)`` the full paths a path names."""

    def __init__(self, tree, source: str = "metadata"):
        self._tree = tree
        self._source = source

    def _check(self, status: int, path: str):
        if status == _q.QUORVEL_NOT_FOUND:
            raise NotFoundError(f"{path!r} is not in {self._source}")
        if status == _q.QUORVEL_AMBIGUOUS:
            candidates = self.find(path)
            raise AmbiguousError(f"{path!r} is ambiguous in {self._source}: it names "
                                 + "; ".join(candidates), candidates)
        if status != _q.QUORVEL_OK:
            raise RefusedError(f"lookup of {path!r} in {self._source} refused (status {status})")

    def __getitem__(self, path: str) -> str:
        status, value = self._tree.get(_types.encode_text(path))
        self._check(status, path)
        return _types.decode_text(value)

    def get(self, path: str, default=None):
        """The value at `path`, or `default` when nothing is there (an
        ambiguous path still raises AmbiguousError)."""
        try:
            return self[path]
        except NotFoundError:
            return default

    def __contains__(self, path: str) -> bool:
        return self.get(path, _MISSING) is not _MISSING

    def elements(self, path: str) -> list:
        """The elements of the value at `path` (one for a single value)."""
        raw = _types.encode_text(path)
        count = self._tree.count(raw)
        if count < 0:
            self[path]  # raises the lookup's own error
        values = []
        for i in range(count):
            status, value = self._tree.get_element(raw, i)
            self._check(status, path)
            values.append(_types.decode_text(value))
        return values

    def find(self, path: str) -> list:
        """Full paths of every item `path` names (empty when none)."""
        _status, nodes = self._tree.find(_types.encode_text(path))
        return [_types.decode_text(self._tree.path(node)[1]) for node in nodes]

    def json(self, indent=None) -> str:
        """The whole tree as the JSON document ``quorvel_meta --json`` prints
        (one writer in the library): groups and objects as objects keyed by
        name (NAME[CLASS] or "#2"... where siblings share a name), lists as
        arrays, numbers as JSON numbers where JSON can hold them."""
        return _types.decode_text(self._tree.json(-1 if indent is None else indent))

    def to_dict(self) -> dict:
        """The whole tree as nested dicts and lists (see :meth:`json`)."""
        import json
        return json.loads(self.json())

    def line(self, path: str) -> int:
        """The line of the text where the item at `path` starts."""
        status, nodes = self._tree.find(_types.encode_text(path))
        self._check(status, path)
        return self._tree.line(nodes[0])

    def __repr__(self) -> str:
        return f"<quorvel.Metadata of {self._source}>"


def _raise_malformed(source: str, line: int, message: bytes):
    where = f" line {line}" if line else ""
    raise MalformedError(f"{source}{where}: {_types.decode_text(message)}", line)


def parse_metadata(text, source: str = "metadata") -> Metadata:
    """Parses ODL text (str or bytes) into :class:`Metadata`; MalformedError
    (with ``line``) when it is not well formed."""
    status, tree, line, message = _q.quorvel_odl_parse(_types.encode_text(text))
    if status == _q.QUORVEL_MALFORMED:
        _raise_malformed(source, line, message)
    if status != _q.QUORVEL_OK:
        raise RefusedError(f"{source}: parse refused (status {status})")
    return Metadata(tree, source)


def read_metadata(file, attribute: str) -> Metadata:
    status, tree, line, message = _q.quorvel_odl_read(file._sd, _types.encode_text(attribute))
    if status == _q.QUORVEL_NOT_FOUND:
        raise NotFoundError(f"no file attribute {attribute!r} (nor {attribute}.0, ...)")
    if status == _q.QUORVEL_MALFORMED:
        _raise_malformed(attribute, line, message)
    if status != _q.QUORVEL_OK:
        from .errors import HDFError
        raise HDFError(f"reading {attribute}: {_types.decode_text(message)}")
    return Metadata(tree, attribute)
