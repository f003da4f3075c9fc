// SPDX-License-Identifier: MIT
// Reading and rewriting the user.DOSATTRIB record in the form a file has.
//
// Samba's record (an NDR encoding) is: a NUL-terminated text, padding to
// an even offset, a 16-bit version, the same number again as the 16-bit
// switch of a union, padding to a multiple of 4, then the version's fields,
// little-endian. Each version begins with a 32-bit word of valid flags
// (bit 0: the attribute word is set) and the 32-bit attribute word:
//   version 3: flags, attribute, EA size, size, allocation size (64-bit),
//              creation time, change time (64-bit)   -- 44 bytes
//   version 4: flags, attribute, itime, creation time -- 24 bytes
//   version 5: flags, attribute, creation time        -- 16 bytes
// Samba writes the attribute word as "0x%x" into the leading text of
// version 3 and leaves it empty for 4 and 5; programs that read only the
// text form (Wine among them) read that text.
#include "posix/dos_attribute_record.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace dosfile::posix {

namespace {

constexpr std::uint32_t AttributeValidFlag = 0x01;

std::size_t AlignUp(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i > 0; --i) {
        value = (value << 8) | bytes[offset + i - 1];
    }
    return value;
}

void PutLittleEndian32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The size of each version's fields.
std::optional<std::size_t> InfoSize(std::uint32_t version) {
    switch (version) {
    case 3:
        return 44;
    case 4:
        return 24;
    case 5:
        return 16;
    default:
        return std::nullopt;
    }
}

std::optional<std::uint32_t> ParseHexText(std::string_view text) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + 2, end, value, 16);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::string HexText(std::uint32_t word) {
    std::array<char, 8> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), word, 16);
    static_cast<void>(error);  // eight hex digits hold every 32-bit word
    return "0x" + std::string(digits.data(), end);
}

std::string_view LeadingText(const std::vector<std::uint8_t>& bytes) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return all.substr(0, all.find('\0'));
}

}  // namespace

DosAttributeRecord DosAttributeRecord::Text(std::uint32_t word) {
    const std::string text = HexText(word);
    return DosAttributeRecord(Form::Text, std::vector<std::uint8_t>(text.begin(), text.end()), 0);
}

std::optional<DosAttributeRecord> DosAttributeRecord::Parse(std::span<const std::uint8_t> bytes) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t nul = all.find('\0');
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    if (nul == std::string_view::npos || nul + 1 == bytes.size()) {
        if (!ParseHexText(all.substr(0, nul))) {
            return std::nullopt;
        }
        return DosAttributeRecord(nul == std::string_view::npos ? Form::Text : Form::TextWithNul, std::move(copy), 0);
    }
    const std::size_t version_offset = AlignUp(nul + 1, 2);
    if (version_offset + 4 > bytes.size()) {
        return std::nullopt;
    }
    const std::uint32_t version = LittleEndian(bytes, version_offset, 2);
    const std::uint32_t level = LittleEndian(bytes, version_offset + 2, 2);
    const std::size_t info_offset = AlignUp(version_offset + 4, 4);
    const std::optional<std::size_t> info_size = InfoSize(version);
    if (!info_size || level != version || info_offset + *info_size > bytes.size()) {
        return std::nullopt;
    }
    return DosAttributeRecord(Form::Samba, std::move(copy), info_offset);
}

std::optional<std::uint32_t> DosAttributeRecord::Word() const {
    if (form_ != Form::Samba) {
        return ParseHexText(LeadingText(bytes_));
    }
    if ((LittleEndian(bytes_, info_offset_, 4) & AttributeValidFlag) == 0) {
        return std::nullopt;
    }
    return LittleEndian(bytes_, info_offset_ + 4, 4);
}

DosAttributeRecord DosAttributeRecord::WithWord(std::uint32_t word) const {
    const std::string text = HexText(word);
    if (form_ != Form::Samba) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        if (form_ == Form::TextWithNul) {
            bytes.push_back(0);
        }
        return DosAttributeRecord(form_, std::move(bytes), 0);
    }
    // The leading text is a copy of the word for readers of the text form:
    // written as Samba writes it for version 3, and kept empty in 4 and 5
    // unless another program put the word there.
    const std::string_view old_text = LeadingText(bytes_);
    const std::size_t version_offset = AlignUp(old_text.size() + 1, 2);
    const std::uint32_t version = LittleEndian(bytes_, version_offset, 2);
    const std::string_view new_text = (version == 3 || !old_text.empty()) ? std::string_view(text) : old_text;

    std::vector<std::uint8_t> bytes;
    std::size_t info_offset = info_offset_;
    if (new_text == old_text) {
        bytes = bytes_;
    } else {
        // A text of another length moves what follows; the padding NDR
        // puts between the parts is zeros.
        bytes.assign(new_text.begin(), new_text.end());
        bytes.push_back(0);
        bytes.resize(AlignUp(bytes.size(), 2), 0);
        bytes.insert(bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(version_offset),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(version_offset + 4));
        bytes.resize(AlignUp(bytes.size(), 4), 0);
        info_offset = bytes.size();
        bytes.insert(bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(info_offset_), bytes_.end());
    }
    PutLittleEndian32(bytes, info_offset, LittleEndian(bytes, info_offset, 4) | AttributeValidFlag);
    PutLittleEndian32(bytes, info_offset + 4, word);
    return DosAttributeRecord(Form::Samba, std::move(bytes), info_offset);
}

}  // namespace dosfile::posix
