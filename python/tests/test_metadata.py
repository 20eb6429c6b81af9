"""The metadata reader from Python: the ODL examples of the library's own
tests (tests/test_odl_reader.cpp), as lookups, elements, errors and lines."""

import pytest

import quorvel
from conftest import sample

NESTED = (
    "/* A label of every kind of value */\n"
    "PDS_VERSION_ID = PDS3\n"
    "Title = \"two\n  lines\"\n"
    "GROUP = Inventory\n"
    "  GroupType = MASTERGROUP\n"
    "  OBJECT = ShortName\n    NUM_VAL = 1\n    VALUE = \"MOD021KM\"\n  END_OBJECT = ShortName\n"
    "  OBJECT = LocalShortName\n    VALUE = \"wrong one\"\n  END_OBJECT = LocalShortName\n"
    "  OBJECT = Container\n    CLASS = \"1\"\n"
    "    OBJECT = Platform\n      CLASS = \"1\"\n      VALUE = \"Terra\"\n    END_OBJECT = Platform\n"
    "  END_OBJECT = Container\n"
    "  OBJECT = Container\n    CLASS = \"2\"\n"
    "    OBJECT = Platform\n      CLASS = \"2\"\n      VALUE = \"Aqua\"\n    END_OBJECT = Platform\n"
    "  END_OBJECT = Container\n"
    "  OBJECT = Temperature\n    VALUE = 273.15 <K>   /* units dropped */\n  END_OBJECT\n"
    "  OBJECT = Pointer\n    NUM_VAL = 64\n    VALUE = (\"a\", \"b\",\n             \"c\")\n"
    "  END_OBJECT = Pointer\n"
    "  OBJECT = Matrix\n    VALUE = ((1, 2), (3, 4), 5)\n  END_OBJECT = Matrix\n"
    "  OBJECT = Empty\n    VALUE = ()\n  END_OBJECT = Empty\n"
    "  OBJECT = Set\n    VALUE = {RED, 'dark green', 16#FF#}\n  END_OBJECT = Set\n"
    "  OBJECT = NoValue\n    NUM_VAL = 0\n  END_OBJECT = NoValue\n"
    "  GROUP = Dates\n    Begin = 2002-07-04\n    Time = 12:00:00.5Z\n  END_GROUP = Dates\n"
    "END_GROUP = Inventory\n"
    "END\n"
    "anything after END is ignored ( \" \n")

NotFound, Ambiguous = quorvel.NotFoundError, quorvel.AmbiguousError


@pytest.fixture(scope="module")
def nested():
    return quorvel.parse_metadata(NESTED)


@pytest.mark.parametrize("path, value", [
    ("ShortName", "MOD021KM"), ("shortname", "MOD021KM"), ("/Inventory/ShortName", "MOD021KM"),
    ("INVENTORY/SHORTNAME/num_val", "1"), ("Inventory/GroupType", "MASTERGROUP"),
    ("GroupType", NotFound), ("PDS_VERSION_ID", "PDS3"), ("Title", "two\n  lines"),
    ("Name", NotFound), ("Platform", Ambiguous), ("Platform[2]", "Aqua"),
    ("Inventory/Container/Platform", Ambiguous), ("Inventory/Container[1]/Platform", "Terra"),
    ("Inventory/Container[2]/CLASS", "2"), ("Temperature", "273.15"), ("Pointer", "a, b, c"),
    ("Matrix", "(1, 2), (3, 4), 5"), ("Empty", ""), ("Set", "RED, dark green, 16#FF#"),
    ("NoValue", NotFound), ("Inventory/NoValue/NUM_VAL", "0"), ("Inventory", NotFound),
    ("Inventory/Dates/Time", "12:00:00.5Z"), ("", NotFound), ("Platform[2", NotFound),
])
def test_paths_follow_the_rules(nested, path, value):
    if isinstance(value, str):
        assert nested[path] == value
        assert nested.get(path) == value and path in nested
    else:
        with pytest.raises(value):
            nested[path]
        if value is NotFound:
            assert nested.get(path, "default") == "default" and path not in nested


def test_ambiguous_lists_every_full_path(nested):
    with pytest.raises(quorvel.AmbiguousError) as caught:
        nested["Platform"]
    assert caught.value.candidates == ["Inventory/Container[1]/Platform",
                                       "Inventory/Container[2]/Platform"]
    assert all(c in str(caught.value) for c in caught.value.candidates)
    assert isinstance(caught.value, KeyError)
    with pytest.raises(quorvel.AmbiguousError):
        nested.get("Platform", "no default for an ambiguous path")


@pytest.mark.parametrize("path, elements", [
    ("ShortName", ["MOD021KM"]), ("Pointer", ["a", "b", "c"]), ("Matrix", ["1, 2", "3, 4", "5"]),
    ("Empty", []), ("Set", ["RED", "dark green", "16#FF#"]),
])
def test_elements(nested, path, elements):
    assert nested.elements(path) == elements


def test_lines_and_find(nested):
    assert nested.line("Inventory/ShortName") == 7
    assert nested.find("Inventory/Container") == ["Inventory/Container[1]",
                                                  "Inventory/Container[2]"]
    assert nested.find("absent") == []


