// Reference sets: a file's datasets as Zarr arrays whose chunks are byte
// ranges of the file, built from the storage maps.
//
// Built with exceptions (unlike the rest of the library): nlohmann-json
// reports through them, and the one export turns every one into a status.
#include <mfhdf.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alloc.h"
#include "encode.h"
#include "internal.h"
#include "number_types.h"
#include "quorvel.h"
#include "report.h"

namespace {

// The documents are written as text straight away, member by member, in
// the compact form nlohmann-json dumps (its own escaping of text that is
// not printable ASCII, and its own shortest form of a double, are used
// as they are).  A tree of values per dataset cost more than the rest of
// the dataset's work.  The refs object, thousands of keys, is sorted once
// at the end.
using Json = nlohmann::ordered_json;
using Refs = std::map<std::string, std::string>;

// Appends a string as JSON; bytes that are not UTF-8 become U+FFFD.  Most
// texts (the documents, keys, URLs) are printable ASCII: those need only
// their quotes and backslashes escaped, which is done here at once; any
// other text goes through nlohmann-json's checking serializer.
void put_string(std::string &out, std::string_view text) {
    std::size_t escapes = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) {
            out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
        escapes += c == '"' || c == '\\' ? 1 : 0;
    }
    const std::size_t at = out.size();
    out.resize(at + text.size() + escapes + 2);
    char *to = &out[at];
    *to++ = '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') *to++ = '\\';
        *to++ = c;
    }
    *to = '"';
}

// A string as JSON text.
std::string json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    put_string(out, text);
    return out;
}

// One of the documents written here as a JSON string.  Its text is UTF-8
// without control characters (its own strings were escaped), so only its
// quotes and backslashes need escaping: what put_string would write, in
// one pass.
std::string document_text(std::string_view document) {
    std::string out(document.size() * 2 + 2, '\0');
    char *to = out.data();
    *to++ = '"';
    for (const char c : document) {
        if (c == '"' || c == '\\') *to++ = '\\';
        *to++ = c;
    }
    *to++ = '"';
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

template <typename Integer>
void put_integer(std::string &out, Integer value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end);
}

void put_double(std::string &out, double value) {
    out += Json(value).dump();
}

// A shape (or a chunk's) as a JSON array.
using Shape = std::vector<int64_t>;

void put_integers(std::string &out, const Shape &list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        put_integer(out, list[i]);
    }
    out += ']';
}

// A document's members in the order first set; setting a name again
// replaces its value in place, as a JSON object does.  Each value is its
// JSON text, with the number it holds when it is one.
class Members {
  public:
    struct Member {
        std::string name;
        std::string text;
        bool is_number = false;
        double number = 0;
    };
    Member &set(std::string_view name) {
        Member *m = find(name);
        if (m == nullptr) {
            m = &members_.emplace_back();
            m->name = name;
        }
        m->text.clear();
        m->is_number = false;
        return *m;
    }
    Member *find(std::string_view name) {
        for (Member &m : members_)
            if (m.name == name) return &m;
        return nullptr;
    }
    bool empty() const { return members_.empty(); }
    void write(std::string &out) const {
        out += '{';
        for (const Member &m : members_) {
            if (&m != members_.data()) out += ',';
            put_string(out, m.name);
            out += ':';
            out += m.text;
        }
        out += '}';
    }

  private:
    std::vector<Member> members_;
};
using Bytes = std::vector<unsigned char>;

constexpr int64_t default_chunk_bytes = int64_t{4} * 1024 * 1024;

struct Options {
    std::string url;
    int64_t chunk_bytes = default_chunk_bytes;
    bool codecs = false;
    bool vdatas = false;
};

// Ends HDF4 interfaces and accesses on every path.
class SdStart {
  public:
    explicit SdStart(const char *path) : id_(SDstart(path, DFACC_READ)) {}
    SdStart(const SdStart &) = delete;
    SdStart &operator=(const SdStart &) = delete;
    ~SdStart() {
        if (id_ != FAIL) SDend(id_);
    }
    int32 id() const { return id_; }

  private:
    int32 id_;
};

class MapPtr {
  public:
    MapPtr() = default;
    MapPtr(const MapPtr &) = delete;
    MapPtr &operator=(const MapPtr &) = delete;
    ~MapPtr() { quorvel_map_free(map_); }
    bool allocate() {
        map_ = static_cast<quorvel_map *>(quorvel::heap_calloc(1, sizeof(quorvel_map)));
        return map_ != nullptr;
    }
    quorvel_map *get() const { return map_; }

  private:
    quorvel_map *map_ = nullptr;
};

// ---- Values

std::string dtype_of(int32 number_type, bool little_endian) {
    const quorvel::NumberType *type = quorvel::find_number_type(quorvel::base_code(number_type));
    if (type == nullptr) return {};
    const char order = type->size == 1 ? '|' : little_endian ? '<' : '>';
    switch (type->kind) {
        case quorvel::ValueKind::char8:
            return "|S1";
        case quorvel::ValueKind::float32:
        case quorvel::ValueKind::float64:
            return order + std::string("f") + std::to_string(type->size);
        case quorvel::ValueKind::uchar8:
        case quorvel::ValueKind::uint8:
        case quorvel::ValueKind::uint16:
        case quorvel::ValueKind::uint32:
        case quorvel::ValueKind::uint64:
            return order + std::string("u") + std::to_string(type->size);
        default:
            return order + std::string("i") + std::to_string(type->size);
    }
}

