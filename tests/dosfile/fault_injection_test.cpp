// SPDX-License-Identifier: MIT
// Every service's status when the system refuses a call, reports an I/O
// error or a read-only file system, shown by failing one real system call.
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "dosfile/date_time.h"
#include "dosfile/handle_services.h"
#include "dosfile/name_services.h"
#include "dosfile/positioned_file.h"
#include "private/guarded_call.h"
#include "tests/dosfile/dosfile_fixture.h"

namespace dosfile_test {
namespace {

using dosfile::DosStatus;
using dosfile::FileHandle;
namespace posix = dosfile::posix;
using posix::Call;

// Holds the file and handle that the table's rows work on. The members are public because each row
// is a lambda that receives the fixture as an argument, not a member function.
class FaultInjectionTest : public DosFileTest {
public:
    // The handle is closed first, while the fixture still tracks it; the base class then clears
    // the fault table for the next test.
    void TearDown() override {
        CloseHandle();
        DosFileTest::TearDown();
    }

    // Passes access_mode as both the first and the third argument. Callers use 0 or 2; a first
    // argument of 1 is what the create row uses. The handle stays in handle_ so that CloseHandle()
    // can find it later.
    FileHandle OpenHandle(std::int16_t access_mode) {
        DosStatus status;
        dosfile::OpenCreateClose(access_mode, file_, access_mode, std::uint16_t{0}, handle_, status);
        EXPECT_EQ(status, DosStatus::Success());
        return handle_;
    }

    void CloseHandle() {
        // A handle below zero means nothing is open, so a second call does nothing. An empty name
        // together with a handle asks for the close, and its status is not checked here.
        if (handle_ >= 0) {
            DosStatus status;
            dosfile::OpenCreateClose(std::int16_t{0}, std::string(), std::int16_t{0}, std::uint16_t{0}, handle_,
                                     status);
            handle_ = -1;
        }
    }

