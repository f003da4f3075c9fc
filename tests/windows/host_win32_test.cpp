// SPDX-License-Identifier: MIT
// The Win32 file layer on real files: attributes, names, find-first masks,
// deletes, creates, positioned transfers and dates, each through the DOS
// services and checked against what Windows itself reports.
#include <windows.h>
#include <winioctl.h>
// windows.h renames DeleteFile to its ANSI form; the service keeps its name.
#undef DeleteFile

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dosfile/date_time.h"
#include "dosfile/file_info.h"
#include "dosfile/file_lock.h"
#include "dosfile/handle_services.h"
#include "dosfile/name_services.h"
#include "dosfile/positioned_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_console.h"
#include "win32/error_table.h"

namespace {

using dosfile::DosStatus;
using dosfile::HostResult;
using testing_support::PathText;

// Read-only 0x01, hidden 0x02, system 0x04, directory 0x10 and archive 0x20. The mask drops what
// Windows adds beyond DOS, such as FILE_ATTRIBUTE_NORMAL (0x80), so that a comparison sees the DOS
// bits alone. INVALID_FILE_ATTRIBUTES masked this way gives 0x37, a value that no test here
// expects, so a missing file cannot pass for a match.
constexpr DWORD DosBits = 0x37;

// Fixture over one fresh folder per test. Tests act through the DOS services and then look at the
// same entry through plain Win32 calls, so that a mistake shared by a service's setter and getter
// still shows. Entries made by other means than the helpers have to be added to made_ by the test
// itself.
class Win32HostTest : public ::testing::Test {
protected:
    // This body runs before the members are destroyed, so dir_ still stands while the attributes
    // are reset. Names that a test has deleted or moved away just make the call fail, and that
    // result is ignored on purpose.
    ~Win32HostTest() override {
        // Read-only entries would outlive the folder's removal.
        for (const std::string& name : made_) {
            ::SetFileAttributesW(Wide(name).c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }

    // Takes backslashes inside the name, so "sub\\letter.txt" reaches into a subfolder. The result
    // is a narrow string for the services; Wide gives the same path for direct Win32 calls.
    [[nodiscard]] std::string Path(std::string_view name) const { return dir_ / name; }
    // The name in TargetPath form, as the services take it.
    [[nodiscard]] std::string Name(std::string_view name) const { return PathText(Path(name)); }
    [[nodiscard]] std::wstring Wide(std::string_view name) const { return (dir_.path() / name).wstring(); }
    // Gives INVALID_FILE_ATTRIBUTES when the name cannot be looked up, which the tests use as
    // their check that an entry is gone. Compare with that constant before masking with DosBits.
    [[nodiscard]] DWORD SystemAttributes(std::string_view name) const {
        return ::GetFileAttributesW(Wide(name).c_str());
    }

    // A subfolder in the name must exist already, or WriteFile throws. The name is recorded before
    // the attributes are set, so cleanup covers the file even if that step fails. Attributes of 0
    // leave the file as the system created it; another value replaces the whole set. A failed
    // ASSERT leaves this helper but not the calling test.
    void MakeFile(const std::string& name, std::string_view content = "", DWORD attributes = 0) {
        testing_support::WriteFile(Path(name), content);
        made_.push_back(name);
        if (attributes != 0) {
            ASSERT_NE(::SetFileAttributesW(Wide(name).c_str(), attributes), 0);
        }
    }

    void MakeDirectory(const std::string& name) {
        ASSERT_NE(::CreateDirectoryW(Wide(name).c_str(), nullptr), 0);
        made_.push_back(name);
    }

    // The status starts at 0x7777, which matches no answer expected in these tests, so a service
    // that returns without setting it is caught. The word read comes back through the reference.
    DosStatus GetWord(const std::string& name, std::uint16_t& word) const {
        DosStatus status = DosStatus::FromWord(0x7777);
        dosfile::AccessAttributes(Name(name), dosfile::GetMode, word, status);
        return status;
    }

    // The word is this helper's own copy, so anything the service stores in it does not reach the
    // caller. Tests that want the resulting attributes ask for them with GetWord or
    // SystemAttributes.
    DosStatus SetWord(const std::string& name, std::uint16_t word) const {
        DosStatus status = DosStatus::FromWord(0x7777);
        dosfile::AccessAttributes(Name(name), dosfile::SetMode, word, status);
        return status;
    }

    testing_support::TempDir dir_;
    // Names relative to dir_, in the order they were made. A name may stand here twice or name
    // nothing any more; neither disturbs the cleanup.
    std::vector<std::string> made_;
};

// The words are set one after another on the same file, so each step also has to clear what the
// last one left. Going from 0x21 to 0x22, for example, must take read-only off a file that is
// read-only at that moment.
TEST_F(Win32HostTest, AttributeWordsAreTheSystemsOwnBits) {
    // Wine keeps every file archived, so archive stays on in this table.
    const std::uint16_t words[] = {0x20, 0x21, 0x22, 0x24, 0x23, 0x27, 0x26};
    MakeFile("notes.txt", "hello");
    for (const std::uint16_t word : words) {
        SCOPED_TRACE(word);
        ASSERT_EQ(SetWord("notes.txt", word), DosStatus::Success());
        std::uint16_t read = 0;
        ASSERT_EQ(GetWord("notes.txt", read), DosStatus::Success());
        EXPECT_EQ(read, word);
        // Asks Windows directly, since a set and a get that were wrong in the same way would still
        // agree with each other.
        EXPECT_EQ(SystemAttributes("notes.txt") & DosBits, word);
    }
    // Archive off: what the file system keeps is what the word says.
    ASSERT_EQ(SetWord("notes.txt", 0x02), DosStatus::Success());
    std::uint16_t read = 0;
    ASSERT_EQ(GetWord("notes.txt", read), DosStatus::Success());
    // Archive is left out because the file system may keep it on. The next check then demands that
    // the service reports exactly what the system holds, whichever way that bit went.
    EXPECT_EQ(read & ~dosfile::ArchiveBit, 0x02);
    EXPECT_EQ(read, SystemAttributes("notes.txt") & DosBits);
}

// The directory bit in a word has to agree with what the entry is. For a folder, 0x12 sets hidden
// and keeps 0x10, while 0x02 lacks that bit and is refused. For a file, 0x30 is archive plus
// directory and 0x28 is archive plus the volume label bit 0x08.
TEST_F(Win32HostTest, DirectoriesAndVolumeLabelsAreSetAsDosSetsThem) {
    MakeDirectory("Docs");
    MakeFile("notes.txt");
    std::uint16_t read = 0;
    ASSERT_EQ(GetWord("Docs", read), DosStatus::Success());
    EXPECT_EQ(read, 0x10);
    EXPECT_EQ(SetWord("Docs", 0x12), DosStatus::Success());
    EXPECT_EQ(SystemAttributes("Docs") & DosBits, 0x12u);
    EXPECT_EQ(SetWord("Docs", 0x02), dosfile::AccessDenied) << "a directory stays a directory";
    EXPECT_EQ(SetWord("notes.txt", 0x30), dosfile::AccessDenied) << "a file does not become one";
    EXPECT_EQ(SetWord("notes.txt", 0x28), dosfile::AccessDenied) << "no volume labels";
    // A new file starts with archive on, so 0x20 here shows that neither refused word was applied
    // in part.
    EXPECT_EQ(SystemAttributes("notes.txt") & DosBits, 0x20u);
}

// The first letter that names no drive, if there is one.
std::optional<char> MissingDrive() {
    const DWORD drives = ::GetLogicalDrives();
    // GetLogicalDrives has bit 0 for A, bit 1 for B and so on. The walk goes from bit 25, which is
    // Z, down to bit 3, which is D, so A, B and C are not offered.
    for (int letter = 'Z' - 'A'; letter >= 3; --letter) {
        if ((drives & (DWORD{1} << letter)) == 0) {
            return static_cast<char>('A' + letter);
        }
    }
    // With D to Z all in use there is nothing to offer, and the caller leaves out its
    // missing-drive case.
    return std::nullopt;
}

TEST_F(Win32HostTest, NamesResolveAsOnDos) {
    MakeDirectory("sub");
    MakeFile("sub\\letter.txt", "x");
    struct Case {
        std::string name;
        DosStatus status;
    };
    // The table separates the two kinds of "not there": a missing last part is FileNotFound, while
    // a missing folder, a file used as a folder or a trailing backslash is PathNotFound. Either
    // slash and any letter case must find the file. Device names are refused with AccessDenied,
    // bare or in the "\\\\.\\" form.
    std::vector<Case> cases = {
        {Path("sub\\letter.txt"), DosStatus::Success()},
        {Path("SUB/Letter.TXT"), DosStatus::Success()},
        {Path("sub\\missing.txt"), dosfile::FileNotFound},
        {Path("nodir\\letter.txt"), dosfile::PathNotFound},
        {Path("sub\\letter.txt\\x"), dosfile::PathNotFound},
        {Path("sub\\"), dosfile::PathNotFound},
        {"", dosfile::FileNotFound},
        {"NUL", dosfile::AccessDenied},
        {"com1", dosfile::AccessDenied},
        {"\\\\.\\PhysicalDrive0", dosfile::AccessDenied},
    };
    if (const std::optional<char> drive = MissingDrive()) {
        cases.push_back({std::string(1, *drive) + ":\\letter.txt", dosfile::PathNotFound});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t word = 0;
        DosStatus status = DosStatus::FromWord(0x7777);
        // PathText is used directly because the names are complete as they stand. Name would put
        // the test folder in front and turn "NUL" or a drive path into something else.
        dosfile::AccessAttributes(PathText(c.name), dosfile::GetMode, word, status);
        EXPECT_EQ(status, c.status);
    }
}

// TestExists searches with every attribute admitted and TestExistsVisible with directories only,
// so the second must pass over hidden and system entries. Read-only and archive do not count
// against a match, which is why plain.txt, with archive on, is found under mask 0x10.
TEST_F(Win32HostTest, FindFirstAppliesTheMaskToWhatTheSystemMatches) {
    MakeFile("plain.txt");
    MakeFile("hidden.txt", "", FILE_ATTRIBUTE_HIDDEN);
    MakeFile("system.dat", "", FILE_ATTRIBUTE_SYSTEM);
    MakeFile("noext");
    MakeDirectory("subdir");
    // The low byte, 0x12, is DOS error 18, no more files. A search that matches nothing ends with
    // it, whereas a missing folder gives PathNotFound.
    const DosStatus none = DosStatus::FromWord(0x0112);
    struct Case {
        std::string pattern;
        DosStatus any;      // mask 0x3F
        DosStatus visible;  // mask 0x10
    };
    // "*.txt" matches both hidden.txt and plain.txt. The visible search must step past the hidden
    // one and go on to the other instead of judging by the first match. "noext.*" must find a name
    // with no extension, as DOS patterns do.
    const Case cases[] = {
        {"plain.txt", DosStatus::Success(), DosStatus::Success()},
        {"PLAIN.TXT", DosStatus::Success(), DosStatus::Success()},
        {"hidden.txt", DosStatus::Success(), none},
        {"system.dat", DosStatus::Success(), none},
        {"subdir", DosStatus::Success(), DosStatus::Success()},
        {"*.txt", DosStatus::Success(), DosStatus::Success()},
        {"h*.txt", DosStatus::Success(), none},
        {"*.dat", DosStatus::Success(), none},
        {"noext.*", DosStatus::Success(), DosStatus::Success()},
        {"?lain.tx?", DosStatus::Success(), DosStatus::Success()},
        {"zz*", none, none},
        {"missing.txt", none, none},
        {"nodir\\*", dosfile::PathNotFound, dosfile::PathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        DosStatus status = DosStatus::FromWord(0x7777);
        dosfile::TestExists(Name(c.pattern), status);
        EXPECT_EQ(status, c.any);
        // The status still holds the first search's answer here, so where both columns are alike
        // this check cannot tell whether the second search wrote one.
        dosfile::TestExistsVisible(Name(c.pattern), status);
        EXPECT_EQ(status, c.visible);
    }
    DosStatus status;
    dosfile::TestExists(PathText("NUL"), status);
    EXPECT_EQ(status, dosfile::AccessDenied);
}

// Each refused delete is checked twice, by its status and by the entry still being there. The file
// is deleted under "PLAIN.TXT", though made as "plain.txt", to cover letter case.
TEST_F(Win32HostTest, DeleteRefusesDirectoriesAndReadOnlyFiles) {
    MakeFile("locked.txt", "keep", FILE_ATTRIBUTE_READONLY);
    MakeFile("plain.txt", "gone");
    MakeDirectory("Docs");
    struct Case {
        std::string name;
        DosStatus status;
        // Whether the name is still in the folder afterwards. It is false for missing.txt too,
        // which was not there to begin with.
        bool remains;
    };
    const Case cases[] = {
        {"locked.txt", dosfile::AccessDenied, true},
        {"Docs", dosfile::AccessDenied, true},
        {"PLAIN.TXT", DosStatus::Success(), false},
        {"missing.txt", dosfile::FileNotFound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosStatus status = DosStatus::FromWord(0x7777);
        dosfile::DeleteFile(Name(c.name), status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(SystemAttributes(c.name) != INVALID_FILE_ATTRIBUTES, c.remains);
    }
}

// OpenCreateClose does three jobs by its arguments: 1 with a name creates, 0 with a name opens,
// and 0 without a name closes the handle. CreateFileW with CREATE_ALWAYS refuses an existing
// hidden file unless hidden is asked for again, so emptying one needs more than that plain call.
TEST_F(Win32HostTest, CreateEmptiesEvenAHiddenFileAndCreateNewNeverOpensAnExistingOne) {
    MakeFile("hidden.txt", "secret", FILE_ATTRIBUTE_HIDDEN);
    dosfile::FileHandle handle = -1;
    DosStatus status = DosStatus::FromWord(0x7777);
    dosfile::OpenCreateClose(1, Name("hidden.txt"), 2, 0, handle, status);
    ASSERT_EQ(status, DosStatus::Success());
    dosfile::OpenCreateClose(0, std::string(), 0, 0, handle, status);
    EXPECT_EQ(status, DosStatus::Success());
    EXPECT_EQ(testing_support::ReadFile(Path("hidden.txt")), "");
    // The file was hidden and the create asked for 0, so hidden must be gone. Archive is there
    // because a created file gets it, just as the 0x02 asked for below ends up as 0x22.
    EXPECT_EQ(SystemAttributes("hidden.txt") & DosBits, 0x20u) << "the create's own attributes";

    const std::uint16_t hidden = 0x02;
    dosfile::OpenCreateClose(1, Name("new.txt"), 2, hidden, handle, status);
    ASSERT_EQ(status, DosStatus::Success());
    dosfile::OpenCreateClose(0, std::string(), 0, 0, handle, status);
    // Made by the service and not by MakeFile, so it has to be recorded by hand for the cleanup.
    made_.push_back("new.txt");
    EXPECT_EQ(SystemAttributes("new.txt") & DosBits, 0x22u);

    MakeFile("taken.txt", "mine");
    // The refusal alone would not show that the file was left as it was, so its contents are read
    // back as well.
    EXPECT_EQ(dosfile::host::CreateNew(Path("taken.txt"), handle), HostResult::Refused(dosfile::DosError::FileExists));
    EXPECT_EQ(testing_support::ReadFile(Path("taken.txt")), "mine");
    ASSERT_EQ(dosfile::host::CreateNew(Path("fresh.txt"), handle), HostResult::Ok());
    made_.push_back("fresh.txt");
    EXPECT_EQ(dosfile::host::Close(handle), HostResult::Ok());
    // The handle value is still in the variable after the first close. The host layer has to
    // recognise it as closed and answer InvalidHandle, not report success again.
    EXPECT_EQ(dosfile::host::Close(handle), HostResult::Refused(dosfile::DosError::InvalidHandle))
        << "a handle closes once";
    EXPECT_EQ(testing_support::ReadFile(Path("fresh.txt")), "");
}

// Access mode 0 reads, 1 writes and 2 does both, so a read-only file opens in mode 0 alone. Mode 3
// is no DOS access mode; the low byte of its status, 0x0C, is DOS error 12, invalid access code.
TEST_F(Win32HostTest, OpenRefusesWhatDosWouldNotOpen) {
    MakeFile("locked.txt", "keep", FILE_ATTRIBUTE_READONLY);
    MakeDirectory("Docs");
    struct Case {
        std::string name;
        std::int16_t access_mode;
        DosStatus status;
    };
    const Case cases[] = {
        {"locked.txt", 0, DosStatus::Success()},        {"locked.txt", 1, dosfile::AccessDenied},
        {"locked.txt", 2, dosfile::AccessDenied},       {"Docs", 0, dosfile::AccessDenied},
        {"locked.txt", 3, DosStatus::FromWord(0x010C)}, {"missing.txt", 0, dosfile::FileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " mode " + std::to_string(c.access_mode));
        dosfile::FileHandle handle = -1;
        DosStatus status = DosStatus::FromWord(0x7777);
        dosfile::OpenCreateClose(0, Name(c.name), c.access_mode, 0, handle, status);
        EXPECT_EQ(status, c.status);
        // Only an open that succeeded has a handle to close. One left open could get in the way of
        // the next case or of removing the folder.
        if (status.IsSuccess()) {
            dosfile::OpenCreateClose(0, std::string(), 0, 0, handle, status);
        }
    }
    // None of the opens may empty or change the file, whether they succeeded or were refused.
    EXPECT_EQ(testing_support::ReadFile(Path("locked.txt")), "keep");
}

// Another run's lock, as the Windows build takes it: a handle whose share
// mode denies writing, with write access for a run that writes the file.
HANDLE OtherRunsLock(const std::wstring& path, bool writes) {
    // Windows checks sharing both ways: the new access against the share modes already in force,
    // and the access already held against the new share mode. Without FILE_SHARE_WRITE, two
    // readers fit together, but a reader and a writer clash whichever comes first. Returns
    // INVALID_HANDLE_VALUE on refusal; otherwise the caller closes the handle.
    return ::CreateFileW(path.c_str(), writes ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(Win32HostTest, AnotherRunsLockRefusesWithASharingViolation) {
    MakeFile("data.bin", "abc");
    const struct {
        const char* what;
        bool other_writes;
        dosfile::LockKind kind;
        DosStatus status;
    } cases[] = {
        {"a writer after a writer", true, dosfile::LockKind::Exclusive, dosfile::SharingViolation},
        {"a writer after a reader", false, dosfile::LockKind::Exclusive, dosfile::SharingViolation},
        {"a reader after a writer", true, dosfile::LockKind::Shared, dosfile::SharingViolation},
        {"a reader after a reader", false, dosfile::LockKind::Shared, DosStatus::Success()},
    };
    // The other handle is taken first and stays open while Take is tried. Both locks end with the
    // round, so the cases do not affect one another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HANDLE other = OtherRunsLock(Wide("data.bin"), c.other_writes);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        dosfile::FileLock lock;
        EXPECT_EQ(lock.Take(Name("data.bin"), c.kind), c.status);
        ::CloseHandle(other);
    }
    // Windows holds every program to the lock, not only other runs.
    dosfile::FileLock lock;
    ASSERT_EQ(lock.Take(Name("data.bin"), dosfile::LockKind::Exclusive), DosStatus::Success());
    const HANDLE writer = OtherRunsLock(Wide("data.bin"), true);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    // The code is checked as well as the failure, because a wrong path would also give an invalid
    // handle.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The exclusive lock is still held here. It keeps out writers and those who refuse to share
    // writing, but a plain read that shares with the writer gets through.
    EXPECT_EQ(testing_support::ReadFile(Path("data.bin")), "abc");
}

// The run's own opens of the file it holds alone still read and write it,
// and the lock outlives them until it is given up.
TEST_F(Win32HostTest, TheRunsOwnOpensWorkUnderItsLock) {
    MakeFile("data.bin", "abcdef");
    {
        dosfile::FileLock lock;
        ASSERT_EQ(lock.Take(Name("data.bin"), dosfile::LockKind::Exclusive), DosStatus::Success());
        dosfile::PositionedFile file;
        // A separate handle opened by name would run into the lock's own share mode. The open
        // succeeds because the host layer recognises the file that this run has locked and works
        // from the lock's handle.
        ASSERT_EQ(file.Open(Name("data.bin")), DosStatus::Success());
        const std::array<std::uint8_t, 2> bytes{'X', 'Y'};
        // Positions in PositionedFile count from 1, so this replaces "ab" and leaves "XYcdef". The
        // host functions used further down count from 0.
        EXPECT_EQ(file.WriteAt(1, bytes), DosStatus::Success());
        EXPECT_EQ(file.Close(), DosStatus::Success());
        // The positioned file is closed by now, yet even a reading lock is refused: closing that
        // open must not release the lock it was made under.
        EXPECT_EQ(OtherRunsLock(Wide("data.bin"), false), INVALID_HANDLE_VALUE);
        std::uint32_t names = 0;
        // Counts the file's names, that is its hard links. A file just made has one.
        EXPECT_EQ(lock.CountNames(names), DosStatus::Success());
        EXPECT_EQ(names, 1U);
    }
    // The block's end destroyed the lock, so another writer must get in now.
    const HANDLE after = OtherRunsLock(Wide("data.bin"), true);
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    ::CloseHandle(after);
    EXPECT_EQ(testing_support::ReadFile(Path("data.bin")), "XYcdef");
}

// A file marked sparse, so that a far position costs no disk space where
// the file system would otherwise fill the gap.
void MarkSparse(const std::wstring& path) {
    // CREATE_NEW makes a leftover file fail the step instead of being reused, and share mode 0
    // keeps others out until the handle is closed.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // The result is dropped because some file systems have no sparse files. The test still holds
    // there; the gap may then take real disk space.
    static_cast<void>(::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
    ::CloseHandle(file);
}

TEST_F(Win32HostTest, PositionedTransfersReachPastFourGibibytes) {
    MarkSparse(Wide("big.bin"));
    made_.push_back("big.bin");
    // The offset from 0 is 4294967306, or 2^32 + 10, just too large for 32 bits. Its high half has
    // to reach the system for the transfers to land there.
    const std::int64_t position = (std::int64_t{1} << 32) + 11;  // 1-based
    dosfile::PositionedFile file;
    ASSERT_EQ(file.Open(Name("big.bin")), DosStatus::Success());
    const std::array<std::uint8_t, 4> tail{'t', 'a', 'i', 'l'};
    ASSERT_EQ(file.WriteAt(position, tail), DosStatus::Success());
    std::array<std::uint8_t, 4> read{};
    ASSERT_EQ(file.ReadAt(position, read), DosStatus::Success());
    EXPECT_EQ(read, tail);
    // Starts at 0xAA so that a read that reports success without filling the buffer cannot look
    // like the zero byte expected.
    std::array<std::uint8_t, 1> front{0xAA};
    ASSERT_EQ(file.ReadAt(1, front), DosStatus::Success());
    EXPECT_EQ(front[0], 0) << "the low part of the offset was not taken for the whole";
    // Two bytes further on, two of the four wanted bytes remain before the end of the file.
    // PositionedFile must report that as a failure, unlike the host's ReadAt, which succeeds with
    // a smaller count.
    EXPECT_FALSE(file.ReadAt(position + 2, read).IsSuccess()) << "a short read past the end is a failure";
    ASSERT_EQ(file.Close(), DosStatus::Success());

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_NE(::GetFileAttributesExW(Wide("big.bin").c_str(), GetFileExInfoStandard, &data), 0);
    // Four bytes from offset 2^32 + 10 end at 2^32 + 14. Had the high half of the offset been
    // lost, the file would be 14 bytes long.
    EXPECT_EQ((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, std::uint64_t{1} << 32 | 14);
}

// Positioned and plain transfers each land where they should, on two
// opens under the run's own lock: both are duplicates of the lock's handle
// and so share one file position, which neither may take for its own.
TEST_F(Win32HostTest, TransfersLandAtTheirOffsetsOnHandlesThatShareAPosition) {
    using dosfile::host::ReadAt;
    using dosfile::host::WriteAt;
    MakeFile("data.bin", "0123456789");
    // Held by pointer so that the test can give the lock up at a chosen moment, after both handles
    // are closed and before the contents are read back.
    auto lock = std::make_unique<dosfile::FileLock>();
    ASSERT_EQ(lock->Take(Name("data.bin"), dosfile::LockKind::Exclusive), DosStatus::Success());
    dosfile::FileHandle first = -1;
    dosfile::FileHandle second = -1;
    ASSERT_EQ(dosfile::host::Open(Path("data.bin"), 2, first), HostResult::Ok());
    ASSERT_EQ(dosfile::host::Open(Path("data.bin"), 2, second), HostResult::Ok());
    const auto bytes = [](std::string_view text) {
        // A view of the caller's characters, not a copy, so the text must outlive the call. The
        // string literals used here do.
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    std::array<std::uint8_t, 2> read{};
    std::size_t done = 0;
    // Takes just the bytes of the last transfer, because the buffer keeps older ones after a short
    // read. Writes set done too, so this has a meaning only straight after a read.
    const auto text = [&] { return std::string(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(done)); };

    // The file goes from "0123456789" to "AB23456789". Reading the same offset through the other
    // handle must give "AB", although the write has moved the shared position to 2.
    ASSERT_EQ(WriteAt(first, 0, bytes("AB"), done), HostResult::Ok());
    ASSERT_EQ(ReadAt(second, 0, read, done), HostResult::Ok());
    EXPECT_EQ(text(), "AB") << "the other open moved the shared position";
    ASSERT_EQ(ReadAt(first, 2, read, done), HostResult::Ok());
    EXPECT_EQ(text(), "23") << "a read where the last transfer ended";
    // A plain write uses the shared position. The read of "23" left it at 4, so "XY" replaces "45"
    // and the file becomes "AB23XY6789".
    ASSERT_EQ(dosfile::host::Write(second, bytes("XY"), done), HostResult::Ok());
    ASSERT_EQ(ReadAt(first, 8, read, done), HostResult::Ok());
    EXPECT_EQ(text(), "89");
    ASSERT_EQ(ReadAt(first, 10, read, done), HostResult::Ok());
    EXPECT_EQ(done, 0U) << "a read at the end moves no bytes";
    std::int64_t position = -1;
    // Three back from the end of ten bytes is 7. The seek goes through one handle and the read
    // below through the other, which must return bytes 7 and 8 and leave the position at 9.
    ASSERT_EQ(dosfile::host::Seek(second, -3, dosfile::SeekFrom::End, position), HostResult::Ok());
    EXPECT_EQ(position, 7);
    ASSERT_EQ(dosfile::host::Read(first, read, done), HostResult::Ok());
    EXPECT_EQ(text(), "78") << "a plain read goes on from the other open's seek";
    // The position stands at 9, so a write that ignored its offset would hit the last byte instead
    // of the "7".
    ASSERT_EQ(WriteAt(second, 7, bytes("Z"), done), HostResult::Ok());
    // A negative offset is refused as a general failure and must write nothing; the final contents
    // hold no "Q".
    EXPECT_EQ(WriteAt(first, -1, bytes("Q"), done), HostResult::DriveError(dosfile::CriticalError::GeneralFailure));
    ASSERT_EQ(WriteAt(first, 9, bytes("W"), done), HostResult::Ok());
    EXPECT_EQ(dosfile::host::Close(first), HostResult::Ok());
    EXPECT_EQ(dosfile::host::Close(second), HostResult::Ok());
    lock.reset();
    // The whole history in one check: AB at 0, XY at 4, Z at 7 and W at 9, with 2, 3, 6 and 8 left
    // from the start.
    EXPECT_EQ(testing_support::ReadFile(Path("data.bin")), "AB23XY6Z8W");
}

// The run's pinned target: calls on its name act on the file that the pin
// chose, and on nothing that later comes to stand under the name.
class Win32PinTest : public Win32HostTest {
protected:
    // The pin is not part of the fixture but is held behind the host functions, so it would carry
    // over into the next test. This destructor runs before the base class resets attributes and
    // removes the folder, which the pin would otherwise still hold in place.
    ~Win32PinTest() override { dosfile::host::UnpinTarget(); }

    // Moves the pinned file away and puts another under its name.
    void SwapInAnother(const std::string& name, const std::string& moved_to, std::string_view content) {
        // Flags of 0 mean that an existing file under the new name is not replaced, so the move
        // fails if a test picks a name in use.
        ASSERT_NE(::MoveFileExW(Wide(name).c_str(), Wide(moved_to).c_str(), 0), 0);
        made_.push_back(moved_to);
        MakeFile(name, content);
    }
};

TEST_F(Win32PinTest, AnotherFileUnderThePinnedNameIsNotTouched) {
    using dosfile::host::FindFirst;
    MakeFile("notes.txt", "checked");
    const std::string name = Path("notes.txt");
    ASSERT_EQ(dosfile::host::PinTarget(name), HostResult::Ok());
    std::uint16_t word = 0;
    ASSERT_EQ(dosfile::host::GetAttributes(name, word), HostResult::Ok());
    SwapInAnother("notes.txt", "moved.txt", "other");
    // Kept for comparison after the calls below, since the attempt to set 0x21 must not reach the
    // file that now has the name.
    const DWORD before = SystemAttributes("notes.txt");

    const HostResult not_found = HostResult::Refused(dosfile::DosError::FileNotFound);
    EXPECT_EQ(dosfile::host::GetAttributes(name, word), not_found);
    EXPECT_EQ(dosfile::host::SetAttributes(name, 0x21), not_found);
    EXPECT_EQ(dosfile::host::Delete(name), not_found);
    dosfile::FileHandle handle = -1;
    EXPECT_EQ(dosfile::host::Open(name, 2, handle), not_found);
    // Create is the one to watch here: carried out on the name, it would empty the other file. Its
    // contents are checked below for that reason.
    EXPECT_EQ(dosfile::host::Create(name, 0, handle), not_found);
    EXPECT_EQ(dosfile::host::OpenLocked(name, dosfile::LockKind::Exclusive, handle), not_found);
    // FindFirst is a search, so "nothing there" is NoMoreFiles here where the other calls say
    // FileNotFound. Callers have to expect both answers for the same state.
    EXPECT_EQ(FindFirst(name, 0x37), HostResult::Refused(dosfile::DosError::NoMoreFiles));
    EXPECT_EQ(testing_support::ReadFile(Path("notes.txt")), "other");
    EXPECT_EQ(SystemAttributes("notes.txt"), before);
    EXPECT_EQ(testing_support::ReadFile(Path("moved.txt")), "checked");

    dosfile::host::UnpinTarget();
    EXPECT_EQ(dosfile::host::GetAttributes(name, word), HostResult::Ok()) << "unpinned, the name is looked up afresh";
}

TEST_F(Win32PinTest, ThePinnedFileIsChangedAndDeletedThroughItsHandles) {
    MakeFile("Notes.txt", "checked");
    // Differs in case from the name on disk. Pinning and the later calls must still see the same
    // file.
    const std::string name = Path("NOTES.TXT");
    ASSERT_EQ(dosfile::host::PinTarget(name), HostResult::Ok());
    ASSERT_EQ(dosfile::host::SetAttributes(name, 0x23), HostResult::Ok());
    EXPECT_EQ(SystemAttributes("Notes.txt") & DosBits, 0x23u);
    // Read-only has to be refused here too, although the pin already leads to the file. The
    // attributes are then set to 0x20 so that the delete below can succeed.
    EXPECT_EQ(dosfile::host::Delete(name), HostResult::Refused(dosfile::DosError::AccessDenied)) << "read-only";
    ASSERT_EQ(dosfile::host::SetAttributes(name, 0x20), HostResult::Ok());
    dosfile::FileHandle handle = -1;
    ASSERT_EQ(dosfile::host::Open(name, 0, handle), HostResult::Ok());
    std::array<std::uint8_t, 7> read{};
    std::size_t done = 0;
    ASSERT_EQ(dosfile::host::Read(handle, read, done), HostResult::Ok());
    EXPECT_EQ(std::string(read.begin(), read.end()), "checked");
    ASSERT_EQ(dosfile::host::Close(handle), HostResult::Ok());

    ASSERT_EQ(dosfile::host::Delete(name), HostResult::Ok());
    EXPECT_EQ(SystemAttributes("Notes.txt"), INVALID_FILE_ATTRIBUTES);
    MakeFile("notes.txt", "new");
    // The deletion does not end the pin. The name stays tied to the file that is gone until it is
    // unpinned or another target is pinned, so the new file is out of reach.
    EXPECT_EQ(dosfile::host::Delete(name), HostResult::Refused(dosfile::DosError::FileNotFound))
        << "a new file under the name is not the one that was checked";
    EXPECT_EQ(testing_support::ReadFile(Path("notes.txt")), "new");

    MakeDirectory("Docs");
    // Pinned without unpinning first: the new target takes the place of the old one.
    ASSERT_EQ(dosfile::host::PinTarget(Path("docs")), HostResult::Ok()) << "a folder is pinned as itself";
    ASSERT_EQ(dosfile::host::SetAttributes(Path("docs"), 0x12), HostResult::Ok());
    EXPECT_EQ(SystemAttributes("Docs") & DosBits, 0x12u);
    EXPECT_EQ(dosfile::host::Delete(Path("docs")), HostResult::Refused(dosfile::DosError::AccessDenied));
}

TEST_F(Win32PinTest, ThePinnedFolderStaysInPlaceUntilUnpinned) {
    MakeDirectory("docs");
    MakeFile("docs\\notes.txt", "checked");
    ASSERT_EQ(dosfile::host::PinTarget(Path("docs\\notes.txt")), HostResult::Ok());
    // The pin is on the file, yet its folder cannot be renamed either. Otherwise the same path
    // could be made to lead into another folder.
    EXPECT_EQ(::MoveFileExW(Wide("docs").c_str(), Wide("away").c_str(), 0), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    dosfile::host::UnpinTarget();
    EXPECT_NE(::MoveFileExW(Wide("docs").c_str(), Wide("away").c_str(), 0), 0);
    // The move took the file along, so the name recorded by MakeFile no longer leads to it.
    made_.push_back("away\\notes.txt");
}

// Under the run's exclusive lock nobody may move the pinned file away, so
// the existence test before each chunk asks the file itself; the lock
// given up, the file may be moved again and the test looks at its name.
TEST_F(Win32PinTest, TheRunsLockKeepsThePinnedFileInPlace) {
    MakeFile("notes.txt", "checked");
    const std::string name = Path("notes.txt");
    ASSERT_EQ(dosfile::host::PinTarget(name), HostResult::Ok());
    {
        // The lock lives in a block of its own so that the swap below happens with the pin still
        // set but the lock gone.
        dosfile::FileLock lock;
        ASSERT_EQ(lock.Take(Name("notes.txt"), dosfile::LockKind::Exclusive), DosStatus::Success());
        EXPECT_EQ(::MoveFileExW(Wide("notes.txt").c_str(), Wide("moved.txt").c_str(), 0), 0);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Mask 0x37 admits the directory, hidden and system bits, so the answer depends on the
        // file being there and not on its attributes.
        EXPECT_EQ(dosfile::host::FindFirst(name, 0x37), HostResult::Ok());
    }
    SwapInAnother("notes.txt", "moved.txt", "other");
    EXPECT_EQ(dosfile::host::FindFirst(name, 0x37), HostResult::Refused(dosfile::DosError::NoMoreFiles));
}

// Deleted while the run's lock still holds it open, the file may wait in
// its folder until the lock is given up; for the run it is gone already.
TEST_F(Win32PinTest, AFileDeletedUnderTheRunsLockIsGoneForTheRun) {
    MakeFile("notes.txt", "checked");
    const std::string name = Path("notes.txt");
    ASSERT_EQ(dosfile::host::PinTarget(name), HostResult::Ok());
    {
        dosfile::FileLock lock;
        ASSERT_EQ(lock.Take(Name("notes.txt"), dosfile::LockKind::Exclusive), DosStatus::Success());
        // The lock's handle is still open, so the host layer has to remember the deletion itself.
        // The two calls that follow must answer from that and not from whatever the folder still
        // shows.
        ASSERT_EQ(dosfile::host::Delete(name), HostResult::Ok());
        std::uint16_t word = 0;
        EXPECT_EQ(dosfile::host::GetAttributes(name, word), HostResult::Refused(dosfile::DosError::FileNotFound));
        EXPECT_EQ(dosfile::host::FindFirst(name, 0x37), HostResult::Refused(dosfile::DosError::NoMoreFiles));
    }
    EXPECT_EQ(SystemAttributes("notes.txt"), INVALID_FILE_ATTRIBUTES);
}

// The files beside the target (the transform's journal): made with an
// access list of their own that lets the runner alone in, looked at and
// opened only as the runner's, renamed and deleted through their handles.
TEST_F(Win32PinTest, FilesBesideTheTargetAreTheRunnersAlone) {
    MakeDirectory("docs");
    MakeFile("docs\\notes.txt", "checked");
    ASSERT_EQ(dosfile::host::PinTarget(Path("docs\\notes.txt")), HostResult::Ok());
    dosfile::FileHandle made = -1;
    // The argument is a tail added to the pinned target's full name, so this makes
    // "docs\\notes.txt.side.new". A target has to be pinned first.
    ASSERT_EQ(dosfile::host::CreatePrivateBeside(".side.new", made), HostResult::Ok());
    made_.push_back("docs\\notes.txt.side.new");
    // The same variable is passed again although it holds an open handle. The refusal must leave
    // it alone, because the write and the rename below still go through it.
    EXPECT_EQ(dosfile::host::CreatePrivateBeside(".side.new", made),
              HostResult::Refused(dosfile::DosError::FileExists));

    std::vector<dosfile::SideEntry> entries;
    // The text given is the start of a tail, so ".side" also finds ".side.new". The target itself
    // is not listed, and the tails come back without its name.
    ASSERT_EQ(dosfile::host::ListBeside(".side", entries), HostResult::Ok());
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].tail, ".side.new");
    EXPECT_TRUE(entries[0].regular);
    EXPECT_EQ(entries[0].links, 1U);
    EXPECT_EQ(entries[0].owner, dosfile::EntryOwner::Runner);
    EXPECT_TRUE(entries[0].private_to_owner);

    std::size_t done = 0;
    const std::string text = "journal";
    ASSERT_EQ(
        dosfile::host::Write(made, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), done),
        HostResult::Ok());
    // The rename works on the open handle and does not close it: the identity is read from the
    // same handle afterwards, under the new name.
    ASSERT_EQ(dosfile::host::RenameBeside(made, ".side"), HostResult::Ok());
    made_.push_back("docs\\notes.txt.side");
    EXPECT_EQ(SystemAttributes("docs\\notes.txt.side.new"), INVALID_FILE_ATTRIBUTES);
    dosfile::LastingIdentity identity;
    ASSERT_EQ(dosfile::host::IdentityOf(made, identity), HostResult::Ok());
    // While it is open nobody else may open it: its handle may delete it.
    EXPECT_EQ(testing_support::ReadFile(Path("docs\\notes.txt.side")), "");
    EXPECT_EQ(dosfile::host::Close(made), HostResult::Ok());
    // ReadFile does not report a failed open, it just returns no bytes. Finding the text now shows
    // that the earlier read was turned away and that the data had been there.
    EXPECT_EQ(testing_support::ReadFile(Path("docs\\notes.txt.side")), "journal");

    // A file that lets others in is not opened as one of these; the
    // runner's own is, and is the same file.
    MakeFile("docs\\notes.txt.open", "anyone's");
    dosfile::FileHandle opened = -1;
    // MakeFile leaves the file with the access list it gets by default, so it must be refused even
    // though the name fits and the runner made it.
    EXPECT_EQ(dosfile::host::OpenPrivateBeside(".open", opened), HostResult::Refused(dosfile::DosError::AccessDenied));
    ASSERT_EQ(dosfile::host::OpenPrivateBeside(".side", opened), HostResult::Ok());
    dosfile::LastingIdentity reopened;
    ASSERT_EQ(dosfile::host::IdentityOf(opened, reopened), HostResult::Ok());
    // The identity was taken before the file was closed and must be the same after opening it
    // again, so it belongs to the file and not to a handle.
    EXPECT_EQ(reopened, identity);
    ASSERT_EQ(dosfile::host::DeleteOpened(opened), HostResult::Ok());
    EXPECT_EQ(dosfile::host::Close(opened), HostResult::Ok());
    EXPECT_EQ(SystemAttributes("docs\\notes.txt.side"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32PinTest, ThePlaceholderIsMadeBesideAndDeletedByItsHandle) {
    MakeDirectory("docs");
    MakeFile("docs\\notes.txt", "checked");
    ASSERT_EQ(dosfile::host::PinTarget(Path("docs\\notes.txt")), HostResult::Ok());
    dosfile::FileHandle placeholder = -1;
    // The pin ties down the target's own name alone, so another name in the same folder can be
    // created as usual.
    ASSERT_EQ(dosfile::host::CreateNew(Path("docs\\notes.$$$"), placeholder), HostResult::Ok());
    made_.push_back("docs\\notes.$$$");
    EXPECT_NE(SystemAttributes("docs\\notes.$$$"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(dosfile::host::DeleteOpened(placeholder), HostResult::Ok());
    EXPECT_EQ(dosfile::host::Close(placeholder), HostResult::Ok()) << "the handle stays open until closed";
    EXPECT_EQ(SystemAttributes("docs\\notes.$$$"), INVALID_FILE_ATTRIBUTES);

    // While its handle is open, nobody can move the placeholder away (its
    // share mode allows no deletion), so its name keeps naming it.
    ASSERT_EQ(dosfile::host::CreateNew(Path("docs\\notes.$$$"), placeholder), HostResult::Ok());
    EXPECT_EQ(::MoveFileExW(Wide("docs\\notes.$$$").c_str(), Wide("docs\\kept.$$$").c_str(), 0), 0);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(dosfile::host::Close(placeholder), HostResult::Ok());
    // The variable still holds the old handle value. Deleting through it must be refused, or a
    // closed handle could stand for some other file.
    EXPECT_EQ(dosfile::host::DeleteOpened(placeholder), HostResult::Refused(dosfile::DosError::InvalidHandle));
    // Recorded in case the move goes through after all; if it does not, the cleanup call on this
    // name simply fails.
    made_.push_back("docs\\kept.$$$");

    // Under the run's lock, which shares deletion, an entry opened by name
    // can come to hold another file: that one is not deleted.
    MakeFile("docs\\journal.txt", "mine");
    {
        dosfile::FileLock lock;
        ASSERT_EQ(lock.Take(Name("docs\\journal.txt"), dosfile::LockKind::Exclusive), DosStatus::Success());
        dosfile::FileHandle opened = -1;
        ASSERT_EQ(dosfile::host::Open(Path("docs\\journal.txt"), 2, opened), HostResult::Ok());
        // The swap works although the lock is held, because journal.txt is not the pinned target.
        // The opened handle now belongs to kept.txt, while its old name leads to a different file.
        SwapInAnother("docs\\journal.txt", "docs\\kept.txt", "someone's");
        // DeleteOpened compares what the name leads to with the file it has open. They differ, so
        // it deletes neither, as the contents checked below show.
        EXPECT_EQ(dosfile::host::DeleteOpened(opened), HostResult::Refused(dosfile::DosError::FileNotFound));
        EXPECT_EQ(dosfile::host::Close(opened), HostResult::Ok());
    }
    EXPECT_EQ(testing_support::ReadFile(Path("docs\\journal.txt")), "someone's");
    EXPECT_EQ(testing_support::ReadFile(Path("docs\\kept.txt")), "mine");
    EXPECT_EQ(testing_support::ReadFile(Path("docs\\notes.txt")), "checked");
}

// A local time as the file time Windows stores, with a fraction of a second.
FILETIME LocalMoment(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, DWORD ticks = 0) {
    const SYSTEMTIME local{year, month, 0, day, hour, minute, second, 0};
    SYSTEMTIME universal{};
    FILETIME moment{};
    // A null time zone means the current one, and the conversion applies the daylight rule of the
    // date given, not today's. Summer and winter dates therefore come out right on the same
    // machine.
    EXPECT_NE(::TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal), 0);
    EXPECT_NE(::SystemTimeToFileTime(&universal, &moment), 0);
    ULARGE_INTEGER value{};
    value.LowPart = moment.dwLowDateTime;
    value.HighPart = moment.dwHighDateTime;
    // Added as one 64-bit number so that a carry reaches the high half. One tick is 100
    // nanoseconds, so 9999999 is the last tick before the next second.
    value.QuadPart += ticks;
    return FILETIME{value.LowPart, value.HighPart};
}

class Win32DateTest : public Win32HostTest {
protected:
    void Stamp(const std::string& name, const FILETIME& moment) {
        // Attribute access is enough for SetFileTime. The two null times below leave creation and
        // last access as they are.
        const HANDLE file = ::CreateFileW(Wide(name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_NE(::SetFileTime(file, nullptr, nullptr, &moment), 0);
        ::CloseHandle(file);
    }

    // Joins the two halves into one count of 100-nanosecond ticks, the same form that Ticks gives,
    // so that times can be compared exactly.
    [[nodiscard]] std::uint64_t Modified(const std::string& name) const {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_NE(::GetFileAttributesExW(Wide(name).c_str(), GetFileExInfoStandard, &data), 0);
        return (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    }

    static std::uint64_t Ticks(const FILETIME& moment) {
        return (std::uint64_t{moment.dwHighDateTime} << 32) | moment.dwLowDateTime;
    }

    testing_support::TestConsole console_;
    // Carries the date from the save to the restore. A test can also fill in the two texts itself
    // and restore without a save.
    dosfile::FileFacts facts_;
};

TEST_F(Win32DateTest, TheSavedDateComesBackToTheTick) {
    struct Case {
        const char* label;
        FILETIME moment;
        std::uint16_t date_word;
        std::uint16_t time_word;
    };
    // A date word is (year - 1980) << 9 | month << 5 | day, and a time word is hour << 11 | minute
    // << 5 | second / 2. The year 2021 gives 41. Second 31 gives 15, which reads back as 30, so
    // the words alone could not restore the odd second or the fraction.
    const Case cases[] = {
        {"summer, odd second and a fraction", LocalMoment(2021, 6, 15, 13, 45, 31, 1234567), (41 << 9) | (6 << 5) | 15,
         (13 << 11) | (45 << 5) | 15},
        {"winter", LocalMoment(1999, 12, 31, 23, 59, 59, 9999999), (19 << 9) | (12 << 5) | 31,
         (23 << 11) | (59 << 5) | 29},
        {"before 1980 reads as its first moment", LocalMoment(1975, 3, 4, 5, 6, 7), (1 << 5) | 1, 0},
    };
    MakeFile("notes.txt", "hello");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Stamp("notes.txt", c.moment);
        ASSERT_FALSE(dosfile::SaveFileDateTime(console_.console, Name("notes.txt"), facts_).has_value());
        EXPECT_EQ(dosfile::PackDate(facts_.date_text), c.date_word);
        EXPECT_EQ(dosfile::PackTime(facts_.time_text), c.time_word);
        // Another date in between makes sure that the restore really writes; without it, a restore
        // that did nothing would pass.
        Stamp("notes.txt", LocalMoment(2010, 1, 1, 0, 0, 0));
        ASSERT_FALSE(dosfile::RestoreFileDateTime(console_.console, Name("notes.txt"), facts_).has_value());
        // Even the 1975 date must come back exactly, although its words say 1 January 1980.
        EXPECT_EQ(Modified("notes.txt"), Ticks(c.moment));
    }
}

TEST_F(Win32DateTest, OtherWordsSetTheirLocalTime) {
    MakeFile("notes.txt", "hello");
    struct Case {
        const char* date_text;
        const char* time_text;
        FILETIME moment;
    };
    // In "<6" the tens digit runs past 9: "<" stands 12 places after "0", so the year is 12 * 10 +
    // 6 = 126, or 2026. In the last case 31 February 1984 becomes the 29th of that leap year and
    // 25:61:62 becomes 23:59:58, since a DOS time counts seconds in twos and ends at 58.
    const Case cases[] = {
        {"01/02/83", "04:05:06", LocalMoment(1983, 1, 2, 4, 5, 6)},
        {"07/04/<6", "12:00:58", LocalMoment(2026, 7, 4, 12, 0, 58)},
        // Fields that no calendar has take the nearest valid value.
        {"00/00/80", "00:00:00", LocalMoment(1980, 1, 1, 0, 0, 0)},
        {"02/31/84", "25:61:62", LocalMoment(1984, 2, 29, 23, 59, 58)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date_text);
        facts_.date_text = c.date_text;
        facts_.time_text = c.time_text;
        ASSERT_FALSE(dosfile::RestoreFileDateTime(console_.console, Name("notes.txt"), facts_).has_value());
        EXPECT_EQ(Modified("notes.txt"), Ticks(c.moment));
    }
}

// Win32 codes by their numbers in the system's documents, and the DOS
// answers by DOS's own numbers: a refusal's extended error code, or a
// drive error's critical (INT 24h) code.
TEST(Win32ErrorTable, WindowsKeptDosNumbering) {
    using dosfile::win32::Direction;
    constexpr Direction R = Direction::Read;
    constexpr Direction W = Direction::Write;
    const auto refused = [](int code) { return HostResult::Refused(static_cast<dosfile::DosError>(code)); };
    const auto drive = [](int code) { return HostResult::DriveError(static_cast<dosfile::CriticalError>(code)); };
    struct Case {
        DWORD error;
        Direction direction;
        HostResult result;
    };
    // Subtracting 19 gives the critical code: 21 becomes 2 and 34 becomes 0x0F. Codes 32 and 33
    // lie in that range too but stay refusals, as sharing and lock violations. The direction
    // decides for 1117, which is 0x0B on a read and 0x0A on a write.
    const Case cases[] = {
        // DOS's own extended errors keep their numbers.
        {2, R, refused(0x02)},
        {3, R, refused(0x03)},
        {4, R, refused(0x04)},
        {5, W, refused(0x05)},
        {6, R, refused(0x06)},
        {18, R, refused(0x12)},
        {32, R, refused(0x20)},
        {33, W, refused(0x21)},
        {39, W, refused(0x27)},
        {80, W, refused(0x50)},
        // Newer codes in the words of the nearest DOS error.
        {112, W, refused(0x27)},
        {1295, W, refused(0x27)},
        {183, W, refused(0x50)},
        {123, R, refused(0x03)},
        {206, R, refused(0x03)},
        {267, R, refused(0x03)},
        {53, R, refused(0x03)},
        {145, W, refused(0x05)},
        {303, W, refused(0x05)},
        {1314, W, refused(0x05)},
        // 19 to 34 are the drive errors, 19 above their critical code.
        {19, W, drive(0x00)},
        {21, R, drive(0x02)},
        {23, R, drive(0x04)},
        {27, R, drive(0x08)},
        {29, W, drive(0x0A)},
        {30, R, drive(0x0B)},
        {31, R, drive(0x0C)},
        {34, R, drive(0x0F)},
        {1117, R, drive(0x0B)},
        {1117, W, drive(0x0A)},
        {1112, R, drive(0x02)},
        {1167, R, drive(0x02)},
        {1110, R, drive(0x0F)},
        // Past DOS's numbers, and a failure that gave no code.
        {131, R, drive(0x0C)},
        {1000, W, drive(0x0C)},
        {0, R, drive(0x0C)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(dosfile::win32::FromWin32Error(c.error, c.direction), c.result);
    }
    // The critical code here is 0, which on its own could be taken for no error. RefusalCode has
    // to give 19 again.
    EXPECT_EQ(static_cast<int>(dosfile::win32::FromWin32Error(19, W).RefusalCode()), 19)
        << "a drive error ends the call with the code Windows gave";
}

}  // namespace