std::string base64(const unsigned char *data, std::size_t size) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, size - i);
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (n > 1) v |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (n > 2) v |= data[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += n > 1 ? digits[(v >> 6) & 63] : '=';
        out += n > 2 ? digits[v & 63] : '=';
    }
    return out;
}

// Appends one native-order value as JSON; floats that JSON has no number
// for as Zarr writes them.  Returns true when what it wrote is a number,
// which `number` (may be null) then holds.
bool put_value(std::string &out, quorvel::ValueKind kind, const unsigned char *at, double *number) {
    bool numeric = true;
    double value = 0;
    quorvel::visit_kind(kind, [&](auto tag) {
        using T = decltype(tag);
        T v;
        std::memcpy(&v, at, sizeof v);
        if constexpr (std::is_floating_point_v<T>) {
            numeric = std::isfinite(v);
            if (std::isnan(v))
                out += "\"NaN\"";
            else if (std::isinf(v))
                out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
            else
                put_double(out, static_cast<double>(v));
            value = static_cast<double>(v);
        } else if constexpr (std::is_same_v<T, char>) {
            put_integer(out, static_cast<int>(static_cast<unsigned char>(v)));
            value = static_cast<unsigned char>(v);
        } else {
            put_integer(out, v);
            value = static_cast<double>(v);
        }
    });
    if (numeric && number != nullptr) *number = value;
    return numeric;
}

// Attribute values into `m`: char8 text as one string (trailing zero bytes
// dropped), one number as a scalar, several as a list.
void put_values(Members::Member &m, int32 number_type, const unsigned char *data, int32 count) {
    const quorvel::NumberType *type = quorvel::find_number_type(quorvel::base_code(number_type));
    if (type == nullptr) {
        m.text = "null";
        return;
    }
    if (type->kind == quorvel::ValueKind::char8) {
        auto n = static_cast<std::size_t>(count);
        while (n > 0 && data[n - 1] == 0) --n;
        put_string(m.text, std::string_view(reinterpret_cast<const char *>(data), n));
        return;
    }
    if (count == 1) {
        m.is_number = put_value(m.text, type->kind, data, &m.number);
        return;
    }
    m.text += '[';
    for (int32 i = 0; i < count; ++i) {
        if (i > 0) m.text += ',';
        put_value(m.text, type->kind, data + static_cast<std::size_t>(i) * type->size, nullptr);
    }
    m.text += ']';
}

// Every attribute of obj_id (a dataset or the file), by name, into `out`;
// `data` is the values' buffer, kept from call to call.
void add_attributes(int32 obj_id, int32 count, Members &out, Bytes &data) {
    for (int32 i = 0; i < count; ++i) {
        std::array<char, H4_MAX_NC_NAME> name{};
        int32 type = 0;
        int32 n = 0;
        if (SDattrinfo(obj_id, i, name.data(), &type, &n) == FAIL) continue;
        const int32 size = DFKNTsize(type | DFNT_NATIVE);
        if (size <= 0 || n < 0) continue;
        data.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(size) + 1, 0);
        if (n > 0 && SDreadattr(obj_id, i, data.data()) == FAIL) continue;
        put_values(out.set(name.data()), type, data.data(), n);
    }
}

// HDF4 calibration (SDsetcal, marked by calibrated_nt) as CF decoders read
// it: physical = scale * (stored - offset) = stored * scale + (-scale * offset).
void calibration_as_cf(Members &attrs) {
    if (attrs.find("calibrated_nt") == nullptr) return;
    const auto number = [&](const char *name, double fallback) {
        const Members::Member *m = attrs.find(name);
        return m != nullptr && m->is_number ? m->number : fallback;
    };
    const double scale = number("scale_factor", 1.0);
    const double offset = number("add_offset", 0.0);
    for (const auto &[name, value] :
         {std::pair{"scale_factor", scale}, std::pair{"add_offset", -scale * offset}}) {
        Members::Member &m = attrs.set(name);
        put_double(m.text, value);
        m.is_number = true;
        m.number = value;
    }
}

// ---- Chunks of a map

struct Range {
    int64_t offset;
    int64_t length;
    int64_t position;  // in the stored values (or stream)
};

// Pieces joined where one ends where the next starts in the file.
std::vector<Range> joined(const quorvel_map &map, std::size_t first, std::size_t end) {
    std::vector<Range> out;
    for (std::size_t i = first; i < end; ++i) {
        const quorvel_map_piece &p = map.pieces[i];
        if (!out.empty() && out.back().offset + out.back().length == p.offset &&
            out.back().position + out.back().length == p.position)
            out.back().length += p.length;
        else
            out.push_back({p.offset, p.length, p.position});
    }
    return out;
}

int64_t file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The bytes of an inline value as its JSON text.
std::string inline_text(const unsigned char *data, std::size_t size) {
    return "\"base64:" + base64(data, size) + '"';
}

