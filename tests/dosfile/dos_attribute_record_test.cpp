// SPDX-License-Identifier: MIT
// The forms of user.DOSATTRIB, read and rewritten. The Samba records are
// bytes that smbd 4.17 wrote here (setmode, then getfattr -e hex) and that
// Samba's own encoder gives for versions 3 and 4.
#include "posix/dos_attribute_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using dosfile::posix::DosAttributeRecord;

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::uint8_t> FromText(const std::string& text) {
    return {text.begin(), text.end()};
}

// Written by smbd for "setmode b.txt +hs": version 5, valid flags 0x11
// (attribute and creation time), attribute 0x06, then the creation time.
const std::string SambaV5 = "00000500050000001100000006000000c38cfe471a93dd01";
// Samba's encoder, version 4: flags 0x11, attribute 0x26, itime, creation time.
const std::string SambaV4 = "000004000400000011000000260000005555555555555555c38cfe471a93dd01";
// Version 3 with the attribute as text in front: "0x26", then flags 0x11,
// attribute 0x26, EA size, size, allocation size, creation and change time.
const std::string SambaV3 =
    "30783236000003000300000011000000260000001111111122222222222222223333333333333333c38cfe471a93dd014444444444444444";

TEST(DosAttributeRecord, ReadsTheWordOfEachForm) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint32_t> word;
    };
    const Case cases[] = {
        {"text", FromText("0x22"), 0x22},
        {"text with NUL", FromHex("30783600"), 0x06},
        {"upper-case text", FromText("0X2A"), 0x2A},
        {"samba version 5", FromHex(SambaV5), 0x06},
        {"samba version 4", FromHex(SambaV4), 0x26},
        {"samba version 3", FromHex(SambaV3), 0x26},
        // Valid flags without the attribute (0x10: creation time only).
        {"samba record without the word", FromHex("00000500050000001000000026000000c38cfe471a93dd01"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<DosAttributeRecord> record = DosAttributeRecord::Parse(c.bytes);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->Word(), c.word);
        EXPECT_EQ(record->Bytes(), c.bytes);
    }
}

TEST(DosAttributeRecord, OtherFormsAreUnknown) {
    const std::string v5_short = SambaV5.substr(0, SambaV5.size() - 2);
    std::string v2 = SambaV5;
    v2.replace(4, 8, "02000200");
    std::string mismatched_switch = SambaV5;
    mismatched_switch.replace(8, 4, "0400");
    for (const std::vector<std::uint8_t>& bytes :
         {FromText(""), FromText("hidden"), FromText("0x"), FromText("0x123456789"), FromHex("22"),
          FromHex("307832320000"), FromHex(v5_short), FromHex(v2), FromHex(mismatched_switch)}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_FALSE(DosAttributeRecord::Parse(bytes).has_value());
    }
}

// Only the attribute fields and the valid flags change; the text of a
// version 3 record is the word again, so what follows it moves with its
// length, as Samba's own encoder lays it out.
TEST(DosAttributeRecord, ChangesOnlyTheAttributeFields) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> before;
        std::uint32_t word;
        std::vector<std::uint8_t> after;
    };
    const Case cases[] = {
        {"text", FromText("0x22"), 0x23, FromText("0x23")},
        {"text with NUL", FromHex("30783600"), 0x26, FromHex("3078323600")},
        {"text to zero", FromText("0x26"), 0x0, FromText("0x0")},
        {"samba version 5", FromHex(SambaV5), 0x25, FromHex("00000500050000001100000025000000c38cfe471a93dd01")},
        {"samba version 5 gains the attribute flag", FromHex("00000500050000001000000000000000c38cfe471a93dd01"), 0x21,
         FromHex("00000500050000001100000021000000c38cfe471a93dd01")},
        {"samba version 5, bytes after the record kept", FromHex(SambaV5 + "abcd"), 0x0,
         FromHex("00000500050000001100000000000000c38cfe471a93dd01abcd")},
        {"samba version 4", FromHex(SambaV4), 0x3,
         FromHex("000004000400000011000000030000005555555555555555c38cfe471a93dd01")},
        {"samba version 3, shorter text", FromHex(SambaV3), 0x6,
         FromHex("307836000300030011000000060000001111111122222222222222223333333333333333c38cfe471a93dd014444444444444"
                 "444")},
        {"samba version 3, longer text", FromHex(SambaV3), 0x123,
         FromHex("30783132330003000300000011000000230100001111111122222222222222223333333333333333c38cfe471a93dd0144444"
                 "4444444"
                 "4444")},
        {"samba version 3 without the word",
         FromHex("000003000300000010000000000000001111111122222222222222223333333333333333"
                 "c38cfe471a93dd014444444444444444"),
         0x26, FromHex(SambaV3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<DosAttributeRecord> record = DosAttributeRecord::Parse(c.before);
        ASSERT_TRUE(record.has_value());
        const DosAttributeRecord changed = record->WithWord(c.word);
        EXPECT_EQ(changed.Bytes(), c.after);
        EXPECT_EQ(changed.Word(), c.word);
        const std::optional<DosAttributeRecord> reread = DosAttributeRecord::Parse(changed.Bytes());
        ASSERT_TRUE(reread.has_value());
        EXPECT_EQ(reread->Word(), c.word);
    }
}

TEST(DosAttributeRecord, NewRecordIsText) {
    EXPECT_EQ(DosAttributeRecord::Text(0x20).Bytes(), FromText("0x20"));
    EXPECT_EQ(DosAttributeRecord::Text(0x0).Bytes(), FromText("0x0"));
    EXPECT_EQ(DosAttributeRecord::Text(0x27).WithWord(0x2).Bytes(), FromText("0x2"));
}

}  // namespace
