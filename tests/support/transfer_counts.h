// Counts of the HDF4 transfers a test program's library makes: the
// program's own SDreaddata and SDwritedata come first in the link and pass
// each call through to the real HDF4.  Include in one source file of a
// test program only (it defines the two functions).
#ifndef QUORVEL_TEST_TRANSFER_COUNTS_H
#define QUORVEL_TEST_TRANSFER_COUNTS_H

#include <dlfcn.h>
#include <mfhdf.h>

namespace qvtest {

inline int reads = 0;
inline int writes = 0;

template <typename F>
F next_definition(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace qvtest

extern "C" {

intn SDreaddata(int32 sds_id, int32 *start, int32 *stride, int32 *edge, void *data) {
    using Fn = intn (*)(int32, int32 *, int32 *, int32 *, void *);
    static const Fn real = qvtest::next_definition<Fn>("SDreaddata");
    ++qvtest::reads;
    return real(sds_id, start, stride, edge, data);
}

intn SDwritedata(int32 sds_id, int32 *start, int32 *stride, int32 *edge, void *data) {
    using Fn = intn (*)(int32, int32 *, int32 *, int32 *, void *);
    static const Fn real = qvtest::next_definition<Fn>("SDwritedata");
    ++qvtest::writes;
    return real(sds_id, start, stride, edge, data);
}

}  // extern "C"

#endif