// One chunk of the absent value in stored order, coded as the dataset's
// chunks are, as the JSON text of its inline value; empty when the coder
// cannot give the value back (an n-bit field narrower than it).
std::string fill_chunk(const quorvel_map &map, std::size_t values) {
    const auto size = static_cast<std::size_t>(map.element_size);
    if (size > sizeof map.absent_value) return {};  // a vdata's record: never absent
    Bytes one(map.absent_value, map.absent_value + size);
    if (size > 1 && (map.little_endian != 0) != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__))
        std::reverse(one.begin(), one.end());
    Bytes raw(values * size);
    for (std::size_t i = 0; i < values; ++i) std::memcpy(&raw[i * size], one.data(), size);
    if (map.coder == QUORVEL_COMPRESS_NONE) return inline_text(raw.data(), raw.size());
    if (map.coder == QUORVEL_COMPRESS_DEFLATE) {
        uLongf coded_size = compressBound(raw.size());
        Bytes coded(coded_size);
        if (compress2(coded.data(), &coded_size, raw.data(), raw.size(), map.coder_params[0]) !=
            Z_OK)
            throw std::bad_alloc();
        return inline_text(coded.data(), coded_size);
    }
    quorvel::Coder coder;
    coder.code = map.coder == QUORVEL_COMPRESS_RLE       ? COMP_CODE_RLE
                 : map.coder == QUORVEL_COMPRESS_SKPHUFF ? COMP_CODE_SKPHUFF
                 : map.coder == QUORVEL_COMPRESS_NBIT    ? COMP_CODE_NBIT
                                                         : COMP_CODE_INVALID;
    coder.skip_size = map.coder_params[0];
    coder.nbit_type = map.number_type;
    coder.nbit_start_bit = map.coder_params[0];
    coder.nbit_bit_len = map.coder_params[1];
    coder.nbit_sign_ext = map.coder_params[2] != 0;
    coder.nbit_fill_one = map.coder_params[3] != 0;
    const quorvel::Encoded coded = quorvel::encode_stream(coder, raw.data(), raw.size());
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(coded.data, &std::free);
    if (coded.status == QUORVEL_NO_MEMORY) throw std::bad_alloc();
    if (coded.status != QUORVEL_OK) return {};
    if (map.coder == QUORVEL_COMPRESS_NBIT) {
        // HDF4 reads the fill value itself where no chunk is stored.
        Bytes back(raw.size());
        const quorvel::Decoded d =
            quorvel::decode_stream(coder, coded.data, coded.size, back.data(), back.size());
        if (d.status != QUORVEL_OK || back != raw) return {};
    }
    return inline_text(coded.data, coded.size);
}

// A chunk's key below its array: "i.j.k".
std::string chunk_key(const std::vector<int64_t> &coord) {
    std::string out;
    for (std::size_t d = 0; d < coord.size(); ++d) {
        if (d > 0) out += '.';
        out += std::to_string(coord[d]);
    }
    return out;
}

// A reference's JSON text; url_text is the URL as JSON text already.
std::string ref(const std::string &url_text, int64_t offset, int64_t length) {
    std::string out;
    out.reserve(url_text.size() + 48);
    out += '[';
    out += url_text;
    out += ',';
    put_integer(out, offset);
    out += ',';
    put_integer(out, length);
    out += ']';
    return out;
}

struct Array {
    std::string zarray;  // the .zarray document's text
    Refs chunks;         // key below the array ("i.j") -> its value's JSON text
};

int64_t product(const int32_t *v, int32_t n) {
    int64_t p = 1;
    for (int32_t i = 0; i < n; ++i) p *= v[i];
    return p;
}

// The compressor of a coded dataset, or a reason it has none.
// The quorvel codecs learn a chunk's decoded bytes from "size" (HDF4 keeps
// it in the compression header, outside the chunk's bytes).
std::string compressor_of(const quorvel_map &map, const Options &options, Json &compressor) {
    compressor = nullptr;
    const int64_t size =
        (map.layout == QUORVEL_LAYOUT_CHUNKED ? product(map.chunk_lengths, map.rank)
                                              : product(map.dims, map.rank)) *
        map.element_size;
    switch (map.coder) {
        case QUORVEL_COMPRESS_NONE:
            return {};
        case QUORVEL_COMPRESS_DEFLATE:
            compressor = {{"id", "zlib"}, {"level", map.coder_params[0]}};
            return {};
        case QUORVEL_COMPRESS_RLE:
            if (options.codecs) compressor = {{"id", "quorvel_rle"}, {"size", size}};
            return options.codecs ? "" : "RLE-coded: needs the quorvel codecs (codecs option)";
        case QUORVEL_COMPRESS_SKPHUFF:
            if (options.codecs)
                compressor = {
                    {"id", "quorvel_skphuff"}, {"skip_size", map.coder_params[0]}, {"size", size}};
            return options.codecs ? ""
                                  : "skipping-Huffman-coded: needs the quorvel codecs "
                                    "(codecs option)";
        case QUORVEL_COMPRESS_NBIT:
            if (options.codecs)
                compressor = {{"id", "quorvel_nbit"},
                              {"nbit_type", map.number_type},
                              {"start_bit", map.coder_params[0]},
                              {"bit_length", map.coder_params[1]},
                              {"sign_extend", map.coder_params[2]},
                              {"fill_one", map.coder_params[3]},
                              {"size", size}};
            return options.codecs ? "" : "n-bit-coded: needs the quorvel codecs (codecs option)";
        case QUORVEL_COMPRESS_SZIP:
            return "szip-coded: no Zarr codec decodes HDF4's szip";
        default:
            return "coded with an HDF4 coder no Zarr codec decodes";
    }
}

