// SPDX-License-Identifier: MIT
// The keystream generator: key schedule, one step, a value in a range, and
// the fast in-loop form that the transform runs once per file byte.
#include "cipher/keystream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "private/lag_block.h"

namespace cipher {

// The bounds within which the six constants were chosen, and the properties
// they were chosen for.
static_assert(KeyMultiplier > 0 && KeyMultiplier < (1 << 24));
static_assert(PositionFactor > 0 && PositionFactor <= 0xFFFF);
static_assert(SecondMixStart >= 2 && SecondMixStart <= 96);
static_assert(FirstIndexStart >= 56 && FirstIndexStart <= 99 && SecondIndexStart >= 56 && SecondIndexStart <= 99);
static_assert(FirstIndexStart != SecondIndexStart);
static_assert(PreviousStart >= 0 && PreviousStart < KeyModulus);
static_assert(ShuffleStart + PreviousStart % ShuffleCells != FirstIndexStart);
static_assert((SecondIndexStart - FirstIndexStart + 2 * LagCells) % LagCells == 24);
static_assert(std::int64_t{KeyMultiplier} * 126 + std::int64_t{PositionFactor} * KeyTextLength < KeyModulus);
static_assert(std::int64_t{KeyMultiplier} * 131 >= KeyModulus);
static_assert(std::int64_t{KeyMultiplier} * 255 + std::int64_t{PositionFactor} * KeyTextLength <= INT32_MAX);

namespace {

using Cells = std::array<std::int32_t, 101>;

// The arithmetic on cells is 32-bit two's complement that wraps; doing it on
// unsigned values keeps the wrap defined.
constexpr std::int32_t Subtract(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// A negative difference gets the modulus added once, and is not tested again.
constexpr std::int32_t Reduce(std::int32_t difference) {
    if (difference < 0) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(difference) +
                                         static_cast<std::uint32_t>(KeyModulus));
    }
    return difference;
}

// The shuffle cell that a previous output chooses: its remainder by 42 keeps
// the sign of the value, so a negative one chooses a cell from 15 to 56.
constexpr std::int32_t ShuffleCellFor(std::int32_t previous) {
    return ShuffleStart + previous % ShuffleCells;
}

constexpr std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFU);
}

// What a keystream byte does to the byte in hand: the transform's own loop
// combines it with the byte, the drawing ahead for it writes it in place,
// without reading what was there.
enum class KeyOutput { Combine, Store };

template <KeyOutput Output>
inline void Put(std::uint8_t& byte, std::uint8_t key_byte) {
    if constexpr (Output == KeyOutput::Combine) {
        byte ^= key_byte;
    } else {
        byte = key_byte;
    }
}

// Where the byte at offset b of eight in memory sits in a 64-bit word.
constexpr std::size_t ByteOrder(std::size_t b) {
    return std::endian::native == std::endian::little ? b : 7 - b;
}

constexpr std::int32_t& At(Cells& cells, std::int32_t cell) {
    return cells[static_cast<std::size_t>(cell)];
}

// One step of the generator, as written: the index cells are read and
// written through the table, so that the early steps, whose indices stand
// above the lag table and may name cells 98 and 99 themselves, come out right.
inline std::int32_t Step(Cells& cells) {
    const std::int32_t i = cells[FirstIndexCell];
    const std::int32_t j = cells[SecondIndexCell];
    const std::int32_t value = Reduce(Subtract(At(cells, i), At(cells, j)));
    At(cells, i) = value;
    cells[FirstIndexCell] = i > 1 ? i - 1 : LagCells;
    cells[SecondIndexCell] = j > 1 ? j - 1 : LagCells;
    const std::int32_t k = ShuffleCellFor(cells[PreviousCell]);
    const std::int32_t handed_out = At(cells, k);
    cells[PreviousCell] = handed_out;
    At(cells, k) = value;
    return handed_out;
}

}  // namespace