@pytest.mark.parametrize("text, line, message", [
    ("A = 1\nEND_GROUP = X\n", 2, "closes nothing"),
    ("GROUP = A\nEND_GROUP = B\n", 2, "does not close GROUP A (line 1)"),
    ("GROUP = A\n  OBJECT = B\n  END_OBJECT\n\nEND\n", 5, "GROUP A (line 1) is not closed"),
    ("A = 1\nB = \"open\n\nC = 2\n", 2, "unterminated string"),
    ("A = 1 /* no end\nB = 2\n", 1, "unterminated comment"),
    ("GROUP = A\n  VALUE 5\nEND_GROUP\n", 2, "VALUE has no '='"),
    ("A = (1 2)\n", 1, "',' or ')' expected"),
    ("GROUP = G\n" * 65, 65, "nesting deeper than 64"),
    (b"A = \"caf\xe9\n", 1, "unterminated string"),
])
def test_malformed_texts_give_their_line(text, line, message):
    with pytest.raises(quorvel.MalformedError, match=r"line \d+") as caught:
        quorvel.parse_metadata(text)
    assert caught.value.line == line
    assert message in str(caught.value)
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("name, attribute, path, value", [
    ("test_modis.hdf", "CoreMetadata", "VERSIONID", "5"),
    ("test_modis.hdf", "CoreMetadata", "LOCALVERSIONID", "5.0.4"),
    ("test_modis.hdf", "CoreMetadata", "PGEVERSION", "5.0.6"),
    ("test_modis.hdf", "CoreMetadata", "AUTOMATICQUALITYFLAG", "Passed"),
    ("test_modis.hdf", "CoreMetadata", "INVENTORYMETADATA/RANGEDATETIME/RANGEBEGINNINGDATE",
     "2002-07-04"),
    ("test_modis.hdf", "CoreMetadata", "ASSOCIATEDPLATFORMSHORTNAME", Ambiguous),
    ("test_modis.hdf", "CoreMetadata", "ASSOCIATEDPLATFORMSHORTNAME[1]", "Terra"),
    ("test_modis.hdf", "CoreMetadata", "GRINGPOINTSEQUENCENO", "1, 2, 3, 4"),
    ("test_modis.hdf", "CoreMetadata.0", "SHORTNAME", "MCD15A2"),
    ("test_modis.hdf", "ArchiveMetadata", "LONGNAME",
     "MODIS/Terra+Aqua Leaf Area Index/FPAR 8-Day L4 Global 1km SIN Grid"),
    ("Swath219.hdf", "StructMetadata", "SwathStructure/SWATH_1/Dimension/Dimension_1/Size", "20"),
    ("Swath219.hdf", "StructMetadata", "SwathStructure/SWATH_1/SwathName", "Swath1"),
])
def test_sample_metadata(name, attribute, path, value):
    with quorvel.File(sample(name)) as f:
        meta = f.metadata(attribute)
        if isinstance(value, str):
            assert meta[path] == value
        else:
            with pytest.raises(value):
                meta[path]


def test_sample_lists_and_missing_attributes():
    with quorvel.File(sample("test_modis.hdf")) as f:
        core = f.metadata("CoreMetadata")
        assert core["INVENTORYMETADATA/INPUTGRANULE/INPUTPOINTER/NUM_VAL"] == "64"
        pointers = core.elements("INPUTPOINTER")
        assert len(pointers) == 17 and pointers[16] == "MCD15A2_ANC_RI4.hdf"
        with pytest.raises(quorvel.NotFoundError, match="NoSuch"):
            f.metadata("NoSuchMetadata")
        with pytest.raises(quorvel.MalformedError):
            # A text attribute that is not ODL.
            f.metadata("HDFEOSVersion")["x"]


@pytest.mark.parametrize("name, attribute", [("test_modis.hdf", "CoreMetadata"),
                                             ("test_modis.hdf", "ArchiveMetadata"),
                                             ("Swath219.hdf", "StructMetadata")])
def test_whole_tree_is_the_tools_document(name, attribute):
    import json
    import os
    import subprocess
    tool = os.environ.get("QUORVEL_META", "")
    path = sample(name)
    with quorvel.File(path) as f:
        tree = f.metadata(attribute).to_dict()
    if not os.path.exists(tool):
        pytest.skip("quorvel_meta is not built (run through ctest)")
    printed = subprocess.run([tool, "--json", str(path), attribute], check=True,
                             capture_output=True, text=True).stdout
    assert tree == json.loads(printed)


def test_tree_as_dicts(nested):
    tree = nested.to_dict()
    inventory = tree["Inventory"]
    assert tree["PDS_VERSION_ID"] == "PDS3"
    assert inventory["ShortName"] == {"NUM_VAL": 1, "VALUE": "MOD021KM"}
    assert inventory["Container[2]"]["Platform"]["VALUE"] == "Aqua"
    assert inventory["Matrix"]["VALUE"] == [[1, 2], [3, 4], 5]
    assert inventory["Set"]["VALUE"] == ["RED", "dark green", "16#FF#"]
    assert nested.json(indent=2).startswith("{\n  ")
