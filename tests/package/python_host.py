"""The installed Python package, imported from outside the source tree: it
writes and reads a file and its distribution's metadata is found (the
mechanism entry points such as xarray's backends use).

Usage: python_host.py FILE [EXPECTED_PACKAGE_FOLDER]"""
import importlib.metadata
import pathlib
import sys

import numpy as np

import quorvel

path = sys.argv[1]
if len(sys.argv) > 2:
    expected = pathlib.Path(sys.argv[2]).resolve()
    assert pathlib.Path(quorvel.__file__).resolve().parent == expected, quorvel.__file__
with quorvel.File(path, "w") as f:
    f.create_dataset("t", data=np.arange(6, dtype=np.float32).reshape(2, 3), dims=["y", "x"],
                     compression="deflate", scaling=("cf", 0.5, 1.0))
assert quorvel.check(path).ok
with quorvel.File(path) as f:
    assert f["t"][1, ::-1].tolist() == [5.0, 4.0, 3.0]
    assert f["t"].storage.compression == "deflate"
distribution = importlib.metadata.distribution("quorvel")
assert distribution.version == quorvel.__version__, distribution.version
distribution.entry_points  # parsed without error
print(f"python3 host: quorvel {distribution.version} from {pathlib.Path(quorvel.__file__).parent}")
