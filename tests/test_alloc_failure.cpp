// Every allocation of the library made to fail in turn.  This program is
// linked with the library's objects built with QUORVEL_ALLOCATION_HOOK, so
// each heap_malloc/heap_calloc/heap_realloc asks allocation_should_fail
// first.  Each case runs once to count its allocations, then once per
// allocation with that one failing, and checks the documented result, that
// the outputs can still be released, and (sanitizer and valgrind builds)
// that nothing leaks.
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "encode.h"
#include "env_scope.h"
#include "hdf_fixture.h"
#include "payload_writers.h"
#include "quorvel.h"

namespace {

// Which allocation of the current run fails (1-based; 0: none).
struct Plan {
    long calls = 0;
    long fail_at = 0;
    std::size_t failed_bytes = 0;
    std::size_t fail_over = 0;  // else the first allocation of more bytes fails
};
Plan plan;

}  // namespace

namespace quorvel {

bool allocation_should_fail(std::size_t bytes) {
    ++plan.calls;
    const bool by_size = plan.fail_over != 0 && bytes > plan.fail_over && plan.failed_bytes == 0;
    if (plan.calls != plan.fail_at && !by_size) return false;
    plan.failed_bytes = bytes;
    return true;
}

}  // namespace quorvel

namespace {

using qvtest::capture;

// Runs body(0) counting allocations, then body(k) with allocation k failing
// for each k.  body knows from k which result to expect.  Returns the count.
template <typename Body>
long fail_each(Body body) {
    plan = Plan{};
    body(0L);
    const long count = plan.calls;
    for (long k = 1; k <= count; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(count) + " fails");
        plan = Plan{0, k, 0, 0};
        body(k);
        EXPECT_GE(plan.calls, k) << "the failing allocation was never reached";
    }
    plan = Plan{};
    return count;
}

struct FreeText {
    void operator()(char *p) const { std::free(p); }
};

std::string odl_text(std::size_t at_least) {
    std::string text = "GROUP = INVENTORYMETADATA\n";
    while (text.size() < at_least) text += "  /* padding of the metadata block */\n";
    text += "  OBJECT = SHORTNAME\n    NUM_VAL = 1\n    VALUE = \"MOD021KM\"\n  END_OBJECT\n";
    return text + "END_GROUP\nEND\n";
}

// One file with a dataset of three attributes and two ODL file attributes,
// one small and one beyond get_hdfeos_meta's stack buffer.
class AllocFailure : public qvtest::HdfTest {
  protected:
    void SetUp() override {
        sd_ = SDstart(path().c_str(), DFACC_CREATE);
        ASSERT_NE(sd_, FAIL);
        std::vector<double> values(12);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5 * static_cast<double>(i);
        const float scale = 0.25F;
        const int16 range[3] = {10, -20, 30};
        ASSERT_NE(qvtest::make_dataset(sd_, {"values",
                                             DFNT_FLOAT64,
                                             {3, 4},
                                             values.data(),
                                             {},
                                             {qvtest::attribute("units", DFNT_CHAR8, 6, "m s-1"),
                                              qvtest::attribute("scale", DFNT_FLOAT32, 1, &scale),
                                              qvtest::attribute("range", DFNT_INT16, 3, range)}}),
                  FAIL);
        for (const auto &[name, size] :
             {std::pair{"ArchiveMetadata.0", 100}, {"CoreMetadata.0", 40000}}) {
            const std::string text = odl_text(static_cast<std::size_t>(size));
            ASSERT_EQ(
                SDsetattr(sd_, name, DFNT_CHAR8, static_cast<int32>(text.size()), text.data()), 0);
        }
    }
    void TearDown() override {
        if (sd_ != FAIL) SDend(sd_);
    }
    int32 sd_ = FAIL;
};

