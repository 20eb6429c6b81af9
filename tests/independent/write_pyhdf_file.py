"""Writes an HDF4 file through pyhdf: SD datasets with attributes, a vdata
with several fields, and a vgroup holding both (for the file check)."""
import sys

import numpy as np
from pyhdf.HDF import HDF, HC
from pyhdf.SD import SD, SDC
import pyhdf.V  # noqa: F401  (vgstart needs it loaded)
import pyhdf.VS  # noqa: F401

path = sys.argv[1]
sd = SD(path, SDC.WRITE | SDC.CREATE)
ds = sd.create("temperature", SDC.FLOAT32, (4, 5))
ds[:] = np.arange(20, dtype=np.float32).reshape(4, 5)
ds.units = "K"
ds.dim(0).setname("y")
ds.dim(1).setname("x")
ds.endaccess()
counts = sd.create("counts", SDC.INT32, (3,))
counts[:] = [1, 2, 3]
counts.endaccess()
sd.title = "written by pyhdf"
ref = sd.select("temperature").ref()
sd.end()

hdf = HDF(path, HC.WRITE)
vs = hdf.vstart()
vd = vs.create("stations", (("id", HC.INT16, 1), ("name", HC.CHAR8, 8), ("pos", HC.FLOAT32, 2)))
vd.write([[1, "alpha", [1.0, 2.0]], [2, "beta", [3.0, 4.0]]])
vdref = vd._refnum
vd.detach()
v = hdf.vgstart()
vg = v.create("group")
vg._class = "Things"
vg.insert(vs.attach(vdref))
vg.add(HC.DFTAG_NDG, ref)
vg.detach()
v.end()
vs.end()
hdf.close()
