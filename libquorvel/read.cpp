// Strided reads, direct reads of plain datasets, and writes in pieces.
#include "quorvel.h"

#define DATAINFO_MASTER  // declares SDgetdatainfo
#include <dirent.h>
#include <fcntl.h>
#include <mfhdf.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "alloc.h"
#include "internal.h"
#include "io.h"
#include "report.h"

namespace {

using Vector = std::array<int32, H4_MAX_VAR_DIMS>;

// Shape of a dataset; a dimension that is unlimited holds its records.
struct Shape {
    int32 rank = 0;
    Vector dims{};
    int32 number_type = 0;
    std::size_t element = 0;  // bytes of one value in memory
};

// False for a rank outside 1-32 or a type of unknown size; the rank is
// kept when SDgetinfo gives one.
bool get_shape(int32 sds_id, Shape &shape) {
    int32 natts = 0;
    if (SDgetinfo(sds_id, nullptr, &shape.rank, shape.dims.data(), &shape.number_type, &natts) ==
        FAIL) {
        shape.rank = 0;
        return false;
    }
    if (shape.rank < 1 || shape.rank > H4_MAX_VAR_DIMS) return false;
    const int32 size = DFKNTsize(shape.number_type);
    shape.element = size > 0 ? static_cast<std::size_t>(size) : 0;
    return shape.element > 0;
}

// True when every used start, stride and edge is one HDF4 accepts and the
// request lies inside the dataset: only such requests are ever split.
bool inside(const Shape &shape, const int32 *start, const int32 *stride, const int32 *edge) {
    for (int32 i = 0; i < shape.rank; ++i) {
        const std::int64_t step = stride != nullptr ? stride[i] : 1;
        if (start[i] < 0 || edge[i] < 1 || step < 1 ||
            start[i] + (edge[i] - std::int64_t{1}) * step >= std::int64_t{shape.dims[i]})
            return false;
    }
    return true;
}

// What a second access tells about how the dataset is stored.  Asked on an
// access of its own, ended at once: SDgetchunkinfo on the caller's access
// before its first write would make that write fail.
struct Storage {
    bool compressed = true;
    bool chunked = true;
    bool empty = false;
    // Where the data lies when it is one block: an element neither
    // compressed nor chunked (SDgetdatainfo of a chunked one wants a chunk,
    // or prints an error), and 0 for none (never written, external, or in
    // several linked blocks).
    int32 block_offset = 0;
    int32 block_length = 0;
    // Compressed as one stream: every read decodes it from its start.
    bool compressed_whole() const { return compressed && !chunked; }
};

Storage inquire_storage(int32 sd_id, int32 sds_id) {
    Storage storage;
    const int32 probe = SDselect(sd_id, SDreftoindex(sd_id, SDidtoref(sds_id)));
    if (probe == FAIL) return storage;
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info compression{};
    HDF_CHUNK_DEF chunking{};
    int32 flags = HDF_NONE;
    int32 empty = 0;
    storage.compressed =
        SDgetcompinfo(probe, &coder, &compression) == FAIL || coder != COMP_CODE_NONE;
    storage.chunked = SDgetchunkinfo(probe, &chunking, &flags) == FAIL || flags != HDF_NONE;
    storage.empty = SDcheckempty(probe, &empty) == FAIL || empty != 0;
    // Counted first: HDF4 writes every block of a linked element's first
    // table, whatever the room given for them.
    if (!storage.compressed && !storage.chunked &&
        (SDgetdatainfo(probe, nullptr, 0, 0, nullptr, nullptr) != 1 ||
         SDgetdatainfo(probe, nullptr, 0, 1, &storage.block_offset, &storage.block_length) != 1)) {
        storage.block_offset = 0;
        storage.block_length = 0;
    }
    SDendaccess(probe);
    return storage;
}

// True when the SD interface is open for writing.  HDF4 has no inquiry for
// it; its netCDF layer checks the mode before the argument of
// SDsetfillmode, so an invalid fill mode is refused with NC_EPERM on a
// read-only interface and NC_EINVAL otherwise, changing nothing.  The
// layer's error and option globals are left as they were.
bool open_for_writing(int32 sd_id) {
    constexpr intn no_fill_mode = -1;
    const int saved_error = ncerr;
    const int saved_options = ncopts;
    ncopts = 0;  // neither a message nor an exit for the refusal
    ncerr = NC_NOERR;
    const intn result = SDsetfillmode(sd_id, no_fill_mode);
    const bool writable = result == FAIL && ncerr == NC_EINVAL;
    ncerr = saved_error;
    ncopts = saved_options;
    return writable;
}

// Bytes of the request from its used edges, capped once it passes a piece.
std::size_t request_bytes(const Shape &shape, const int32 *edge) {
    std::size_t bytes = shape.element;
    for (int32 i = 0; i < shape.rank && bytes <= quorvel::transfer_piece_bytes; ++i)
        bytes *= static_cast<std::size_t>(std::max<int32>(edge[i], 1));
    return bytes;
}

// The located report of a failed strided read: the call with its vectors
// of the dataset's rank (none when SDgetinfo cannot tell it).
void report_read_failure(int32 sds_id, int32 rank, const int32 *start, const int32 *stride,
                         const int32 *edge, const void *data, const char *file = __builtin_FILE(),
                         int line = __builtin_LINE()) {
    quorvel::ReportText text;
    const auto vector = [rank, &text](const int32 *v) {
        if (v == nullptr) {
            text.add("NULL");
            return;
        }
        text.add("[");
        for (int32 i = 0; i < std::min<int32>(rank, H4_MAX_VAR_DIMS); ++i)
            text.add(i > 0 ? ",%d" : "%d", v[i]);
        text.add("]");
    };
    text.locate(file, line).add("SDreaddata(%d,", sds_id);
    vector(start);
    text.add(",");
    vector(stride);
    text.add(",");
    vector(edge);
    text.add(",0x%p) failed.\n", data);
    text.send();
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Plain datasets, read straight from the file (below).
int open_plain(int32 sd_id, int32 sds_id, const Shape &shape, off_t *offset, bool *swap);
int open_read_only(int32 sd_id);

// A value of 1, 2, 4 or 8 bytes with its bytes reversed.
template <typename T>
T swapped(T v) {
    if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
    if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
    if constexpr (sizeof(T) == 8) return __builtin_bswap64(v);
    return v;
}

#if defined(__SSE2__)
// The bytes of each value of `v` reversed.  The compiler does not
// vectorise a byte swap for baseline x86-64 (SSE2 has no byte shuffle), so
// this goes by shifts and word shuffles.
template <typename T>
__m128i swap_lanes(__m128i v) {
    if constexpr (sizeof(T) == 1) return v;
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // bytes of each word
    if constexpr (sizeof(T) == 4) v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    if constexpr (sizeof(T) == 8) v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
    return v;
}

// The values at even places of the 32 bytes at `from`, in order.
template <typename T>
__m128i even_values(const unsigned char *from) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
    if constexpr (sizeof(T) == 1) {
        const __m128i low = _mm_set1_epi16(0x00FF);
        return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    }
    if constexpr (sizeof(T) == 2) {
        // Sign-extended, so that the saturating pack keeps every word.
        a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        return _mm_packs_epi32(a, b);
    }
    if constexpr (sizeof(T) == 4)
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm_unpacklo_epi64(a, b);
}
#endif

// A strided request read as blocks of contiguous runs of the last
// dimension: HDF4 merges a read only when the fastest dimension has stride
// 1, so each block asks for the whole span of the last dimension and the
// strided values are picked from it in memory.  Dimensions before `split`
// advance one index at a time; dimension `split` goes `count` indices per
// block; the ones after it are read whole.  When even one index of the last
// dimension's span passes a piece (split == rank - 1), the span itself is
// cut.  Every block's values are the next values of the output.
class StridedRead {
  public:
    StridedRead() = default;  // reads nothing; a part's place until it is given its plan
    StridedRead(int32 sds_id, const Shape &shape, const int32 *start, const int32 *stride,
                const int32 *edge)
        : sds_id_(sds_id), shape_(&shape), last_(shape.rank - 1) {
        std::copy_n(start, shape.rank, start_.begin());
        std::copy_n(stride, shape.rank, stride_.begin());
        std::copy_n(edge, shape.rank, edge_.begin());
        span_ = (static_cast<std::size_t>(edge_[last_]) - 1) *
                    static_cast<std::size_t>(stride_[last_]) +
                1;
        // The outermost dimension whose single index fits a piece.
        std::size_t unit = shape_->element * span_;
        split_ = last_;
        for (int32 d = last_ - 1; d >= 0 && unit <= quorvel::transfer_piece_bytes; --d) {
            split_ = d;
            count_ = static_cast<int32>(std::min<std::size_t>(
                static_cast<std::size_t>(edge_[d]), quorvel::transfer_piece_bytes / unit));
            unit_ = unit;
            unit *= static_cast<std::size_t>(edge_[d]);
        }
        if (split_ == last_) {
            // Values of the last dimension per block, their span within a piece.
            const std::size_t values = (quorvel::transfer_piece_bytes / shape_->element - 1) /
                                           static_cast<std::size_t>(stride_[last_]) +
                                       1;
            count_ = static_cast<int32>(
                std::min<std::size_t>(static_cast<std::size_t>(edge_[last_]), values));
        }
    }

