// The families of the extension module, each registering its bindings.
#ifndef QUORVEL_PYTHON_FAMILIES_H
#define QUORVEL_PYTHON_FAMILIES_H

#include <pybind11/pybind11.h>

namespace quorvel_python {

void register_sd(pybind11::module_ &m);          // sd.cpp: SD files, datasets, attributes
void register_library(pybind11::module_ &m);     // library.cpp: the quorvel_* calls
void register_odl(pybind11::module_ &m);         // odl.cpp: the metadata reader's trees
void register_vgroups(pybind11::module_ &m);     // vgroups.cpp: vdatas, vgroups, annotations
void register_references(pybind11::module_ &m);  // references.cpp: reference sets, decoders
void register_listing(pybind11::module_ &m);     // listing.cpp: one file's listing document

// Objects alive, for the tests of leaks: trees, and open-file handles.
long live_odl_trees();
long live_handles();

}  // namespace quorvel_python

#endif