TEST_F(AllocFailure, FmtHdfValGivesNullWhenEitherTextCannotBeHad) {
    const int32 small = -123456;
    const double huge = 1e300;  // needs the second, larger text
    struct Case {
        const void *data;
        int32 type;
        long allocations;
    };
    for (const Case &c : {Case{&small, DFNT_INT32, 1}, Case{&huge, DFNT_FLOAT64, 2},
                          Case{nullptr, DFNT_INT32, 1}}) {
        SCOPED_TRACE(c.type);
        std::string expected;
        const long count = fail_each([&](long failing) {
            const std::unique_ptr<char, FreeText> text(fmt_hdf_val(c.data, 0, c.type));
            if (failing != 0) {
                EXPECT_EQ(text, nullptr);
            } else {
                ASSERT_NE(text, nullptr);
                expected = text.get();
            }
        });
        EXPECT_EQ(count, c.allocations);
        if (c.data == &small) {
            EXPECT_EQ(expected, "-123456");
        } else if (c.data == nullptr) {
            EXPECT_EQ(expected, "");
        }
    }
}

TEST_F(AllocFailure, ReadallSdsLeavesNoDataAndTheRecordReleasable) {
    const long count = fail_each([&](long failing) {
        sds_record record;
        ASSERT_EQ(init_sds_byname(sd_, "values", &record), 0);
        const int32_t status = readall_sds(&record);
        if (failing != 0) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(record.data, nullptr);
        } else {
            EXPECT_EQ(status, 0);
            ASSERT_NE(record.data, nullptr);
            EXPECT_EQ(static_cast<const double *>(record.data)[11], 5.5);
        }
        EXPECT_EQ(free_sds(&record), 0);
        EXPECT_EQ(record.sds_id, -1);
    });
    EXPECT_EQ(count, 1);
}

// A large plain dataset on a file open for reading only, read from the
// file itself: without its buffer nothing is read; without the file name
// read_direct needs, HDF4 reads it into a zeroed buffer of its own, to
// the same bytes.
TEST_F(AllocFailure, ReadallSdsOfALargePlainDataset) {
    std::vector<unsigned char> values(700 * 1024);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned char>(i % 251);
    int32 dims[2] = {700, 1024}, start[2] = {0, 0};
    const int32 id = SDcreate(sd_, "large", DFNT_UINT8, 2, dims);
    ASSERT_EQ(SDwritedata(id, start, nullptr, dims, values.data()), 0);
    SDendaccess(id);
    ASSERT_EQ(SDend(sd_), 0);
    sd_ = SDstart(path().c_str(), DFACC_READ);
    ASSERT_NE(sd_, FAIL);
    const long count = fail_each([&](long failing) {
        sds_record record;
        ASSERT_EQ(init_sds_byname(sd_, "large", &record), 0);
        const int32_t status = readall_sds(&record);
        if (failing == 1) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(record.data, nullptr);
        } else {
            EXPECT_EQ(status, 0);
            ASSERT_NE(record.data, nullptr);
            EXPECT_EQ(std::memcmp(record.data, values.data(), values.size()), 0);
        }
        EXPECT_EQ(free_sds(&record), 0);
    });
    EXPECT_EQ(count, 2);
}

TEST_F(AllocFailure, InitAttlistGoesOnPastTheAttributeThatFailed) {
    const long count = fail_each([&](long failing) {
        sds_record record;
        ASSERT_EQ(init_sds_byname(sd_, "values", &record), 0);
        ASSERT_EQ(record.natts, 3);
        const int32_t status = init_attlist(&record);
        EXPECT_EQ(status, failing == 0 ? 0 : -1);
        if (failing == 1) {
            EXPECT_EQ(record.atts, nullptr);  // the array itself
        } else {
            ASSERT_NE(record.atts, nullptr);
            const char *names[3] = {"units", "scale", "range"};
            const int32 counts[3] = {6, 1, 3};
            for (int32 i = 0; i < 3; ++i) {
                SCOPED_TRACE(names[i]);
                const att_record &att = record.atts[i];
                EXPECT_STREQ(att.name, names[i]);
                EXPECT_EQ(att.count, counts[i]);
                EXPECT_EQ(att.data == nullptr, failing == i + 2);
            }
        }
        EXPECT_EQ(free_sds(&record), 0);
        EXPECT_EQ(record.atts, nullptr);
    });
    EXPECT_EQ(count, 4);
}