    // Bytes of the largest block.
    std::size_t block_bytes() const {
        if (split_ == last_)
            return shape_->element * ((static_cast<std::size_t>(count_) - 1) *
                                          static_cast<std::size_t>(stride_[last_]) +
                                      1);
        return unit_ * static_cast<std::size_t>(count_);
    }

    // The outermost dimension of more than one index, along which a request
    // is cut into parts, and its indices.
    int32 cut() const {
        int32 d = 0;
        while (d < last_ && edge_[d] == 1) ++d;
        return d;
    }
    int32 cut_extent() const { return edge_[cut()]; }

    // The plan of indices [first, end) of the cut dimension, its values
    // `*skip` bytes into this plan's output.  Its runs come from the same
    // file, and a run the file does not give in full ends it: a part may
    // run off the caller's thread, where HDF4 must not.
    StridedRead part(int32 first, int32 end, std::size_t *skip) const {
        const int32 d = cut();
        Vector start = start_;
        Vector edge = edge_;
        start[d] += first * stride_[d];
        edge[d] = end - first;
        std::size_t values = static_cast<std::size_t>(first);
        for (int32 i = d + 1; i <= last_; ++i) values *= static_cast<std::size_t>(edge_[i]);
        *skip = values * shape_->element;
        StridedRead plan(sds_id_, *shape_, start.data(), stride_.data(), edge.data());
        plan.use_file(fd_, offset_, swap_);
        plan.hdf_ = false;
        return plan;
    }

    // Reads the runs of every block straight from `fd`, where the dataset's
    // stored values start at `offset` (big-endian ones swapped when `swap`),
    // instead of through HDF4; a run the file does not give in full sends
    // its block to HDF4.
    void use_file(int fd, off_t offset, bool swap) {
        fd_ = fd;
        offset_ = offset;
        swap_ = swap;
    }

    // Lets a part's blocks go to HDF4, on the caller's thread.
    void use_hdf() { hdf_ = true; }

    // Reads every block through `block` into `out`; false when HDF4 fails
    // (or, without it, the file).
    bool run(unsigned char *block, unsigned char *out) const {
        Vector index{};  // output indices of the dimensions before and at the split
        while (true) {
            const int32 n = std::min(count_, edge_[split_] - index[split_]);
            Vector at{};
            Vector step{};
            Vector length{};
            for (int32 d = 0; d <= last_; ++d) {
                const bool outer = d < split_;
                at[d] = start_[d] + (d <= split_ ? index[d] * stride_[d] : 0);
                step[d] = d == last_ ? 1 : stride_[d];
                length[d] = outer ? 1 : edge_[d];
            }
            if (split_ == last_) {
                length[last_] = (n - 1) * stride_[last_] + 1;
            } else {
                length[split_] = n;
                length[last_] = static_cast<int32>(span_);
            }
            const bool direct = fd_ >= 0 && read_runs(at, step, length, block);
            if (!direct && !hdf_) return false;
            if (!direct &&
                SDreaddata(sds_id_, at.data(), step.data(), length.data(), block) == FAIL)
                return false;
            out = pick(block, length, n, out, direct && swap_);
            // The next block: the split dimension first, then the outer ones.
            index[split_] += n;
            int32 d = split_;
            while (d >= 0 && index[d] >= edge_[d]) {
                index[d] = 0;
                if (--d >= 0) ++index[d];
            }
            if (d < 0) return true;
        }
    }

