"""quorvel.inspect against the tool: for every sample and a written fixture,
the document equals the file's object of ``quorvel_list --json`` (same keys
in the same order, same values and types), and both validate against the
tool's schema.  QUORVEL_LIST_TOOL (quorvel_list) and QUORVEL_INSPECT_FIXTURE
(the writer of a file holding every kind of object) come from CTest."""

import json
import os
import pathlib
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

import quorvel
from conftest import SAMPLE_NAMES, SOURCE, build_program, sample

jsonschema = pytest.importorskip("jsonschema")

SCHEMA = json.loads((SOURCE / "tools" / "quorvel_list.schema.json").read_text())

# The tool's options and inspect's keywords for them.
OPTIONS = [
    ([], {}),
    (["--all"], {"all": True}),
    (["--values", "--data", "16"], {"values": True, "data": 16}),
    (["--all", "--data", "0"], {"all": True, "data": 0}),
    (["--check-payloads"], {"payloads": True}),
]


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inspect")
    path = folder / "every-object.hdf"
    subprocess.run([build_program("QUORVEL_INSPECT_FIXTURE"), str(path), str(folder / "chunks.txt")],
                   check=True)
    return path


def _tool_document(path, args):
    run = subprocess.run([build_program("QUORVEL_LIST_TOOL"), "--json", *args, "--", str(path)],
                         capture_output=True, check=False)
    (document,) = json.loads(run.stdout)
    return document


def _same(path, args, keywords):
    expected = _tool_document(path, args)
    got = quorvel.inspect(path, **keywords)
    # Order and types count too: compare the texts the writer gives them.
    assert json.dumps(got) == json.dumps(expected)
    jsonschema.validate([got], SCHEMA)
    return got


@pytest.mark.parametrize("args, keywords", OPTIONS)
@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_samples_as_the_tool_lists_them(name, args, keywords):
    _same(str(sample(name)), args, keywords)


@pytest.mark.parametrize("args, keywords", OPTIONS)
def test_written_file_as_the_tool_lists_it(written, args, keywords):
    document = _same(str(written), args, keywords)
    assert document["status"] == "ok" and document["datasets"]


def test_path_forms(written):
    expected = quorvel.inspect(str(written))
    assert quorvel.inspect(pathlib.Path(written)) == expected
    assert quorvel.inspect(os.fsencode(written)) == expected


def test_threads_listing_and_reading_one_file(written):
    expected = quorvel.inspect(written, data=16)
    with quorvel.File(written) as f:
        first = f[0][...]

        def work(i):
            if i % 2:
                return quorvel.inspect(written, data=16) == expected
            return (f[0][...] == first).all()

        with ThreadPoolExecutor(8) as pool:
            assert all(pool.map(work, range(64)))


def test_damaged_samples_raise_the_checks_reason(damaged_path):
    tool = _tool_document(damaged_path, [])
    with pytest.raises(quorvel.DamagedFileError) as caught:
        quorvel.inspect(str(damaged_path))
    assert tool["status"] == "invalid"
    assert caught.value.reason == tool["reason"]
    # The interpreter lives on, and HDF4 with it.
    assert quorvel.inspect(sample("Example6.hdf"))["status"] == "ok"


def test_bad_input(tmp_path):
    text = tmp_path / "text.hdf"
    text.write_bytes(b"not an HDF4 file at all")
    cases = [
        (lambda: quorvel.inspect(tmp_path), quorvel.RefusedError),
        (lambda: quorvel.inspect(tmp_path / "missing.hdf"), quorvel.NotFoundError),
        (lambda: quorvel.inspect(text, check=False), quorvel.RefusedError),
        (lambda: quorvel.inspect(sample("Example6.hdf"), data=-1), quorvel.RefusedError),
        (lambda: quorvel.inspect(sample("Example6.hdf"), data=1.5), TypeError),
        (lambda: quorvel.inspect(3), TypeError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()
