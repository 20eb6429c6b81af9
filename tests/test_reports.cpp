// The open-failure reporters, the shape of located reports, and the sink
// a host may give them.
#include <gtest/gtest.h>

#include <mfhdf.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "located.h"
#include "quorvel.h"

namespace {

TEST(FopenWarn, WritesWarningLineAndReturns) {
    const qvtest::Output output =
        qvtest::capture([] { fopen_warn("/data/in.hdf", "reader.c", 42); });
    EXPECT_EQ(output.err, "-W- reader.c:42: Cannot open file: /data/in.hdf\n");
    EXPECT_EQ(output.out, "");
}

TEST(FopenWarn, EmptyPath) {
    const qvtest::Output output = qvtest::capture([] { fopen_warn("", "x.c", -7); });
    EXPECT_EQ(output.err, "-W- x.c:-7: Cannot open file: \n");
}

TEST(FopenErrDeathTest, WritesErrorLineAndExitsWithOne) {
    EXPECT_EXIT(fopen_err("/no/such.hdf", "main.c", 9), ::testing::ExitedWithCode(1),
                "^-E- main\\.c:9: Cannot open file: /no/such\\.hdf\n$");
}

// A report that leaves its line open is continued by the caller's next write.
TEST(LocatedReport, OpenLineIsContinuedByNextOutput) {
    const qvtest::Output output = qvtest::capture([] {
        EXPECT_EQ(sd_endaccess(-1), QUORVEL_HDF_FAILED);
        std::fputs("caller goes on\n", stderr);
    });
    EXPECT_TRUE(qvtest::IsLibraryReport(output.err, "SDendaccess(-1) failed.  caller goes on\n"));
    EXPECT_EQ(output.out, "");
}

// ---- The report sink

// Every call a handler receives, and the pointer it came with.
struct Received {
    std::vector<std::string> texts;
    bool terminated = true;  // text[length] was always a zero byte
    void *user = nullptr;
};

void keep_report(const char *text, size_t length, void *user) {
    auto *received = static_cast<Received *>(user);
    received->texts.emplace_back(text, length);
    received->terminated = received->terminated && text[length] == '\0';
    received->user = user;
}

// One report of each kind and way of building it, by a call that writes
// nothing else, on a file holding the int16 dataset "d" of 4 values.
struct Reporter {
    const char *label;
    std::function<void(int32)> run;
};

std::vector<Reporter> reporters() {
    static const std::string long_name(3000, 'n');  // past the report's own 512 bytes
    return {
        {"open line", [](int32) { sd_endaccess(-1); }},
        {"fopen_warn", [](int32) { fopen_warn("/data/in.hdf", "reader.c", 42); }},
        {"unknown type", [](int32) { std::free(fmt_hdf_val("x", 0, 99)); }},
        {"refusal", [](int32 sd) { quorvel_set_storage(sd, "d", nullptr); }},
        {"index form", [](int32 sd) { quorvel_set_storage_at(sd, 0, nullptr); }},
        {"long name",
         [](int32) {
             int32_t id = 0;
             sd_create(-1, long_name.c_str(), DFNT_INT16, 1, 4, 0, 0, &id);
         }},
        {"vectors",
         [](int32 sd) {
             // Past the end: HDF4's own call refuses it, the report lists the vectors.
             const int32_t start[1] = {5}, stride[1] = {2}, edge[1] = {3};
             int16 out[3];
             quorvel_read(sd, "d", start, stride, edge, out);
         }},
    };
}

class ReportSink : public qvtest::NewSdFile {
  protected:
    void SetUp() override {
        NewSdFile::SetUp();
        make("d", DFNT_INT16, {4});
    }
};

TEST_F(ReportSink, HandlerGetsWhatStandardErrorWouldHaveHadOneCallEach) {
    for (const Reporter &r : reporters()) {
        SCOPED_TRACE(r.label);
        const auto run = [&] { r.run(sd_); };
        const qvtest::Output plain = qvtest::capture(run);
        ASSERT_NE(plain.err, "");
        Received received;
        quorvel_set_report_handler(keep_report, &received);
        const qvtest::Output handled = qvtest::capture(run);
        quorvel_set_report_handler(nullptr, nullptr);
        EXPECT_EQ(handled.err, "");
        EXPECT_EQ(handled.out, plain.out);
        ASSERT_EQ(received.texts.size(), 1U) << plain.err;
        EXPECT_EQ(received.texts[0], plain.err);
        EXPECT_TRUE(received.terminated);
        EXPECT_EQ(received.user, &received);
    }
    // NULL restored standard error.
    const qvtest::Output after = qvtest::capture([] { sd_endaccess(-1); });
    EXPECT_TRUE(qvtest::IsLibraryReport(after.err, "SDendaccess(-1) failed.  "));
}

// A multi-part report (location, type, name) arrives whole.
TEST_F(ReportSink, ReportBuiltInPartsIsOneCall) {
    const auto create = [&] {
        CreateSDS(sd_, "r", "", nullptr, nullptr, 0.0, 1.0, 1.0F, 0.0F, DFNT_FLOAT64, 1, 4, 0, 0,
                  "x", nullptr, nullptr);
    };
    const qvtest::Output plain = qvtest::capture(create);
    Received received;
    quorvel_set_report_handler(keep_report, &received);
    const qvtest::Output handled = qvtest::capture(create);
    quorvel_set_report_handler(nullptr, nullptr);
    EXPECT_EQ(handled.err, "");
    ASSERT_EQ(received.texts.size(), 1U);
    EXPECT_EQ(received.texts[0], plain.err);
    EXPECT_NE(plain.err.find("unsupported number type (6) while trying to create SDS, \"r\", "),
              std::string::npos);
}

// Handlers swapped while other threads report: each report reaches one
// handler whole, none is lost or torn.
TEST(ReportSinkThreads, SwappingHandlersWhileThreadsReport) {
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    struct Counting {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    Counting first;
    Counting second;
    const auto count = [](const char *text, size_t length, void *user) {
        auto *c = static_cast<Counting *>(user);
        const std::lock_guard<std::mutex> lock(c->mutex);
        c->texts.emplace_back(text, length);
    };
    quorvel_set_report_handler(count, &first);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < per_thread; ++i) fopen_warn("f.hdf", "t.c", 7);
        });
    for (int i = 0; i < 2000; ++i) quorvel_set_report_handler(count, i % 2 == 0 ? &second : &first);
    for (std::thread &w : workers) w.join();
    quorvel_set_report_handler(nullptr, nullptr);
    EXPECT_EQ(first.texts.size() + second.texts.size(),
              static_cast<std::size_t>(threads * per_thread));
    for (const Counting *c : {&first, &second})
        for (const std::string &t : c->texts) ASSERT_EQ(t, "-W- t.c:7: Cannot open file: f.hdf\n");
}

// A handler may call the library; its own reports come back to it.
TEST(ReportSinkReentry, HandlerMayReportItself) {
    static std::vector<std::string> texts;
    texts.clear();
    quorvel_set_report_handler(
        [](const char *text, size_t length, void *) {
            texts.emplace_back(text, length);
            if (texts.size() == 1) fopen_warn("again", "h.c", 1);
        },
        nullptr);
    fopen_warn("first", "h.c", 1);
    quorvel_set_report_handler(nullptr, nullptr);
    ASSERT_EQ(texts.size(), 2U);
    EXPECT_EQ(texts[1], "-W- h.c:1: Cannot open file: again\n");
}

TEST(ReportSinkDeathTest, FopenErrReportsToTheHandlerBeforeExiting) {
    EXPECT_EXIT(
        {
            quorvel_set_report_handler(
                [](const char *text, size_t length, void *) {
                    std::fprintf(stderr, "handler: %.*s", static_cast<int>(length), text);
                },
                nullptr);
            fopen_err("/no/such.hdf", "main.c", 9);
        },
        ::testing::ExitedWithCode(1),
        "^handler: -E- main\\.c:9: Cannot open file: /no/such\\.hdf\n$");
}

}  // namespace