  private:
    // The block's runs of the last dimension, one pread each, as HDF4
    // would place them: the outer dimensions at `at` + i * `step`.
    bool read_runs(const Vector &at, const Vector &step, const Vector &length,
                   unsigned char *block) const {
        Vector pitch{};  // values between consecutive indices of each dimension
        pitch[last_] = 1;
        for (int32 d = last_ - 1; d >= 0; --d) pitch[d] = pitch[d + 1] * shape_->dims[d + 1];
        const std::size_t run = static_cast<std::size_t>(length[last_]) * shape_->element;
        Vector index{};
        while (true) {
            std::size_t value = static_cast<std::size_t>(at[last_]);
            for (int32 d = 0; d < last_; ++d)
                value += static_cast<std::size_t>(at[d] + index[d] * step[d]) *
                         static_cast<std::size_t>(pitch[d]);
            const off_t from = offset_ + static_cast<off_t>(value * shape_->element);
            if (pread(fd_, block, run, from) != static_cast<ssize_t>(run)) return false;
            block += run;
            int32 d = last_ - 1;
            while (d >= 0 && ++index[d] >= length[d]) index[d--] = 0;
            if (d < 0) return true;
        }
    }

    // Copies every stride-th value of each run of the block to `out`.
    unsigned char *pick(const unsigned char *block, const Vector &length, int32 n,
                        unsigned char *out, bool swap) const {
        const std::size_t size = shape_->element;
        const std::size_t run = static_cast<std::size_t>(length[last_]) * size;
        const std::size_t values =
            split_ == last_ ? static_cast<std::size_t>(n) : static_cast<std::size_t>(edge_[last_]);
        std::size_t runs = 1;
        for (int32 d = 0; d < last_; ++d) runs *= static_cast<std::size_t>(length[d]);
        const std::size_t jump = static_cast<std::size_t>(stride_[last_]) * size;
        for (std::size_t r = 0; r < runs; ++r, block += run) {
            // Fixed sizes let the compiler copy (and swap) whole values.
            switch (size) {
                case 1:
                    out = copy_every<std::uint8_t>(block, values, jump, out, false);
                    break;
                case 2:
                    out = copy_every<std::uint16_t>(block, values, jump, out, swap);
                    break;
                case 4:
                    out = copy_every<std::uint32_t>(block, values, jump, out, swap);
                    break;
                case 8:
                    out = copy_every<std::uint64_t>(block, values, jump, out, swap);
                    break;
                default:
                    for (std::size_t v = 0; v < values; ++v, out += size)
                        std::memcpy(out, block + v * jump, size);
            }
        }
        return out;
    }

    // Copies `values` values `jump` bytes apart to `out`, byte-swapped when
    // `swap`; returns the end of what it wrote.
    template <typename T>
    static unsigned char *copy_every(const unsigned char *from, std::size_t values,
                                     std::size_t jump, unsigned char *out, bool swap) {
        std::size_t v = 0;
#if defined(__SSE2__)
        // Every other value: 16 bytes kept of each 32 read.  A read ends one
        // value past the last it keeps, so it needs a value after them.
        constexpr std::size_t lanes = 16 / sizeof(T);
        if (jump == 2 * sizeof(T)) {
            for (; v + lanes < values; v += lanes, from += 32, out += 16) {
                const __m128i picked = even_values<T>(from);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                                 swap ? swap_lanes<T>(picked) : picked);
            }
        }
#endif
        for (; v < values; ++v, from += jump, out += sizeof(T)) {
            T value;
            std::memcpy(&value, from, sizeof value);
            value = swap ? swapped(value) : value;
            std::memcpy(out, &value, sizeof value);
        }
        return out;
    }

    int32 sds_id_ = 0;
    const Shape *shape_ = nullptr;
    int32 last_ = 0;
    Vector start_{};
    Vector stride_{};
    Vector edge_{};
    std::size_t span_ = 0;  // values of the last dimension that a run spans
    int32 split_ = 0;
    int32 count_ = 1;       // indices of the split dimension per block
    std::size_t unit_ = 0;  // bytes of one index of the split dimension
    int fd_ = -1;           // the file, when runs are read from it directly
    off_t offset_ = 0;
    bool swap_ = false;
    bool hdf_ = true;
};

