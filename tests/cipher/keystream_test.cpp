// SPDX-License-Identifier: MIT
// Tests of the keystream generator: golden vectors that pin the file format,
// the corners of the key schedule and the early steps, and the fast in-loop
// form held to the literal reference form over a hundred million values.
#include "cipher/keystream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "private/lag_block.h"
#include "tests/cipher/reference_keystream.h"

namespace {

using cipher::KeyTable;
using cipher_reference::ReferenceGenerator;

std::string Text97() {
    std::string text =
        "Far out in the uncharted backwaters of the unfashionable end of the western spiral arm of the Gala";
    text.resize(97);
    return text;
}

std::string Text120() {
    std::string text = Text97() + "xy galaxy lies a small unregarded yellow sun.";
    text.resize(120);
    return text;
}

KeyTable Seeded(std::string_view text) {
    KeyTable table;
    cipher::SeedKeyTable(table, text);
    return table;
}

std::vector<std::int32_t> Draw(KeyTable table, int count) {
    std::vector<std::int32_t> values;
    for (int n = 0; n < count; ++n) {
        values.push_back(cipher::NextKeyValue(table));
    }
    return values;
}

std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFU);
}

namespace lag_forms = cipher::lag_forms;

// Runs the keystream with one form of the lag step for as long as it lives,
// then goes back to the run-time choice.
class LagFormInUse {
public:
    explicit LagFormInUse(lag_forms::LagBlockForm form) { lag_forms::UseLagBlock(form); }
    ~LagFormInUse() { lag_forms::UseLagBlock(nullptr); }
    LagFormInUse(const LagFormInUse&) = delete;
    LagFormInUse& operator=(const LagFormInUse&) = delete;
};

struct NamedForm {
    const char* name;
    lag_forms::LagBlockForm form;
};

// The portable form, and the vector form where this processor has one.
std::vector<NamedForm> LagFormsHere() {
    std::vector<NamedForm> forms = {{"portable form", lag_forms::PortableLagBlock}};
    if (const lag_forms::LagBlockForm vector_form = lag_forms::VectorLagBlock(); vector_form != nullptr) {
        forms.push_back({"vector form", vector_form});
    }
    return forms;
}

// The first values after seeding, and the millionth: any change to the
// constants, the key schedule or the step changes them, and with them every
// file ever transformed.
struct GoldenCase {
    const char* name;
    std::string text;
    std::array<std::int32_t, 8> first;
    std::int32_t millionth;
};

const std::vector<GoldenCase>& GoldenCases() {
    static const std::vector<GoldenCase> cases = {
        {"empty text",
         "",
         {496930310, 938571036, 304183861, 310759654, 814272367, 897358076, 766014827, 345903770},
         741411156},
        {"blanks only",
         "          ",
         {496930310, 938571036, 304183861, 310759654, 814272367, 897358076, 766014827, 345903770},
         741411156},
        {"five-character password",
         "Tiger ",
         {344322022, 105637797, 134872070, 130730431, 55383966, 266175158, 525406259, 772185251},
         892759194},
        {"97 characters",
         Text97(),
         {209990818, 23429394, 736414819, 212177516, 138538282, 782584727, 349605525, 888267571},
         760507583},
        {"120 characters",
         Text120(),
         {209990818, 23429394, 736414819, 212177516, 138538282, 782584727, 349605525, 888267571},
         760507583},
        {"97 bytes of 0xFF",
         std::string(97, '\xFF'),
         {244925345, 618302280, 770021422, 896483706, 855317190, 154487345, 853713393, 744122991},
         814530351},
    };
    return cases;
}

constexpr int Million = 1000000;

TEST(KeystreamGolden, FirstValuesAndMillionthAfterSeeding) {
    for (const GoldenCase& golden : GoldenCases()) {
        SCOPED_TRACE(golden.name);
        KeyTable table = Seeded(golden.text);
        for (const std::int32_t expected : golden.first) {
            EXPECT_EQ(cipher::NextKeyValue(table), expected);
        }
        for (int n = 8; n < Million - 1; ++n) {
            static_cast<void>(cipher::NextKeyValue(table));
        }
        EXPECT_EQ(cipher::NextKeyValue(table), golden.millionth);

        KeyTable reference_table;
        ReferenceGenerator reference(reference_table);
        reference.Seed(golden.text);
        for (const std::int32_t expected : golden.first) {
            EXPECT_EQ(reference.Next(), expected);
        }
    }
}

