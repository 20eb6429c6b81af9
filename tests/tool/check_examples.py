"""Runs the demo host and the metadata tool and checks what they print and
how they exit.

Usage: check_examples.py <quorvel_demo> <quorvel_meta> <sample folder>
"""
import os
import subprocess
import sys
import tempfile

demo, meta, samples = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def run(*args, cwd=None):
    result = subprocess.run(list(args), capture_output=True, text=True, errors="replace", cwd=cwd,
                            timeout=60)
    return result.returncode, result.stdout, result.stderr


def expect(label, got, want):
    if got != want:
        failures.append("%s: got %r, expected %r" % (label, got, want))


with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "demo.hdf")
    rc, out, err = run(demo, path)
    expect("demo exit", rc, 0)
    expect("demo stderr", err, "")
    expect("demo slab", out.splitlines()[1:4],
           ["temperature[1:3, 2:5]:", "   271.50   271.75   272.00", "   272.50   272.75   273.00"])
    # Row 1 was written, row 5 reads back as the fill value.
    expect("demo reflectance", out.splitlines()[4:],
           ["reflectance (int16 8x10, deflate, chunks 4x5, fill -9999, CF scale 0.0001 offset 0):",
            " row 1:   0.0110   0.0111   0.0112   0.0113   0.0114",
            " row 5:      nan      nan      nan      nan      nan"])
    # An independent reader sees what the demo says it wrote.
    from pyhdf.SD import SD, SDC
    sd = SD(path, SDC.READ)
    shapes = {name: tuple(info[1]) for name, info in sd.datasets().items()}
    expect("demo datasets", shapes, {"temperature": (4, 6), "histogram": (5,),
                                     "cloud_mask": (2, 4, 6), "radiance": (10, 3),
                                     "reflectance": (8, 10)})
    ref = sd.select("reflectance")
    expect("demo reflectance compression", ref.getcompress(), (SDC.COMP_DEFLATE, 6))
    expect("demo reflectance fill", ref.getfillvalue(), -9999)
    atts = ref.attributes()
    expect("demo reflectance scaling", (atts.get("scale_factor"), atts.get("add_offset")),
           (0.0001, 0.0))
    values = ref[:].tolist()
    expect("demo reflectance values", values,
           [[100 + 10 * i + j for j in range(10)] for i in range(4)] + [[-9999] * 10] * 4)
    sd.end()

    rc, out, err = run(demo, os.path.join(folder, "no", "such", "dir.hdf"))
    expect("demo unwritable exit", rc, 1)

    # Metadata tool: a value, a description, and each thing that can be missing.
    usage = ("usage: quorvel_meta [--] FILE ATTRIBUTE PATH\n"
             "       quorvel_meta --json [--] FILE ATTRIBUTE\n"
             "       quorvel_meta --substring [--] FILE ATTRIBUTE ITEM\n"
             "       quorvel_meta --description [--] FILE\n")
    # Files of the test's own: malformed metadata, and a name starting with '-'.
    bad = os.path.join(folder, "bad.hdf")
    dashed = "-dashed.hdf"  # in the folder, where the tool runs
    for name, text in ((bad, 'GROUP = A\n  OBJECT = B\n    VALUE = "open\n'),
                       (dashed, 'OBJECT = SHORTNAME\n  VALUE = "DASHED"\nEND_OBJECT\nEND\n')):
        sd = SD(os.path.join(folder, name), SDC.WRITE | SDC.CREATE)
        attr = sd.attr("CoreMetadata.0")
        attr.set(SDC.CHAR8, text)
        sd.end()
    modis = os.path.join(samples, "test_modis.hdf")
    general = os.path.join(samples, "General_HDFobjects.hdf")
    fifo = os.path.join(folder, "pipe")
    os.mkfifo(fifo)
    cases = [
        ((modis, "CoreMetadata.0", "RANGEBEGINNINGDATE"), 0, "2002-07-04\n", ""),
        ((modis, "CoreMetadata.0", "SHORTNAME"), 0, "MCD15A2\n", ""),
        (("--description", general), 0,
         "This is an HDF file that contains general HDF objects;\n", ""),
        ((modis, "CoreMetadata.0", "NO_SUCH_ITEM"), 1, "",
         "quorvel_meta: %s: no item NO_SUCH_ITEM in CoreMetadata.0\n" % modis),
        ((modis, "NoSuch.0", "SHORTNAME"), 1, "",
         "quorvel_meta: %s: no file attribute NoSuch.0\n" % modis),
        ((path, "CoreMetadata.0", "SHORTNAME"), 1, "",
         "quorvel_meta: %s: no file attribute CoreMetadata.0\n" % path),
        (("/no/such.hdf", "CoreMetadata.0", "SHORTNAME"), 1, "",
         "quorvel_meta: /no/such.hdf: not an HDF4 file, or it cannot be read\n"),
        (("--description", modis), 1, "", "quorvel_meta: %s: no file description\n" % modis),
        (("--description", "/no/such.hdf"), 1, "",
         "quorvel_meta: /no/such.hdf: cannot read the file\n"),
        ((), 2, "", usage),
        # The path reader: whole names, paths, selectors, joined parts.
        ((modis, "CoreMetadata", "VERSIONID"), 0, "5\n", ""),
        ((modis, "CoreMetadata", "INVENTORYMETADATA/RANGEDATETIME/RANGEBEGINNINGDATE"), 0,
         "2002-07-04\n", ""),
        ((modis, "CoreMetadata", "ASSOCIATEDPLATFORMSHORTNAME[2]"), 0, "Aqua\n", ""),
        ((modis, "CoreMetadata", "ASSOCIATEDPLATFORMSHORTNAME"), 1, "",
         "quorvel_meta: %s: ASSOCIATEDPLATFORMSHORTNAME is ambiguous in CoreMetadata; it may be:\n"
         "  INVENTORYMETADATA/ASSOCIATEDPLATFORMINSTRUMENTSENSOR/"
         "ASSOCIATEDPLATFORMINSTRUMENTSENSORCONTAINER[1]/ASSOCIATEDPLATFORMSHORTNAME\n"
         "  INVENTORYMETADATA/ASSOCIATEDPLATFORMINSTRUMENTSENSOR/"
         "ASSOCIATEDPLATFORMINSTRUMENTSENSORCONTAINER[2]/ASSOCIATEDPLATFORMSHORTNAME\n" % modis),
        ((modis, "NoSuch", "SHORTNAME"), 1, "",
         "quorvel_meta: %s: no file attribute NoSuch\n" % modis),
        ((bad, "CoreMetadata", "SHORTNAME"), 1, "",
         "quorvel_meta: %s: CoreMetadata line 3: unterminated string (opened on line 3)\n" % bad),
        (("--", dashed, "CoreMetadata", "SHORTNAME"), 0, "DASHED\n", ""),
        # The old substring search, by its option.
        (("--substring", modis, "CoreMetadata.0", "VERSIONID"), 0, "5.0.4\n", ""),
        (("--substring", modis, "CoreMetadata.0", "NO_SUCH_ITEM"), 1, "",
         "quorvel_meta: %s: no item NO_SUCH_ITEM in CoreMetadata.0\n" % modis),
        (("--substring", "--", dashed, "CoreMetadata.0", "SHORTNAME"), 0, "DASHED\n", ""),
        (("--json", bad, "CoreMetadata"), 1, "",
         "quorvel_meta: %s: CoreMetadata line 3: unterminated string (opened on line 3)\n" % bad),
        # A directory and a FIFO (which would block HDF4) are never opened.
        ((folder, "CoreMetadata", "SHORTNAME"), 1, "",
         "quorvel_meta: %s: a directory, not a file\n" % folder),
        (("--description", folder), 1, "", "quorvel_meta: %s: a directory, not a file\n" % folder),
        ((fifo, "CoreMetadata", "SHORTNAME"), 1, "", "quorvel_meta: %s: not a regular file\n" % fifo),
        (("--json", fifo, "CoreMetadata"), 1, "", "quorvel_meta: %s: not a regular file\n" % fifo),
        (("--substring", fifo, "CoreMetadata.0", "X"), 1, "",
         "quorvel_meta: %s: not a regular file\n" % fifo),
        (("--description", fifo), 1, "", "quorvel_meta: %s: not a regular file\n" % fifo),
        # Wrong command lines.
        ((dashed, "CoreMetadata", "SHORTNAME"), 2, "", usage),
        (("--json", modis), 2, "", usage),
        (("--json", modis, "CoreMetadata", "X"), 2, "", usage),
        (("--substring", modis, "CoreMetadata.0"), 2, "", usage),
        (("--nonsense", modis, "CoreMetadata", "X"), 2, "", usage),
        (("--description",), 2, "", usage),
    ]
    have_samples = os.path.exists(modis) and os.path.exists(general)
    for args, want_rc, want_out, want_err in cases:
        if not have_samples and any(a in (modis, general) for a in args):
            continue
        rc, out, err = run(meta, *args, cwd=folder)
        label = "meta " + " ".join(os.path.basename(a) for a in args)
        expect(label + " exit", rc, want_rc)
        expect(label + " stdout", out, want_out)
        expect(label + " stderr", err, want_err)
    if not have_samples:
        print("sample files not found in %s: their cases skipped" % samples)
    else:
        # The whole tree as JSON: valid, unique keys, numbers as numbers.
        import json
        rc, out, err = run(meta, "--json", modis, "CoreMetadata")
        expect("meta --json exit", rc, 0)
        expect("meta --json stderr", err, "")

        def unique(pairs):
            keys = [k for k, _ in pairs]
            if len(keys) != len(set(keys)):
                failures.append("meta --json: duplicate keys %r" % keys)
            return dict(pairs)
        try:
            tree = json.loads(out, object_pairs_hook=unique)
            inventory = tree["INVENTORYMETADATA"]
            expect("json VERSIONID", inventory["COLLECTIONDESCRIPTIONCLASS"]["VERSIONID"]["VALUE"], 5)
            container = inventory["ASSOCIATEDPLATFORMINSTRUMENTSENSOR"][
                "ASSOCIATEDPLATFORMINSTRUMENTSENSORCONTAINER[2]"]
            expect("json selector key", container["ASSOCIATEDPLATFORMSHORTNAME"]["VALUE"], "Aqua")
            expect("json list", inventory["SPATIALDOMAINCONTAINER"]["HORIZONTALSPATIALDOMAINCONTAINER"]
                   ["GPOLYGON"]["GPOLYGONCONTAINER"]["GRINGPOINT"]["GRINGPOINTSEQUENCENO"]["VALUE"],
                   [1, 2, 3, 4])
        except (ValueError, KeyError, TypeError) as error:
            failures.append("meta --json: %r" % error)
        rc, out, err = run(meta, "--json", dashed, "CoreMetadata", cwd=folder)
        expect("meta --json -dashed", (rc, out, err), (2, "", usage))

for failure in failures:
    print("FAIL:", failure)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