    std::string file_;
    FileHandle handle_ = -1;
    // Takes the status of a preparing call that a row does not judge, such as the write before the
    // close.
    DosStatus dummy_status_;
};

// One service call whose last system call of a kind is made to fail. 'run'
// makes the file, opens what it needs and returns the service's status.
struct Row {
    const char* service;
    Call call;
    // Must return the status of the service under test alone; preparing steps report through their
    // own expectations. It runs five times per row, so it has to set every input it depends on.
    std::function<DosStatus(FaultInjectionTest&)> run;
    std::uint16_t access_denied;  // EACCES
    std::uint16_t io_error;       // EIO
    std::uint16_t read_only_fs;   // EROFS
};

struct Outcome {
    DosStatus status;
    bool trap_during_call = false;
};

// Works in two stages: a clean run of a row counts how often its system call is made, then further
// runs fail the last of those calls with each error in turn and compare the status word.
TEST_F(FaultInjectionTest, StatusOfEveryServiceForEachFailure) {
    std::uint16_t attributes = 0;
    std::uint16_t count = 0;
    std::int64_t size = 0;
    std::array<std::uint8_t, 16> buffer{};
    std::string date = "00/00/00";
    std::string time = "00:00:00";
    dosfile::PositionedFile positioned;
    // The status starts as 0x7777, which matches none of the words in the table, so a service that
    // never writes its status cannot pass by accident.
    const auto status_of = [](auto service) {
        DosStatus status = DosStatus::FromWord(0x7777);
        service(status);
        return status;
    };
    // The EIO word depends on the kind of work: 0x000A where the service changes the file, 0x000B
    // where it opens or reads, and 0x011E for the two existence tests. EROFS gives 0x0113 for
    // services that take only a name and 0x00FF for those that open a file or use an open one.
    const Row rows[] = {
        {"AccessAttributes get", Call::Fstatat,
         [&](FaultInjectionTest& t) {
             return status_of(
                 [&](DosStatus& s) { dosfile::AccessAttributes(t.file_, dosfile::GetMode, attributes, s); });
         },
         0x0105, 0x000B, 0x0113},
        {"AccessAttributes set", Call::Fsetxattr,
         [&](FaultInjectionTest& t) {
             // Set on every run, because the get row passes the same variable.
             attributes = 0x22;
             return status_of(
                 [&](DosStatus& s) { dosfile::AccessAttributes(t.file_, dosfile::SetMode, attributes, s); });
         },
         0x0105, 0x000A, 0x0113},
        {"DeleteFile", Call::Unlink,
         [&](FaultInjectionTest& t) { return status_of([&](DosStatus& s) { dosfile::DeleteFile(t.file_, s); }); },
         0x0105, 0x000A, 0x0113},
        {"TestExists", Call::Fstatat,
         [&](FaultInjectionTest& t) { return status_of([&](DosStatus& s) { dosfile::TestExists(t.file_, s); }); },
         0x0105, 0x011E, 0x0113},
        {"TestExistsVisible", Call::Fstatat,
         [&](FaultInjectionTest& t) {
             return status_of([&](DosStatus& s) { dosfile::TestExistsVisible(t.file_, s); });
         },
         0x0105, 0x011E, 0x0113},
        {"OpenCreateClose open", Call::Open,
         [&](FaultInjectionTest& t) {
             return status_of([&](DosStatus& s) {
                 dosfile::OpenCreateClose(std::int16_t{0}, t.file_, std::int16_t{0}, std::uint16_t{0}, t.handle_, s);
             });
         },
         0x0105, 0x000B, 0x00FF},
        {"OpenCreateClose create", Call::Open,
         [&](FaultInjectionTest& t) {
             // The file already exists here, since each run starts by making it, so this is a
             // create over an existing file.
             return status_of([&](DosStatus& s) {
                 dosfile::OpenCreateClose(std::int16_t{1}, t.file_, std::int16_t{0}, std::uint16_t{0}, t.handle_, s);
             });
         },
         0x0105, 0x000A, 0x00FF},
        {"OpenCreateClose close after a write", Call::Close,
         [&](FaultInjectionTest& t) {
             const FileHandle handle = t.OpenHandle(2);
             count = 4;
             dosfile::TransferBlock(handle, dosfile::WriteCode, 0, {0xFFFF, 0, buffer}, count, t.dummy_status_);
             const DosStatus status = status_of([&](DosStatus& s) {
                 dosfile::OpenCreateClose(std::int16_t{0}, std::string(), std::int16_t{0}, std::uint16_t{0}, t.handle_,
                                          s);
             });
             // The handle is given up even when the close was made to fail; otherwise the next
             // CloseHandle() would try to close it again.
             t.handle_ = -1;
             return status;
         },
         0x0105, 0x000A, 0x00FF},
        {"GetFileSize", Call::Lseek,
         [&](FaultInjectionTest& t) {
             const FileHandle handle = t.OpenHandle(0);
             return status_of([&](DosStatus& s) { dosfile::GetFileSize(handle, size, s); });
         },
         0x0105, 0x000B, 0x00FF},
        {"TransferBlock read", Call::Read,
         [&](FaultInjectionTest& t) {
             const FileHandle handle = t.OpenHandle(0);
             // The service writes the number of bytes moved back into count, so the request is set
             // anew before each call.
             count = 8;
             return status_of([&](DosStatus& s) {
                 dosfile::TransferBlock(handle, dosfile::ReadCode, 0, {0xFFFF, 0, buffer}, count, s);
             });
         },
         0x0105, 0x000B, 0x00FF},
        {"TransferBlock write", Call::Write,
         [&](FaultInjectionTest& t) {
             const FileHandle handle = t.OpenHandle(2);
             count = 8;
             return status_of([&](DosStatus& s) {
                 dosfile::TransferBlock(handle, dosfile::WriteCode, 0, {0xFFFF, 0, buffer}, count, s);
             });
         },
         0x0105, 0x000A, 0x00FF},
        {"TransferBlock positioning", Call::Lseek,
         [&](FaultInjectionTest& t) {
             const FileHandle handle = t.OpenHandle(0);
             count = 8;
             return status_of([&](DosStatus& s) {
                 // Position 2, where the read row uses 0. The clean run must see at least one
                 // lseek, or the row stops the test.
                 dosfile::TransferBlock(handle, dosfile::ReadCode, 2, {0xFFFF, 0, buffer}, count, s);
             });
         },
         0x0105, 0x000B, 0x00FF},
        {"FileDateTime get", Call::Fstat,
         [&](FaultInjectionTest& t) {
             const FileHandle handle = t.OpenHandle(0);
             return status_of([&](DosStatus& s) { dosfile::FileDateTime(handle, std::int16_t{1}, time, date, s); });
         },
         0x0105, 0x000B, 0x00FF},
        {"FileDateTime set", Call::Futimens,
         [&](FaultInjectionTest& t) {
             // The strings are shared with the get row above, so this row sets whatever that one
             // left in them. Placed first, it would start from 00/00/00 and 00:00:00.
             const FileHandle handle = t.OpenHandle(2);
             return status_of([&](DosStatus& s) { dosfile::FileDateTime(handle, std::int16_t{2}, time, date, s); });
         },
         0x0105, 0x000A, 0x00FF},
        {"PositionedFile open", Call::Open, [&](FaultInjectionTest& t) { return positioned.Open(t.file_); }, 0x0105,
         0x000B, 0x00FF},
        {"PositionedFile read", Call::Pread,
         [&](FaultInjectionTest& t) {
             EXPECT_EQ(positioned.Open(t.file_), DosStatus::Success());
             return positioned.ReadAt(1, std::span(buffer).first(4));
         },
         0x0105, 0x000B, 0x00FF},
        {"PositionedFile write", Call::Pwrite,
         [&](FaultInjectionTest& t) {
             EXPECT_EQ(positioned.Open(t.file_), DosStatus::Success());
             return positioned.WriteAt(1, std::span(buffer).first(4));
         },
         0x0105, 0x000A, 0x00FF},
        {"PositionedFile sync", Call::Fsync,
         [&](FaultInjectionTest& t) {
             // Nothing is written before the sync, so the clean run also shows that fsync is
             // called without pending data.
             EXPECT_EQ(positioned.Open(t.file_), DosStatus::Success());
             return positioned.Sync();
         },
         0x0105, 0x000A, 0x00FF},
    };

    // Each run starts from a fresh file, with no handle open and the
    // counts cleared; 'inject' then names the faults of that run.
    const auto run_fresh = [&](const Row& row, const std::function<void()>& inject) {
        CloseHandle();
        static_cast<void>(positioned.Close());
        // The file may be missing, on the first run or after the DeleteFile row; remove() then
        // just returns false.
        std::filesystem::remove(Path("target.txt"));
        file_ = MakeFile("target.txt", "0123456789abcdef");
        // Cleared only after the preparation, so that its system calls are not counted and the nth
        // call is the same one in the clean and the failing run. Injecting earlier would lose the
        // fault here.
        posix::ClearFaults();
        inject();
        return row.run(*this);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service);
        // A clean run tells which call of the kind is the service's own.
        ASSERT_EQ(run_fresh(row, [] {}), DosStatus::Success());
        // Calls made by the row's own preparation, such as opening the handle, come before the
        // service's and are counted too. With a count of 2, the first call goes through and the
        // second fails.
        const int nth = posix::CallCount(row.call);
        // With a count of zero there would be no call to fail.
        ASSERT_GT(nth, 0);
        struct Failure {
            int errno_value;
            std::uint16_t status;
        };
        for (const Failure failure :
             {Failure{EACCES, row.access_denied}, Failure{EIO, row.io_error}, Failure{EROFS, row.read_only_fs}}) {
            SCOPED_TRACE(failure.errno_value);
            const DosStatus status = run_fresh(row, [&] { posix::InjectError(row.call, nth, failure.errno_value); });
            EXPECT_EQ(status.Word(), failure.status);
        }
        // A failure leaves no trace in the next call.
        EXPECT_EQ(run_fresh(row, [] {}), DosStatus::Success());
    }
}

TEST_F(FaultInjectionTest, OutputsStayUnchangedAfterAFailure) {
    file_ = MakeFile("f.txt", "0123456789");
    const FileHandle handle = OpenHandle(0);
    std::array<std::uint8_t, 4> buffer{};
    std::uint16_t count = 4;
    DosStatus status;
    posix::InjectError(Call::Read, 1, EIO);
    dosfile::TransferBlock(handle, dosfile::ReadCode, 0, {0xFFFF, 0, buffer}, count, status);
    EXPECT_EQ(status, DosStatus::FromWord(0x000B));
    EXPECT_EQ(count, 4);

    // A failed rewind leaves the size written and reports the failure.
    std::int64_t size = -1;
    // Clearing restarts the count, so the numbers 1 and 2 below refer to the lseek calls of the
    // next GetFileSize alone.
    posix::ClearFaults();
    posix::InjectError(Call::Lseek, 2, EIO);
    dosfile::GetFileSize(handle, size, status);
    EXPECT_EQ(status, DosStatus::FromWord(0x000B));
    EXPECT_EQ(size, 10);
    // Back to -1, so that an untouched output can be told from the 10 stored before. The first
    // lseek yields the size, and when it fails nothing is stored.
    size = -1;
    posix::ClearFaults();
    posix::InjectError(Call::Lseek, 1, EIO);
    dosfile::GetFileSize(handle, size, status);
    EXPECT_EQ(size, -1);

    std::string date = "00/00/00";
    std::string time = "00:00:00";
    posix::ClearFaults();
    posix::InjectError(Call::Fstat, 1, EIO);
    dosfile::FileDateTime(handle, std::int16_t{1}, time, date, status);
    EXPECT_EQ(status, DosStatus::FromWord(0x000B));
    EXPECT_EQ(date, "00/00/00");
    EXPECT_EQ(time, "00:00:00");
}

TEST_F(FaultInjectionTest, FullDiskAndShortTransfers) {
    file_ = MakeFile("f.txt", "0123456789");
    const FileHandle handle = OpenHandle(2);
    std::array<std::uint8_t, 8> buffer{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    std::uint16_t count = 8;
    DosStatus status;
    // A full disk has its own word, 0x0127, unlike the 0x000A that EIO gives for a write.
    posix::InjectError(Call::Write, 1, ENOSPC);
    dosfile::TransferBlock(handle, dosfile::WriteCode, 0, {0xFFFF, 0, buffer}, count, status);
    EXPECT_EQ(status, DosStatus::FromWord(0x0127));
    // A short write is a success with the smaller count; the caller compares.
    posix::ClearFaults();
    // Limits the first write to 3 bytes: of the 8 offered, only a, b and c reach the file.
    posix::InjectShortTransfer(Call::Write, 1, 3);
    dosfile::TransferBlock(handle, dosfile::WriteCode, 0, {0xFFFF, 0, buffer}, count, status);
    EXPECT_EQ(status, DosStatus::Success());
    EXPECT_EQ(count, 3);
    CloseHandle();
    // The three bytes replace 012 at the start and the other seven stay, so the write refused for
    // lack of space left nothing behind.
    EXPECT_EQ(testing_support::ReadFile(Path("f.txt")), "abc3456789");
}

}  // namespace
}  // namespace dosfile_test
