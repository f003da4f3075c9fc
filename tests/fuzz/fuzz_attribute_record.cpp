// SPDX-License-Identifier: MIT
// Fuzz target: the user.DOSATTRIB record, whose bytes come from whatever
// program last wrote the file's attribute. It checks that reading never
// goes past the bytes, that a record rewritten with a word is read back in
// its form with that word, and that in Samba's record nothing but the
// leading text, the padding after it, the attribute word and its valid
// flag ever changes, however often it is rewritten.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "posix/dos_attribute_record.h"

using dosfile::posix::DosAttributeRecord;

namespace {

// What of Samba's record must stay: the version and its switch, the valid
// flags but the attribute's, and every byte after the attribute word.
struct KeptParts {
    std::vector<std::uint8_t> version;
    std::uint32_t other_flags = 0;
    std::vector<std::uint8_t> rest;
    bool operator==(const KeptParts&) const = default;
};

std::optional<KeptParts> PartsOf(const std::vector<std::uint8_t>& bytes) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t nul = all.find('\0');
    if (nul == std::string_view::npos || nul + 1 == bytes.size()) {
        return std::nullopt;  // the text form
    }
    const std::size_t version_at = (nul + 2) / 2 * 2;
    const std::size_t info_at = (version_at + 4 + 3) / 4 * 4;
    KeptParts parts;
    parts.version.assign(bytes.begin() + static_cast<std::ptrdiff_t>(version_at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(version_at + 4));
    for (std::size_t i = 0; i < 4; ++i) {
        parts.other_flags |= static_cast<std::uint32_t>(bytes[info_at + i]) << (8 * i);
    }
    parts.other_flags &= ~std::uint32_t{1};
    parts.rest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(info_at + 8), bytes.end());
    return parts;
}

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto first = input.ConsumeIntegral<std::uint32_t>();
    const auto second = input.ConsumeIntegral<std::uint32_t>();
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    const std::optional<DosAttributeRecord> record = DosAttributeRecord::Parse(bytes);
    if (!record) {
        return 0;
    }
    Check(record->Bytes() == bytes);
    const std::optional<KeptParts> kept = PartsOf(bytes);
    for (const DosAttributeRecord& changed : {record->WithWord(first), record->WithWord(first).WithWord(second)}) {
        const std::optional<DosAttributeRecord> reread = DosAttributeRecord::Parse(changed.Bytes());
        Check(reread.has_value() && reread->Word() == changed.Word());
        Check(PartsOf(changed.Bytes()) == kept);
    }
    Check(record->WithWord(first).Word() == first);
    Check(record->WithWord(first).WithWord(second).Word() == second);
    return 0;
}
