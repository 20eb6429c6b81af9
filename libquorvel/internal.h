// Internal routines shared with the tests and fuzz targets; not exported.
#ifndef QUORVEL_INTERNAL_H
#define QUORVEL_INTERNAL_H

#include <cstddef>
#include <cstdint>

struct quorvel_map;

namespace quorvel {

// An HDF4 access or identifier ended by `End` (SDendaccess, VSdetach, ...)
// when it goes out of scope.
template <auto End>
class Held {
  public:
    explicit Held(std::int32_t id) : id_(id) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() {
        if (id_ != -1) End(id_);
    }
    std::int32_t id() const { return id_; }

  private:
    std::int32_t id_;
};

// A dataset looked up by name: its index (-1, HDF4's FAIL, when the name is
// not in the file) and its new access (-1 when the name is missing or
// SDselect failed).  Each export turns a failure into its own result.
struct Selection {
    std::int32_t index;
    std::int32_t sds_id;
};
Selection select_by_name(std::int32_t sd_id, const char *sds_name);
// The same for an index: FAIL when it is not one of the file's datasets
// (0 to SDfileinfo's count - 1, coordinate datasets included).
Selection select_by_index(std::int32_t sd_id, std::int32_t sds_index);

// The dataset's fill value, read from its _FillValue attribute only when
// that holds exactly one value of the dataset's number type (byte-order
// flags aside).  HDF4's SDgetfillvalue copies the whole attribute into its
// caller's buffer, so an attribute of another type or count would overrun
// a buffer sized for one value: such a fill value is `mismatched`, and
// unusable.  `out` (may be NULL) has room for 8 bytes.
enum class FillState { absent, read, mismatched, failed };
FillState read_fill_value(std::int32_t sds_id, std::int32_t number_type, void *out);

// A dataset's storage map in two steps, for a caller that needs more of
// the dataset than its map (the reference set's builder): describe_sds
// fills what SDgetinfo gives (name, type, byte order, rank, sizes) and
// hands on the attribute count of the same call; map_storage adds the rest
// to a described map (layout, coder, pieces, fill).  `map` was cleared by
// the caller; both return QUORVEL_OK or the failure's status.
std::int32_t describe_sds(std::int32_t sds_id, quorvel_map &map, std::int32_t &attributes);
std::int32_t map_storage(std::int32_t sds_id, quorvel_map &map);

// The HDF file id under the SD interface sd_id opened on `path`, with the
// V interface started on it (sd_hdf_file.h), or FAIL where it cannot be
// found: then the caller opens the file for the V interface itself.  Owned
// by the SD interface: never ended or closed by the caller.
std::int32_t sd_hdf_file(std::int32_t sd_id, const char *path);

// Encodes the valid range {low, high} as two values of number_type into
// `out`, which has room for 16 bytes.  Returns the number of bytes written,
// or 0 when the type has no valid-range encoding.
std::size_t encode_valid_range(std::int32_t number_type, double low, double high,
                               unsigned char *out);

// Puts ';' after the last byte of text[0, length) that is not blank (a byte
// value of 32 or less) unless that byte is ';': in place of the first
// trailing blank, or appended.  A text without a non-blank byte is left as
// it is.  Writes the zero byte after the result and returns its length;
// `text` has room for length + 2 bytes.
std::size_t place_semicolon(char *text, std::size_t length);

// Bytes of one piece of a large read: the piece and HDF4's conversion
// buffer of the same size stay in a core's 1 MiB cache.
inline constexpr std::size_t transfer_piece_bytes = std::size_t{512} * 1024;

// SDreaddata of the hyperslab at `start` of `edge` (vectors of HDF4's full
// length, as for the call itself) with a null stride, and its result.
// HDF4 converts a whole request through one buffer of its size, so a large
// request on an uncompressed, unchunked dataset is read as pieces of whole
// first-dimension rows into the same bytes.  Small requests, and any that
// HDF4 could refuse as a whole, are one call.
std::int32_t read_in_pieces(std::int32_t sds_id, std::int32_t *start, std::int32_t *edge,
                            void *data);

}  // namespace quorvel

#endif