// Chunked datasets: one key per written chunk, inline fill for the others.
std::string chunked(const quorvel_map &map, const std::string &url_text, int64_t size,
                    Array &array) {
    std::vector<int64_t> grid(static_cast<std::size_t>(map.rank));
    for (int32_t d = 0; d < map.rank; ++d)
        grid[d] = (map.dims[d] + map.chunk_lengths[d] - 1) / map.chunk_lengths[d];
    std::unordered_set<std::string> written;
    for (std::size_t i = 0; i < map.piece_count;) {
        std::size_t end = i + 1;
        while (
            end < map.piece_count &&
            std::equal(map.pieces[i].chunk, map.pieces[i].chunk + map.rank, map.pieces[end].chunk))
            ++end;
        const std::vector<Range> ranges = joined(map, i, end);
        if (ranges.size() != 1) return "a chunk is stored in linked blocks apart in the file";
        if (ranges[0].offset + ranges[0].length > size) return "bytes past the end of the file";
        const std::vector<int64_t> coord(map.pieces[i].chunk, map.pieces[i].chunk + map.rank);
        const std::string key = chunk_key(coord);
        array.chunks[key] = ref(url_text, ranges[0].offset, ranges[0].length);
        written.insert(key);
        i = end;
    }
    const int64_t cells = std::accumulate(grid.begin(), grid.end(), int64_t{1},
                                          [](int64_t a, int64_t b) { return a * b; });
    if (static_cast<int64_t>(written.size()) == cells || cells == 0) return {};
    const std::string fill =
        fill_chunk(map, static_cast<std::size_t>(product(map.chunk_lengths, map.rank)));
    if (fill.empty()) return {};  // readers that give the fill value for missing keys only
    std::vector<int64_t> coord(grid.size(), 0);
    for (;;) {
        const std::string key = chunk_key(coord);
        if (written.count(key) == 0) array.chunks[key] = fill;
        std::size_t d = coord.size();
        while (d > 0 && ++coord[d - 1] == grid[d - 1]) coord[--d] = 0;
        if (d == 0) return {};
    }
}

// How uncoded values in blocks are cut: along `axis`, `run` values of it a
// chunk, each chunk one value of the dimensions before and all of those
// after, so that every chunk is one run of bytes.
struct Cut {
    int32_t axis = -1;
    int64_t run = 0;
};

// The first axis (the largest chunks) whose runs can put every block
// boundary between chunks, with the longest run up to the target that does
// and that either divides the dimension or leaves the last edge chunk's
// range (which reads on past the values) inside the file.
Cut choose_cut(const quorvel_map &map, const std::vector<Range> &ranges, int64_t stored,
               int64_t target_bytes, int64_t size) {
    std::vector<int64_t> boundaries;
    for (std::size_t i = 1; i < ranges.size(); ++i) boundaries.push_back(ranges[i].position);
    if (stored < product(map.dims, map.rank) * map.element_size) boundaries.push_back(stored);
    for (int32_t axis = 0; axis < map.rank; ++axis) {
        const int64_t unit = product(map.dims + axis + 1, map.rank - axis - 1) * map.element_size;
        const int64_t length = map.dims[axis];
        if (std::any_of(boundaries.begin(), boundaries.end(),
                        [&](int64_t b) { return b % unit != 0; }))
            continue;
        const int64_t last_row_start = (product(map.dims, axis + 1) - length) * unit;
        for (int64_t run = std::clamp<int64_t>(target_bytes / unit, 1, length); run >= 1; --run) {
            if (std::any_of(boundaries.begin(), boundaries.end(),
                            [&](int64_t b) { return (b / unit % length) % run != 0; }))
                continue;
            if (length % run == 0) return {axis, run};
            const int64_t edge = last_row_start + (length / run) * run * unit;
            if (edge >= stored) return {axis, run};  // absent: an inline chunk
            const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const Range &r) {
                return edge >= r.position && edge < r.position + r.length &&
                       r.offset + (edge - r.position) + run * unit <= size;
            });
            if (inside) return {axis, run};
        }
    }
    return {};
}

