// SPDX-License-Identifier: MIT
// The date and time texts against real file times.
#include "dosfile/date_time.h"

#include <fcntl.h>

#include "dosfile/handle_services.h"
#include "tests/dosfile/dosfile_fixture.h"

namespace dosfile_test {
namespace {

using dosfile::DosStatus;
using dosfile::FileHandle;

// Get and Set are Run with mode 1 and mode 2. Each call opens and closes a handle of its own, so
// whatever a later Set knows of an earlier Get has to outlive the handle.
class DateTimeTest : public DosFileTest {
protected:
    // Opens the file, runs FileDateTime once and closes it again.
    DosStatus Run(const std::string& name, std::int16_t mode, std::string& time_text, std::string& date_text) {
        // Set needs a handle opened with access 2, while the other modes, the invalid ones
        // included, open with access 0. The handle goes in as -1 and is filled by the open.
        FileHandle handle = -1;
        DosStatus status;
        const std::int16_t access = mode == 2 ? 2 : 0;
        dosfile::OpenCreateClose(access, name, access, std::uint16_t{0}, handle, status);
        EXPECT_EQ(status, DosStatus::Success());
        // The start value is a word that no test expects, so a call that leaves the status
        // unwritten cannot pass for a success.
        DosStatus result = DosStatus::FromWord(0x7777);
        dosfile::FileDateTime(handle, mode, time_text, date_text, result);
        dosfile::OpenCreateClose(std::int16_t{0}, std::string(), std::int16_t{0}, std::uint16_t{0}, handle, status);
        return result;
    }

    // The date comes first here and in Set, but Run and FileDateTime take the time first. Both are
    // plain strings, so the compiler does not notice a swap.
    struct Texts {
        std::string date;
        std::string time;
    };

    // The texts must have their eight characters before the call, because the service writes into
    // them and rejects shorter ones with status 0x0002.
    Texts Get(const std::string& name) {
        Texts texts{"00/00/00", "00:00:00"};
        EXPECT_EQ(Run(name, 1, texts.time, texts.date), DosStatus::Success());
        return texts;
    }