TEST_F(AllocFailure, LoadAttFillsTheDescriptionWithoutValues) {
    const int32 id = SDselect(sd_, 0);
    for (const bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "load_att_byname" : "load_att");
        const long count = fail_each([&](long failing) {
            att_record att;
            const int32_t status =
                by_name ? load_att_byname(id, "range", &att) : load_att(id, 2, &att);
            EXPECT_EQ(status, failing == 0 ? 0 : -1);
            EXPECT_STREQ(att.name, "range");
            EXPECT_EQ(att.count, 3);
            EXPECT_EQ(att.number_type, DFNT_INT16);
            EXPECT_EQ(att.data == nullptr, failing != 0);
            if (att.data != nullptr) {
                EXPECT_EQ(static_cast<const int16 *>(att.data)[1], -20);
            }
            std::free(att.data);
        });
        EXPECT_EQ(count, 1);
    }
    SDendaccess(id);
}

TEST_F(AllocFailure, GetHdfeosMetaGivesMinusOneSilentlyForALargeAttribute) {
    for (const char *attr : {"ArchiveMetadata.0", "CoreMetadata.0"}) {
        SCOPED_TRACE(attr);
        const long count = fail_each([&](long failing) {
            std::vector<char> value(64, 'x');
            int32_t status = 0;
            const qvtest::Output out =
                capture([&] { status = get_hdfeos_meta(sd_, attr, "SHORTNAME", value.data()); });
            EXPECT_EQ(out.out, "");
            EXPECT_EQ(out.err, "");
            if (failing != 0) {
                EXPECT_EQ(status, -1);
                EXPECT_EQ(value[0], 'x');  // untouched
            } else {
                EXPECT_EQ(status, 0);
                EXPECT_STREQ(value.data(), "MOD021KM");
            }
        });
        // Only the attribute beyond the stack buffer is read into the heap.
        EXPECT_EQ(count, std::strcmp(attr, "CoreMetadata.0") == 0 ? 1 : 0);
    }
}

TEST_F(AllocFailure, InitSdslistListsNothingWithoutRoomForTheRecords) {
    const char *const names[] = {"values", "missing", nullptr};
    const long count = fail_each([&](long failing) {
        int32_t listed = 0;
        const qvtest::Output out = capture([&] { listed = init_sdslist(sd_, names); });
        EXPECT_EQ(listed, 2);
        EXPECT_EQ(out.out, failing != 0 ? ""
                                        : "    values                   float64 [3,4]\n"
                                          "    missing               \n");
    });
    EXPECT_EQ(count, 1);
}

// The attribute listing formats into its own buffer: it has no allocation
// that could fail, and prints every value.
TEST_F(AllocFailure, AttributeListingAllocatesNothing) {
    const int16 range[3] = {10, -20, 30};
    att_record att{};
    std::strcpy(att.name, "range");
    att.number_type = DFNT_INT16;
    att.count = 3;
    att.data = const_cast<int16 *>(range);
    EXPECT_EQ(fail_each([&](long) {
                  const qvtest::Output out = capture([&] { print_att_vals(att); });
                  EXPECT_EQ(out.out, "range                  = [10, -20, 30]\n");
              }),
              0);
    att.count = 1;
    EXPECT_EQ(fail_each([&](long) {
                  const qvtest::Output out = capture([&] { print_att_info(att); });
                  EXPECT_EQ(out.out, "        range                        int16 [1] = 10\n");
              }),
              0);
}