// Fills cells 1..97 from the key text, mixes them 997 times with two indices
// a fixed distance apart, and sets the index and previous-output cells.
void SeedKeyTable(KeyTable& table, std::string_view text) {
    Cells& cells = table.cells;
    for (int position = 1; position <= KeyTextLength; ++position) {
        const auto offset = static_cast<std::size_t>(position - 1);
        const std::uint32_t code = offset < text.size() ? static_cast<std::uint8_t>(text[offset]) : std::uint32_t{' '};
        cells[static_cast<std::size_t>(position)] = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(KeyMultiplier) * code +
            static_cast<std::uint32_t>(PositionFactor) * static_cast<std::uint32_t>(position));
    }
    std::int32_t i = KeyTextLength;
    std::int32_t j = SecondMixStart;
    for (int step = 0; step < MixingSteps; ++step) {
        At(cells, i) = Reduce(Subtract(At(cells, i), At(cells, j)));
        i = i > 1 ? i - 1 : KeyTextLength;
        j = j > 1 ? j - 1 : KeyTextLength;
    }
    cells[FirstIndexCell] = FirstIndexStart;
    cells[SecondIndexCell] = SecondIndexStart;
    cells[PreviousCell] = PreviousStart;
}

std::int32_t NextKeyValue(KeyTable& table) {
    return Step(table.cells);
}

std::int16_t KeyValueInRange(KeyTable& table, std::int16_t lo, std::int16_t hi) {
    const std::int32_t value = NextKeyValue(table);
    const std::int32_t count = hi - lo + 1;
    std::int32_t remainder = value % count;
    if (remainder < 0) {
        remainder += count;
    }
    return static_cast<std::int16_t>(lo + remainder);
}

