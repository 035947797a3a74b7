/*
 * Pins the day count behind TDateTime, the way back to its parts, and the ConvertError for
 * impossible dates and times.
 */
#include "codec_errors.h"
#include "datetime.h"

#include <gtest/gtest.h>

using namespace celloblip;

TEST(DateTime, KnownDayNumbers) {
    // Whole days count from 30 December 1899 and the time is the fraction of a day, so noon is
    // 12/24 = 0.5.
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), 25569.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTime, DecodeRoundTrips) {
    const DateTimeParts in{2008, 5, 17, 14, 3, 0, 250};
    const DateTimeParts out = DecodeDateTime(EncodeDateTime(in));
    EXPECT_EQ(out.year, 2008);
    EXPECT_EQ(out.month, 5);
    EXPECT_EQ(out.day, 17);
    EXPECT_EQ(out.hour, 14);
    EXPECT_EQ(out.minute, 3);
    EXPECT_EQ(out.second, 0);
    EXPECT_EQ(out.millisecond, 250);
}

TEST(DateTime, ImpossibleValuesThrow) {
    EXPECT_THROW(EncodeDate(2023, 2, 29), ConvertError);
    EXPECT_THROW(EncodeDate(2024, 13, 1), ConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), ConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
}
