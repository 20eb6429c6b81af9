// quorvel._quorvel: the low-level module of the package.  One function per
// C call of the library and per HDF4 call a host needs, and a few host-side
// helpers that batch HDF4 calls under one lock (each documented as one),
// with HDF4's ids held by handle objects (SD, H) so that no call reaches a
// closed file.
// Every HDF4 call runs under the one process-wide lock, with the GIL
// released (hdf_lock.h); failures raise the package's exceptions.
#include <mfhdf.h>
#include <pybind11/pybind11.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define QUORVEL_HAVE_VALGRIND 1
#endif

#include "errors.h"
#include "families.h"
#include "hdf_lock.h"
#include "quorvel.h"

namespace py = pybind11;

PYBIND11_MODULE(_quorvel, m) {
    m.doc() = "Low-level interface of quorvel: libquorvel and HDF4, one call per C call.";
    quorvel_python::init_hdf_lock();
    quorvel_python::register_errors(m);
    quorvel_python::register_sd(m);
    quorvel_python::register_library(m);
    quorvel_python::register_odl(m);
    quorvel_python::register_vgroups(m);
    quorvel_python::register_references(m);
    quorvel_python::register_listing(m);

    // For the memory test: bytes definitely lost so far, after a leak check
    // that prints the loss records added since the previous one; None when
    // not under valgrind.
    m.def("_valgrind_leaks", []() -> py::object {
#ifdef QUORVEL_HAVE_VALGRIND
        if (RUNNING_ON_VALGRIND) {
            VALGRIND_DO_ADDED_LEAK_CHECK;
            unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
            VALGRIND_COUNT_LEAKS(leaked, dubious, reachable, suppressed);
            (void)dubious;
            (void)reachable;
            (void)suppressed;
            return py::int_(leaked);
        }
#endif
        return py::none();
    });

    m.def(
        "_live_objects",
        [] {
            return py::dict(py::arg("odl_trees") = quorvel_python::live_odl_trees(),
                            py::arg("file_handles") = quorvel_python::live_handles());
        },
        "Trees and open-file handles alive in the module (for leak tests).");

#define QUORVEL_CONSTANT(name) m.attr(#name) = name
    QUORVEL_CONSTANT(QUORVEL_OK);
    QUORVEL_CONSTANT(QUORVEL_NOT_FOUND);
    QUORVEL_CONSTANT(QUORVEL_HDF_FAILED);
    QUORVEL_CONSTANT(QUORVEL_REFUSED);
    QUORVEL_CONSTANT(QUORVEL_TRUNCATED);
    QUORVEL_CONSTANT(QUORVEL_MALFORMED);
    QUORVEL_CONSTANT(QUORVEL_AMBIGUOUS);
    QUORVEL_CONSTANT(QUORVEL_NO_MEMORY);
    QUORVEL_CONSTANT(QUORVEL_MAX_DIMS);
    QUORVEL_CONSTANT(QUORVEL_COMPRESS_NONE);
    QUORVEL_CONSTANT(QUORVEL_COMPRESS_DEFLATE);
    QUORVEL_CONSTANT(QUORVEL_COMPRESS_RLE);
    QUORVEL_CONSTANT(QUORVEL_COMPRESS_SKPHUFF);
    QUORVEL_CONSTANT(QUORVEL_COMPRESS_SZIP);
    QUORVEL_CONSTANT(QUORVEL_COMPRESS_OTHER);
    QUORVEL_CONSTANT(QUORVEL_CHUNK_NONE);
    QUORVEL_CONSTANT(QUORVEL_CHUNK_EXPLICIT);
    QUORVEL_CONSTANT(QUORVEL_CHUNK_AUTO);
    QUORVEL_CONSTANT(QUORVEL_SCALING_NONE);
    QUORVEL_CONSTANT(QUORVEL_SCALING_CF);
    QUORVEL_CONSTANT(QUORVEL_SCALING_HDF4_CAL);
    QUORVEL_CONSTANT(QUORVEL_SCALING_LEGACY);
    QUORVEL_CONSTANT(QUORVEL_ODL_MAX_DEPTH);
    QUORVEL_CONSTANT(QUORVEL_CHECK_PAYLOADS);
    QUORVEL_CONSTANT(QUORVEL_LAYOUT_EMPTY);
    QUORVEL_CONSTANT(QUORVEL_LAYOUT_CONTIGUOUS);
    QUORVEL_CONSTANT(QUORVEL_LAYOUT_LINKED);
    QUORVEL_CONSTANT(QUORVEL_LAYOUT_COMPRESSED);
    QUORVEL_CONSTANT(QUORVEL_LAYOUT_CHUNKED);
    QUORVEL_CONSTANT(QUORVEL_LAYOUT_EXTERNAL);
    QUORVEL_CONSTANT(QUORVEL_COMPRESS_NBIT);
    QUORVEL_CONSTANT(QUORVEL_ODL_GROUP);
    QUORVEL_CONSTANT(QUORVEL_ODL_OBJECT);
    QUORVEL_CONSTANT(QUORVEL_ODL_STATEMENT);
    QUORVEL_CONSTANT(QUORVEL_ODL_STRING);
    QUORVEL_CONSTANT(QUORVEL_ODL_SYMBOL);
    QUORVEL_CONSTANT(QUORVEL_ODL_NUMBER);
    QUORVEL_CONSTANT(QUORVEL_ODL_LIST);
    QUORVEL_CONSTANT(DFACC_READ);
    QUORVEL_CONSTANT(DFACC_WRITE);
    QUORVEL_CONSTANT(DFACC_CREATE);
    QUORVEL_CONSTANT(DFACC_RDWR);
    QUORVEL_CONSTANT(DFNT_NATIVE);
    QUORVEL_CONSTANT(DFNT_LITEND);
    QUORVEL_CONSTANT(DFNT_UCHAR8);
    QUORVEL_CONSTANT(DFNT_CHAR8);
    QUORVEL_CONSTANT(DFNT_FLOAT32);
    QUORVEL_CONSTANT(DFNT_FLOAT64);
    QUORVEL_CONSTANT(DFNT_INT8);
    QUORVEL_CONSTANT(DFNT_UINT8);
    QUORVEL_CONSTANT(DFNT_INT16);
    QUORVEL_CONSTANT(DFNT_UINT16);
    QUORVEL_CONSTANT(DFNT_INT32);
    QUORVEL_CONSTANT(DFNT_UINT32);
    QUORVEL_CONSTANT(DFNT_INT64);
    QUORVEL_CONSTANT(DFNT_UINT64);
#undef QUORVEL_CONSTANT
}