// The description texts stay listed for the life of the process, so a
// failure may come from the text or from growing the list: either way that
// one call gives NULL and every other text is whole.  The list grows at
// different calls from run to run, so each run counts for itself.
TEST_F(AllocFailure, GetFileDescGivesNullForTheOneCallThatFailed) {
    const std::string file = path("desc.hdf");
    const std::string text = "A description";
    {
        const int32 id = Hopen(file.c_str(), DFACC_CREATE, 0);
        ASSERT_NE(id, FAIL);
        ASSERT_EQ(DFANaddfds(id, const_cast<char *>(text.data()), static_cast<int32>(text.size())),
                  0);
        Hclose(id);
    }
    constexpr int calls = 20;  // enough to grow the list more than once
    for (long k = 1; k <= 2 * calls; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        plan = Plan{0, k, 0, 0};
        std::vector<const char *> texts;
        int nulls = 0;
        for (int i = 0; i < calls; ++i) {
            const char *got = GetFileDesc(file.c_str());
            if (got == nullptr) {
                ++nulls;
            } else {
                texts.push_back(got);
            }
        }
        const bool reached = plan.calls >= k;
        EXPECT_EQ(nulls, reached ? 1 : 0);
        for (const char *t : texts) EXPECT_STREQ(t, "A description;");
        plan = Plan{};
    }

    // Growing the list (more bytes than a text) fails: that call alone.
    for (int growth = 0; growth < 3; ++growth) {
        SCOPED_TRACE("growth " + std::to_string(growth));
        plan = Plan{0, 0, 0, text.size() + 2};
        int call = 0;
        while (plan.failed_bytes == 0 && call < 100000) {
            ++call;
            if (GetFileDesc(file.c_str()) == nullptr) break;
        }
        EXPECT_NE(plan.failed_bytes, 0U);
        EXPECT_EQ(plan.calls, call) << "only the list's allocation failed";
        plan = Plan{};
        const char *next = GetFileDesc(file.c_str());
        ASSERT_NE(next, nullptr);
        EXPECT_STREQ(next, "A description;");
    }
}

// The metadata reader: the joined text, the tree's arrays as they grow, and
// the tree itself.  Any one failing gives QUORVEL_NO_MEMORY and no tree.
TEST_F(AllocFailure, OdlReaderGivesNoMemoryAndNoTree) {
    std::string list = "GROUP = G\n  OBJECT = L\n    VALUE = (";
    for (int i = 0; i < 3000; ++i) list += "1,";  // more nodes than first reserved
    list += "2)\n  END_OBJECT\nEND_GROUP\nEND\n";
    const struct {
        const char *what;
        std::function<int32_t(quorvel_odl **, quorvel_odl_error *)> make;
        const char *path, *value;
    } cases[] = {
        {"read in parts",
         [&](quorvel_odl **tree, quorvel_odl_error *error) {
             return quorvel_odl_read(sd_, "CoreMetadata", tree, error);
         },
         "SHORTNAME", "MOD021KM"},
        {"growing list",
         [&](quorvel_odl **tree, quorvel_odl_error *error) {
             return quorvel_odl_parse(list.data(), list.size(), tree, error);
         },
         "G/L", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const long count = fail_each([&](long failing) {
            quorvel_odl *tree = nullptr;
            quorvel_odl_error error{};
            const int32_t status = c.make(&tree, &error);
            if (failing != 0) {
                EXPECT_EQ(status, QUORVEL_NO_MEMORY);
                EXPECT_EQ(tree, nullptr);
                EXPECT_STREQ(error.message, "out of memory");
                return;
            }
            ASSERT_EQ(status, QUORVEL_OK);
            char value[16] = "";
            if (c.value != nullptr) {
                EXPECT_EQ(quorvel_odl_get(tree, c.path, value, sizeof value, nullptr), QUORVEL_OK);
                EXPECT_STREQ(value, c.value);
            } else {
                EXPECT_EQ(quorvel_odl_count(tree, c.path), 3001);
            }
            quorvel_odl_free(tree);
        });
        EXPECT_GE(count, 6);  // text or none, nodes, names, slots, index, tree, and growth
    }
}

}  // namespace

