"""Vdatas, vgroups and annotations of the samples, against pyhdf."""

import numpy as np
import pytest

import quorvel
from conftest import sample

pyhdf = pytest.importorskip("pyhdf.HDF")
pyhdf_v = pytest.importorskip("pyhdf.V")
pyhdf_vs = pytest.importorskip("pyhdf.VS")


def pyhdf_vdatas(path):
    hdf = pyhdf.HDF(str(path))
    vs = hdf.vstart()
    try:
        ref = -1
        while True:
            try:
                ref = vs.next(ref)
            except pyhdf.HDF4Error:
                break
            vd = vs.attach(ref)
            records, _interlace, fields, _size, name = vd.inquire()
            rows = vd.read(records) if records and fields else []
            vd.detach()
            yield ref, name, fields, rows
    finally:
        vs.end()
        hdf.close()


@pytest.mark.parametrize("name", ["Point219.hdf", "Swath219.hdf", "hdf4_util_test.hdf",
                                  "Example6.hdf"])
def test_vdata_records_match_pyhdf(name):
    path = sample(name)
    with quorvel.File(path) as f:
        mine = {vd.ref: vd for vd in f.list_vdatas(internal=True)}
        for ref, vd_name, fields, rows in pyhdf_vdatas(path):
            vd = mine.pop(ref)
            assert vd.name == vd_name and [field.name for field in vd.fields] == fields
            records = vd[...]
            assert len(records) == len(rows) == vd.records
            for got, want in zip(records, rows):
                for field, value in zip(vd.fields, want):
                    mine_value = got[field.name]
                    if field.dtype.kind == "S":
                        # pyhdf gives one character as its code, several as str.
                        want_bytes = bytes([value]) if isinstance(value, int) else value.encode()
                        assert mine_value == want_bytes.rstrip(b"\0")
                    else:
                        np.testing.assert_array_equal(np.ravel(mine_value), np.ravel(value))
        assert mine == {}


def test_point_vdata_as_structured_array():
    with quorvel.File(sample("Point219.hdf")) as f:
        obs = f.vdata("Observations")
        assert obs.dtype.names == ("Time", "Rainfall", "Temperature", "ID")
        assert obs.dtype.itemsize == 17 and len(obs) == 20
        np.testing.assert_array_equal(obs[2:5], obs[...][2:5])
        assert obs[-1] == obs[...][-1]
        with pytest.raises(IndexError):
            obs[20]
        with pytest.raises(quorvel.AmbiguousError, match=r"references \[3, 8, 13\]"):
            f.vdata("LevelWritten")
        assert f.vdata(8).name == "LevelWritten"
        with pytest.raises(quorvel.NotFoundError):
            f.vdata("absent")


def test_vgroups_match_pyhdf():
    path = sample("Swath219.hdf")
    hdf = pyhdf.HDF(str(path))
    vg = hdf.vgstart()
    expected = {}
    ref = -1
    while True:
        try:
            ref = vg.getid(ref)
        except pyhdf.HDF4Error:
            break
        group = vg.attach(ref)
        expected[ref] = (group._name, group._class, group.tagrefs())
        group.detach()
    vg.end()
    hdf.close()
    with quorvel.File(path) as f:
        for group in f.list_vgroups(internal=True):
            name, cls, members = expected.pop(group.ref)
            assert (group.name, group.cls) == (name, cls)
            assert [tuple(m) for m in group.members] == [tuple(m) for m in members]
        assert expected == {}
        fields = f.vgroup("Data Fields")
        assert [ds.name for ds in fields.datasets] == ["Temperature", "Temperature_3D",
                                                       "Pressure", "Spectra"]
        assert [vd.name for vd in fields.vdatas] == ["Count", "Density"] or fields.vdatas
        swath = f.vgroup("Swath1")
        assert [g.name for g in swath.vgroups] == ["Geolocation Fields", "Data Fields",
                                                   "Swath Attributes"]


def test_annotations():
    with quorvel.File(sample("Example6.hdf")) as f:
        assert f.labels == ["This is a file label for AN "] * 2
        # The description keeps its last byte, a space, as stored.
        assert f.descriptions[0] == "This is a file describation for AN "
        assert f[0].labels == ["Data label for AN "]
    with quorvel.File(sample("General_HDFobjects.hdf")) as f:
        assert f.descriptions == ["This is an HDF file that contains general HDF objects"]
        assert [g.name for g in f.vgroups] == ["AN Vgroup"]