// One SDreaddata of the request as the caller gave it, and its status.
int32_t read_whole(int32 sds_id, const Shape &shape, int32 *start, int32 *stride, int32 *edge,
                   void *data) {
    if (SDreaddata(sds_id, start, stride, edge, data) == FAIL) {
        report_read_failure(sds_id, shape.rank, start, stride, edge, data);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

bool strides_of_one(const Shape &shape, const int32 *stride) {
    return stride == nullptr ||
           std::all_of(stride, stride + shape.rank, [](int32 s) { return s == 1; });
}

// ---- Direct reads on several threads

// A large direct read is cut into parts, each read into its own span of
// the output; a few threads, the caller's among them, each with scratch
// memory of its own, take the next part until none is left: the kernel's
// copies from the page cache, the decoding and the picking run side by
// side, and a thread the machine holds back leaves its share to the
// others.  Only the caller's thread calls HDF4: a part the file does not
// give is read again there, after the others, with HDF4 behind it.  A
// thread per 4 MiB spanned: below that the thread's start costs what it
// saves.
constexpr std::size_t span_per_thread = std::size_t{4} * 1024 * 1024;
constexpr int max_threads = 4;
constexpr int parts_per_thread = 4;
constexpr int max_parts = max_threads * parts_per_thread;

// A read cut into `count` parts (at most max_parts): `read` reads part i
// through `scratch` (scratch_bytes of its thread's own), HDF4 allowed only
// when `hdf`, and is false when the part is not read.
struct Job {
    bool (*read)(const void *context, int part, unsigned char *scratch, bool hdf) = nullptr;
    const void *context = nullptr;
    int count = 0;
    std::size_t scratch_bytes = 0;
};

// What the threads of one job share.
struct Parts {
    const Job *job = nullptr;
    std::atomic<int> next{0};
    std::array<bool, max_parts> read{};  // each written by the one thread that took the part
};

// A thread of a job, and its scratch memory.
struct Worker {
    Parts *parts = nullptr;
    unsigned char *scratch = nullptr;
};

void *take_parts(void *worker) {
    const auto *w = static_cast<const Worker *>(worker);
    Parts &parts = *w->parts;
    const Job &job = *parts.job;
    for (int i = parts.next.fetch_add(1); i < job.count; i = parts.next.fetch_add(1))
        parts.read[static_cast<std::size_t>(i)] = job.read(job.context, i, w->scratch, false);
    return nullptr;
}

// Threads for a direct read spanning `span` bytes of `extent` parts at
// most: one per `per_thread` bytes, at most `max_threads`, the CPUs this
// thread may run on and OMP_NUM_THREADS, the usual limit of a process's
// compute threads (Dask's worker processes set it to 1).
int threads_for(std::size_t span, std::int64_t extent, std::size_t per_thread = span_per_thread) {
    std::size_t threads = std::min<std::size_t>(max_threads, span / per_thread);
    threads =
        std::min<std::size_t>(threads, static_cast<std::size_t>(std::max<std::int64_t>(extent, 1)));
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        threads = std::min<std::size_t>(threads, static_cast<std::size_t>(CPU_COUNT(&cpus)));
    if (const char *limit = std::getenv("OMP_NUM_THREADS")) {
        // The first level of a list such as "4,2"; anything else is no limit.
        char *end = nullptr;
        const long first = std::strtol(limit, &end, 10);
        if (end != limit && (*end == '\0' || *end == ',') && first >= 1)
            threads = std::min<std::size_t>(threads, static_cast<std::size_t>(first));
    }
    return static_cast<int>(std::max<std::size_t>(threads, 1));
}

// Runs every part of `job` on up to `threads` threads, the first through
// `scratch` (the caller's); the others' scratch is allocated here, and
// without it the caller's thread reads every part.  Parts the file did not
// give are read again on the caller's thread with HDF4 allowed.  False
// when one still is not read.
bool run_parts(const Job &job, int threads, unsigned char *scratch) {
    auto *more = threads > 1 ? static_cast<unsigned char *>(quorvel::heap_malloc(
                                   job.scratch_bytes * static_cast<std::size_t>(threads - 1)))
                             : nullptr;
    if (more == nullptr) threads = 1;
    Parts parts;
    parts.job = &job;
    std::array<Worker, max_threads> workers{};
    for (std::size_t i = 0; i < static_cast<std::size_t>(threads); ++i)
        workers[i] = {&parts, i == 0 ? scratch : more + job.scratch_bytes * (i - 1)};
    // The threads take no signal: the caller's threads keep them all.  One
    // that cannot be started leaves its parts to the others.
    std::array<pthread_t, max_threads> thread{};
    std::array<bool, max_threads> started{};
    sigset_t all;
    sigset_t kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    for (std::size_t i = 1; i < static_cast<std::size_t>(threads); ++i)
        started[i] = pthread_create(&thread[i], nullptr, take_parts, &workers[i]) == 0;
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    take_parts(&workers[0]);
    for (std::size_t i = 1; i < static_cast<std::size_t>(threads); ++i)
        if (started[i]) pthread_join(thread[i], nullptr);
    std::free(more);
    bool read = true;
    for (int i = 0; i < job.count && read; ++i)
        if (!parts.read[static_cast<std::size_t>(i)])
            read = job.read(job.context, i, scratch, true);
    return read;
}

// A direct strided read cut along its cut dimension.
struct StridedParts {
    const StridedRead *whole = nullptr;
    int32 extent = 0;  // indices of the cut dimension
    int count = 0;
    unsigned char *out = nullptr;
};

// Reads part `i` of a StridedParts through `block`.
bool read_strided_part(const void *context, int i, unsigned char *block, bool hdf) {
    const auto &parts = *static_cast<const StridedParts *>(context);
    const auto first = static_cast<int32>(std::int64_t{parts.extent} * i / parts.count);
    const auto end = static_cast<int32>(std::int64_t{parts.extent} * (i + 1) / parts.count);
    std::size_t skip = 0;
    StridedRead plan = parts.whole->part(first, end, &skip);
    if (hdf) plan.use_hdf();
    return plan.run(block, parts.out + skip);
}

// Runs the direct plan `whole` of a request spanning `span` bytes through
// `block` (one block of it) into `out`, in parts on threads where it
// pays; false when a part cannot be read, even through HDF4.
bool read_in_parts(const StridedRead &whole, std::size_t span, unsigned char *block,
                   unsigned char *out) {
    const int32 extent = whole.cut_extent();
    const int threads = threads_for(span, extent);
    StridedParts parts;
    parts.whole = &whole;
    parts.extent = extent;
    parts.count = std::min<int>(extent, threads * parts_per_thread);
    parts.out = out;
    Job job;
    job.read = read_strided_part;
    job.context = &parts;
    job.count = parts.count;
    job.scratch_bytes = whole.block_bytes();  // a part's blocks are at most the whole's
    return run_parts(job, threads, block);
}

// The strided read on an open access; the access is the caller's to end.
int32_t read_strided(int32 sd_id, int32 sds_id, const int32 *start, const int32 *stride,
                     const int32 *edge, void *data) {
    Shape shape;
    const bool known = get_shape(sds_id, shape);
    // HDF4 reads vectors of its full length: the rank's values, then 0 and 1.
    Vector full_start{};
    Vector full_stride{};
    Vector full_edge{};
    full_stride.fill(1);
    full_edge.fill(1);
    // The caller's vectors hold the rank's values; a rank SDgetinfo could
    // not give (0, or out of range) copies none.
    const int32 rank = std::clamp<int32>(shape.rank, 0, H4_MAX_VAR_DIMS);
    if (start != nullptr) std::copy_n(start, rank, full_start.begin());
    if (stride != nullptr) std::copy_n(stride, rank, full_stride.begin());
    if (edge != nullptr) std::copy_n(edge, rank, full_edge.begin());
    int32 *at = start != nullptr ? full_start.data() : nullptr;
    int32 *step = stride != nullptr ? full_stride.data() : nullptr;
    int32 *length = edge != nullptr ? full_edge.data() : nullptr;

    // Anything HDF4 might refuse or treat its own way is its one call.
    if (!known || start == nullptr || edge == nullptr || data == nullptr ||
        !inside(shape, start, stride, edge))
        return read_whole(sds_id, shape, at, step, length, data);
    if (strides_of_one(shape, stride)) {
        if (quorvel::read_plain(sd_id, sds_id, at, length, data) == FAIL) {
            report_read_failure(sds_id, shape.rank, start, stride, edge, data);
            return QUORVEL_HDF_FAILED;
        }
        return QUORVEL_OK;
    }
    // HDF4 already reads runs when the last stride is 1; a compressed,
    // unchunked dataset would be decoded again for every block.
    if (stride[shape.rank - 1] == 1 || inquire_storage(sd_id, sds_id).compressed_whole())
        return read_whole(sds_id, shape, at, step, length, data);

    StridedRead plan(sds_id, shape, start, stride, edge);
    void *block = quorvel::heap_malloc(plan.block_bytes());
    if (block == nullptr) return QUORVEL_NO_MEMORY;
    // A request within one piece stays with HDF4: a look at the file's
    // descriptors costs more than it saves there.
    std::size_t span = shape.element;
    for (int32 d = 0; d < shape.rank; ++d)
        span *= (static_cast<std::size_t>(edge[d]) - 1) * static_cast<std::size_t>(stride[d]) + 1;
    off_t offset = 0;
    bool swap = false;
    const Descriptor file(span > quorvel::transfer_piece_bytes
                              ? open_plain(sd_id, sds_id, shape, &offset, &swap)
                              : -1);
    if (file.get() >= 0) plan.use_file(file.get(), offset, swap);
    const bool read =
        file.get() >= 0
            ? read_in_parts(plan, span, static_cast<unsigned char *>(block),
                            static_cast<unsigned char *>(data))
            : plan.run(static_cast<unsigned char *>(block), static_cast<unsigned char *>(data));
    std::free(block);
    if (!read) {
        report_read_failure(sds_id, shape.rank, start, stride, edge, data);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

// ---- Direct reads of plain datasets

// Where a dataset's bytes lie when they are one plain block of exactly
// `bytes` bytes: an uncompressed, unchunked, non-external element fully
// stored (a dataset never written, or written only in part without fill
// values, has no block or a shorter one).
bool plain_block(int32 sd_id, int32 sds_id, std::size_t bytes, off_t *offset) {
    const Storage storage = inquire_storage(sd_id, sds_id);
    *offset = storage.block_offset;
    return storage.block_offset > 0 && storage.block_length > 0 &&
           static_cast<std::size_t>(storage.block_length) == bytes;
}

// Parses the "flags:" line of /proc/self/fdinfo/<fd>: true when the
// descriptor is open for reading only.
bool read_only_descriptor(int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    std::FILE *info = std::fopen(path, "re");
    if (info == nullptr) return false;
    bool read_only = false;
    char line[128];
    while (std::fgets(line, sizeof line, info) != nullptr) {
        unsigned long flags = 0;
        if (std::sscanf(line, "flags: %lo", &flags) == 1) {
            read_only = (flags & O_ACCMODE) == O_RDONLY;
            break;
        }
    }
    std::fclose(info);
    return read_only;
}

// True when some other descriptor of this process has the file of `fd`
// open (HDF4's own) and none has it open for writing.  HDF4 writes through
// a buffered stream: bytes it has not flushed yet are in memory only, and a
// file open for writing anywhere in the process is left to HDF4.
bool only_read_here(int fd) {
    struct stat mine {};
    if (fstat(fd, &mine) != 0) return false;
    DIR *folder = opendir("/proc/self/fd");
    if (folder == nullptr) return false;
    bool seen = false;
    bool writer = false;
    while (const dirent *entry = readdir(folder)) {
        char *end = nullptr;
        const long other = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || other == fd || other == dirfd(folder)) continue;
        struct stat theirs {};
        if (fstat(static_cast<int>(other), &theirs) != 0 || theirs.st_dev != mine.st_dev ||
            theirs.st_ino != mine.st_ino)
            continue;
        seen = true;
        if (!read_only_descriptor(static_cast<int>(other))) writer = true;
    }
    closedir(folder);
    return seen && !writer;
}

// Values of 2, 4 or 8 bytes from big-endian to this machine's order, 16
// bytes at a time where SSE2 is there; the scalar loop takes the rest.
template <typename T>
void swap_values(unsigned char *bytes, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 / sizeof(T) <= count; i += 16 / sizeof(T)) {
        unsigned char *at = bytes + i * sizeof(T);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), swap_lanes<T>(v));
    }
#endif
    for (; i < count; ++i) {
        T v;
        std::memcpy(&v, bytes + i * sizeof(T), sizeof v);
        v = swapped(v);
        std::memcpy(bytes + i * sizeof(T), &v, sizeof v);
    }
}