std::string by_runs(const quorvel_map &map, const std::string &url_text, int64_t size,
                    int64_t target_bytes, Array &array, Shape &chunk_shape) {
    const std::vector<Range> ranges = joined(map, 0, map.piece_count);
    int64_t stored = 0;
    for (const Range &r : ranges) {
        if (r.offset + r.length > size) return "bytes past the end of the file";
        stored = std::max(stored, r.position + r.length);
    }
    chunk_shape.clear();
    for (int32_t d = 0; d < map.rank; ++d) chunk_shape.push_back(std::max(1, map.dims[d]));
    if (product(map.dims, map.rank) == 0) return {};
    const Cut cut = choose_cut(map, ranges, stored, target_bytes, size);
    if (cut.axis < 0) return "linked blocks that split values";
    for (int32_t d = 0; d < cut.axis; ++d) chunk_shape[d] = 1;
    chunk_shape[cut.axis] = cut.run;
    const int64_t unit =
        product(map.dims + cut.axis + 1, map.rank - cut.axis - 1) * map.element_size;
    const int64_t length = map.dims[cut.axis];
    const int64_t per_row = (length + cut.run - 1) / cut.run;
    const int64_t rows = product(map.dims, cut.axis);
    const int64_t chunk_bytes = cut.run * unit;
    std::string fill;
    bool fill_coded = false;
    std::vector<int64_t> coord(static_cast<std::size_t>(map.rank), 0);
    for (int64_t row = 0; row < rows; ++row) {
        int64_t rest = row;
        for (int32_t d = cut.axis - 1; d >= 0; --d) {
            coord[d] = rest % map.dims[d];
            rest /= map.dims[d];
        }
        for (int64_t k = 0; k < per_row; ++k) {
            coord[cut.axis] = k;
            const std::string key = chunk_key(coord);
            const int64_t start = (row * length + k * cut.run) * unit;
            if (start >= stored) {
                if (!fill_coded)
                    fill =
                        fill_chunk(map, static_cast<std::size_t>(chunk_bytes / map.element_size));
                fill_coded = true;
                if (!fill.empty()) array.chunks[key] = fill;
                continue;
            }
            for (const Range &range : ranges) {
                if (start >= range.position && start < range.position + range.length) {
                    array.chunks[key] =
                        ref(url_text, range.offset + (start - range.position), chunk_bytes);
                    break;
                }
            }
        }
    }
    return {};
}

// The arrays of one dataset's map, or the reason a Zarr reader cannot read
// it from references.
std::string build_array(const quorvel_map &map, const Options &options, const std::string &url,
                        const std::string &path, int64_t file_bytes, Array &array) {
    if (map.rank == 0) return "rank 0";
    const std::string dtype = dtype_of(map.number_type, map.little_endian != 0);
    if (dtype.empty() || map.element_size == 0)
        return "number type " + std::to_string(map.number_type) + " has no Zarr dtype";
    Json compressor;
    std::string no_codec = compressor_of(map, options, compressor);
    if (!no_codec.empty()) return no_codec;

    std::string data_url = url;
    int64_t size = file_bytes;
    if (map.layout == QUORVEL_LAYOUT_EXTERNAL) {
        const std::string name = map.external_path;
        const auto folder = [](const std::string &p) {
            const std::size_t slash = p.rfind('/');
            return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
        };
        const bool absolute = !name.empty() && name[0] == '/';
        data_url = absolute ? name : folder(url) + name;
        size = file_size(absolute ? name : folder(path) + name);
        if (size < 0) return "external file " + name + " is missing";
    }

    const Shape shape(map.dims, map.dims + map.rank);
    Shape chunk_shape;
    std::string reason;
    if (map.layout == QUORVEL_LAYOUT_CHUNKED) {
        for (int32_t d = 0; d < map.rank; ++d) chunk_shape.push_back(map.chunk_lengths[d]);
        reason = chunked(map, json_text(data_url), size, array);
    } else if (map.layout == QUORVEL_LAYOUT_COMPRESSED) {
        for (int32_t d = 0; d < map.rank; ++d) chunk_shape.push_back(std::max(1, map.dims[d]));
        const std::vector<Range> ranges = joined(map, 0, map.piece_count);
        if (ranges.size() != 1)
            reason = "a compressed element stored in linked blocks apart in the file";
        else if (ranges[0].offset + ranges[0].length > size)
            reason = "bytes past the end of the file";
        else
            array.chunks[chunk_key(std::vector<int64_t>(map.rank, 0))] =
                ref(json_text(data_url), ranges[0].offset, ranges[0].length);
    } else {
        reason = by_runs(map, json_text(data_url), size, options.chunk_bytes, array, chunk_shape);
    }
    if (!reason.empty()) return reason;

    std::string &z = array.zarray;
    z = "{\"zarr_format\":2,\"shape\":";
    put_integers(z, shape);
    z += ",\"chunks\":";
    put_integers(z, chunk_shape);
    z += ",\"dtype\":";
    put_string(z, dtype);
    z += ",\"compressor\":";
    z += compressor.is_null() ? std::string("null") : compressor.dump();
    z += ",\"fill_value\":";
    if (map.has_fill == 0) {
        z += "null";
    } else {
        const quorvel::NumberType *type =
            quorvel::find_number_type(quorvel::base_code(map.number_type));
        if (type->kind == quorvel::ValueKind::char8)
            put_string(z, base64(map.fill_value, 1));
        else
            put_value(z, type->kind, map.fill_value, nullptr);
    }
    z += ",\"order\":\"C\",\"filters\":null}";
    return {};
}

// Dimension names by dimension id, asked of HDF4 once a file: datasets
// that share a dimension share its id, and SDdiminfo looks through every
// dataset of the file for a coordinate dataset of the name (for a type and
// an attribute count that the names do not need).
using DimensionNames = std::unordered_map<int32, std::string>;

