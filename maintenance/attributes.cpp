// SPDX-License-Identifier: MIT
// The "/ca" report and the eight attribute options.
#include "maintenance/attributes.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dosfile/dos_status.h"
#include "dosfile/file_lock.h"
#include "dosfile/name_services.h"

namespace maintenance {

namespace {

using console::ExitStatus;
using console::Line;

struct AttributeOption {
    std::string_view key;
    std::uint16_t bit;
    bool set;
    // The success line is "File " + name + this text.
    std::string_view message;
};

// In the order of comparison. " is longer marked hidden." is the program's
// own long-standing wording.
constexpr std::array<AttributeOption, 8> AttributeOptionTable = {{
    {"/+A ", dosfile::ArchiveBit, true, " now has its Archive bit set on."},
    {"/-A ", dosfile::ArchiveBit, false, " now has its Archive bit set off."},
    {"/+H ", dosfile::HiddenBit, true, " is now marked hidden."},
    {"/+R ", dosfile::ReadOnlyBit, true, " is now marked Read-only."},
    {"/-R ", dosfile::ReadOnlyBit, false, " is no longer marked Read-only."},
    {"/+S ", dosfile::SystemBit, true, " is now marked as system file."},
    {"/-S ", dosfile::SystemBit, false, " is no longer marked as system file."},
    {"/-H ", dosfile::HiddenBit, false, " is longer marked hidden."},
}};

// The options are told by the parameter's last four characters.
std::string_view LastFour(std::string_view option_key) {
    return option_key.size() >= 4 ? option_key.substr(option_key.size() - 4) : std::string_view{};
}

}  // namespace

bool IsAttributeKey(std::string_view option_key) {
    const std::string_view last_four = LastFour(option_key);
    return std::any_of(AttributeOptionTable.begin(), AttributeOptionTable.end(),
                       [last_four](const AttributeOption& option) { return option.key == last_four; });
}

ExitStatus ReportAttributes(console::Console& console, const dosfile::CommandTexts& texts,
                            std::uint16_t file_attributes) {
    // A run that writes the file sets its archive bit when it is done: the
    // report waits for no such run, it says the file is in use. A file that
    // cannot be locked for another reason is still reported.
    dosfile::FileLock lock;
    if (const dosfile::DosStatus status = lock.Take(texts.target_path, dosfile::LockKind::Shared);
        status == dosfile::SharingViolation) {
        return console::ReportError(console,
                                    {std::int64_t{status.Signed()}, " while trying to open ", texts.target_name, "."});
    }
    console.PrintText(texts.target_name);
    console.PrintText("'s current attribute settings are:", Line::End);
    console.PrintText("", Line::End);
    struct Mark {
        std::uint16_t bit;
        std::string_view line;
    };
    static constexpr Mark Marks[] = {
        {dosfile::ReadOnlyBit, "Marked Read-only."},
        {dosfile::HiddenBit, "Marked Hidden."},
        {dosfile::SystemBit, "Marked System."},
    };
    for (const Mark& mark : Marks) {
        if ((file_attributes & mark.bit) != 0) {
            console.PrintText(mark.line, Line::End);
            console.PrintText("", Line::End);
        }
    }
    const bool archive = (file_attributes & dosfile::ArchiveBit) != 0;
    console.PrintText(archive ? "Archive bit is on." : "Archive bit is off.", Line::End);
    console::ShowCompletion(console, console::Completion::BelowResult);
    return console::EndProgram();
}

ExitStatus ChangeAttribute(console::Console& console, const dosfile::CommandTexts& texts,
                           std::uint16_t file_attributes) {
    const std::string_view last_four = LastFour(texts.option_key);
    for (const AttributeOption& option : AttributeOptionTable) {
        if (last_four != option.key) {
            continue;
        }
        if (option.set) {
            file_attributes = static_cast<std::uint16_t>(file_attributes | option.bit);
        } else {
            file_attributes = static_cast<std::uint16_t>(file_attributes & ~option.bit);
        }
        // Held like every writer's, so that no transform or overwrite is
        // part way through the file while its attributes change.
        dosfile::FileLock lock;
        if (const dosfile::DosStatus locked = lock.Take(texts.target_path, dosfile::LockKind::Exclusive);
            locked == dosfile::SharingViolation) {
            return console::ReportError(
                console, {std::int64_t{locked.Signed()}, " while trying to open ", texts.target_name, "."});
        }
        // A bit that the file system cannot keep for this file is refused,
        // to set or to clear alike, in the words of a refused change: a
        // success line would tell of a change that the disk does not show.
        std::uint16_t kept_bits = 0;
        dosfile::DosStatus status;
        dosfile::KeptAttributes(texts.target_path, kept_bits, status);
        if (status.IsSuccess() && (kept_bits & option.bit) == 0) {
            status = dosfile::AccessDenied;
        }
        // The set call is made even when nothing changed.
        if (status.IsSuccess()) {
            dosfile::AccessAttributes(texts.target_path, dosfile::SetMode, file_attributes, status);
        }
        if (!status.IsSuccess()) {
            return console::ReportError(console, {std::int64_t{status.Signed()}, " returned by Attribute function."});
        }
        console.PrintText("File ");
        console.PrintText(texts.target_name);
        console.PrintText(option.message, Line::End);
        return console::EndProgram();
    }
    // Not reached: the frontend asks IsAttributeKey first. A key that is
    // none of the eight is refused, never taken for another.
    return console::ReportError(console, {"Selected option, ", texts.param_text, "is unknown."});
}

}  // namespace maintenance