void swap_in_place(unsigned char *bytes, std::size_t count, std::size_t size) {
    if (size == 2) swap_values<std::uint16_t>(bytes, count);
    if (size == 4) swap_values<std::uint32_t>(bytes, count);
    if (size == 8) swap_values<std::uint64_t>(bytes, count);
}

// How the stored bytes of a number type become its values here: false
// for types left to HDF4 (native-flagged ones, unknown codes).
bool stored_order(int32 number_type, bool *swap) {
    const bool little = (number_type & DFNT_LITEND) != 0;
    switch (number_type & ~DFNT_LITEND) {
        case DFNT_CHAR8:
        case DFNT_UCHAR8:
            *swap = false;
            return !little;  // HDF4 has no flagged character types
        case DFNT_INT8:
        case DFNT_UINT8:
            *swap = false;
            return true;
        case DFNT_INT16:
        case DFNT_UINT16:
        case DFNT_INT32:
        case DFNT_UINT32:
        case DFNT_FLOAT32:
        case DFNT_FLOAT64:
            *swap = !little;
            return true;
        default:
            return false;
    }
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "direct reads convert big-endian stored values by a byte swap");

// A descriptor of the file, read-only, when a dataset of `shape` is one
// plain block of stored values this process reads only, with where the
// block starts and whether its values need a swap; -1 otherwise.
int open_plain(int32 sd_id, int32 sds_id, const Shape &shape, off_t *offset, bool *swap) {
    if (!stored_order(shape.number_type, swap)) return -1;
    std::size_t whole = shape.element;
    for (int32 i = 0; i < shape.rank; ++i) whole *= static_cast<std::size_t>(shape.dims[i]);
    if (!plain_block(sd_id, sds_id, whole, offset)) return -1;
    return open_read_only(sd_id);
}

// A read-only descriptor of the file of `sd_id` when this process only
// reads it; -1 otherwise.
int open_read_only(int32 sd_id) {
    const intn name_length = SDgetfilename(sd_id, nullptr);
    if (name_length <= 0) return -1;
    auto *name =
        static_cast<char *>(quorvel::heap_malloc(static_cast<std::size_t>(name_length) + 1));
    if (name == nullptr) return -1;
    const bool named = SDgetfilename(sd_id, name) == name_length;
    Descriptor file(named ? open(name, O_RDONLY | O_CLOEXEC) : -1);
    std::free(name);
    if (file.get() < 0 || !only_read_here(file.get())) return -1;
    return file.release();
}

// ---- Direct reads of chunked datasets