void put_dimension_names(std::string &out, int32 sds_id, int32 rank, DimensionNames &known) {
    out += '[';
    for (int32 d = 0; d < rank; ++d) {
        if (d > 0) out += ',';
        const int32 dim = SDgetdimid(sds_id, d);
        auto it = dim == FAIL ? known.end() : known.find(dim);
        if (dim != FAIL && it == known.end()) {
            std::array<char, H4_MAX_NC_NAME> name{};
            int32 size = 0;
            int32 type = 0;
            int32 natts = 0;
            if (SDdiminfo(dim, name.data(), &size, &type, &natts) != FAIL)
                it = known.emplace(dim, name.data()).first;
        }
        if (it == known.end())
            put_string(out, "dim" + std::to_string(d));
        else
            put_string(out, it->second);
    }
    out += ']';
}

// The documented key rule: '/' as '_', '_' before a leading '.', ~index
// for a key taken already.
std::string dataset_key(const char *name, int32 index, std::unordered_set<std::string> &taken) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '/', '_');
    if (key.empty() || key[0] == '.') key.insert(0, "_");
    if (!taken.insert(key).second) {
        key += "~" + std::to_string(index);
        taken.insert(key);
    }
    return key;
}

std::string absolute_path(const char *path) {
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr) return path;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// The refs object: its keys in groups (a dataset's keys below its key and
// '/', the group's own below "."), sorted as the format keeps them (by
// byte) at the end.  Only the groups need sorting: no group's prefix is
// the start of another's (dataset and vdata keys hold no '/' and never
// start with '.'), so the prefixes order every key of a group against every
// key of another.
class RefSet {
  public:
    void open(std::string prefix) { groups_.push_back({std::move(prefix), entries_.size(), 0}); }
    void add(std::string_view below, std::string value) {
        entries_.emplace_back(groups_.back().prefix + std::string(below), std::move(value));
        groups_.back().end = entries_.size();
    }
    // {"version":1,"refs":{...}}: "version" first, as the format writes it.
    void write(std::string &text) {
        std::sort(groups_.begin(), groups_.end(),
                  [](const Group &a, const Group &b) { return a.prefix < b.prefix; });
        std::size_t size = 32;
        for (const auto &[key, value] : entries_) size += key.size() + value.size() + 4;
        text.reserve(size);
        text = "{\"version\":1,\"refs\":{";
        for (const Group &g : groups_) {
            const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(g.first);
            const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(g.end);
            if (!std::is_sorted(first, end)) std::sort(first, end);
            for (auto e = first; e != end; ++e) {
                if (text.back() != '{') text += ',';
                put_string(text, e->first);
                text += ':';
                text += e->second;
            }
        }
        text += "}}";
    }

  private:
    struct Group {
        std::string prefix;
        std::size_t first;
        std::size_t end;
    };
    std::vector<Group> groups_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// An array's documents and chunks under its key; `document` is a buffer
// kept from call to call.
void add_array(const std::string &key, Array &array, const Members &attrs, RefSet &refs,
               std::string &document) {
    refs.open(key + '/');
    refs.add(".zarray", document_text(array.zarray));
    document.clear();
    attrs.write(document);
    refs.add(".zattrs", document_text(document));
    for (auto &[k, v] : array.chunks) refs.add(k, std::move(v));
}

// ---- Vdatas

int32 open_v(const char *path) {
    const int32 file = Hopen(path, DFACC_READ, 0);
    if (file == FAIL || Vstart(file) != FAIL) return file;
    Hclose(file);
    return FAIL;
}

void close_v(int32 file) {
    Vend(file);
    Hclose(file);
}

// A record as a Zarr structured dtype's text, the fields packed in stored
// order ([name, dtype] or [name, dtype, [order]]; a char8 field is one text
// of its order), or the reason there is none.
std::string record_dtype(const quorvel_map &map, std::string &dtype) {
    if (map.interlaced == 0) return "records not interlaced: each field's values are stored apart";
    if (map.field_count == 0) return "no fields";
    std::unordered_set<std::string> names;
    int64_t bytes = 0;
    dtype = "[";
    for (int32_t i = 0; i < map.field_count; ++i) {
        const quorvel_map_field &f = map.fields[i];
        const quorvel::NumberType *type =
            quorvel::find_number_type(quorvel::base_code(f.number_type));
        if (type == nullptr || f.order < 1)
            return "field " + std::string(f.name) + " has no Zarr dtype";
        if (f.name[0] == '\0' || !names.insert(f.name).second)
            return "field names empty or taken twice";
        if (i > 0) dtype += ',';
        dtype += '[';
        put_string(dtype, f.name);
        dtype += ',';
        if (type->kind == quorvel::ValueKind::char8) {
            put_string(dtype, "|S" + std::to_string(f.order));
        } else {
            put_string(dtype, dtype_of(f.number_type, f.little_endian != 0));
            if (f.order > 1) {
                dtype += ",[";
                put_integer(dtype, f.order);
                dtype += ']';
            }
        }
        dtype += ']';
        bytes += int64_t{f.order} * type->size;
    }
    dtype += ']';
    if (bytes != map.element_size) return "records larger than their fields";
    return {};
}

// One vdata as a Zarr array of records, cut as contiguous datasets are
// (whole records a chunk, no chunk across two blocks), or the reason.
std::string build_vdata_array(const quorvel_map &map, const Options &options, int64_t file_bytes,
                              Array &array) {
    std::string dtype;
    std::string reason = record_dtype(map, dtype);
    if (!reason.empty()) return reason;
    int64_t stored = 0;
    for (std::size_t i = 0; i < map.piece_count; ++i) stored += map.pieces[i].length;
    if (stored < int64_t{map.dims[0]} * map.element_size) return "records missing from its blocks";
    Shape chunk_shape;
    reason =
        by_runs(map, json_text(options.url), file_bytes, options.chunk_bytes, array, chunk_shape);
    if (reason == "linked blocks that split values") return "linked blocks that split records";
    if (!reason.empty()) return reason;
    std::string &z = array.zarray;
    z = "{\"zarr_format\":2,\"shape\":[";
    put_integer(z, map.dims[0]);
    z += "],\"chunks\":";
    put_integers(z, chunk_shape);
    z += ",\"dtype\":";
    z += dtype;
    z += ",\"compressor\":null,\"fill_value\":null,\"order\":\"C\",\"filters\":null}";
    return {};
}

// The vdata's own attributes (not its fields'), by name.
void add_vdata_attributes(int32 vdata, Members &out, Bytes &data) {
    const intn count = VSfnattrs(vdata, _HDF_VDATA);
    for (intn i = 0; i < count; ++i) {
        std::array<char, H4_MAX_NC_NAME> name{};
        int32 type = 0;
        int32 n = 0;
        int32 size = 0;
        if (VSattrinfo(vdata, _HDF_VDATA, i, name.data(), &type, &n, &size) == FAIL) continue;
        const int32 value_size = DFKNTsize(type | DFNT_NATIVE);
        if (value_size <= 0 || n < 0) continue;
        data.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(value_size) + 1, 0);
        if (n > 0 && VSgetattr(vdata, _HDF_VDATA, i, data.data()) == FAIL) continue;
        put_values(out.set(name.data()), type, data.data(), n);
    }
}