namespace {

// The steady state: both indices inside the lag table (1..55).
bool InSteadyState(const Cells& cells) {
    const std::int32_t i = cells[FirstIndexCell];
    const std::int32_t j = cells[SecondIndexCell];
    return i >= 1 && i <= LagCells && j >= 1 && j <= LagCells;
}

using lag_forms::SecondIndexAhead;

bool AtLagDistance(const Cells& cells) {
    return (cells[SecondIndexCell] - cells[FirstIndexCell] + LagCells) % LagCells == SecondIndexAhead;
}

// Whether every cell that a step can read lies from 0 to 999,999,999. Then
// every later value does too, and the shuffle never reaches below cell 56.
bool InKeyRange(const Cells& cells) {
    return std::all_of(cells.begin() + 1, cells.begin() + ShuffleStart + ShuffleCells,
                       [](std::int32_t cell) { return cell >= 0 && cell < KeyModulus; }) &&
           cells[PreviousCell] >= 0 && cells[PreviousCell] < KeyModulus;
}

// The cell number 1..55 that an index reaches after 'steps' more steps.
std::int32_t IndexAfter(std::int32_t index, std::size_t steps) {
    const auto moved = static_cast<std::int32_t>(steps % static_cast<std::size_t>(LagCells));
    return (index - 1 - moved + LagCells) % LagCells + 1;
}

// The steady state for values that stay from 0 to 999,999,999, which every
// password of printable characters gives. Two rearrangements make it fast.
//
// The lag table is unrolled into a history in step order: value n is
// history[n] - history[n + 31], with no index to wrap. The lag values are
// worked out a short block ahead of the steps that use them, which the
// compiler does four at a time, or eight where the processor has AVX2
// (chosen once, at the first use). Short blocks keep that work within reach
// of the processor while it waits on the shuffle's chain of loads, so that
// it costs next to no time of its own.
//
// The shuffle area becomes a linked table: each slot holds its value and a
// pointer to the slot that the value will choose, worked out when the value
// is written. The serial chain of the shuffle is then one dependent load per
// byte, with the remainder by 42 off that chain. The slot of cell 56 + r is
// at place (32 r) / 21 of a 64-place table, since for v below 2^32 the top
// six bits of v times ceil(2^64 / 42), taken modulo 2^64, are exactly that
// place for r = v MOD 42: one multiplication and one shift.
//
// Eight keystream bytes are gathered in a register and combined with the
// bytes, or stored, in one go.
constexpr std::uint64_t PlaceMultiplier = ~std::uint64_t{0} / ShuffleCells + 1;
constexpr int PlaceShift = 58;
constexpr std::size_t Places = 64;

constexpr std::size_t PlaceOf(std::uint32_t value) {
    return static_cast<std::size_t>((PlaceMultiplier * value) >> PlaceShift);
}

constexpr std::size_t PlaceOfCell(std::size_t cell) {
    return (32 * (cell - ShuffleStart)) / 21;
}

static_assert(PlaceOf(0) == PlaceOfCell(56) && PlaceOf(41) == PlaceOfCell(97) && PlaceOf(42) == PlaceOfCell(56));
static_assert(PlaceOf(999999999) == PlaceOfCell(ShuffleStart + 999999999 % ShuffleCells));
static_assert(PlaceOf(4294967295U) == PlaceOfCell(ShuffleStart + 4294967295U % ShuffleCells));

struct LinkedSlot {
    LinkedSlot* chosen;
    std::uint32_t value;
};

// One shuffle step: the value handed out from the slot that the previous
// output chose, which then takes the new lag value and its own choice.
inline std::uint32_t Shuffle(std::uint32_t value, LinkedSlot* place, LinkedSlot*& next) {
    LinkedSlot* const slot = next;
    next = slot->chosen;
    const std::uint32_t handed_out = slot->value;
    slot->chosen = place + PlaceOf(value);
    slot->value = value;
    return handed_out;
}

// Room for this many blocks of lag values after the last LagCells, so that
// the history moves back to its start only once every few thousand steps.
constexpr std::size_t HistoryBlocks = 32;

// The same step where only the low byte of the value handed out is wanted:
// reading one byte spares the processor a step of its own per value.
constexpr std::size_t LowByteOffset = std::endian::native == std::endian::little ? 0 : sizeof(std::uint32_t) - 1;

inline std::uint8_t ShuffleLowByte(std::uint32_t value, LinkedSlot* place, LinkedSlot*& next) {
    LinkedSlot* const slot = next;
    next = slot->chosen;
    std::uint8_t low_byte = 0;
    std::memcpy(&low_byte, reinterpret_cast<const unsigned char*>(&slot->value) + LowByteOffset, 1);
    slot->chosen = place + PlaceOf(value);
    slot->value = value;
    return low_byte;
}

// Eight steps, their keystream bytes put at once.
template <KeyOutput Output>
[[gnu::always_inline]] inline void PutEight(std::uint8_t* bytes, const std::uint32_t* fresh, LinkedSlot* place,
                                            LinkedSlot*& next) {
    std::uint64_t key_bytes = 0;
    // Unrolled, the eight shifts are constants.
#pragma GCC unroll 8
    for (std::size_t b = 0; b < 8; ++b) {
        key_bytes |= std::uint64_t{ShuffleLowByte(fresh[b], place, next)} << (8 * ByteOrder(b));
    }
    std::uint64_t eight = key_bytes;
    if constexpr (Output == KeyOutput::Combine) {
        std::memcpy(&eight, bytes, 8);
        eight ^= key_bytes;
    }
    std::memcpy(bytes, &eight, 8);
}

template <KeyOutput Output>
void ApplyInRange(Cells& cells, std::uint8_t* byte, std::size_t remaining) {
    using lag_forms::Behind;
    using lag_forms::BlockSteps;
    constexpr std::size_t Capacity = Behind + HistoryBlocks * BlockSteps;
    // The block in use, the block ahead and room to move them.
    static_assert(HistoryBlocks >= 3);
    const lag_forms::LagBlockForm next_lag_block = lag_forms::LagBlockInUse();
    alignas(64) std::array<std::uint32_t, Capacity> history;
    const std::int32_t first_index = cells[FirstIndexCell];
    for (std::size_t n = 0; n < Behind; ++n) {
        history[n] = static_cast<std::uint32_t>(At(cells, IndexAfter(first_index, n)));
    }
    alignas(64) std::array<LinkedSlot, Places> places{};
    for (std::size_t cell = ShuffleStart; cell < ShuffleStart + ShuffleCells; ++cell) {
        const auto value = static_cast<std::uint32_t>(cells[cell]);
        places[PlaceOfCell(cell)] = LinkedSlot{&places[PlaceOf(value)], value};
    }
    LinkedSlot* next = &places[PlaceOf(static_cast<std::uint32_t>(cells[PreviousCell]))];
    auto handed_out = static_cast<std::uint32_t>(cells[PreviousCell]);
    LinkedSlot* const place = places.data();

    // history[first] is the lag value of the next step; the values up to
    // drawn_end are worked out. Always whole blocks, so that the loop has a
    // fixed length; the values beyond the bytes in hand are never used.
    std::size_t first = Behind;
    next_lag_block(history.data());
    std::size_t drawn_end = Behind + BlockSteps;
    std::size_t done = 0;
    while (done < remaining) {
        if (drawn_end + BlockSteps > Capacity) {
            // The last LagCells values used and the block ahead go back to
            // the start.
            std::copy(history.begin() + static_cast<std::ptrdiff_t>(first - Behind),
                      history.begin() + static_cast<std::ptrdiff_t>(drawn_end), history.begin());
            drawn_end -= first - Behind;
            first = Behind;
        }
        // The block after this one, worked out while this one is used.
        next_lag_block(history.data() + drawn_end - Behind);
        drawn_end += BlockSteps;
        const std::size_t block = std::min(remaining - done, BlockSteps);
        std::uint8_t* const block_bytes = byte + done;
        const std::uint32_t* const fresh = history.data() + first;
        // The very last step goes through the loop after the groups of
        // eight, which keeps the whole value it hands out for the table.
        const std::size_t grouped = done + block == remaining ? block - 1 : block;
        std::size_t n = 0;
        for (; n + 8 <= grouped; n += 8) {
            PutEight<Output>(block_bytes + n, fresh + n, place, next);
        }
        for (; n < block; ++n) {
            handed_out = Shuffle(fresh[n], place, next);
            Put<Output>(block_bytes[n], static_cast<std::uint8_t>(handed_out));
        }
        first += block;
        done += block;
    }

    // History entry first - LagCells + n belongs to the cell that the first
    // index stood at n steps ago, counted from now.
    for (std::size_t n = 0; n < Behind; ++n) {
        At(cells, IndexAfter(first_index, remaining + n)) = static_cast<std::int32_t>(history[first - Behind + n]);
    }
    for (std::size_t cell = ShuffleStart; cell < ShuffleStart + ShuffleCells; ++cell) {
        cells[cell] = static_cast<std::int32_t>(places[PlaceOfCell(cell)].value);
    }
    cells[FirstIndexCell] = IndexAfter(first_index, remaining);
    cells[SecondIndexCell] = IndexAfter(cells[SecondIndexCell], remaining);
    cells[PreviousCell] = static_cast<std::int32_t>(handed_out);
}

// The steady state for any values, negative ones included: then the shuffle
// cell may lie in the lag table (15..55), so lag and shuffle share one table
// in which every cell keeps beside its value the shuffle cell that the value
// would choose. The steps run in stretches in which neither index wraps.
template <KeyOutput Output>
void ApplyAnyRange(Cells& cells, std::uint8_t* byte, std::size_t remaining) {
    struct Slot {
        std::uint32_t chooses;
        std::int32_t value;
    };
    std::array<Slot, ShuffleStart + ShuffleCells> slots;
    for (std::size_t cell = 1; cell < slots.size(); ++cell) {
        slots[cell] = Slot{static_cast<std::uint32_t>(ShuffleCellFor(cells[cell])), cells[cell]};
    }
    std::int32_t i = cells[FirstIndexCell];
    std::int32_t j = cells[SecondIndexCell];
    Slot handed_out{static_cast<std::uint32_t>(ShuffleCellFor(cells[PreviousCell])), cells[PreviousCell]};
    Slot* const slot = slots.data();
    while (remaining > 0) {
        const auto stretch = std::min(remaining, static_cast<std::size_t>(std::min(i, j)));
        Slot* first = slot + i;
        const Slot* second = slot + j;
        for (std::size_t step = 0; step < stretch; ++step) {
            const std::int32_t value = Reduce(Subtract(first->value, second->value));
            const Slot fresh{static_cast<std::uint32_t>(ShuffleCellFor(value)), value};
            *first = fresh;
            Slot& shuffle = slot[handed_out.chooses];
            handed_out = shuffle;
            shuffle = fresh;
            Put<Output>(byte[step], LowByte(handed_out.value));
            --first;
            --second;
        }
        byte += stretch;
        remaining -= stretch;
        i -= static_cast<std::int32_t>(stretch);
        j -= static_cast<std::int32_t>(stretch);
        i = i > 0 ? i : LagCells;
        j = j > 0 ? j : LagCells;
    }
    for (std::size_t cell = 1; cell < slots.size(); ++cell) {
        cells[cell] = slots[cell].value;
    }
    cells[FirstIndexCell] = i;
    cells[SecondIndexCell] = j;
    cells[PreviousCell] = handed_out.value;
}

// The same steps as NextKeyValue, arranged for speed. The early steps, while
// an index stands above the lag table, go one by one through the table; from
// then on cells 98..100 live in registers and one of the two steady forms
// above takes over. Values outside the range come back into it after a few
// thousand steps, so the form for any values runs in stretches, after each
// of which the faster form may take over for good.
template <KeyOutput Output>
void RunKeystream(Cells& cells, std::span<std::uint8_t> bytes) {
    constexpr std::size_t AnyRangeStretch = 4096;
    std::uint8_t* byte = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0 && !InSteadyState(cells)) {
        Put<Output>(*byte++, LowByte(Step(cells)));
        --remaining;
    }
    while (remaining > 0) {
        if (InKeyRange(cells) && AtLagDistance(cells)) {
            ApplyInRange<Output>(cells, byte, remaining);
            return;
        }
        const std::size_t stretch = std::min(remaining, AnyRangeStretch);
        ApplyAnyRange<Output>(cells, byte, stretch);
        byte += stretch;
        remaining -= stretch;
    }
}

}  // namespace