// A large stride-1 read of a chunked dataset whose chunks are deflated or
// stored as they are takes each chunk's bytes from the file where the
// dataset's storage map says they lie, decodes them (a deflated chunk must
// inflate to exactly the chunk's bytes), and copies the part the request
// holds; chunks are shared out over threads as parts.  HDF4 would decode
// them one after the other on one thread through its chunk cache.

// A chunk of a request and where its stored bytes lie.
struct NeededChunk {
    Vector origin{};  // indices of its first value in the dataset
    off_t offset = 0;
    std::size_t length = 0;
};

// Room for zlib's inflate state and window, given out from a thread's
// scratch so that no thread but the caller's allocates.
constexpr std::size_t inflate_arena_bytes = std::size_t{64} * 1024;

// What the threads of one chunked read share.
struct ChunkParts {
    int32 sds_id = 0;
    const Shape *shape = nullptr;
    Vector start{};
    Vector edge{};
    Vector lengths{};  // values of a chunk per dimension
    const NeededChunk *chunks = nullptr;
    std::size_t chunk_count = 0;
    int count = 0;  // parts
    int fd = -1;
    bool swap = false;
    bool deflate = false;
    std::size_t chunk_bytes = 0;
    unsigned char *out = nullptr;
};

// A bump allocator over a thread's arena; zlib frees everything at
// inflateEnd, when the arena goes with the read.
struct Arena {
    unsigned char *at = nullptr;
    std::size_t left = 0;
};

voidpf arena_alloc(voidpf opaque, uInt items, uInt size) {
    auto *arena = static_cast<Arena *>(opaque);
    const std::size_t bytes = (std::size_t{items} * size + 15) & ~std::size_t{15};
    if (bytes > arena->left) return Z_NULL;
    void *block = arena->at;
    arena->at += bytes;
    arena->left -= bytes;
    return block;
}

void arena_free(voidpf /*opaque*/, voidpf /*block*/) {}

// Copies the values of the box [lo, hi) from `from`, row-major values of
// `from_edge` per dimension whose first is at `from_at`, into `to`, laid
// out likewise by `to_at` and `to_edge`.
void copy_box(const Shape &shape, const Vector &lo, const Vector &hi, const unsigned char *from,
              const Vector &from_at, const Vector &from_edge, unsigned char *to,
              const Vector &to_at, const Vector &to_edge) {
    const int32 last = shape.rank - 1;
    const std::size_t run = static_cast<std::size_t>(hi[last] - lo[last]) * shape.element;
    Vector index = lo;
    while (true) {
        std::size_t f = 0;
        std::size_t t = 0;
        for (int32 d = 0; d <= last; ++d) {
            f = f * static_cast<std::size_t>(from_edge[d]) +
                static_cast<std::size_t>(index[d] - from_at[d]);
            t = t * static_cast<std::size_t>(to_edge[d]) +
                static_cast<std::size_t>(index[d] - to_at[d]);
        }
        std::memcpy(to + t * shape.element, from + f * shape.element, run);
        int32 d = last - 1;
        while (d >= 0 && ++index[d] >= hi[d]) {
            index[d] = lo[d];
            --d;
        }
        if (d < 0) return;
    }
}

// The stored bytes of `chunk` decoded into `values` (chunk_bytes), the
// deflated ones read first into `stored` and inflated by `stream`; false
// when the file falls short or the bytes do not decode to exactly a chunk.
bool decode_chunk(const ChunkParts &job, const NeededChunk &chunk, unsigned char *values,
                  unsigned char *stored, z_stream *stream) {
    const auto length = static_cast<ssize_t>(chunk.length);
    if (!job.deflate)
        return chunk.length == job.chunk_bytes &&
               pread(job.fd, values, chunk.length, chunk.offset) == length;
    if (pread(job.fd, stored, chunk.length, chunk.offset) != length || inflateReset(stream) != Z_OK)
        return false;
    stream->next_in = stored;
    stream->avail_in = static_cast<uInt>(chunk.length);
    stream->next_out = values;
    stream->avail_out = static_cast<uInt>(job.chunk_bytes);
    return inflate(stream, Z_FINISH) == Z_STREAM_END && stream->total_out == job.chunk_bytes;
}

// Reads part `i` of a ChunkParts through `scratch`: the arena, a chunk's
// values, then (deflated chunks) its stored bytes.  With `hdf`, each
// chunk's share of the request is one SDreaddata instead.
bool read_chunk_part(const void *context, int i, unsigned char *scratch, bool hdf) {
    const auto &job = *static_cast<const ChunkParts *>(context);
    const std::size_t first =
        job.chunk_count * static_cast<std::size_t>(i) / static_cast<std::size_t>(job.count);
    const std::size_t end =
        job.chunk_count * (static_cast<std::size_t>(i) + 1) / static_cast<std::size_t>(job.count);
    unsigned char *values = scratch + inflate_arena_bytes;
    unsigned char *stored = values + job.chunk_bytes;
    Arena arena{scratch, inflate_arena_bytes};
    z_stream stream{};
    stream.zalloc = arena_alloc;
    stream.zfree = arena_free;
    stream.opaque = &arena;
    const bool inflating = !hdf && job.deflate;
    if (inflating && inflateInit(&stream) != Z_OK) return false;
    const Shape &shape = *job.shape;
    bool read = true;
    for (std::size_t c = first; c < end && read; ++c) {
        const NeededChunk &chunk = job.chunks[c];
        Vector lo{};
        Vector hi{};
        Vector box{};
        box.fill(1);
        for (int32 d = 0; d < shape.rank; ++d) {
            lo[d] = std::max(chunk.origin[d], job.start[d]);
            hi[d] = std::min(chunk.origin[d] + job.lengths[d], job.start[d] + job.edge[d]);
            box[d] = hi[d] - lo[d];
        }
        if (hdf) {
            read = SDreaddata(job.sds_id, lo.data(), nullptr, box.data(), values) != FAIL;
            if (read) copy_box(shape, lo, hi, values, lo, box, job.out, job.start, job.edge);
            continue;
        }
        read = decode_chunk(job, chunk, values, stored, &stream);
        if (!read) break;
        if (job.swap) swap_in_place(values, job.chunk_bytes / shape.element, shape.element);
        copy_box(shape, lo, hi, values, chunk.origin, job.lengths, job.out, job.start, job.edge);
    }
    if (inflating) inflateEnd(&stream);
    return read;
}