// The documented rule for vdatas: "vdata:" and the name with each '/' as
// '_'; a key a dataset or an earlier vdata took gets "~REF" (the vdata's
// reference number) until it is free.
std::string vdata_key(const std::string &name, int32 ref, std::unordered_set<std::string> &taken) {
    std::string key = "vdata:" + name;
    std::replace(key.begin(), key.end(), '/', '_');
    while (!taken.insert(key).second) key += "~" + std::to_string(ref);
    return key;
}

// Every vdata HDF4 counts as the user's (VSgetvdatas: not the SD layer's
// own nor attributes), into refs, or into unmapped with its reason.
int32_t add_vdatas(int32 sd_id, const char *path, const Options &options, int64_t file_bytes,
                   std::unordered_set<std::string> &taken, RefSet &refs, Members &unmapped,
                   std::string &document) {
    // The V interface that SDstart started on the file where it is found:
    // a second one reads every vgroup and vdata header again.
    const int32 shared = quorvel::sd_hdf_file(sd_id, path);
    const quorvel::Held<close_v> opened(shared == FAIL ? open_v(path) : FAIL);
    const int32 file = shared == FAIL ? opened.id() : shared;
    if (file == FAIL) {
        QV_ERROR("Hopen(\"%s\", DFACC_READ) or Vstart failed.\n", path);
        return QUORVEL_HDF_FAILED;
    }
    const intn n = VSgetvdatas(file, 0, static_cast<uintn>(-1), nullptr);
    if (n <= 0) return QUORVEL_OK;
    std::vector<uint16> found(static_cast<std::size_t>(n));
    const intn got = VSgetvdatas(file, 0, static_cast<uintn>(n), found.data());
    Bytes values;
    for (intn i = 0; i < std::clamp<intn>(got, 0, n); ++i) {
        const int32 ref = found[static_cast<std::size_t>(i)];
        quorvel_map *mapped = nullptr;
        const int32_t status = quorvel_map_vdata(file, ref, &mapped);
        const std::unique_ptr<quorvel_map, decltype(&quorvel_map_free)> map(mapped,
                                                                            &quorvel_map_free);
        if (status == QUORVEL_NO_MEMORY) return status;
        const quorvel::Held<VSdetach> vdata(VSattach(file, ref, "r"));
        std::array<char, VSNAMELENMAX + 2> name{};
        if (vdata.id() == FAIL || VSgetname(vdata.id(), name.data()) == FAIL) {
            unmapped.set("vdata:#" + std::to_string(ref)).text =
                json_text("HDF4 cannot describe it");
            continue;
        }
        const std::string key = vdata_key(name.data(), ref, taken);
        Array array;
        const std::string reason = status != QUORVEL_OK
                                       ? "HDF4 cannot map its storage"
                                       : build_vdata_array(*map, options, file_bytes, array);
        if (!reason.empty()) {
            unmapped.set(key).text = json_text(reason);
            continue;
        }
        Members attrs;
        Members::Member &dims = attrs.set("_ARRAY_DIMENSIONS");
        dims.text = "[";
        put_string(dims.text, key + ":records");
        dims.text += ']';
        add_vdata_attributes(vdata.id(), attrs, values);
        add_array(key, array, attrs, refs, document);
    }
    return QUORVEL_OK;
}