// The file name of a direct read and the block of a strided read: without
// the name the read goes through HDF4 with the same bytes; without the
// block nothing is read.  A strided read of a plain dataset asks for the
// block first, then for the name.
TEST(AllocFailureReads, DirectAndStridedReads) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("plain.hdf");
    const int32 rows = 700, cols = 1031;
    std::vector<float> values(static_cast<std::size_t>(rows) * cols);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5F;
    {
        const int32 sd = SDstart(file.c_str(), DFACC_CREATE);
        ASSERT_NE(qvtest::make_dataset(sd, {"plain", DFNT_FLOAT32, {rows, cols}, values.data()}),
                  FAIL);
        SDend(sd);
    }
    const int32 sd = SDstart(file.c_str(), DFACC_READ);
    ASSERT_NE(sd, FAIL);
    const long direct = fail_each([&](long) {
        std::vector<float> got(values.size(), -1.0F);
        EXPECT_EQ(sd_readdata(sd, "plain", got.data(), 0, 0, 0, rows, cols, 1), QUORVEL_OK);
        EXPECT_EQ(got, values);
    });
    EXPECT_EQ(direct, 1);
    const long strided = fail_each([&](long failing) {
        const int32 start[2] = {0, 0}, stride[2] = {2, 2}, edge[2] = {rows / 2, cols / 2};
        std::vector<float> got(static_cast<std::size_t>(edge[0]) * edge[1], -1.0F);
        const int32_t status = quorvel_read(sd, "plain", start, stride, edge, got.data());
        if (failing == 1) {
            EXPECT_EQ(status, QUORVEL_NO_MEMORY);
            EXPECT_EQ(got, std::vector<float>(got.size(), -1.0F));
        } else {
            EXPECT_EQ(status, QUORVEL_OK);
            EXPECT_EQ(got[1], values[2]);
            EXPECT_EQ(got.back(), values[static_cast<std::size_t>(rows - 2) * cols + cols - 3]);
        }
    });
    EXPECT_EQ(strided, 2);
    SDend(sd);
}

// A strided read large enough to run on threads asks for their blocks
// third, on the caller's thread: without them it is read on that thread
// alone, with the same values.
TEST(AllocFailureReads, StridedReadOnThreads) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("large.hdf");
    const int32 rows = 2100, cols = 1031;  // more than 8 MiB: two threads
    std::vector<float> values(static_cast<std::size_t>(rows) * cols);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    {
        const int32 sd = SDstart(file.c_str(), DFACC_CREATE);
        ASSERT_NE(qvtest::make_dataset(sd, {"plain", DFNT_FLOAT32, {rows, cols}, values.data()}),
                  FAIL);
        SDend(sd);
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const qvtest::EnvScope no_limit("OMP_NUM_THREADS", nullptr);
    const int32 sd = SDstart(file.c_str(), DFACC_READ);
    ASSERT_NE(sd, FAIL);
    const long count = fail_each([&](long failing) {
        const int32 start[2] = {1, 0}, stride[2] = {2, 2}, edge[2] = {rows / 2, cols / 2 + 1};
        std::vector<float> got(static_cast<std::size_t>(edge[0]) * edge[1], -1.0F);
        const int32_t status = quorvel_read(sd, "plain", start, stride, edge, got.data());
        ASSERT_EQ(status, failing == 1 ? QUORVEL_NO_MEMORY : QUORVEL_OK);
        if (failing == 1) return;
        for (std::size_t r = 0; r < static_cast<std::size_t>(edge[0]); ++r)
            for (std::size_t c = 0; c < static_cast<std::size_t>(edge[1]); ++c)
                ASSERT_EQ(got[r * edge[1] + c], values[(2 * r + 1) * cols + 2 * c])
                    << r << "," << c;
    });
    EXPECT_EQ(count, CPU_COUNT(&cpus) > 1 ? 3 : 2);
    SDend(sd);
}

