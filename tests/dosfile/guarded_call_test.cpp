// How the frame forms each service's status from what the host answered.
#include "private/guarded_call.h"

#include <gtest/gtest.h>

namespace dosfile_test {
namespace {

using dosfile::DosStatus;
using dosfile::GuardedCall;
using dosfile::HostResult;

DosStatus StatusAfter(const dosfile::ServiceTraits& traits, HostResult result) {
    GuardedCall call(traits);
    EXPECT_FALSE(call.Step(result));
    // Nothing after a failed step is looked at, not even a success.
    EXPECT_FALSE(call.Step(HostResult::Ok()));
    return call.Status();
}

// One row per service: a refusal (access denied), a read fault, a
// write-protected disk, and a failure with error code 0.
TEST(GuardedCallTest, StatusOfEveryServicePerOutcome) {
    struct Row {
        const char* service;
        const dosfile::ServiceTraits& traits;
        std::uint16_t refused;
        std::uint16_t read_fault;
        std::uint16_t write_protected;
        std::uint16_t error_zero;
    };
    const Row rows[] = {
        {"AccessAttributes", dosfile::AccessAttributesTraits, 0x0105, 0x000B, 0x0113, 0x0100},
        {"DeleteFile", dosfile::DeleteFileTraits, 0x0105, 0x000B, 0x0113, 0x0100},
        {"TestExists", dosfile::TestExistsTraits, 0x0105, 0x011E, 0x0113, 0x0100},
        {"OpenCreateClose", dosfile::OpenCreateCloseTraits, 0x0105, 0x000B, 0x00FF, 0x0100},
        {"GetFileSize", dosfile::GetFileSizeTraits, 0x0105, 0x000B, 0x00FF, 0x0100},
        {"TransferBlock", dosfile::TransferBlockTraits, 0x0105, 0x000B, 0x00FF, 0x01FF},
        {"FileDateTime", dosfile::FileDateTimeTraits, 0x0105, 0x000B, 0x00FF, 0x0100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service);
        EXPECT_EQ(StatusAfter(row.traits, HostResult::Refused(0x05)).Word(), row.refused);
        EXPECT_EQ(StatusAfter(row.traits, HostResult::DriveError(0x0B)).Word(), row.read_fault);
        EXPECT_EQ(StatusAfter(row.traits, HostResult::DriveError(0x00)).Word(), row.write_protected);
        EXPECT_EQ(StatusAfter(row.traits, HostResult::Refused(0x00)).Word(), row.error_zero);
    }
}

TEST(GuardedCallTest, SuccessArgumentCodesAndTheTrap) {
    EXPECT_FALSE(dosfile::TrapInstalled());
    {
        GuardedCall call(dosfile::OpenCreateCloseTraits);
        EXPECT_TRUE(dosfile::TrapInstalled());
        EXPECT_TRUE(call.Step(HostResult::Ok()));
        EXPECT_TRUE(call.Step(HostResult::Ok()));
        EXPECT_EQ(call.Status(), DosStatus::Success());
        EXPECT_EQ(call.CriticalErrorCode(), 0);
    }
    EXPECT_FALSE(dosfile::TrapInstalled());
    {
        GuardedCall call(dosfile::TransferBlockTraits);
        call.RefuseArgument(3);
        EXPECT_EQ(call.Status(), DosStatus::ArgumentCode(3));
    }
    EXPECT_FALSE(dosfile::TrapInstalled());
    // A later call starts with a clean record.
    {
        GuardedCall call(dosfile::FileDateTimeTraits);
        EXPECT_FALSE(call.Step(HostResult::DriveError(0x02)));
        EXPECT_EQ(call.CriticalErrorCode(), 0x02);
    }
    GuardedCall call(dosfile::FileDateTimeTraits);
    EXPECT_EQ(call.CriticalErrorCode(), 0);
    EXPECT_EQ(call.Status(), DosStatus::Success());
}

TEST(GuardedCallTest, NameCharactersStopAtTheNul) {
    using namespace std::string_literals;
    EXPECT_EQ(dosfile::NameCharacters("a.txt\0junk"s), "a.txt");
    EXPECT_EQ(dosfile::NameCharacters("a.txt"s), "a.txt");
    EXPECT_EQ(dosfile::NameCharacters("\0"s), "");
}

}  // namespace
}  // namespace dosfile_test