    // The texts are taken by value because Run wants strings it may change, while callers pass
    // literals.
    void Set(const std::string& name, std::string date, std::string time) {
        EXPECT_EQ(Run(name, 2, time, date), DosStatus::Success());
    }
};

TEST_F(DateTimeTest, TextsOfKnownStamps) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* date;
        const char* time;
    };
    // The year is counted from 1900, and its tens are one character counted on from '0', even
    // above 9. 2000 is 100, so ten tens give ':' and the text ":0"; 2024 is 124 and gives "<4";
    // 2107 is 207, and twenty tens give 'D'.
    const Case cases[] = {
        {1988, 7, 4, 14, 32, 8, "07/04/88", "14:32:08"},   {2000, 1, 15, 10, 0, 0, "01/15/:0", "10:00:00"},
        {2005, 6, 30, 23, 59, 58, "06/30/:5", "23:59:58"}, {2107, 12, 31, 8, 1, 2, "12/31/D7", "08:01:02"},
        {2024, 2, 29, 0, 0, 0, "02/29/<4", "00:00:00"},    {1980, 1, 1, 0, 0, 0, "01/01/80", "00:00:00"},
        {1999, 3, 7, 12, 30, 59, "03/07/99", "12:30:58"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        const std::string name = MakeFile("stamped.txt");
        StampLocal(Path("stamped.txt"), c.year, c.month, c.day, c.hour, c.minute, c.second);
        const Texts texts = Get(name);
        EXPECT_EQ(texts.date, c.date);
        EXPECT_EQ(texts.time, c.time);
        // The texts set on a file the service has not read give the same
        // stamp (to two seconds) from the packed words alone.
        const std::string other = MakeFile("other.txt");
        Set(other, c.date, c.time);
        EXPECT_EQ(ModifiedTime(Path("other.txt")).tv_sec,
                  LocalMoment(c.year, c.month, c.day, c.hour, c.minute, c.second - c.second % 2));
        // The packed words hold no fraction of a second, so a stamp made from them has zero
        // nanoseconds.
        EXPECT_EQ(ModifiedTime(Path("other.txt")).tv_nsec, 0);
    }
}

TEST_F(DateTimeTest, OddSecondsRoundDown) {
    const std::string name = MakeFile("f.txt");
    Set(name, "05/06/88", "11:22:59");
    // The low five bits of the time word hold half the seconds: 59 / 2 is 29, which reads back as
    // 58.
    EXPECT_EQ(dosfile::PackTime("11:22:59") & 0x1F, 29);
    const Texts texts = Get(name);
    EXPECT_EQ(texts.date, "05/06/88");
    EXPECT_EQ(texts.time, "11:22:58");
}

// Packing is plain arithmetic on the digits and checks no calendar. The year is stored less 80 in
// seven bits, so 79 gives -1, which wraps to 127, and 00 gives -80, which wraps to 48. The
// separators do not matter, and second 1 halves to 0.
TEST_F(DateTimeTest, PackingRules) {
    EXPECT_EQ(dosfile::PackDate("00-00-80"), 0);
    EXPECT_EQ(dosfile::PackTime("00:00:01"), 0);
    EXPECT_EQ(dosfile::PackDate("01/01/79") >> 9, 127);
    EXPECT_EQ(dosfile::PackDate("01/01/00") >> 9, 48);
    EXPECT_EQ(dosfile::PackDate("07/04/88"), (8 << 9) | (7 << 5) | 4);
    // A month above 15 spills into the year, as DOS's additions did.
    EXPECT_EQ(dosfile::PackDate("16/01/80"), (1 << 9) | 1);
    // Every word turns into text and back into the same word.
    std::string date = "00/00/00";
    std::string time = "00:00:00";
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would not end. Words with month 15 or second 62 are included, so unpacking to text
    // must not correct them.
    for (unsigned word = 0; word <= 0xFFFF; ++word) {
        const auto packed = static_cast<std::uint16_t>(word);
        dosfile::UnpackDate(packed, date);
        dosfile::UnpackTime(packed, time);
        ASSERT_EQ(dosfile::PackDate(date), packed) << date;
        ASSERT_EQ(dosfile::PackTime(time), packed) << time;
    }
}

// The placeholder of the secure delete is set to words 0 and 0; no
// calendar has month 0 or day 0, so the file gets the nearest valid time.
TEST_F(DateTimeTest, ZeroWordsGiveTheFirstMomentOf1980) {
    const std::string name = MakeFile("placeholder");
    Set(name, "00-00-80", "00:00:01");
    EXPECT_EQ(ModifiedTime(Path("placeholder")).tv_sec, LocalMoment(1980, 1, 1, 0, 0, 0));
    // Reading back gives month 1 and day 1, not the zeros that were set, because the texts come
    // from the valid time the file now has.
    const Texts texts = Get(name);
    EXPECT_EQ(texts.date, "01/01/80");
    EXPECT_EQ(texts.time, "00:00:00");
}

// A get writes only the digit places 0-1, 3-4 and 6-7. Places 2 and 5 and everything from place 8
// on keep what the caller had, whatever characters they are.
TEST_F(DateTimeTest, SeparatorsAndLongerTextsStayTheCallers) {
    const std::string name = MakeFile("f.txt");
    StampLocal(Path("f.txt"), 1988, 7, 4, 14, 32, 8);
    std::string date = "AB.CD.EF";
    std::string time = "12-34-56XYZ";
    ASSERT_EQ(Run(name, 1, time, date), DosStatus::Success());
    EXPECT_EQ(date, "07.04.88");
    EXPECT_EQ(time, "14-32-08XYZ");
    date = "00/00/00ab";
    ASSERT_EQ(Run(name, 1, time, date), DosStatus::Success());
    EXPECT_EQ(date, "07/04/88ab");
}

TEST_F(DateTimeTest, ArgumentCodes) {
    const std::string name = MakeFile("f.txt");
    StampLocal(Path("f.txt"), 1990, 1, 2, 3, 4, 6);
    const struct timespec before = ModifiedTime(Path("f.txt"));
    struct Case {
        const char* date;
        const char* time;
        std::int16_t mode;
        DosStatus status;
    };
    // The lengths are checked before the mode: a short text with mode 3 gives 0x0002, and mode 3
    // gives 0x0001 only when both texts are long enough.
    const Case cases[] = {
        {"00/00/00", "00:00:00", 3, DosStatus::FromWord(0x0001)},
        {"00/00/00", "00:00:00", 0, DosStatus::FromWord(0x0001)},
        {"00/00/0", "00:00:00", 1, DosStatus::FromWord(0x0002)},
        {"00/00/0", "00:00:00", 2, DosStatus::FromWord(0x0002)},
        {"00/00/0", "00:00:00", 3, DosStatus::FromWord(0x0002)},
        {"00/00/00", "00:00", 3, DosStatus::FromWord(0x0002)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string date = c.date;
        std::string time = c.time;
        EXPECT_EQ(Run(name, c.mode, time, date), c.status);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
    // The mode 2 case must fail before it touches the file, so the stamp from before the loop
    // still stands.
    EXPECT_EQ(ModifiedTime(Path("f.txt")).tv_sec, before.tv_sec);
}

TEST_F(DateTimeTest, BadHandleLeavesTheTexts) {
    std::string date = "00/00/00";
    std::string time = "00:00:00";
    DosStatus status;
    // The service is called directly because Run would first open a real file and replace the
    // handle.
    dosfile::FileDateTime(FileHandle{77}, std::int16_t{1}, time, date, status);
    EXPECT_EQ(status, dosfile::InvalidHandle);
    EXPECT_EQ(date, "00/00/00");
    EXPECT_EQ(time, "00:00:00");
}

// A get followed by a set of the same texts gives the file back its exact
// time, also where the words cannot hold it.
TEST_F(DateTimeTest, GetThenSetKeepsTheExactTime) {
    struct Case {
        const char* label;
        struct timespec stamp;
        const char* date;
        const char* time;
    };
    // Each stamp loses something in the words: the odd second and the nanoseconds in the first,
    // the whole date in the other two, which are held at the nearest end of the range. Only a
    // remembered time can bring them back.
    const Case cases[] = {
        {"nanoseconds", {LocalMoment(2021, 5, 17, 9, 41, 37), 123'456'789}, "05/17/<1", "09:41:36"},
        {"before 1980", {LocalMoment(1975, 3, 1, 12, 0, 0), 5}, "01/01/80", "00:00:00"},
        {"after 2107", {LocalMoment(2110, 6, 1, 12, 0, 0), 999'999'999}, "12/31/D7", "23:59:58"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = MakeFile("kept.txt", "content");
        StampExact(Path("kept.txt"), c.stamp);
        const Texts texts = Get(name);
        EXPECT_EQ(texts.date, c.date);
        EXPECT_EQ(texts.time, c.time);
        // Writing the file again moves its time to now. The ASSERT below confirms this, as
        // otherwise the set could do nothing and the test would still pass.
        testing_support::WriteFile(Path("kept.txt"), "rewritten");
        ASSERT_NE(ModifiedTime(Path("kept.txt")).tv_sec, c.stamp.tv_sec);
        // These texts pack to the same words that the get gave, and this is how the set recognises
        // them and restores the full stamp, 1975 included.
        Set(name, texts.date, texts.time);
        EXPECT_EQ(ModifiedTime(Path("kept.txt")).tv_sec, c.stamp.tv_sec);
        EXPECT_EQ(ModifiedTime(Path("kept.txt")).tv_nsec, c.stamp.tv_nsec);
    }
}

}  // namespace
}  // namespace dosfile_test