// A large read of a deflated chunked dataset (its map, the list of its
// chunks, the file name, the scratch of each thread): whichever allocation
// fails, the read goes on with fewer threads or through HDF4, with the
// same values.
TEST(AllocFailureReads, ChunkedRead) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("chunked.hdf");
    const int32 rows = 1200, cols = 1200;
    std::vector<uint16> values(static_cast<std::size_t>(rows) * cols);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16>(i * 7);
    {
        const int32 sd = SDstart(file.c_str(), DFACC_CREATE);
        ASSERT_NE(qvtest::make_dataset(sd, {"tiled",
                                            DFNT_UINT16,
                                            {rows, cols},
                                            values.data(),
                                            {},
                                            {},
                                            [](int32 id) {
                                                HDF_CHUNK_DEF def{};
                                                def.comp.chunk_lengths[0] = 240;
                                                def.comp.chunk_lengths[1] = 240;
                                                def.comp.comp_type = COMP_CODE_DEFLATE;
                                                def.comp.cinfo.deflate.level = 1;
                                                ASSERT_NE(SDsetchunk(id, def, HDF_CHUNK | HDF_COMP),
                                                          FAIL);
                                            }}),
                  FAIL);
        SDend(sd);
    }
    const qvtest::EnvScope no_limit("OMP_NUM_THREADS", nullptr);
    const int32 sd = SDstart(file.c_str(), DFACC_READ);
    ASSERT_NE(sd, FAIL);
    const long count = fail_each([&](long) {
        const int32 start[2] = {0, 0}, edge[2] = {rows, cols};
        std::vector<uint16> got(values.size(), 1);
        ASSERT_EQ(quorvel_read(sd, "tiled", start, nullptr, edge, got.data()), QUORVEL_OK);
        EXPECT_EQ(got, values);
    });
    EXPECT_GE(count, 4);
    SDend(sd);
}

