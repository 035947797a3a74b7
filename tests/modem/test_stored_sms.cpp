// The headers of stored messages, whether a line can be a header's PDU, and
// the order stored messages came in.
#include "stored_sms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace celloblip;

TEST(StoredSms, HeadersAsDevicesWriteThem) {
    const struct {
        const char* line;
        bool listing;
        bool read;
        const char* index;
        const char* status;
        int length;
    } cases[] = {
        {"+CMGL: 1,0,,23", true, true, "1", "0", 23},
        {"+CMGL: 0,1,\"\",25", true, true, "0", "1", 25}, // index base 0, empty alpha
        {"+CMGL: 12,1,\"Anna, Kowalska\",30", true, true, "12", "1", 30}, // a comma in the alpha
        {"+CMGL: 3,1,30", true, true, "3", "1", 30},                      // no alpha field at all
        {"+CMGL:", false, false, "", "", -1},
        {"+CMGR: 0,,23", false, true, "", "0", 23},
        {"+CMGR: 1,\"\",40", false, true, "", "1", 40},
        {"+CSQ: 1,2", false, false, "", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        const auto header =
            line.starts_with("+CMGR") ? ReadReadHeader(line) : ReadListingHeader(line);
        ASSERT_EQ(header.has_value(), line.starts_with("+CMGR") ? c.read : c.listing);
        if (!header) continue;
        EXPECT_EQ(header->index, c.index);
        EXPECT_EQ(header->status, c.status);
        EXPECT_EQ(header->length, c.length);
    }
}

TEST(StoredSms, WhatCannotBeAHeadersPdu) {
    const struct {
        const char* pdu;
        int length;
        bool good;
    } cases[] = {
        {"07914806010013F0040B918406214365F700004250214105008002C834", 23, true},
        {"", 23, false},
        {"+CMGL: 2,0,,23", 23, false},
        {"Hello there", 23, false},
        {"0791480", 3, false},  // odd length: a line cut short
        {"0791", 23, false},    // shorter than its header says
        {"00040B91", -1, true}, // no length to compare
    };
    for (const auto& c : cases)
        EXPECT_EQ(PduLineFault(c.pdu, c.length).empty(), c.good) << c.pdu;
}

TEST(StoredSms, OrderOfArrivalIsTimeStampThenPlace) {
    // A SIM filled up, so later messages went to the phone's memory, and a
    // freed low index took a newer message.
    std::vector<ArrivedSms> listed = {
        {0, 1, 46000.30}, {0, 2, 46000.10},     {0, 3, 46000.20},
        {1, 1, 46000.40}, {1, 2, std::nullopt},
    };
    std::stable_sort(listed.begin(), listed.end(), ArrivedBefore);
    std::vector<std::pair<int, int>> order;
    for (const ArrivedSms& sms : listed)
        order.emplace_back(sms.memoryOrder, sms.index);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 2}, {0, 2}, {0, 3}, {0, 1}, {1, 1}}));
}