// Combined with zero bytes, or drawn over bytes that hold something else,
// under each form of the lag step.
TEST(KeystreamGolden, FastFormsGiveTheSameBytes) {
    for (const NamedForm& lag_form : LagFormsHere()) {
        const LagFormInUse in_use(lag_form.form);
        for (const GoldenCase& golden : GoldenCases()) {
            for (const bool drawn : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << lag_form.name << ", " << golden.name << (drawn ? ", drawn" : ", combined"));
                KeyTable table = Seeded(golden.text);
                std::vector<std::uint8_t> bytes(Million, drawn ? 0xA5 : 0);
                if (drawn) {
                    cipher::DrawKeystream(table, bytes);
                } else {
                    cipher::ApplyKeystream(table, bytes);
                }
                for (std::size_t n = 0; n < golden.first.size(); ++n) {
                    EXPECT_EQ(bytes[n], LowByte(golden.first[n]));
                }
                EXPECT_EQ(bytes.back(), LowByte(golden.millionth));
                EXPECT_EQ(table.cells[cipher::PreviousCell], golden.millionth);
            }
        }
    }
}

// The bytes of a small file transformed under "Tiger ": the file format itself.
TEST(KeystreamGolden, TransformedBytesOfASmallFile) {
    const std::string content = "TALVEK keeps the size, the date and the time of every file it rewrites.\n";
    const std::vector<std::uint8_t> expected = {
        0xB2, 0xE4, 0x4A, 0xE9, 0xDB, 0xFD, 0x13, 0xC8, 0x27, 0x6E, 0x6C, 0xD3, 0xF4, 0x82, 0x2F, 0xE4, 0xA1, 0xAD,
        0x4C, 0x8D, 0xE5, 0xEB, 0x2D, 0x69, 0xB6, 0xA6, 0xE7, 0x4E, 0x5F, 0xE3, 0xFB, 0xA6, 0x6C, 0xE3, 0x5A, 0xAD,
        0xC5, 0x75, 0xAC, 0xB2, 0x9E, 0x72, 0xE6, 0x8F, 0x4D, 0xE4, 0x48, 0xF9, 0xD0, 0xD9, 0x7A, 0xE0, 0x29, 0x14,
        0x70, 0xAC, 0x9C, 0x10, 0x77, 0xC6, 0x8D, 0x6E, 0xE4, 0x15, 0xD7, 0xE9, 0x5D, 0x7B, 0xC0, 0xD9, 0x0B, 0xBA,
    };
    std::vector<std::uint8_t> bytes(content.begin(), content.end());
    KeyTable table = Seeded("Tiger ");
    cipher::ApplyKeystream(table, bytes);
    EXPECT_EQ(bytes, expected);

    table = Seeded("Tiger ");
    cipher::ApplyKeystream(table, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
}

// Texts that must seed the same sequence, and texts that must not.
TEST(KeystreamSeeding, WhichTextsGiveTheSameSequence) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        bool same;
    };
    const Case cases[] = {
        {"trailing blanks make no difference", "Tiger ", "Tiger          ", true},
        {"empty text is a text of blanks", "", std::string(97, ' '), true},
        {"only the first 97 characters count", Text120(), Text97(), true},
        {"letter case counts", "Tiger ", "tiger ", false},
        {"a leading blank counts", " Tiger", "Tiger ", false},
        {"a high character counts", "Tiger\xE3", "Tiger\xE4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int32_t> first = Draw(Seeded(c.first), 200);
        const std::vector<std::int32_t> second = Draw(Seeded(c.second), 200);
        EXPECT_EQ(first == second, c.same);
    }
}

TEST(KeystreamSeeding, SeedingAgainRestartsTheSequence) {
    KeyTable table = Seeded("Tiger ");
    const std::vector<std::int32_t> first = Draw(table, 100);
    for (int n = 0; n < 12345; ++n) {
        static_cast<void>(cipher::NextKeyValue(table));
    }
    cipher::SeedKeyTable(table, "Tiger ");
    EXPECT_EQ(Draw(table, 100), first);
}