namespace {

// The file check's tables (descriptors, vdata headers, link bits, vgroup
// members, its read buffer): any one failing gives QUORVEL_NO_MEMORY with
// a reason, never a refusal of a sound file or a crash.  The read-ahead
// block, its first allocation, is the exception: without it the check
// reads unbuffered and passes the file all the same.
TEST_F(AllocFailure, FileCheckSaysNoMemoryForEachTable) {
    for (const char *name : {"General_HDFobjects.hdf", "test_modis.hdf"}) {
        SCOPED_TRACE(name);
        if (!qvtest::sample_exists(name)) continue;
        const std::string file = qvtest::sample(name);
        const long count = fail_each([&](long k) {
            char reason[128] = "untouched";
            const int32_t status = quorvel_check_file(file.c_str(), reason, sizeof reason);
            if (k <= 1 || plan.failed_bytes == 0) {
                EXPECT_EQ(status, QUORVEL_OK) << reason;
            } else {
                EXPECT_EQ(status, QUORVEL_NO_MEMORY);
                EXPECT_STREQ(reason, "out of memory while checking");
            }
        });
        EXPECT_GE(count, 4);
    }
}

// A report longer than its own 512 bytes takes the heap; without it the
// location goes first and the detail follows cut to 511 bytes.
TEST(AllocFailureReports, LongReportArrivesInPiecesWithoutTheHeap) {
    const std::string name(3000, 'n');
    std::vector<std::string> texts;
    quorvel_set_report_handler(
        [](const char *text, size_t length, void *user) {
            static_cast<std::vector<std::string> *>(user)->emplace_back(text, length);
        },
        &texts);
    std::string whole;
    const long count = fail_each([&](long failing) {
        texts.clear();
        int32_t id = 0;
        EXPECT_EQ(sd_create(-1, name.c_str(), DFNT_INT16, 1, 4, 0, 0, &id), QUORVEL_HDF_FAILED);
        const std::string detail = "SDcreate(-1,\"" + name + "\",22,1,[4,0,0]) failed.  ";
        if (failing == 0) {
            ASSERT_EQ(texts.size(), 1U);
            whole = texts[0];
            EXPECT_EQ(whole.substr(whole.size() - detail.size()), detail);
        } else {
            ASSERT_EQ(texts.size(), 2U);
            EXPECT_EQ(texts[0] + detail, whole);
            EXPECT_EQ(texts[1], detail.substr(0, 511));
        }
    });
    quorvel_set_report_handler(nullptr, nullptr);
    EXPECT_EQ(count, 1);
}

// The payload check's buffers (each stream, inflate's output, the
// skipping-Huffman trees, a JPEG scanline) and the decoder's trees.
TEST_F(AllocFailure, PayloadCheckSaysNoMemoryForEachBuffer) {
    qvtest::TempDir dir;
    const std::string datasets = dir.file("datasets.hdf"), gr = dir.file("gr.hdf"),
                      raster = dir.file("raster.hdf");
    ASSERT_TRUE(qvpayload::write_datasets(datasets));
    ASSERT_TRUE(qvpayload::write_gr_images(gr));
    ASSERT_TRUE(qvpayload::write_raster_images(raster));
    for (const std::string &file : {datasets, gr, raster}) {
        SCOPED_TRACE(file);
        fail_each([&](long k) {
            char reason[128] = "untouched";
            const int32_t status = quorvel_check_file_flags(file.c_str(), QUORVEL_CHECK_PAYLOADS,
                                                            reason, sizeof reason);
            if (k <= 1 || plan.failed_bytes == 0) {  // 1: the read-ahead block
                EXPECT_EQ(status, QUORVEL_OK) << reason;
            } else {
                EXPECT_EQ(status, QUORVEL_NO_MEMORY);
                EXPECT_EQ(std::string(reason).rfind("out of memory while checking", 0), 0U)
                    << reason;
            }
        });
    }
    std::vector<unsigned char> in(16, 0xff);  // every bit 1: the right child each time
    unsigned char out[4];
    quorvel_coder_params params = QUORVEL_CODER_PARAMS_INIT;
    params.skip_size = 2;
    const long count = fail_each([&](long k) {
        std::size_t written = 99;
        const int32_t status = quorvel_decode(QUORVEL_CODER_SKPHUFF, &params, in.data(), in.size(),
                                              out, sizeof out, &written);
        EXPECT_EQ(status, k == 0 ? QUORVEL_OK : QUORVEL_NO_MEMORY);
        if (k != 0) {
            EXPECT_EQ(written, 0U);
        }
    });
    EXPECT_EQ(count, 1);
}

// The tree's JSON text: its one allocation failing gives QUORVEL_NO_MEMORY
// and no text.
TEST(AllocFailureOdl, JsonTextSaysNoMemory) {
    const std::string text = "GROUP = G\n  A = (1, \"two\")\nEND_GROUP\nEND\n";
    quorvel_odl *tree = nullptr;
    ASSERT_EQ(quorvel_odl_parse(text.data(), text.size(), &tree, nullptr), QUORVEL_OK);
    const long count = fail_each([&](long k) {
        char *json = nullptr;
        EXPECT_EQ(quorvel_odl_json(tree, -1, &json), k == 0 ? QUORVEL_OK : QUORVEL_NO_MEMORY);
        EXPECT_EQ(json == nullptr, k != 0);
        if (json != nullptr) {
            EXPECT_STREQ(json, "{\"G\":{\"A\":[1,\"two\"]}}");
        }
        std::free(json);
    });
    quorvel_odl_free(tree);
    EXPECT_EQ(count, 1);
}

// The map, its block lists and its pieces: any one failing gives
// QUORVEL_NO_MEMORY with nothing kept.
TEST_F(AllocFailure, StorageMapSaysNoMemoryWithNothingKept) {
    const long count = fail_each([&](long k) {
        quorvel_map *map = nullptr;
        const int32_t status = quorvel_map_sds(sd_, "values", &map);
        if (k == 0) {
            ASSERT_EQ(status, QUORVEL_OK);
            EXPECT_EQ(map->piece_count, 1U);
        } else {
            EXPECT_EQ(status, QUORVEL_NO_MEMORY);
            EXPECT_EQ(map, nullptr);
        }
        quorvel_map_free(map);
    });
    EXPECT_EQ(count, 4);
}

// A file of one vdata, "points", of three records of two fields; its
// reference.
int32 write_points(const std::string &path) {
    const int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
    Vstart(file);
    const int32 vdata = VSattach(file, -1, "w");
    VSfdefine(vdata, "id", DFNT_INT32, 1);
    VSfdefine(vdata, "xy", DFNT_FLOAT32, 2);
    VSsetfields(vdata, "id,xy");
    VSsetname(vdata, "points");
    unsigned char records[3 * 12] = {};
    const bool written = VSwrite(vdata, records, 3, FULL_INTERLACE) == 3;
    const int32 ref = VSQueryref(vdata);
    VSdetach(vdata);
    Vend(file);
    Hclose(file);
    return written ? ref : FAIL;
}

// A vdata's map: the map, its fields, the block lists and the piece.
TEST_F(AllocFailure, VdataMapSaysNoMemoryWithNothingKept) {
    const std::string points = path("points.hdf");
    const int32 ref = write_points(points);
    ASSERT_NE(ref, FAIL);
    const int32 file = Hopen(points.c_str(), DFACC_READ, 0);
    ASSERT_NE(file, FAIL);
    ASSERT_NE(Vstart(file), FAIL);
    const long count = fail_each([&](long k) {
        quorvel_map *map = nullptr;
        const int32_t status = quorvel_map_vdata(file, ref, &map);
        if (k == 0) {
            ASSERT_EQ(status, QUORVEL_OK);
            EXPECT_EQ(map->field_count, 2);
            EXPECT_EQ(map->piece_count, 1U);
        } else {
            EXPECT_EQ(status, QUORVEL_NO_MEMORY);
            EXPECT_EQ(map, nullptr);
        }
        quorvel_map_free(map);
    });
    EXPECT_EQ(count, 5);
    Vend(file);
    Hclose(file);
}

// The encoders of the inline chunks of fill values: their output as it
// grows, the trees of skipping Huffman.
TEST(AllocFailureEncoders, EachCoderSaysNoMemoryWithNoOutput) {
    std::vector<unsigned char> in(3000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 7 % 13);
    quorvel::Coder rle, nbit, skphuff;
    rle.code = COMP_CODE_RLE;
    nbit.code = COMP_CODE_NBIT;
    nbit.nbit_type = DFNT_INT16;
    nbit.nbit_start_bit = 11;
    nbit.nbit_bit_len = 9;
    skphuff.code = COMP_CODE_SKPHUFF;
    skphuff.skip_size = 2;
    for (const quorvel::Coder &coder : {rle, nbit, skphuff}) {
        SCOPED_TRACE("coder " + std::to_string(coder.code));
        const long count = fail_each([&](long k) {
            const quorvel::Encoded e = quorvel::encode_stream(coder, in.data(), in.size());
            EXPECT_EQ(e.status, k == 0 ? QUORVEL_OK : QUORVEL_NO_MEMORY);
            EXPECT_EQ(e.data == nullptr, k != 0);
            std::free(e.data);
        });
        EXPECT_GE(count, 3);
    }
}

}  // namespace

