"""Imports quorvel from the build tree and finds the sample files.

QUORVEL_PYTHON_BUILD names the build tree's python folder (CTest sets it);
by hand it defaults to build/python of this source tree.  QUORVEL_SAMPLE_DIR
names the shared samples (default ../shared/data/hdf4 beside the source
tree); tests that need them skip when it is absent."""

import os
import pathlib
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QUORVEL_PYTHON_BUILD", SOURCE / "build" / "python")).resolve()
sys.path.insert(0, str(BUILD))

SAMPLES = pathlib.Path(os.environ.get("QUORVEL_SAMPLE_DIR", SOURCE.parent / "shared" / "data" / "hdf4"))
SAMPLE_NAMES = ["test_modis.hdf", "Swath219.hdf", "Point219.hdf", "Example6.hdf",
                "General_HDFobjects.hdf", "hdf4_util_test.hdf"]
DAMAGED_NAMES = ["Example6.flipmeta3.hdf", "General_HDFobjects.flipmeta47.hdf",
                 "test_modis.flipmeta39.hdf"]


def sample(name: str) -> pathlib.Path:
    """Path of a shared sample; skips the test when it is absent."""
    path = SAMPLES / name
    if not path.is_file():
        pytest.skip(f"sample {path} is absent")
    return path


def build_program(variable: str) -> str:
    """Path of a build-tree program that CTest passes in `variable`; skips
    the test when it is not set."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (run through ctest)")
    return path


@pytest.fixture(params=SAMPLE_NAMES)
def sample_path(request):
    return sample(request.param)


@pytest.fixture(params=DAMAGED_NAMES)
def damaged_path(request):
    return sample("damaged/" + request.param)
