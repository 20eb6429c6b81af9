"""The demo's Python half (examples/demo.py) on the file the C demo writes."""

import pathlib
import runpy
import subprocess

from conftest import SOURCE, build_program


def test_demo_reads_the_c_demo_file_four_ways(tmp_path: pathlib.Path, capsys) -> None:
    path = tmp_path / "quorvel-demo.hdf"
    subprocess.run([build_program("QUORVEL_DEMO"), str(path)], check=True,
                   stdout=subprocess.DEVNULL)
    demo = runpy.run_path(str(SOURCE / "examples" / "demo.py"))
    assert demo["main"](str(path)) == 0
    out = capsys.readouterr().out
    assert "reflectance[::4, ::5] = [[100, 105], [-9999, -9999]]" in out
    assert "reflectance row 5 (never written): [nan, nan, nan]" in out
    assert "zarr over byte ranges reads temperature as HDF4 does: True" in out