// The first step reads the second index cell itself (cell 99, holding 68)
// and hands out cell 77 as the mixing left it; the second step reads the
// first index cell (cell 98, now holding 98).
TEST(KeystreamSteps, EarlyStepsReadTheIndexCells) {
    static_assert(cipher::ShuffleStart + cipher::PreviousStart % cipher::ShuffleCells == 77);
    const auto reduce = [](std::int64_t difference) {
        return static_cast<std::int32_t>(difference < 0 ? difference + cipher::KeyModulus : difference);
    };
    for (const GoldenCase& golden : GoldenCases()) {
        SCOPED_TRACE(golden.name);
        KeyTable table = Seeded(golden.text);
        const KeyTable mixed = table;
        EXPECT_EQ(mixed.cells[98], 99);
        EXPECT_EQ(mixed.cells[99], 68);

        const std::int32_t first = cipher::NextKeyValue(table);
        EXPECT_EQ(first, mixed.cells[77]);
        EXPECT_EQ(table.cells[77], reduce(std::int64_t{68} - mixed.cells[68]));
        EXPECT_EQ(table.cells[98], 98);
        EXPECT_EQ(table.cells[99], 67);
        EXPECT_EQ(table.cells[100], first);

        const std::size_t second_cell = static_cast<std::size_t>(56 + first % 42);
        const KeyTable before_second = table;
        const std::int32_t second = cipher::NextKeyValue(table);
        EXPECT_EQ(second, before_second.cells[second_cell]);
        EXPECT_EQ(table.cells[second_cell], reduce(std::int64_t{98} - before_second.cells[67]));
        EXPECT_EQ(table.cells[98], 97);
        EXPECT_EQ(table.cells[99], 66);
    }
}

TEST(KeystreamSteps, PrintableTextsStayInTheKeyRange) {
    for (std::string_view text : {"Tiger ", "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ ", "!\"#$%&'()*+,-./0123456789:;<=>? "}) {
        SCOPED_TRACE(text);
        KeyTable table = Seeded(text);
        EXPECT_TRUE(std::all_of(table.cells.begin() + 1, table.cells.end(),
                                [](std::int32_t cell) { return cell >= 0 && cell < cipher::KeyModulus; }));
        const std::vector<std::int32_t> values = Draw(table, Million);
        EXPECT_TRUE(std::all_of(values.begin(), values.end(),
                                [](std::int32_t value) { return value >= 0 && value < cipher::KeyModulus; }));
    }
}

// A fill of 1,000,000,000 and more takes cells out of the range: values may
// be negative; nothing fails, and a value in a range stays in it.
TEST(KeystreamSteps, HighCharactersLeaveTheKeyRange) {
    KeyTable table = Seeded(std::string(97, '\xFF'));
    EXPECT_FALSE(std::all_of(table.cells.begin() + 1, table.cells.end(),
                             [](std::int32_t cell) { return cell >= 0 && cell < cipher::KeyModulus; }));
    KeyTable reference_table = table;
    int negative_values = 0;
    for (int n = 0; n < Million; ++n) {
        const std::int32_t value = cipher::NextKeyValue(reference_table);
        const std::int16_t in_range = cipher::KeyValueInRange(table, 0, 255);
        negative_values += value < 0 ? 1 : 0;
        ASSERT_EQ(in_range, ((value % 256) + 256) % 256) << value;
    }
    EXPECT_GT(negative_values, 0);
}

TEST(KeyValueInRange, OneValueRangeStillAdvancesByOneStep) {
    KeyTable table = Seeded("Tiger ");
    KeyTable stepped = table;
    static_cast<void>(cipher::NextKeyValue(stepped));
    EXPECT_EQ(cipher::KeyValueInRange(table, 5, 5), 5);
    EXPECT_EQ(table.cells, stepped.cells);
}

// A steady table whose next value handed out is the given one, the other
// cells as a printable text leaves them.
KeyTable HandingOut(std::int32_t value) {
    KeyTable table = Seeded("Tiger ");
    for (int n = 0; n < 100; ++n) {
        static_cast<void>(cipher::NextKeyValue(table));
    }
    table.cells[static_cast<std::size_t>(56 + table.cells[100] % 42)] = value;
    return table;
}