// The file offsets of the chunks a request needs, in row-major order, from
// the pieces of a chunked map (written chunks in row-major order); false
// when one is absent (HDF4 gives fill values there) or stored in more or
// other than one block.
bool find_chunks(const quorvel_map &map, const Vector &first, const Vector &past,
                 NeededChunk *chunks, std::size_t *stored_bytes) {
    const int32 rank = map.rank;
    const auto linear = [&map, rank](const int32 *coord) {
        std::int64_t at = 0;
        for (int32 d = 0; d < rank; ++d) {
            const std::int64_t grid =
                (std::int64_t{map.dims[d]} + map.chunk_lengths[d] - 1) / map.chunk_lengths[d];
            at = at * grid + coord[d];
        }
        return at;
    };
    std::size_t p = 0;
    Vector coord = first;
    for (std::size_t c = 0;; ++c) {
        const std::int64_t want = linear(coord.data());
        while (p < map.piece_count && linear(map.pieces[p].chunk) < want) ++p;
        if (p == map.piece_count || linear(map.pieces[p].chunk) != want ||
            (p + 1 < map.piece_count && linear(map.pieces[p + 1].chunk) == want))
            return false;
        const quorvel_map_piece &piece = map.pieces[p];
        if (piece.offset <= 0 || piece.length <= 0 || piece.length > INT32_MAX) return false;
        for (int32 d = 0; d < rank; ++d) chunks[c].origin[d] = coord[d] * map.chunk_lengths[d];
        chunks[c].offset = static_cast<off_t>(piece.offset);
        chunks[c].length = static_cast<std::size_t>(piece.length);
        *stored_bytes = std::max(*stored_bytes, chunks[c].length);
        int32 d = rank - 1;
        while (d >= 0 && ++coord[d] >= past[d]) {
            coord[d] = first[d];
            --d;
        }
        if (d < 0) return true;
    }
}

// The map of a dataset, released with it.
using MapHeld = std::unique_ptr<quorvel_map, decltype(&quorvel_map_free)>;

// Bytes per thread of a deflated read: inflating 256 KiB takes about 2 ms
// here, forty times a thread's start.
constexpr std::size_t inflated_per_thread = span_per_thread / 16;

// Largest chunk read directly: zlib counts its output in 32 bits.
constexpr std::size_t max_chunk_bytes = std::size_t{1} << 30;

// The mapping asks HDF4 for every chunk of the dataset (about 10 us a
// chunk here): a request needing few of many stays with HDF4.  Inflating a
// chunk of 100 KiB takes 60 times as long as mapping one.
constexpr std::int64_t mapped_per_needed = 8;
constexpr std::int64_t mapped_per_inflated = 32;

bool read_chunked(int32 sd_id, int32 sds_id, const int32 *start, const int32 *edge, void *data) {
    Shape shape;
    bool swap = false;
    if (!get_shape(sds_id, shape) || !inside(shape, start, nullptr, edge) ||
        !stored_order(shape.number_type, &swap))
        return false;
    std::size_t bytes = shape.element;
    for (int32 d = 0; d < shape.rank; ++d) bytes *= static_cast<std::size_t>(edge[d]);
    if (bytes <= quorvel::transfer_piece_bytes) return false;

    const int32 index = SDreftoindex(sd_id, SDidtoref(sds_id));
    quorvel_map *mapped = nullptr;
    const bool have_map = index != FAIL && quorvel_map_sds_at(sd_id, index, &mapped) == QUORVEL_OK;
    const MapHeld map(mapped, quorvel_map_free);
    if (!have_map || map->layout != QUORVEL_LAYOUT_CHUNKED || map->rank != shape.rank ||
        map->number_type != shape.number_type ||
        static_cast<std::size_t>(map->element_size) != shape.element ||
        (map->coder != QUORVEL_COMPRESS_NONE && map->coder != QUORVEL_COMPRESS_DEFLATE))
        return false;

    ChunkParts job;
    job.sds_id = sds_id;
    job.shape = &shape;
    job.swap = swap;
    job.deflate = map->coder == QUORVEL_COMPRESS_DEFLATE;
    job.edge.fill(1);
    job.lengths.fill(1);
    job.chunk_bytes = shape.element;
    Vector first{};
    Vector past{};
    std::int64_t needed = 1;
    std::int64_t mapped_chunks = 1;
    for (int32 d = 0; d < shape.rank; ++d) {
        const int32 length = map->chunk_lengths[d];
        if (length < 1 || map->dims[d] != shape.dims[d]) return false;
        job.start[d] = start[d];
        job.edge[d] = edge[d];
        job.lengths[d] = length;
        job.chunk_bytes *= static_cast<std::size_t>(length);
        if (job.chunk_bytes > max_chunk_bytes) return false;
        first[d] = start[d] / length;
        past[d] = (start[d] + edge[d] - 1) / length + 1;
        needed *= past[d] - first[d];
        mapped_chunks *= (std::int64_t{shape.dims[d]} + length - 1) / length;
    }
    const bool deflate = map->coder == QUORVEL_COMPRESS_DEFLATE;
    if (needed < 2 || mapped_chunks > (deflate ? mapped_per_inflated : mapped_per_needed) * needed)
        return false;

    auto *chunks = static_cast<NeededChunk *>(
        quorvel::heap_malloc(static_cast<std::size_t>(needed) * sizeof(NeededChunk)));
    if (chunks == nullptr) return false;
    const std::unique_ptr<NeededChunk, decltype(&std::free)> held(chunks, std::free);
    std::size_t stored_bytes = 0;
    if (!find_chunks(*map, first, past, chunks, &stored_bytes)) return false;
    job.chunks = chunks;
    job.chunk_count = static_cast<std::size_t>(needed);

    const Descriptor file(open_read_only(sd_id));
    if (file.get() < 0) return false;
    job.fd = file.get();
    job.out = static_cast<unsigned char *>(data);
    const int threads =
        threads_for(bytes, needed, job.deflate ? inflated_per_thread : span_per_thread);
    job.count =
        static_cast<int>(std::min<std::int64_t>(needed, std::int64_t{threads} * parts_per_thread));

    Job parts;
    parts.read = read_chunk_part;
    parts.context = &job;
    parts.count = job.count;
    parts.scratch_bytes = inflate_arena_bytes + job.chunk_bytes + (job.deflate ? stored_bytes : 0);
    auto *scratch = static_cast<unsigned char *>(quorvel::heap_malloc(parts.scratch_bytes));
    if (scratch == nullptr) return false;
    const bool read = run_parts(parts, threads, scratch);
    std::free(scratch);
    return read;
}

}  // namespace

