"""GDAL's HDF4 driver and the metadata reader agree on test_modis.hdf.

GDAL flattens the ODL of CoreMetadata and ArchiveMetadata into NAME[.CLASS]
items (an additional attribute as its ADDITIONALATTRIBUTENAME = its
PARAMETERVALUE).  Every item it reports that is not a plain file attribute
must be an object of the tree (from quorvel_meta --json) whose value,
looked up by its path with quorvel_meta, is GDAL's value once GDAL's list
formatting is applied: line ends inside a list dropped, runs of blanks after
a blank or line end folded.

Usage: check_odl_gdal.py <quorvel_meta> <sample folder>
Exits 77 (skipped) without GDAL's Python bindings, pyhdf or the sample.
"""
import json
import os
import re
import subprocess
import sys

meta, samples = sys.argv[1:3]
modis = os.path.join(samples, "test_modis.hdf")
try:
    from osgeo import gdal
    from pyhdf.SD import SD, SDC
except ImportError as error:
    print("skipped: %s" % error)
    sys.exit(77)
if not os.path.exists(modis):
    print("skipped: %s not found" % modis)
    sys.exit(77)

failures = []


def tool(*args):
    result = subprocess.run([meta, *args], capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        failures.append("quorvel_meta %s: exit %d, %s" % (" ".join(args), result.returncode,
                                                          result.stderr.strip()))
    return result.stdout


def gdal_list_form(text):
    """What GDAL's tokenizer makes of a list's text."""
    text = re.sub(r"[\r\n]", "", text)
    return re.sub(r"(?<= ) +", "", text)


def objects(members, path):
    """(path, name, CLASS or None, members) of every object with a VALUE."""
    for key, value in members.items():
        if isinstance(value, dict):
            here = path + [key]
            if "VALUE" in value:
                yield "/".join(here), re.sub(r"\[.*\]$", "", key), value.get("CLASS"), value
            yield from objects(value, here)


expected = {}  # GDAL's key -> (path, value text from the reader)
for attribute in ("CoreMetadata", "ArchiveMetadata"):
    tree = json.loads(tool("--json", modis, attribute), parse_int=str, parse_float=str)
    for path, name, klass, members in objects(tree, []):
        if "#" in path:
            failures.append("%s: %s cannot be looked up by path" % (attribute, path))
            continue
        value = tool(modis, attribute, path)[:-1]
        if isinstance(members["VALUE"], list):
            value = gdal_list_form(value)
        if name in ("ADDITIONALATTRIBUTENAME", "PARAMETERVALUE"):
            continue  # reported as a pair below
        key = name if klass is None else "%s.%s" % (name, klass)
        expected[key] = (path, value)
    # An additional attribute: its name, and the value of its class.
    for path, name, klass, members in objects(tree, []):
        if name == "ADDITIONALATTRIBUTENAME":
            container = path.rsplit("/", 1)[0]
            value = tool(modis, attribute, container + "/INFORMATIONCONTENT/PARAMETERVALUE")[:-1]
            expected[members["VALUE"]] = (container, value)

sd = SD(modis, SDC.READ)
plain_attributes = set(sd.attributes()) - {"CoreMetadata.0", "ArchiveMetadata.0",
                                           "StructMetadata.0"}
sd.end()

reported = gdal.Open(modis).GetMetadata()
checked = 0
for key, value in sorted(reported.items()):
    if key in plain_attributes:
        continue
    if key not in expected:
        failures.append("GDAL reports %s=%r, the reader has no such object" % (key, value))
        continue
    path, ours = expected[key]
    checked += 1
    if ours != value:
        failures.append("%s (%s): GDAL %r, reader %r" % (key, path, value, ours))
# What GDAL leaves out is listed, not judged.
for key in sorted(set(expected) - set(reported)):
    print("not reported by GDAL: %s (%s)" % (key, expected[key][0]))

for failure in failures:
    print("FAIL:", failure)
print("%d GDAL items agree, %d failures" % (checked, len(failures)))
sys.exit(1 if failures or checked < 50 else 0)
