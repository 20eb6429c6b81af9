// Writes in pieces and strided reads: the workers behind sd_writedata and
// quorvel_read.  Not exported.
#ifndef QUORVEL_IO_H
#define QUORVEL_IO_H

#include <cstdint>

namespace quorvel {

// SDwritedata of the hyperslab at `start` of `edge` (vectors of HDF4's full
// length) with a null stride on the access `sds_id` of the file `sd_id`.
// A large write goes as pieces of whole first-dimension rows, which keep
// HDF4's conversion buffer in cache, only where HDF4 stores the same bytes
// and refuses the same requests: an uncompressed, unchunked dataset, the
// request inside the dataset's extent (an unlimited dataset is never
// extended in pieces), and either data already stored or a file whose SD
// interface is open for writing.  Every other request is one call.
// SDreaddata of whole first-dimension rows (or any request, which then goes
// to read_in_pieces) of the access `sds_id` of the file `sd_id`.  A large
// read of a plain dataset (uncompressed, unchunked, not external, stored as
// one block of its full size, a type of fixed size in big- or
// little-endian order) is read from the file with pread and converted in
// place, piece by piece, when no descriptor of the process has the file
// open for writing (HDF4's unflushed bytes live in its stream buffer).
// So is a large read of a chunked dataset whose needed chunks are all
// written, deflated or stored as they are, chunk by chunk on threads.
// The bytes are those of SDreaddata; every other request goes to HDF4.
std::int32_t read_plain(std::int32_t sd_id, std::int32_t sds_id, std::int32_t *start,
                        std::int32_t *edge, void *data);

// The rows read_plain reads from the file itself: whole first-dimension
// rows of a plain dataset, converted in place piece by piece while in
// cache.  False, with nothing promised about `data`, when the request is
// not such a read or any step fails: the caller then reads through HDF4.
bool read_direct(std::int32_t sd_id, std::int32_t sds_id, const std::int32_t *start,
                 const std::int32_t *edge, void *data);

// The file (its SDstart id) of the dataset access `sds_id`, worked out
// from the id as HDF4 4.2.15 builds it and confirmed by HDF4 (the file
// open, the access's dataset in it at that index); FAIL otherwise.
std::int32_t file_of_access(std::int32_t sds_id);

std::int32_t write_in_pieces(std::int32_t sd_id, std::int32_t sds_id, std::int32_t *start,
                             std::int32_t *edge, void *data);

}  // namespace quorvel

#endif