namespace quorvel {

bool read_direct(int32 sd_id, int32 sds_id, const int32 *start, const int32 *edge, void *data) {
    Shape shape;
    if (!get_shape(sds_id, shape) || !inside(shape, start, nullptr, edge)) return false;
    std::size_t row = shape.element;
    for (int32 i = 1; i < shape.rank; ++i) {
        if (start[i] != 0 || edge[i] != shape.dims[i]) return false;  // not whole rows
        row *= static_cast<std::size_t>(shape.dims[i]);
    }
    off_t offset = 0;
    bool swap = false;
    const Descriptor file(open_plain(sd_id, sds_id, shape, &offset, &swap));
    if (file.get() < 0) return false;

    auto *out = static_cast<unsigned char *>(data);
    std::size_t left = row * static_cast<std::size_t>(edge[0]);
    off_t at = offset + static_cast<off_t>(row * static_cast<std::size_t>(start[0]));
    const std::size_t piece =
        quorvel::transfer_piece_bytes - quorvel::transfer_piece_bytes % shape.element;
    while (left > 0) {
        const std::size_t want = std::min(left, piece);
        const ssize_t got = pread(file.get(), out, want, at);
        if (got != static_cast<ssize_t>(want)) return false;  // short: HDF4 decides
        if (swap) swap_in_place(out, want / shape.element, shape.element);
        out += want;
        at += static_cast<off_t>(want);
        left -= want;
    }
    return true;
}

int32_t file_of_access(int32_t sds_id) {
    // SDselect: (file & 0xffff) << 20 | SDSTYPE << 16 | index; SDstart:
    // file << 20 | CDFTYPE << 16 | file (hfile.h, internal to HDF4).
    constexpr int32 dataset_kind = 4, file_kind = 6;
    if (sds_id < 0 || ((sds_id >> 16) & 0xf) != dataset_kind) return FAIL;
    const int32 file = sds_id >> 20;
    const int32 sd_id = (file << 20) + (file_kind << 16) + file;
    int32 datasets = 0, attributes = 0;
    const int32 ref = SDidtoref(sds_id);
    if (SDfileinfo(sd_id, &datasets, &attributes) == FAIL || ref == FAIL ||
        SDreftoindex(sd_id, ref) != (sds_id & 0xffff))
        return FAIL;
    return sd_id;
}

int32_t read_plain(int32_t sd_id, int32_t sds_id, int32_t *start, int32_t *edge, void *data) {
    Shape estimate;  // as for writes: no look at the dataset for small requests
    estimate.rank = H4_MAX_VAR_DIMS;
    estimate.element = sizeof(float64);
    if (data == nullptr || request_bytes(estimate, edge) <= transfer_piece_bytes)
        return SDreaddata(sds_id, start, nullptr, edge, data);  // as read_in_pieces would
    if (read_direct(sd_id, sds_id, start, edge, data) ||
        read_chunked(sd_id, sds_id, start, edge, data))
        return SUCCEED;
    return read_in_pieces(sds_id, start, edge, data);
}

int32_t write_in_pieces(int32_t sd_id, int32_t sds_id, int32_t *start, int32_t *edge, void *data) {
    // Small requests are one call without a look at the dataset: the edges
    // past the rank are 1, and no value is wider than 8 bytes.
    Shape shape;
    shape.rank = H4_MAX_VAR_DIMS;
    shape.element = sizeof(float64);
    if (data == nullptr || request_bytes(shape, edge) <= transfer_piece_bytes ||
        !get_shape(sds_id, shape) || request_bytes(shape, edge) <= transfer_piece_bytes ||
        !inside(shape, start, nullptr, edge))
        return SDwritedata(sds_id, start, nullptr, edge, data);

    std::size_t row = shape.element;
    for (int32 i = 1; i < shape.rank; ++i) row *= static_cast<std::size_t>(edge[i]);
    const auto rows_per_piece = static_cast<int32>(
        std::min<std::size_t>(INT32_MAX, std::max<std::size_t>(1, transfer_piece_bytes / row)));
    if (rows_per_piece >= edge[0]) return SDwritedata(sds_id, start, nullptr, edge, data);

    // A compressed dataset takes one write only; a chunked one goes through
    // HDF4's chunk cache, whose order of flushing places the chunks in the
    // file.  On a dataset without data a read-only interface accepts a
    // first write and refuses the next.
    const Storage storage = inquire_storage(sd_id, sds_id);
    if (storage.compressed || storage.chunked || (storage.empty && !open_for_writing(sd_id)))
        return SDwritedata(sds_id, start, nullptr, edge, data);

    Vector piece_start{};
    Vector piece_edge{};
    std::copy_n(start, H4_MAX_VAR_DIMS, piece_start.begin());
    std::copy_n(edge, H4_MAX_VAR_DIMS, piece_edge.begin());
    for (int32 done = 0; done < edge[0]; done += piece_edge[0]) {
        piece_start[0] = start[0] + done;
        piece_edge[0] = std::min(rows_per_piece, edge[0] - done);
        void *at = static_cast<unsigned char *>(data) + static_cast<std::size_t>(done) * row;
        if (SDwritedata(sds_id, piece_start.data(), nullptr, piece_edge.data(), at) == FAIL)
            return FAIL;
    }
    return SUCCEED;
}

}  // namespace quorvel

namespace {

// quorvel_read and quorvel_read_at, once the dataset is found.
int32_t read_selected(int32_t sd_id, const quorvel::Selection &selected, const int32_t *start,
                      const int32_t *stride, const int32_t *edge, void *data) {
    if (selected.index == FAIL) return QUORVEL_NOT_FOUND;
    if (selected.sds_id == FAIL) {
        QV_ERROR("SDselect(%d,%d) failed.\n", sd_id, selected.index);
        return QUORVEL_HDF_FAILED;
    }
    const int32_t status = read_strided(sd_id, selected.sds_id, start, stride, edge, data);
    SDendaccess(selected.sds_id);
    return status;
}

}  // namespace

extern "C" {

int32_t quorvel_read(int32_t sd_id, const char *sds_name, const int32_t *start,
                     const int32_t *stride, const int32_t *edge, void *data) {
    if (sds_name == nullptr) return QUORVEL_NOT_FOUND;
    return read_selected(sd_id, quorvel::select_by_name(sd_id, sds_name), start, stride, edge,
                         data);
}

int32_t quorvel_read_at(int32_t sd_id, int32_t sds_index, const int32_t *start,
                        const int32_t *stride, const int32_t *edge, void *data) {
    return read_selected(sd_id, quorvel::select_by_index(sd_id, sds_index), start, stride, edge,
                         data);
}

}  // extern "C"