TEST(ApplyKeystream, KeystreamByteIsTheLowEightBits) {
    struct Case {
        std::int32_t value;
        std::uint8_t key_byte;
    };
    const Case cases[] = {{-1, 0xFF}, {-256, 0x00}, {-255, 0x01}, {999999999, 0xFF}, {256, 0x00}, {0x7FFFFFFF, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        KeyTable table = HandingOut(c.value);
        KeyTable stepped = table;
        EXPECT_EQ(cipher::NextKeyValue(stepped), c.value);
        std::array<std::uint8_t, 3> bytes = {0x00, 0x00, 0x00};
        cipher::ApplyKeystream(table, std::span(bytes).first(1));
        EXPECT_EQ(bytes[0], c.key_byte);
        EXPECT_EQ(table.cells, stepped.cells);
    }
}

// Runs the fast forms and the reference form side by side from the same
// state, in calls of the given sizes, comparing every keystream byte and the
// whole table after every call. The calls take turns: one combines the
// keystream with bytes, the next draws it over bytes that hold something
// else. Returns how many values were compared.
std::int64_t CompareWithReference(KeyTable start, std::span<const std::size_t> call_sizes, std::int64_t values) {
    KeyTable fast = start;
    KeyTable reference_table = start;
    ReferenceGenerator reference(reference_table);
    std::vector<std::uint8_t> bytes;
    std::int64_t compared = 0;
    for (std::size_t call = 0; compared < values; ++call) {
        const std::size_t size = call_sizes[call % call_sizes.size()];
        const bool drawn = call % 2 == 1;
        const std::uint8_t before = drawn ? 0xC3 : 0x5A;
        bytes.assign(size, before);
        if (drawn) {
            cipher::DrawKeystream(fast, bytes);
        } else {
            cipher::ApplyKeystream(fast, bytes);
        }
        for (const std::uint8_t byte : bytes) {
            const std::uint8_t key_byte = LowByte(reference.Next());
            const auto expected = drawn ? key_byte : static_cast<std::uint8_t>(before ^ key_byte);
            if (byte != expected) {
                ADD_FAILURE() << "keystream byte " << compared << " differs";
                return compared;
            }
            ++compared;
        }
        if (fast.cells != reference_table.cells) {
            ADD_FAILURE() << "tables differ after " << compared << " values";
            return compared;
        }
    }
    return compared;
}

// Call sizes that split the early steps, the eight-byte groups and the
// fast form's blocks of 64 values and its history's moves in many ways.
constexpr std::size_t CallSizes[] = {1, 3, 40, 7, 30000, 2047, 2049, 8, 65536, 4096, 9, 1000003, 17, 32765};

TEST(ApplyKeystream, MatchesTheReferenceFormOverAHundredMillionValues) {
    const std::string texts[] = {"Tiger ", "correct horse battery staple ", std::string(97, '\xFF'), ""};
    std::int64_t total = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        total += CompareWithReference(Seeded(text), CallSizes, 25 * Million);
    }
    EXPECT_GE(total, 100 * Million);
}

// Seeded tables come back into the 0..999,999,999 range within a few
// thousand values; tables filled by hand with any 32-bit values keep the
// fast form on its path for negative and large values much longer.
TEST(ApplyKeystream, MatchesTheReferenceFormFromTablesOutsideTheRange) {
    std::mt19937 random(20260101);
    std::uniform_int_distribution<std::int32_t> any_value(INT32_MIN, INT32_MAX);
    std::int64_t total = 0;
    for (int table_number = 0; table_number < 400; ++table_number) {
        KeyTable table;
        for (std::size_t cell = 1; cell <= 97; ++cell) {
            table.cells[cell] = any_value(random);
        }
        // Half of them start as seeding leaves the indices, half steady.
        const bool early = table_number % 2 == 0;
        table.cells[98] = early ? cipher::FirstIndexStart : 1 + table_number % 55;
        table.cells[99] = early ? cipher::SecondIndexStart : 1 + (table_number + 24) % 55;
        table.cells[100] = any_value(random);
        SCOPED_TRACE(table_number);
        total += CompareWithReference(table, std::span(CallSizes).subspan(static_cast<std::size_t>(table_number) % 5),
                                      50000);
    }
    EXPECT_GE(total, 20 * Million);
}

// The portable form, forced, over fewer values than the run-time choice
// above: the same comparison, so that a processor with AVX2 still tests the
// form that processors without it run.
TEST(ApplyKeystream, ThePortableLagFormMatchesTheReferenceForm) {
    const LagFormInUse in_use(lag_forms::PortableLagBlock);
    const std::string texts[] = {"Tiger ", std::string(97, '\xFF')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_GE(CompareWithReference(Seeded(text), CallSizes, 5 * Million), 5 * Million);
    }
}

