// The open-failure reporters and the shape of located reports.
#include <gtest/gtest.h>

#include <cstdio>

#include "capture.h"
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

}  // namespace