namespace {

// The reference set: the check's tables, the maps and the text, any one
// failing gives QUORVEL_NO_MEMORY and no text; the check's read-ahead
// block, the first allocation, only slows the check.
TEST_F(AllocFailure, ReferenceSetSaysNoMemoryWithNoText) {
    SDend(sd_);
    sd_ = FAIL;
    const std::string file = path();
    const long count = fail_each([&](long k) {
        char *text = reinterpret_cast<char *>(&text);
        size_t length = 1;
        const int32_t status = quorvel_refs_json(file.c_str(), nullptr, &text, &length, nullptr, 0);
        if (k <= 1) {
            ASSERT_EQ(status, QUORVEL_OK);
            EXPECT_NE(std::strstr(text, "\"values/.zarray\""), nullptr);
        } else {
            EXPECT_EQ(status, QUORVEL_NO_MEMORY);
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(length, 0U);
        }
        std::free(text);
    });
    EXPECT_GE(count, 5);
}

// The same for a file whose one array is a vdata's.
TEST_F(AllocFailure, ReferenceSetOfAVdataSaysNoMemoryWithNoText) {
    const std::string file = path("points.hdf");
    ASSERT_NE(write_points(file), FAIL);
    const long count = fail_each([&](long k) {
        char *text = nullptr;
        quorvel_refs_options options = QUORVEL_REFS_OPTIONS_INIT;
        options.vdatas = 1;
        const int32_t status =
            quorvel_refs_json(file.c_str(), &options, &text, nullptr, nullptr, 0);
        if (k <= 1) {
            ASSERT_EQ(status, QUORVEL_OK);
            EXPECT_NE(std::strstr(text, "\"vdata:points/.zarray\""), nullptr);
        } else {
            EXPECT_EQ(status, QUORVEL_NO_MEMORY);
            EXPECT_EQ(text, nullptr);
        }
        std::free(text);
    });
    EXPECT_GE(count, 5);
}

}  // namespace