namespace lag_forms {

namespace {

// Set only by tests; read once per call of the fast form, off its loop.
std::atomic<LagBlockForm> used_form{nullptr};

}  // namespace

void PortableLagBlock(std::uint32_t* history) {
    NextLagBlock(history);
}

LagBlockForm ChosenLagBlock() {
    static const LagBlockForm chosen = [] {
        const LagBlockForm vector_form = VectorLagBlock();
        return vector_form != nullptr ? vector_form : PortableLagBlock;
    }();
    return chosen;
}

void UseLagBlock(LagBlockForm form) {
    used_form.store(form, std::memory_order_relaxed);
}

LagBlockForm LagBlockInUse() {
    const LagBlockForm form = used_form.load(std::memory_order_relaxed);
    return form != nullptr ? form : ChosenLagBlock();
}

}  // namespace lag_forms

void ApplyKeystream(KeyTable& table, std::span<std::uint8_t> bytes) {
    RunKeystream<KeyOutput::Combine>(table.cells, bytes);
}

void DrawKeystream(KeyTable& table, std::span<std::uint8_t> keystream) {
    RunKeystream<KeyOutput::Store>(table.cells, keystream);
}

// Eight bytes at a time, which is as fast as memory goes.
void CombineWith(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> keystream) {
    std::size_t n = 0;
    for (; n + 8 <= bytes.size(); n += 8) {
        std::uint64_t word = 0;
        std::uint64_t key = 0;
        std::memcpy(&word, bytes.data() + n, 8);
        std::memcpy(&key, keystream.data() + n, 8);
        word ^= key;
        std::memcpy(bytes.data() + n, &word, 8);
    }
    for (; n < bytes.size(); ++n) {
        bytes[n] ^= keystream[n];
    }
}

}  // namespace cipher
