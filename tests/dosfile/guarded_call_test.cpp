// SPDX-License-Identifier: MIT
// How the frame forms each service's status from what the host answered,
// and the named DOS codes against DOS's own numbers.
#include "private/guarded_call.h"

#include <gtest/gtest.h>

namespace dosfile_test {
namespace {

using dosfile::ArgumentError;
using dosfile::CriticalError;
using dosfile::DosError;
using dosfile::DosStatus;
using dosfile::GuardedCall;
using dosfile::HostResult;

// Feeds made-up host results into GuardedCall and checks the status word that comes out, with no
// file or system call involved. A call is built with the traits of one service, takes the results
// step by step, and keeps the first failure; the traits decide which word that failure becomes.
// The helper here runs one failing step for the table of services. The other tests fix the numbers
// behind the named codes, the record of critical errors, which must start empty in each new call,
// and the cutting of names at a NUL.
DosStatus StatusAfter(const dosfile::ServiceTraits& traits, HostResult result) {
    GuardedCall call(traits);
    // Step answers whether the service may go on, so a failed result must give false.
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
    // The services differ in three places. TestExists turns a read fault into the refusal 0x011E,
    // where the others keep the critical code 0x000B. A write-protected disk is the refusal 0x0113
    // for the first three and the recorded 0x00FF for the rest. A refusal with code 0 stays
    // 0x0100, except in TransferBlock, which gives 0x01FF.
    const Row rows[] = {
        {"AccessAttributes", dosfile::AccessAttributesTraits, 0x0105, 0x000B, 0x0113, 0x0100},
        {"DeleteFile", dosfile::DeleteFileTraits, 0x0105, 0x000B, 0x0113, 0x0100},
        {"TestExists", dosfile::TestExistsTraits, 0x0105, 0x011E, 0x0113, 0x0100},
        {"OpenCreateClose", dosfile::OpenCreateCloseTraits, 0x0105, 0x000B, 0x00FF, 0x0100},
        {"GetFileSize", dosfile::GetFileSizeTraits, 0x0105, 0x000B, 0x00FF, 0x0100},
        {"TransferBlock", dosfile::TransferBlockTraits, 0x0105, 0x000B, 0x00FF, 0x01FF},
        {"FileDateTime", dosfile::FileDateTimeTraits, 0x0105, 0x000B, 0x00FF, 0x0100},
        {"PositionedFile", dosfile::PositionedFileTraits, 0x0105, 0x000B, 0x00FF, 0x0100},
        {"CreatePlaceholder", dosfile::CreatePlaceholderTraits, 0x0105, 0x000B, 0x00FF, 0x0100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service);
        EXPECT_EQ(StatusAfter(row.traits, HostResult::Refused(DosError::AccessDenied)).Word(), row.refused);
        EXPECT_EQ(StatusAfter(row.traits, HostResult::DriveError(CriticalError::ReadFault)).Word(), row.read_fault);
        EXPECT_EQ(StatusAfter(row.traits, HostResult::DriveError(CriticalError::WriteProtected)).Word(),
                  row.write_protected);
        EXPECT_EQ(StatusAfter(row.traits, HostResult::Refused(DosError::NoCode)).Word(), row.error_zero);
    }
}

// Every name of a DOS code, written out as the status word it gives.
TEST(DosStatusTest, NamedCodesAreDosOwnNumbers) {
    struct Row {
        const char* name;
        DosStatus status;
        std::uint16_t word;
    };
    // Refused puts 01 in the high byte and the code in the low one, while critical and argument
    // codes leave the high byte 0. The last two kinds therefore overlap: 0x0001 is an unknown
    // unit, an unknown open code or an unknown date and time mode, and only the service called
    // tells which. A critical code becomes a refusal by adding 0x13, so write fault 0x0A gives
    // 0x011D. Write protected is critical code 0, which a record could not tell from no error, so
    // it is recorded as 0xFF.
    const Row rows[] = {
        {"no code", DosStatus::Refused(DosError::NoCode), 0x0100},
        {"invalid function", DosStatus::Refused(DosError::InvalidFunction), 0x0101},
        {"file not found", DosStatus::Refused(DosError::FileNotFound), 0x0102},
        {"path not found", DosStatus::Refused(DosError::PathNotFound), 0x0103},
        {"too many open files", DosStatus::Refused(DosError::TooManyOpenFiles), 0x0104},
        {"access denied", DosStatus::Refused(DosError::AccessDenied), 0x0105},
        {"invalid handle", DosStatus::Refused(DosError::InvalidHandle), 0x0106},
        {"invalid access code", DosStatus::Refused(DosError::InvalidAccessCode), 0x010C},
        {"no more files", DosStatus::Refused(DosError::NoMoreFiles), 0x0112},
        {"seek error", DosStatus::Refused(DosError::SeekError), 0x0119},
        {"read fault", DosStatus::Refused(DosError::ReadFault), 0x011E},
        {"sharing violation", DosStatus::Refused(DosError::SharingViolation), 0x0120},
        {"lock violation", DosStatus::Refused(DosError::LockViolation), 0x0121},
        {"disk full", DosStatus::Refused(DosError::DiskFull), 0x0127},
        {"file exists", DosStatus::Refused(DosError::FileExists), 0x0150},
        {"file not found status", dosfile::FileNotFound, 0x0102},
        {"path not found status", dosfile::PathNotFound, 0x0103},
        {"access denied status", dosfile::AccessDenied, 0x0105},
        {"invalid handle status", dosfile::InvalidHandle, 0x0106},
        {"file exists status", dosfile::FileExists, 0x0150},
        {"refused without a code", dosfile::RefusedWithoutCode, 0x01FF},
        {"refused after a write fault",
         DosStatus::Refused(HostResult::DriveError(CriticalError::WriteFault).RefusalCode()), 0x011D},
        {"write protected", DosStatus::CriticalCode(CriticalError::WriteProtected), 0x0000},
        {"write protected, recorded", DosStatus::CriticalCode(dosfile::WriteProtectedRecord), 0x00FF},
        {"unknown unit", DosStatus::CriticalCode(CriticalError::UnknownUnit), 0x0001},
        {"not ready", DosStatus::CriticalCode(CriticalError::NotReady), 0x0002},
        {"unknown command", DosStatus::CriticalCode(CriticalError::UnknownCommand), 0x0003},
        {"data error", DosStatus::CriticalCode(CriticalError::DataError), 0x0004},
        {"bad request length", DosStatus::CriticalCode(CriticalError::BadRequestLength), 0x0005},
        {"seek error, critical", DosStatus::CriticalCode(CriticalError::SeekError), 0x0006},
        {"unknown medium", DosStatus::CriticalCode(CriticalError::UnknownMedium), 0x0007},
        {"sector not found", DosStatus::CriticalCode(CriticalError::SectorNotFound), 0x0008},
        {"out of paper", DosStatus::CriticalCode(CriticalError::OutOfPaper), 0x0009},
        {"write fault", DosStatus::CriticalCode(CriticalError::WriteFault), 0x000A},
        {"read fault, critical", DosStatus::CriticalCode(CriticalError::ReadFault), 0x000B},
        {"general failure", DosStatus::CriticalCode(CriticalError::GeneralFailure), 0x000C},
        {"invalid disk change", DosStatus::CriticalCode(CriticalError::InvalidDiskChange), 0x000F},
        {"unknown open code", DosStatus::ArgumentCode(ArgumentError::UnknownOpenCode), 0x0001},
        {"unknown date and time mode", DosStatus::ArgumentCode(ArgumentError::UnknownDateTimeMode), 0x0001},
        {"short date or time text", DosStatus::ArgumentCode(ArgumentError::ShortDateTimeText), 0x0002},
        {"unknown transfer code", DosStatus::ArgumentCode(ArgumentError::UnknownTransferCode), 0x0003},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.status.Word(), row.word);
    }
    // This bound lies above every DosError in the table, where the largest is file exists with
    // 0x50.
    EXPECT_EQ(dosfile::HighestDosError, 0x58);
}

TEST(GuardedCallTest, SuccessArgumentCodesAndACleanRecord) {
    {
        GuardedCall call(dosfile::OpenCreateCloseTraits);
        EXPECT_TRUE(call.Step(HostResult::Ok()));
        // A second good step is accepted as well: success does not end the call, only a failure
        // does.
        EXPECT_TRUE(call.Step(HostResult::Ok()));
        EXPECT_EQ(call.Status(), DosStatus::Success());
        EXPECT_EQ(call.CriticalErrorCode(), 0);
    }
    {
        GuardedCall call(dosfile::TransferBlockTraits);
        // An argument is refused without any step, since the host was never asked. The word is the
        // bare argument code, with no 01 in the high byte.
        call.RefuseArgument(dosfile::ArgumentError::UnknownTransferCode);
        EXPECT_EQ(call.Status(), DosStatus::FromWord(0x0003));
    }
    // A later call starts with a clean record.
    {
        GuardedCall call(dosfile::FileDateTimeTraits);
        EXPECT_FALSE(call.Step(HostResult::DriveError(dosfile::CriticalError::NotReady)));
        // The record holds the critical code alone, here 2 for a drive that is not ready.
        EXPECT_EQ(call.CriticalErrorCode(), 0x02);
    }
    // Built with the same traits as the call before, so a record kept in the traits or in shared
    // state would show up here as 2. With no step taken, the status is already success.
    GuardedCall call(dosfile::FileDateTimeTraits);
    EXPECT_EQ(call.CriticalErrorCode(), 0);
    EXPECT_EQ(call.Status(), DosStatus::Success());
}

TEST(GuardedCallTest, NameCharactersStopAtTheNul) {
    using namespace std::string_literals;
    // The s suffix keeps all ten characters, including the NUL and what follows it. A plain
    // literal would be cut at the NUL while being turned into a string, and the test would prove
    // nothing.
    EXPECT_EQ(dosfile::NameCharacters("a.txt\0junk"s), "a.txt");
    EXPECT_EQ(dosfile::NameCharacters("a.txt"s), "a.txt");
    // A string of one character, the NUL itself, so nothing is left in front of it.
    EXPECT_EQ(dosfile::NameCharacters("\0"s), "");
}

}  // namespace
}  // namespace dosfile_test