int32_t build(const char *path, const Options &given, std::string &text) {
    SdStart sd(path);
    if (sd.id() == FAIL) {
        QV_ERROR("SDstart(\"%s\", DFACC_READ) failed.\n", path);
        return QUORVEL_HDF_FAILED;
    }
    Options options = given;
    const std::string file_path = absolute_path(path);
    if (options.url.empty()) options.url = file_path;
    const int64_t file_bytes = file_size(file_path);
    int32 count = 0;
    int32 file_attributes = 0;
    if (SDfileinfo(sd.id(), &count, &file_attributes) == FAIL) {
        QV_ERROR("SDfileinfo(%d) failed.\n", sd.id());
        return QUORVEL_HDF_FAILED;
    }
    RefSet refs;
    Bytes values;
    Members root_attrs;
    add_attributes(sd.id(), file_attributes, root_attrs, values);
    Members unmapped;
    std::unordered_set<std::string> taken;
    DimensionNames dimension_names;
    std::string document;
    for (int32 i = 0; i < count; ++i) {
        MapPtr map;
        if (!map.allocate()) return QUORVEL_NO_MEMORY;
        const int32 sds = SDselect(sd.id(), i);
        int32 natts = 0;
        if (sds == FAIL || quorvel::describe_sds(sds, *map.get(), natts) != QUORVEL_OK) {
            if (sds != FAIL) SDendaccess(sds);
            unmapped.set("#" + std::to_string(i)).text = json_text("HDF4 cannot describe it");
            continue;
        }
        const int32_t status = quorvel::map_storage(sds, *map.get());
        if (status == QUORVEL_NO_MEMORY) {
            SDendaccess(sds);
            return status;
        }
        const std::string key = dataset_key(map.get()->name, i, taken);
        Array array;
        const std::string reason =
            status != QUORVEL_OK
                ? "HDF4 cannot map its storage"
                : build_array(*map.get(), options, options.url, file_path, file_bytes, array);
        if (!reason.empty()) {
            unmapped.set(key).text = json_text(reason);
            SDendaccess(sds);
            continue;
        }
        Members attrs;
        put_dimension_names(attrs.set("_ARRAY_DIMENSIONS").text, sds, map.get()->rank,
                            dimension_names);
        add_attributes(sds, natts, attrs, values);
        calibration_as_cf(attrs);
        SDendaccess(sds);
        add_array(key, array, attrs, refs, document);
    }
    if (options.vdatas) {
        const int32_t vdatas =
            add_vdatas(sd.id(), path, options, file_bytes, taken, refs, unmapped, document);
        if (vdatas != QUORVEL_OK) return vdatas;
    }
    if (!unmapped.empty()) {
        document.clear();
        unmapped.write(document);
        root_attrs.set("quorvel_unmapped").text = document;
    }
    document.clear();
    root_attrs.write(document);
    refs.open(".");
    refs.add("zattrs", document_text(document));
    refs.add("zgroup", document_text("{\"zarr_format\":2}"));
    refs.write(text);
    return QUORVEL_OK;
}

void set_reason(char *reason, std::size_t size, const char *text) {
    if (reason == nullptr || size == 0) return;
    std::snprintf(reason, size, "%s", text);
}

}  // namespace

extern "C" {

QUORVEL_API int32_t quorvel_refs_json(const char *path, const quorvel_refs_options *options,
                                      char **text, size_t *length, char *reason, size_t size) {
    set_reason(reason, size, "");
    if (text != nullptr) *text = nullptr;
    if (length != nullptr) *length = 0;
    if (path == nullptr || text == nullptr) {
        QV_ERROR("quorvel_refs_json: no path or no text pointer given.\n");
        return QUORVEL_REFUSED;
    }
    constexpr uint32_t first_size = offsetof(quorvel_refs_options, codecs) + sizeof(int32_t);
    if (options != nullptr && options->size < first_size) {
        QV_ERROR(
            "quorvel_refs_json(\"%s\"): options size %u is below %u, that of the first "
            "version.\n",
            path, options->size, first_size);
        return QUORVEL_REFUSED;
    }
    const int32_t checked = quorvel_check_file(path, reason, size);
    if (checked != QUORVEL_OK) return checked;
    try {
        Options o;
        if (options != nullptr) {
            if (options->url != nullptr) o.url = options->url;
            if (options->chunk_bytes > 0) o.chunk_bytes = options->chunk_bytes;
            o.codecs = options->codecs != 0;
            if (options->size >= offsetof(quorvel_refs_options, vdatas) + sizeof(int32_t))
                o.vdatas = options->vdatas != 0;
        }
        std::string document;
        const int32_t status = build(path, o, document);
        if (status != QUORVEL_OK) return status;
        char *out = static_cast<char *>(quorvel::heap_malloc(document.size() + 1));
        if (out == nullptr) return QUORVEL_NO_MEMORY;
        std::memcpy(out, document.c_str(), document.size() + 1);
        *text = out;
        if (length != nullptr) *length = document.size();
        return QUORVEL_OK;
    } catch (const std::bad_alloc &) {
        return QUORVEL_NO_MEMORY;
    } catch (...) {
        QV_ERROR("quorvel_refs_json(\"%s\"): the document could not be built.\n", path);
        return QUORVEL_HDF_FAILED;
    }
}

}  // extern "C"
