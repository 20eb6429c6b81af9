"""numcodecs codecs for the coders HDF4 writes that no other Zarr codec reads.

Reference sets written with ``codecs=True`` (``quorvel_refs --codecs``) name
these codec ids for datasets coded with run-length encoding, n-bit fields or
skipping Huffman.  Each decodes one chunk's stored bytes with the library's
bounded decoder (``quorvel_decode``), exactly as HDF4 decodes them, into the
chunk's stored bytes in the dtype's byte order.  The codecs only decode:
HDF4 writes the data, Zarr readers read it.

Importing this module registers the codecs with numcodecs; the package's
entry points (group ``numcodecs.codecs``) let numcodecs load them on its own
when a reference set names them.
"""

from __future__ import annotations

from typing import Any, Dict, Optional

import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_bytes, ndarray_copy
from numcodecs.registry import register_codec

from . import _quorvel as _q

__all__ = ["RLE", "NBit", "SkippingHuffman"]


class _HDF4Codec(Codec):
    """A decode-only codec over one of the library's decoders."""

    coder: int = 0

    def __init__(self, size: int) -> None:
        self.size = int(size)  # decoded bytes of a chunk

    def _settings(self) -> Dict[str, int]:
        return {}

    def encode(self, buf: Any) -> bytes:
        raise NotImplementedError(f"{self.codec_id} only decodes: HDF4 writes the data")

    def decode(self, buf: Any, out: Optional[Any] = None) -> Any:
        decoded = _q.quorvel_decode(self.coder, self._settings(), ensure_bytes(buf), self.size)
        return ndarray_copy(np.frombuffer(decoded, dtype="u1"), out)

    def get_config(self) -> Dict[str, Any]:
        return {"id": self.codec_id, "size": self.size, **self._settings_config()}

    def _settings_config(self) -> Dict[str, Any]:
        return {}

    def __repr__(self) -> str:
        settings = ", ".join(f"{k}={v!r}" for k, v in self.get_config().items() if k != "id")
        return f"{type(self).__name__}({settings})"


class RLE(_HDF4Codec):
    """HDF4's run-length encoding (COMP_CODE_RLE)."""

    codec_id = "quorvel_rle"
    coder = _q.QUORVEL_CODER_RLE


class SkippingHuffman(_HDF4Codec):
    """HDF4's skipping Huffman coding (COMP_CODE_SKPHUFF) over ``skip_size``
    bytes per value."""

    codec_id = "quorvel_skphuff"
    coder = _q.QUORVEL_CODER_SKPHUFF

    def __init__(self, size: int, skip_size: int) -> None:
        super().__init__(size)
        self.skip_size = int(skip_size)

    def _settings(self) -> Dict[str, int]:
        return {"skip_size": self.skip_size}

    def _settings_config(self) -> Dict[str, Any]:
        return self._settings()


class NBit(_HDF4Codec):
    """HDF4's n-bit fields (COMP_CODE_NBIT): ``bit_length`` bits ending at
    ``start_bit`` of each value of HDF4 type ``nbit_type``."""

    codec_id = "quorvel_nbit"
    coder = _q.QUORVEL_CODER_NBIT

    def __init__(self, size: int, nbit_type: int, start_bit: int, bit_length: int,
                 sign_extend: int = 0, fill_one: int = 0) -> None:
        super().__init__(size)
        self.nbit_type = int(nbit_type)
        self.start_bit = int(start_bit)
        self.bit_length = int(bit_length)
        self.sign_extend = int(sign_extend)
        self.fill_one = int(fill_one)

    def _settings(self) -> Dict[str, int]:
        return {"nbit_type": self.nbit_type, "start_bit": self.start_bit,
                "bit_length": self.bit_length, "sign_extend": self.sign_extend,
                "fill_one": self.fill_one}

    def _settings_config(self) -> Dict[str, Any]:
        return self._settings()


for _codec in (RLE, NBit, SkippingHuffman):
    register_codec(_codec)
