/*
 * Pins the HCP link's byte layout in both directions, without a device or a port. Expected frames
 * are written out as hex, so an error shared by building and scanning cannot hide. Both forms
 * start with a form byte, then LEN, command, data and a two-byte checksum; LEN counts the command
 * and the data. The scanning tests feed raw bytes to ScanFrame, and its result is what
 * IsErrorReply judges.
 */
#include <gtest/gtest.h>

#include "drivers/hcp/frame.h"
#include "hcp_bytes.h"

namespace tervan::hcp {
namespace {

using hcptest::B;
using hcptest::Hex;

TEST(HcpFrame, BuildsBothFormsByteForByte) {
    struct Case {
        const char* what;
        unsigned char command;
        std::string data;
        Form form;
        // The form byte stays out of the sum: 05h + 0Dh + 05h = 17h in the second case.
        std::string frame;
    } cases[] = {
        {"presence request, no data", 0x65, "", Form::Short, B("02 01 65 00 66")},
        {"short with data", 0x0D, B("05 00 00 00"), Form::Short, B("02 05 0D 05 00 00 00 00 17")},
        {"long without data", 0x13, "", Form::Long, B("03 01 00 13 00 14")},
        {"long with a PLU", 0x13, B("01 00 00 00"), Form::Long, B("03 05 00 13 01 00 00 00 00 19")},
        {"checksum high byte first", 0x16, std::string(2, '\xFF'), Form::Short, B("02 03 16 FF FF 02 17")},
    };
    for (const Case& c : cases) {
        auto f = BuildFrame(c.command, c.data, c.form);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(Hex(*f), Hex(c.frame)) << c.what;
    }
}

TEST(HcpFrame, LongFormCarriesItsLengthLowByteFirst) {
    // 300 data bytes: LEN 301 = 012Dh goes out as 2D 01.
    auto f = BuildFrame(0x1A, std::string(300, '\x01'), Form::Long);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 1u + 2 + 1 + 300 + 2);
    EXPECT_EQ(Hex(f->substr(0, 4)), "03 2D 01 1A");
    // 2Dh + 01h + 1Ah + 300 = 0174h
    EXPECT_EQ(Hex(f->substr(f->size() - 2)), "01 74");
}

TEST(HcpFrame, ChecksumIsTheByteSumModulo65536) {
    EXPECT_EQ(Checksum(B("01 65")), 0x0066);
    EXPECT_EQ(Checksum(std::string(257, '\xFF')), (257 * 255) & 0xFFFF);  // 65535 + 0: wraps
    // 258 * 255 = 65790, which leaves 254 after the wrap.
    EXPECT_EQ(Checksum(std::string(258, '\xFF')), (258 * 255) & 0xFFFF);
    // A long frame whose sum passes FFFFh carries the low 16 bits.
    auto f = BuildFrame(0x16, std::string(473, '\xFF'), Form::Long);
    ASSERT_TRUE(f);
    // LEN is 474 = 01DAh, so the full sum 120856 is cut to 55320 and goes out as D8 18.
    const unsigned sum = (0xDA + 0x01 + 0x16 + 473 * 0xFF) & 0xFFFF;
    EXPECT_EQ(static_cast<unsigned char>((*f)[f->size() - 2]), sum >> 8);
    EXPECT_EQ(static_cast<unsigned char>((*f)[f->size() - 1]), sum & 0xFF);
}

TEST(HcpFrame, DataTooLongForItsFormIsRefused) {
    // The command takes one of the lengths LEN can hold: 254 + 1 fills the short form's single
    // byte, 65534 + 1 the long form's two.
    EXPECT_TRUE(BuildFrame(0x0C, std::string(254, 'A'), Form::Short));
    EXPECT_FALSE(BuildFrame(0x0C, std::string(255, 'A'), Form::Short));
    EXPECT_TRUE(BuildFrame(0x0C, std::string(65534, 'A'), Form::Long));
    EXPECT_FALSE(BuildFrame(0x0C, std::string(65535, 'A'), Form::Long));
}

TEST(HcpFrame, ScansAReplyAtItsOwnLength) {
    const std::string reply = B("02 03 02 07 08 00 14");  // command 02h, data 07 08
    // Every proper prefix, the empty one included, must ask for more bytes instead of reporting
    // damage.
    for (size_t n = 0; n < reply.size(); ++n)
        EXPECT_EQ(ScanFrame(reply.substr(0, n)).state, Scan::NeedMore) << n << " bytes";
    Scan s = ScanFrame(reply + B("06 02 01"));  // what follows is not looked at
    ASSERT_EQ(s.state, Scan::Complete);
    EXPECT_EQ(s.length, reply.size());
    EXPECT_EQ(s.command, 0x02);
    EXPECT_EQ(Hex(s.data), "07 08");

    // A 02h or 03h inside a long reply's data is data.
    const std::string data = B("02 03 07 09 06 0F");
    auto frame = BuildFrame(0x13, data, Form::Long);
    s = ScanFrame(*frame);
    ASSERT_EQ(s.state, Scan::Complete);
    EXPECT_EQ(s.data, data);
}

TEST(HcpFrame, BadChecksumAndEmptyLengthAreDamage) {
    EXPECT_EQ(ScanFrame(B("02 03 02 07 08 00 15")).state, Scan::BadChecksum);
    EXPECT_EQ(ScanFrame(B("02 03 02 07 08 01 14")).state, Scan::BadChecksum);
    // The checksum 0000h does match a LEN of 0, but such a frame has no room for a command.
    EXPECT_EQ(ScanFrame(B("02 00 00 00")).state, Scan::BadChecksum);
}

TEST(HcpFrame, ErrorReplyNeedsLengthTwoAndACodeAboveZero) {
    // All three checksums are right, so only the length and the code decide.
    EXPECT_TRUE(IsErrorReply(ScanFrame(B("02 02 7F 12 00 93"))));
    EXPECT_FALSE(IsErrorReply(ScanFrame(B("02 02 7F 00 00 81"))));
    EXPECT_FALSE(IsErrorReply(ScanFrame(B("02 03 7F 12 01 00 95"))));
}

}  // namespace
}  // namespace tervan::hcp
