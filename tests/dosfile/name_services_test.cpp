// SPDX-License-Identifier: MIT
// Attributes, existence tests and delete against real files.
#include "dosfile/name_services.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "dosfile/handle_services.h"
#include "tests/dosfile/dosfile_fixture.h"
#include "tests/support/fake_fat.h"

namespace dosfile_test {
namespace {

using dosfile::AccessAttributes;
using dosfile::DeleteFile;
using dosfile::DosStatus;
using dosfile::TestExists;
using dosfile::TestExistsVisible;
namespace posix = dosfile::posix;

// Checks attributes, existence tests and delete by name, comparing what the layer answers with
// what the system itself shows: the stored record, the permission bits and the files present. An
// attribute word is drawn from both record and permissions, so many tests change one of them
// directly and then ask the layer. The wrappers start the status at 0x7777, so a status left
// unwritten cannot pass for success. Injected system errors, call counts and hooks cover refusals
// and the order of steps; ClearFaults must run between passes, since faults and counts go by call
// number.
DosStatus Get(const std::string& name, std::uint16_t& attributes) {
    DosStatus status = DosStatus::FromWord(0x7777);
    AccessAttributes(name, dosfile::GetMode, attributes, status);
    return status;
}

// Takes the word by value, so it cannot show whether the call changes the caller's variable. The
// test for that calls AccessAttributes directly.
DosStatus Set(const std::string& name, std::uint16_t attributes) {
    DosStatus status = DosStatus::FromWord(0x7777);
    AccessAttributes(name, dosfile::SetMode, attributes, status);
    return status;
}

// For files whose get must succeed. The start value 0xBEEF shows up in the comparison if a call
// reports success without writing the word.
std::uint16_t WordOf(const std::string& name) {
    std::uint16_t attributes = 0xBEEF;
    EXPECT_EQ(Get(name, attributes), DosStatus::Success());
    return attributes;
}

DosStatus Kept(const std::string& name, std::uint16_t& bits) {
    DosStatus status = DosStatus::FromWord(0x7777);
    dosfile::KeptAttributes(name, bits, status);
    return status;
}

DosStatus OpenForWriting(const std::string& name) {
    DosStatus status = DosStatus::FromWord(0x7777);
    dosfile::FileHandle handle = -1;
    dosfile::OpenCreateClose(std::int16_t{0}, name, std::int16_t{2}, std::uint16_t{0}, handle, status);
    if (status.IsSuccess()) {
        DosStatus closed;
        dosfile::OpenCreateClose(std::int16_t{0}, std::string(), std::int16_t{0}, std::uint16_t{0}, handle, closed);
    }
    return status;
}

// The name may hold wildcards, and one match is enough for success.
DosStatus Exists(const std::string& name) {
    DosStatus status = DosStatus::FromWord(0x7777);
    TestExists(name, status);
    return status;
}

// Differs from the plain test in passing over hidden and system entries. Read-only files and
// directories still count as visible.
DosStatus ExistsVisible(const std::string& name) {
    DosStatus status = DosStatus::FromWord(0x7777);
    TestExistsVisible(name, status);
    return status;
}

// Goes through the layer, which refuses read-only files that the system itself might let go.
DosStatus Delete(const std::string& name) {
    DosStatus status = DosStatus::FromWord(0x7777);
    DeleteFile(name, status);
    return status;
}

using NameServicesTest = DosFileTest;

// Each set leaves what getfattr and the permission bits show, and the next
// get returns the word; the steps run on one file in turn.
TEST_F(NameServicesTest, SetAttributesAreWhatTheSystemShows) {
    const std::string name = MakeFile("letter.txt", "x");
    ASSERT_EQ(chmod(Path("letter.txt").c_str(), 0664), 0);
    struct Step {
        std::uint16_t set;
        const char* getfattr;
        mode_t mode;
    };
    // The order matters, as each step starts from the mode the last one left. Setting 0x01 takes
    // away all write permission, 0664 to 0444. Clearing it gives write back to the owner alone, so
    // 0x06 ends at 0644 and the group's bit is not restored. The stored text has no leading zeros:
    // 0x06 is kept as "0x6".
    const Step steps[] = {
        {0x22, "0x22", 0664}, {0x23, "0x23", 0444}, {0x27, "0x27", 0444}, {0x06, "0x6", 0644},
        {0x00, "0x0", 0644},  {0x21, "0x21", 0444}, {0x20, "0x20", 0644}, {0x24, "0x24", 0644},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.set);
        EXPECT_EQ(Set(name, step.set), DosStatus::Success());
        EXPECT_EQ(GetfattrValue(Path("letter.txt")), step.getfattr);
        EXPECT_EQ(PermissionBits(Path("letter.txt")), step.mode);
        // Reading back joins record and permissions again, so the two must agree after each step.
        EXPECT_EQ(WordOf(name), step.set);
    }
}

// One parameter serves as output for a get and input for a set. A set must not write to it, while
// the old status has to be replaced.
TEST_F(NameServicesTest, SetLeavesTheCallersWordAndWritesTheStatus) {
    const std::string name = MakeFile("a.txt");
    std::uint16_t attributes = 0x22;
    DosStatus status = DosStatus::FromWord(0x0105);
    AccessAttributes(name, dosfile::SetMode, attributes, status);
    EXPECT_EQ(status, DosStatus::Success());
    EXPECT_EQ(attributes, 0x22);
}

// Without a record an ordinary file reads as 0x20, the archive bit. Missing write permission adds
// 0x01 and gives 0x21, and a directory reads as 0x10 alone. A leading dot does not make a file
// hidden.
TEST_F(NameServicesTest, WordWithoutStoredAttribute) {
    MakeFile("plain.txt");
    MakeFile(".dotted");
    MakeFile("locked.txt");
    ASSERT_EQ(chmod(Path("locked.txt").c_str(), 0444), 0);
    std::filesystem::create_directory(Path("folder"));
    struct Case {
        const char* name;
        std::uint16_t word;
    };
    for (const Case& c :
         {Case{"plain.txt", 0x20}, Case{".dotted", 0x20}, Case{"locked.txt", 0x21}, Case{"folder", 0x10}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WordOf(Name(c.name)), c.word);
    }
}

// The forms that other DOS-minded programs store, and what does not count.
TEST_F(NameServicesTest, StoredAttributeForms) {
    using namespace std::string_literals;
    // Six bytes of text and padding come first, then the version twice, the flags at byte 12 and
    // the attribute word at byte 16. The s suffixes keep the zero bytes inside the pieces.
    const std::string samba_v3 =
        "0x26\0\0"s + "\x03\x00\x03\x00\x00\x00"s + "\x01\x00\x00\x00"s + "\x26\x00\x00\x00"s + std::string(36, '\0');
    // The shorter text moves everything forward: the version stands at byte 4, the flags at 8 and
    // the word at 12. A reader with offsets fixed for version 3 would miss them.
    const std::string samba_v4 =
        "0x2\0"s + "\x04\x00\x04\x00"s + "\x01\x00\x00\x00"s + "\x02\x00\x00\x00"s + std::string(16, '\0');
    // There is no hex text here, so 0x04 can only come from the binary word at byte 12.
    const std::string samba_v5 =
        "\0\0"s + "\x05\x00\x05\x00\x00\x00"s + "\x01\x00\x00\x00"s + "\x04\x00\x00\x00"s + std::string(8, '\0');
    std::string samba_unflagged = samba_v3;
    // Clears the flag that says the attribute word is valid. The text in front still reads 0x26,
    // but the result must be 0x20, as for a file without a record.
    samba_unflagged[12] = '\0';
    std::string samba_v2 = samba_v3;
    // The version is stored twice, at bytes 6 and 8, and both have to change for a consistent
    // version 2 record.
    samba_v2[6] = samba_v2[8] = '\x02';
    struct Case {
        const char* label;
        std::string value;
        std::uint16_t word;
    };
    // 0x2A gives 0x22 because the bit 0x08 is dropped on reading. The forms that are not
    // understood all give 0x20, the word of a file without a record, and not an error.
    const Case cases[] = {
        {"hex text", "0x22", 0x22},
        {"hex text with NUL", "0x6\0"s, 0x06},
        {"upper-case hex", "0X2A", 0x22},
        {"samba version 3", samba_v3, 0x26},
        {"samba version 4", samba_v4, 0x02},
        {"samba version 5", samba_v5, 0x04},
        {"samba without the attribute flag", samba_unflagged, 0x20},
        {"samba version 2", samba_v2, 0x20},
        {"one binary byte", "\x22", 0x20},
        {"words", "hidden", 0x20},
        {"empty", "", 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = MakeFile("stored.txt");
        SetDosAttribute(Path("stored.txt"), c.value);
        EXPECT_EQ(WordOf(name), c.word);
    }
}

// Samba's record (version 5 here, as smbd wrote it) keeps its form: only
// the attribute word changes, the creation time after it stays. Read-only
// lives in the record alone there, as Samba keeps it, so that a Samba
// client can clear it: the permission bits stay.
TEST_F(NameServicesTest, SambaRecordKeepsItsForm) {
    using namespace std::string_literals;
    // Builds the same 24-byte record around a different attribute byte at offset 12. Comparing
    // whole records then shows that nothing else in them moved.
    const auto samba_v5 = [](char word) {
        return "\0\0\x05\0\x05\0\0\0\x11\0\0\0"s + word + "\0\0\0\xc3\x8c\xfe\x47\x1a\x93\xdd\x01"s;
    };
    const std::string name = MakeFile("samba.txt");
    SetDosAttribute(Path("samba.txt"), samba_v5('\x06'));
    EXPECT_EQ(WordOf(name), 0x06);
    struct Step {
        std::uint16_t set;
        char stored;
        mode_t mode;
    };
    // The mode stays 0644 even for 0x27 and 0x23, where a file with a plain text record would go
    // to 0444. The last step stores a true zero, which must read back as 0 and not as the 0x20 of
    // a missing record.
    for (const Step& step : {Step{0x26, '\x26', 0644}, Step{0x27, '\x27', 0644}, Step{0x23, '\x23', 0644},
                             Step{0x22, '\x22', 0644}, Step{0x00, '\x00', 0644}}) {
        SCOPED_TRACE(step.set);
        EXPECT_EQ(Set(name, step.set), DosStatus::Success());
        EXPECT_EQ(DosAttribute(Path("samba.txt")), samba_v5(step.stored));
        EXPECT_EQ(PermissionBits(Path("samba.txt")), step.mode);
        // Read-only is reported from the record here, since the permission bits still allow
        // writing.
        EXPECT_EQ(WordOf(name), step.set);
    }
}

// A set stores the word also where absence already implies it, so that
// Samba, which reads a file without a record as having no bits, sees it.
TEST_F(NameServicesTest, SetStoresTheWordOnAFileWithoutRecord) {
    const std::string name = MakeFile("plain.txt");
    // 0x20 is also what a get reports without any record, so only the stored text checked next
    // shows that the set wrote something.
    EXPECT_EQ(Set(name, 0x20), DosStatus::Success());
    EXPECT_EQ(GetfattrValue(Path("plain.txt")), "0x20");
}

// Samba marks read-only in the record and leaves the permission bits: the
// file is read-only all the same, and clearing the mark clears both.
TEST_F(NameServicesTest, ReadOnlyInTheRecordAlone) {
    const std::string name = MakeFile("marked.txt", "keep");
    // Goes around the layer, so the permission bits stay at 0644 and only the record says
    // read-only.
    SetDosAttribute(Path("marked.txt"), "0x21");
    EXPECT_EQ(WordOf(name), 0x21);
    // The system would allow this delete; the refusal comes from the mark in the record.
    EXPECT_EQ(Delete(name), dosfile::AccessDenied);
    EXPECT_TRUE(std::filesystem::exists(Path("marked.txt")));
    EXPECT_EQ(Set(name, 0x20), DosStatus::Success());
    EXPECT_EQ(GetfattrValue(Path("marked.txt")), "0x20");
    EXPECT_EQ(PermissionBits(Path("marked.txt")), 0644u);
    // The same delete now succeeds, with the cleared mark as the only difference.
    EXPECT_EQ(Delete(name), DosStatus::Success());
}

// A record that the system refuses to read (EACCES or EPERM) leaves the
// word unknown: the get is access denied and nothing is ever written. Each
// look at the word first asks for NTFS's own word (the first read, which
// this file system answers with ENOTSUP) and then for the record.
TEST_F(NameServicesTest, RefusedRecordReadIsAccessDenied) {
    const std::string name = MakeFile("secret.txt", "keep");
    SetDosAttribute(Path("secret.txt"), "0x24");
    for (const int error : {EACCES, EPERM}) {
        for (const int first_refused : {1, 2}) {
            SCOPED_TRACE(testing::Message() << error << " from read " << first_refused);
            posix::ClearFaults();
            for (int nth = first_refused; nth <= 8; nth += 2) {
                posix::InjectError(posix::Call::Fgetxattr, nth, error);
            }
            std::uint16_t attributes = 0x4321;
            EXPECT_EQ(Get(name, attributes), dosfile::AccessDenied);
            EXPECT_EQ(attributes, 0x4321);
            EXPECT_EQ(Set(name, 0x22), dosfile::AccessDenied);
            EXPECT_EQ(Set(name, 0x21), dosfile::AccessDenied);
            EXPECT_EQ(Delete(name), dosfile::AccessDenied);
            EXPECT_EQ(posix::CallCount(posix::Call::Fsetxattr), 0);
            EXPECT_EQ(posix::CallCount(posix::Call::Fchmod), 0);
        }
    }
    EXPECT_EQ(DosAttribute(Path("secret.txt")), "0x24");
    EXPECT_EQ(PermissionBits(Path("secret.txt")), 0644u);
    EXPECT_TRUE(std::filesystem::exists(Path("secret.txt")));
}

// A record in a form this layer does not know (an older Samba version,
// words, one longer than any form) is kept: every set is refused.
TEST_F(NameServicesTest, UnknownRecordIsNeverWritten) {
    using namespace std::string_literals;
    // Laid out like the version 3 record, but with version 2 in both places.
    const std::string samba_v2 = "0x26\0\0"s + "\x02\x00\x02\x00\x00\x00"s + std::string(60, '\x01');
    for (const std::string& value : {samba_v2, "hidden"s, std::string(300, '0')}) {
        SCOPED_TRACE(value.size());
        const std::string name = MakeFile("odd.txt");
        SetDosAttribute(Path("odd.txt"), value);
        EXPECT_EQ(WordOf(name), 0x20) << "read as a file without a record";
        // 0x20 is the word a get has just reported, yet setting it is refused as well. 0x21 could
        // be reached through the permission bits alone, and the mode check below shows that no
        // such half step was taken.
        for (const std::uint16_t word : std::initializer_list<std::uint16_t>{0x20, 0x22, 0x21, 0x00}) {
            EXPECT_EQ(Set(name, word), dosfile::AccessDenied);
        }
        EXPECT_EQ(DosAttribute(Path("odd.txt")), value);
        EXPECT_EQ(PermissionBits(Path("odd.txt")), 0644u);
    }
}

// After the first set the file has no write permission, and a plain owner could not store a new
// record in that state. The second set has to lift the protection for the store and put it back,
// so the mode is checked again at the end.
TEST_F(NameServicesTest, ReadOnlyFileThatStaysReadOnlyGetsNewBits) {
    const std::string name = MakeFile("ro.txt");
    ASSERT_EQ(Set(name, 0x21), DosStatus::Success());
    ASSERT_EQ(Set(name, 0x23), DosStatus::Success());
    EXPECT_EQ(GetfattrValue(Path("ro.txt")), "0x23");
    EXPECT_EQ(PermissionBits(Path("ro.txt")) & 0222, 0u);
    EXPECT_EQ(WordOf(name), 0x23);
}

// An owner who is not root may not set the extended attribute of a file
// without write permission: each set must store the bits while the owner
// can still write, whichever way the read-only mark goes.
TEST_F(NameServicesTest, AttributeIsStoredWhileTheOwnerCanWrite) {
    const std::string name = MakeFile("order.txt");
    for (const int word : {0x23, 0x27, 0x06, 0x03, 0x20}) {
        SCOPED_TRACE(word);
        posix::ClearFaults();
        mode_t mode_at_store = 0;
        posix::RunBefore(posix::Call::Fsetxattr, 1, [&] { mode_at_store = PermissionBits(Path("order.txt")); });
        ASSERT_EQ(Set(name, static_cast<std::uint16_t>(word)), DosStatus::Success());
        ASSERT_EQ(posix::CallCount(posix::Call::Fsetxattr), 1);
        EXPECT_NE(mode_at_store & S_IWUSR, 0u);
        EXPECT_EQ(WordOf(name), word);
    }
}

// A file can carry neither 0x08 nor the directory bit 0x10, so 0x28 and 0x30 are refused. A
// directory must keep its 0x10: plain 0x20 is refused, while 0x12, directory and hidden, goes
// through.
TEST_F(NameServicesTest, SetThatNoFileCanCarry) {
    const std::string name = MakeFile("f.txt");
    std::filesystem::create_directory(Path("folder"));
    EXPECT_EQ(Set(name, 0x28), dosfile::AccessDenied);
    EXPECT_EQ(Set(name, 0x30), dosfile::AccessDenied);
    EXPECT_EQ(Set(Name("folder"), 0x20), dosfile::AccessDenied);
    EXPECT_EQ(Set(Name("folder"), 0x12), DosStatus::Success());
    EXPECT_EQ(WordOf(Name("folder")), 0x12);
    // The refused sets left nothing behind, not even the 0x20 part of the words.
    EXPECT_EQ(WordOf(name), 0x20);
}

// Mode 3 is neither get nor set. The call must report it and leave the caller's word alone.
TEST_F(NameServicesTest, UnknownModeIsRefusedBySystem) {
    const std::string name = MakeFile("f.txt");
    std::uint16_t attributes = 0x1234;
    DosStatus status;
    AccessAttributes(name, std::int16_t{3}, attributes, status);
    EXPECT_EQ(status, DosStatus::FromWord(0x0101));
    EXPECT_EQ(attributes, 0x1234);
}

// A file system without user extended attributes: a get still answers, a
// set that would need the attribute is refused rather than pretended.
TEST_F(NameServicesTest, FileSystemWithoutExtendedAttributes) {
    const std::string name = MakeFile("f.txt");
    for (int nth = 1; nth <= 2; ++nth) {
        posix::InjectError(posix::Call::Fgetxattr, nth, ENOTSUP);
    }
    EXPECT_EQ(WordOf(name), 0x20);
    struct Case {
        std::uint16_t word;
        DosStatus status;
    };
    for (const Case& c : {Case{0x22, dosfile::AccessDenied}, Case{0x00, dosfile::AccessDenied},
                          Case{0x21, DosStatus::Success()}, Case{0x20, DosStatus::Success()}}) {
        SCOPED_TRACE(c.word);
        posix::ClearFaults();
        for (int nth = 1; nth <= 4; ++nth) {
            posix::InjectError(posix::Call::Fgetxattr, nth, ENOTSUP);
            posix::InjectError(posix::Call::Fsetxattr, nth, ENOTSUP);
        }
        EXPECT_EQ(Set(name, c.word), c.status);
    }
    EXPECT_EQ(DosAttribute(Path("f.txt")), std::nullopt);
}

// Which bits a file's store keeps: all four where user extended attributes
// or the file system's own attributes keep them, read-only alone (in the
// permission bits) where neither does.
TEST_F(NameServicesTest, KeptAttributesFollowTheStore) {
    const std::string name = MakeFile("f.txt");
    std::uint16_t bits = 0x4321;
    EXPECT_EQ(Kept(name, bits), DosStatus::Success());
    EXPECT_EQ(bits, 0x27);
    posix::ClearFaults();
    for (int nth = 1; nth <= 2; ++nth) {
        posix::InjectError(posix::Call::Fgetxattr, nth, ENOTSUP);
    }
    EXPECT_EQ(Kept(name, bits), DosStatus::Success());
    EXPECT_EQ(bits, 0x01);
    {
        posix::ClearFaults();
        for (int nth = 1; nth <= 2; ++nth) {
            posix::InjectError(posix::Call::Fgetxattr, nth, ENOTSUP);
        }
        const testing_support::FakeFat fat(0x20);
        EXPECT_EQ(Kept(name, bits), DosStatus::Success());
        EXPECT_EQ(bits, 0x27) << "FAT keeps its bits without user extended attributes";
    }
    posix::ClearFaults();
    bits = 0x4321;
    EXPECT_EQ(Kept(Name("gone.txt"), bits), dosfile::FileNotFound);
    EXPECT_EQ(bits, 0x4321);
}

// FAT keeps the four bits in the file's own directory entry, which its
// ioctls reach: they are the word, and a change goes there alone, never
// to the record or the permission bits (the kernel derives the mode
// itself). A word that is already there is not written again.
TEST_F(NameServicesTest, FatKeepsTheBitsInTheEntry) {
    const std::string name = MakeFile("fat.txt", "keep");
    SetDosAttribute(Path("fat.txt"), "0x0");
    testing_support::FakeFat fat(0x26);
    EXPECT_EQ(WordOf(name), 0x26) << "the record does not count";
    for (const std::uint16_t word : std::initializer_list<std::uint16_t>{0x27, 0x23, 0x01, 0x20, 0x20}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(Set(name, word), DosStatus::Success());
        EXPECT_EQ(fat.byte, word);
        EXPECT_EQ(WordOf(name), word);
    }
    EXPECT_EQ(fat.sets, 4);
    EXPECT_EQ(posix::CallCount(posix::Call::Fsetxattr), 0);
    EXPECT_EQ(posix::CallCount(posix::Call::Fchmod), 0);
    EXPECT_EQ(DosAttribute(Path("fat.txt")), "0x0");
    EXPECT_EQ(PermissionBits(Path("fat.txt")), 0644u);
    // Marked read-only there, as Windows marks it: the permission bits
    // would let root write, the entry does not.
    fat.byte = 0x21;
    EXPECT_EQ(Delete(name), dosfile::AccessDenied);
    EXPECT_EQ(OpenForWriting(name), dosfile::AccessDenied);
    EXPECT_EQ(testing_support::ReadFile(Path("fat.txt")), "keep");
    fat.byte = 0x20;
    EXPECT_EQ(OpenForWriting(name), DosStatus::Success());
    std::filesystem::create_directory(Path("folder"));
    fat.byte = 0x12;
    EXPECT_EQ(WordOf(Name("folder")), 0x12);
    EXPECT_EQ(Set(Name("folder"), 0x10), DosStatus::Success());
    EXPECT_EQ(fat.byte, 0x10);
}

// What each answer of the FAT ioctls becomes. A file system without them
// answers ENOTTY, and the record applies; a set that the kernel refuses
// (EPERM: the system bit without CAP_LINUX_IMMUTABLE on a mount with
// sys_immutable), fails, or takes without keeping is never a success.
TEST_F(NameServicesTest, FatAnswersInDosTerms) {
    struct Case {
        const char* label;
        int get_errno;
        int set_errno;
        bool drop_sets;
        DosStatus get;
        DosStatus set;
        std::uint32_t byte_after;
    };
    const Case cases[] = {
        {"no such ioctl: the record", ENOTTY, 0, false, DosStatus::Success(), DosStatus::Success(), 0x20},
        {"set refused", 0, EPERM, false, DosStatus::Success(), dosfile::AccessDenied, 0x20},
        {"set fails", 0, EIO, false, DosStatus::Success(), DosStatus::FromWord(0x000A), 0x20},
        {"read-only volume", 0, EROFS, false, DosStatus::Success(), DosStatus::FromWord(0x0113), 0x20},
        {"set taken, not kept", 0, 0, true, DosStatus::Success(), dosfile::AccessDenied, 0x20},
        {"get fails", EIO, 0, false, DosStatus::FromWord(0x000B), DosStatus::FromWord(0x000B), 0x20},
        {"get refused", EACCES, 0, false, dosfile::AccessDenied, dosfile::AccessDenied, 0x20},
        {"both work", 0, 0, false, DosStatus::Success(), DosStatus::Success(), 0x24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = MakeFile("fat.txt");
        SetDosAttribute(Path("fat.txt"), "0x22");
        posix::ClearFaults();
        testing_support::FakeFat fat(0x20);
        fat.refuse_gets = c.get_errno;
        fat.refuse_sets = c.set_errno;
        fat.drop_sets = c.drop_sets;
        std::uint16_t attributes = 0x4321;
        EXPECT_EQ(Get(name, attributes), c.get);
        EXPECT_EQ(attributes, c.get.IsSuccess() ? (c.get_errno == ENOTTY ? 0x22 : 0x20) : 0x4321);
        EXPECT_EQ(Set(name, 0x24), c.set);
        EXPECT_EQ(fat.byte, c.byte_after);
        EXPECT_EQ(DosAttribute(Path("fat.txt")), c.get_errno == ENOTTY ? "0x24" : "0x22");
    }
}

TEST_F(NameServicesTest, MissingNamesAndPaths) {
    const std::string file = MakeFile("here.txt");
    struct Case {
        std::string name;
        DosStatus status;
    };
    // Only a missing last component is FileNotFound. A file used as a directory counts as a bad
    // path, as does a trailing slash after a file name. Drive letters have no meaning here and
    // give PathNotFound in both forms.
    const Case cases[] = {
        {Name("gone.txt"), dosfile::FileNotFound},
        {Name("nodir/gone.txt"), dosfile::PathNotFound},
        {Name("here.txt/inside"), dosfile::PathNotFound},
        {Name("here.txt/"), dosfile::PathNotFound},
        {testing_support::PathText("C:\\here.txt"), dosfile::PathNotFound},
        {testing_support::PathText("c:here.txt"), dosfile::PathNotFound},
        {testing_support::PathText(""), dosfile::FileNotFound},
        {"", dosfile::FileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t attributes = 0x4321;
        EXPECT_EQ(Get(c.name, attributes), c.status);
        EXPECT_EQ(attributes, 0x4321);
        // Get, set and delete must agree on the status, so that a caller can treat a bad name
        // alike in all three.
        EXPECT_EQ(Set(c.name, 0x20), c.status);
        EXPECT_EQ(Delete(c.name), c.status);
    }
}

// Names are looked up as DOS looks them up: either separator, any letter
// case when the exact name is not there, and no guess among several.
TEST_F(NameServicesTest, NamesInAnotherCaseAndWithBackslashes) {
    std::filesystem::create_directory(Path("Docs"));
    testing_support::WriteFile(Path("Docs/letter.txt"), "x");
    testing_support::WriteFile(Path("twin.txt"), "1");
    // Two names that differ only in case need a case-sensitive file system. Each is found by its
    // exact spelling, while "Twin.TXT" fits both equally and is reported as not found.
    testing_support::WriteFile(Path("TWIN.txt"), "2");
    // Turns the whole absolute path around, so the separators above the test directory are
    // converted as well.
    std::string backslashed = Path("Docs/letter.txt");
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    struct Case {
        std::string name;
        DosStatus status;
    };
    // Case is ignored for directories as for the last name. DOCZ matches nothing even so, and as a
    // directory it gives PathNotFound.
    const Case cases[] = {
        {Name("Docs/letter.txt"), DosStatus::Success()},
        {Name("DOCS/LETTER.TXT"), DosStatus::Success()},
        {Name("docs\\Letter.Txt"), DosStatus::Success()},
        {testing_support::PathText(backslashed), DosStatus::Success()},
        {Name("twin.txt"), DosStatus::Success()},
        {Name("TWIN.txt"), DosStatus::Success()},
        {Name("Twin.TXT"), dosfile::FileNotFound},
        {Name("DOCZ/letter.txt"), dosfile::PathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t attributes = 0;
        EXPECT_EQ(Get(c.name, attributes), c.status);
    }
    // The set goes in under one spelling and is checked under the real one. It must reach the
    // existing file and not create another.
    EXPECT_EQ(Set(Name("DOCS/LETTER.TXT"), 0x22), DosStatus::Success());
    EXPECT_EQ(GetfattrValue(Path("Docs/letter.txt")), "0x22");
    EXPECT_EQ(Delete(Name("docs/LETTER.txt")), DosStatus::Success());
    EXPECT_FALSE(std::filesystem::exists(Path("Docs/letter.txt")));
}

// A link as the last component is never acted on, whatever it points at;
// links among the directories are followed.
TEST_F(NameServicesTest, LinksDevicesAndPipesAreRefused) {
    MakeFile("target.txt", "keep");
    std::filesystem::create_directory(Path("real"));
    testing_support::WriteFile(Path("real/inner.txt"), "x");
    std::filesystem::create_symlink(Path("target.txt"), Path("file-link"));
    std::filesystem::create_directory_symlink(Path("real"), Path("dir-link"));
    std::filesystem::create_symlink(Path("nothing"), Path("dangling"));
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
    // Binding a Unix socket to a path creates an entry of type socket in the directory, which is
    // the only reason to open one here.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = Path("sock");
    // sun_path is a fixed array, and the copy below has no limit of its own. Strictly less leaves
    // room for the final zero, which the zeroed structure already holds.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Closing the descriptor does not remove the name, so the entry is still there for the loop.
    close(sock);

    for (const std::string& name : {Name("file-link"), Name("dir-link"), Name("dangling"), Name("pipe"), Name("sock"),
                                    testing_support::PathText("/dev/null")}) {
        SCOPED_TRACE(name);
        std::uint16_t attributes = 0;
        EXPECT_EQ(Get(name, attributes), dosfile::AccessDenied);
        EXPECT_EQ(Set(name, 0x22), dosfile::AccessDenied);
        // The existence test gives access denied and not "no more files", so a caller can tell an
        // entry that is refused from one that is absent.
        EXPECT_EQ(Exists(name), dosfile::AccessDenied);
        EXPECT_EQ(Delete(name), dosfile::AccessDenied);
    }
    // The links themselves must survive the refused deletes, the dangling one included.
    EXPECT_TRUE(std::filesystem::is_symlink(Path("file-link")));
    EXPECT_TRUE(std::filesystem::is_symlink(Path("dangling")));
    EXPECT_EQ(testing_support::ReadFile(Path("target.txt")), "keep");
    // The set of 0x22 through the link must not have reached the file behind it.
    EXPECT_EQ(DosAttribute(Path("target.txt")), std::nullopt);
    // Only the last component is held to the rule: this path passes through a link and ends at an
    // ordinary file.
    EXPECT_EQ(WordOf(Name("dir-link/inner.txt")), 0x20);
}

TEST_F(NameServicesTest, TestExistsFindsWhatTheVisibleTestDoesNot) {
    MakeFile("plain.txt");
    MakeFile("hidden.txt");
    MakeFile("system.txt");
    MakeFile("locked.txt");
    std::filesystem::create_directory(Path("folder"));
    ASSERT_EQ(Set(Name("hidden.txt"), 0x22), DosStatus::Success());
    ASSERT_EQ(Set(Name("system.txt"), 0x04), DosStatus::Success());
    ASSERT_EQ(Set(Name("locked.txt"), 0x01), DosStatus::Success());
    // The low byte 0x12 is 18, the DOS error for a search that finds no more files. The existence
    // tests report a missing name this way, where get and delete say FileNotFound.
    constexpr DosStatus NoMoreFiles = DosStatus::FromWord(0x0112);
    struct Case {
        const char* name;
        DosStatus exists;
        DosStatus visible;
    };
    // Hidden and system files are found by the first test and passed over by the second; read-only
    // ones are seen by both. "h?dden.*" fits the hidden file alone, so the visible test finds
    // nothing, while "*.txt" still has plain.txt. "folder.*" also fits a name without an
    // extension. "?.txt" asks for at most one character before the dot and finds none.
    const Case cases[] = {
        {"plain.txt", DosStatus::Success(), DosStatus::Success()},
        {"PLAIN.TXT", DosStatus::Success(), DosStatus::Success()},
        {"locked.txt", DosStatus::Success(), DosStatus::Success()},
        {"hidden.txt", DosStatus::Success(), NoMoreFiles},
        {"system.txt", DosStatus::Success(), NoMoreFiles},
        {"folder", DosStatus::Success(), DosStatus::Success()},
        {"gone.txt", NoMoreFiles, NoMoreFiles},
        {"nodir/plain.txt", dosfile::PathNotFound, dosfile::PathNotFound},
        {"*.txt", DosStatus::Success(), DosStatus::Success()},
        {"h?dden.*", DosStatus::Success(), NoMoreFiles},
        {"folder.*", DosStatus::Success(), DosStatus::Success()},
        {"*.*", DosStatus::Success(), DosStatus::Success()},
        {"*.doc", NoMoreFiles, NoMoreFiles},
        {"?.txt", NoMoreFiles, NoMoreFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exists(Name(c.name)), c.exists);
        EXPECT_EQ(ExistsVisible(Name(c.name)), c.visible);
    }
}

TEST_F(NameServicesTest, TestExistsAfterTheFileWasDeleted) {
    const std::string name = MakeFile("chunked.bin", "abc");
    EXPECT_EQ(Exists(name), DosStatus::Success());
    // Removed behind the layer's back, so an answer remembered from the first test would be wrong.
    std::filesystem::remove(Path("chunked.bin"));
    EXPECT_NE(Exists(name), DosStatus::Success());
}

TEST_F(NameServicesTest, DeleteFile) {
    const std::string name = MakeFile("doomed.txt", "x");
    const std::string locked = MakeFile("locked.txt", "x");
    // Only the permission bits mark this file, with no record stored. Removing a name normally
    // depends on the directory's permissions, so the layer has to refuse by itself.
    ASSERT_EQ(chmod(Path("locked.txt").c_str(), 0444), 0);
    std::filesystem::create_directory(Path("folder"));
    EXPECT_EQ(Delete(name), DosStatus::Success());
    EXPECT_FALSE(std::filesystem::exists(Path("doomed.txt")));
    // The second delete must report the missing file and not repeat the success.
    EXPECT_EQ(Delete(name), dosfile::FileNotFound);
    // DOS deletes neither a read-only file nor a directory.
    EXPECT_EQ(Delete(locked), dosfile::AccessDenied);
    EXPECT_EQ(Delete(Name("folder")), dosfile::AccessDenied);
    EXPECT_TRUE(std::filesystem::exists(Path("locked.txt")));
    EXPECT_TRUE(std::filesystem::exists(Path("folder")));
}

// A delete succeeds only once the file looked at has no name left: not
// when another file was exchanged into its entry just before the removal,
// nor when it was given another name meanwhile.
TEST_F(NameServicesTest, DeleteSucceedsOnlyForAFileLeftWithoutAName) {
    const std::string name = MakeFile("doomed.txt", "looked at");
    MakeFile("other.txt", "another file");
    posix::RunBefore(posix::Call::Unlink, 1, [&] {
        ASSERT_EQ(
            ::renameat2(AT_FDCWD, Path("doomed.txt").c_str(), AT_FDCWD, Path("other.txt").c_str(), RENAME_EXCHANGE), 0);
    });
    EXPECT_EQ(Delete(name), dosfile::EntryReplaced);
    EXPECT_EQ(testing_support::ReadFile(Path("other.txt")), "looked at");
    EXPECT_FALSE(std::filesystem::exists(Path("doomed.txt")));

    posix::ClearFaults();
    const std::string linked = MakeFile("linked.txt", "two names");
    ASSERT_EQ(::link(Path("linked.txt").c_str(), Path("kept.txt").c_str()), 0);
    EXPECT_EQ(Delete(linked), dosfile::NameRemains);
    EXPECT_EQ(testing_support::ReadFile(Path("kept.txt")), "two names");
    posix::ClearFaults();
}

}  // namespace
}  // namespace dosfile_test