// The keystream of every length up to beyond a block and around the block
// size, around the point where the history first moves back to its start
// (31 blocks in) and beyond, from starts that fall in the early steps, at
// and beside the switch to the steady form and inside a block: each form of
// the lag step gives the reference form's bytes and table, and so the same
// as each other.
TEST(LagForms, EveryFormGivesTheSameBytesAtEveryLengthAndStart) {
    std::vector<std::size_t> lengths;
    for (std::size_t length = 1; length <= 80; ++length) {
        lengths.push_back(length);
    }
    for (const std::size_t around : {std::size_t{128}, std::size_t{1984}, std::size_t{2048}}) {
        for (std::size_t length = around - 9; length <= around + 9; ++length) {
            lengths.push_back(length);
        }
    }
    for (const std::size_t length : {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{6151},
                                     std::size_t{30000}, std::size_t{65537}}) {
        lengths.push_back(length);
    }
    const std::vector<NamedForm> forms = LagFormsHere();
    for (const int start : {0, 1, 43, 44, 45, 46, 99, 2047, 2048, 2049, 5003}) {
        KeyTable at_start = Seeded("correct horse ");
        for (int step = 0; step < start; ++step) {
            static_cast<void>(cipher::NextKeyValue(at_start));
        }
        for (const std::size_t length : lengths) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", length " << length);
            KeyTable reference_table = at_start;
            ReferenceGenerator reference(reference_table);
            std::vector<std::uint8_t> expected(length);
            for (std::uint8_t& byte : expected) {
                byte = LowByte(reference.Next());
            }
            for (const NamedForm& lag_form : forms) {
                SCOPED_TRACE(lag_form.name);
                const LagFormInUse in_use(lag_form.form);
                KeyTable table = at_start;
                std::vector<std::uint8_t> bytes(length, 0x3C);
                cipher::DrawKeystream(table, bytes);
                ASSERT_EQ(bytes, expected);
                ASSERT_EQ(table.cells, reference_table.cells);
            }
        }
    }
}

// Where the processor has a vector form, the run-time choice takes it; a
// form forced for a test holds until it is let go.
TEST(LagForms, TheRunTimeChoiceTakesTheVectorFormWhereThereIsOne) {
    const lag_forms::LagBlockForm vector_form = lag_forms::VectorLagBlock();
#if defined(__x86_64__)
    EXPECT_EQ(vector_form != nullptr, __builtin_cpu_supports("avx2") != 0);
#endif
    EXPECT_EQ(lag_forms::ChosenLagBlock(), vector_form != nullptr ? vector_form : lag_forms::PortableLagBlock);
    EXPECT_EQ(lag_forms::LagBlockInUse(), lag_forms::ChosenLagBlock());
    {
        const LagFormInUse in_use(lag_forms::PortableLagBlock);
        EXPECT_EQ(lag_forms::LagBlockInUse(), lag_forms::PortableLagBlock);
    }
    EXPECT_EQ(lag_forms::LagBlockInUse(), lag_forms::ChosenLagBlock());
}

// The comparisons above run the vector form of the lag step where the
// processor has one; the portable form must give the very same values, for
// histories in the key range and outside it.
TEST(LagForms, TheVectorFormMatchesThePortableOne) {
    const cipher::lag_forms::LagBlockForm vector_form = cipher::lag_forms::VectorLagBlock();
    if (vector_form == nullptr) {
        GTEST_SKIP() << "this processor runs the portable form only";
    }
    std::mt19937 random(4242);
    std::uniform_int_distribution<std::uint32_t> key_value(0, cipher::KeyModulus - 1);
    std::uniform_int_distribution<std::uint32_t> any_value;
    for (int history_number = 0; history_number < 200; ++history_number) {
        SCOPED_TRACE(history_number);
        std::array<std::uint32_t, cipher::lag_forms::HistorySize> portable{};
        for (std::size_t n = 0; n < cipher::lag_forms::Behind; ++n) {
            portable[n] = history_number % 2 == 0 ? key_value(random) : any_value(random);
        }
        std::array<std::uint32_t, cipher::lag_forms::HistorySize> vector = portable;
        cipher::lag_forms::PortableLagBlock(portable.data());
        vector_form(vector.data());
        EXPECT_EQ(vector, portable);
    }
}

}  // namespace
