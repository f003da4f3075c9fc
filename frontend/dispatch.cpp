// SPDX-License-Identifier: MIT
// The target checks, the classification of the parameter, and the final
// test of a password.
#include "frontend/dispatch.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cipher/transform.h"
#include "dosfile/dos_status.h"
#include "dosfile/name_services.h"
#include "dosfile/target_pin.h"
#include "maintenance/attributes.h"
#include "maintenance/crc_check.h"
#include "maintenance/overwrite.h"

namespace frontend {

namespace {

using console::ExitStatus;

// A read-only target is accepted only for these, compared as a whole.
constexpr std::array<std::string_view, 3> ExemptKeys = {"/-R ", "/CA ", "/C "};

// A password of 5 to 32 typed characters, counted with the blank that
// the split appends.
constexpr std::size_t ShortestPasswordText = 5 + 1;
constexpr std::size_t LongestPasswordText = 32 + 1;

// The size test must come first: with a text shorter than the tail, the subtraction would wrap
// round and substr would throw.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// Fills all but the last character, so "abcd " becomes "**** ". An empty text has no last
// character to spare, hence the 0.
std::string MaskedPassword(const std::string& param_text) {
    std::string masked = param_text;
    std::fill(masked.begin(), masked.end() - (masked.empty() ? 0 : 1), '*');
    return masked;
}

// Reads the attributes once, turns a failed read into a message, then refuses targets that no
// operation may touch. The same attribute value is handed on to the dispatch.
ExitStatus CheckTarget(console::Console& console, const dosfile::CommandTexts& texts) {
    // Every step of the run, the operation's included, acts on the file that
    // this first resolution finds.
    const dosfile::TargetPin pin(texts.target_path);
    std::uint16_t file_attributes = 0;
    dosfile::DosStatus status;
    dosfile::AccessAttributes(texts.target_path, dosfile::GetMode, file_attributes, status);

    if (status == dosfile::FileNotFound) {
        return console::ReportError(console, {"File ", texts.target_name, " not found."});
    }
    if (status == dosfile::PathNotFound) {
        return console::ReportError(console, {"Path not found."});
    }
    if (status == dosfile::AccessDenied) {
        return console::ReportError(console, {"Access denied."});
    }
    if (!status.IsSuccess()) {
        return console::ReportError(console, {std::int64_t{status.Signed()}, " returned by check attribute function."});
    }
    const bool exempt = std::find(ExemptKeys.begin(), ExemptKeys.end(), texts.option_key) != ExemptKeys.end();
    // Tested before the volume label and subdirectory bits, so a read-only directory gets this
    // message unless its key is exempt.
    if ((file_attributes & dosfile::ReadOnlyBit) != 0 && !exempt) {
        return console::ReportError(console, {texts.target_name, " is marked Read-only. Use /-R option first."});
    }
    if ((file_attributes & dosfile::VolumeLabelBit) != 0) {
        return console::ReportError(console, {texts.target_name, " is the Volume label."});
    }
    if ((file_attributes & dosfile::SubdirectoryBit) != 0) {
        return console::ReportError(console, {texts.target_name, " is a Subdirectory."});
    }
    // Called while pin is still in scope, so the pin lasts until the operation has returned.
    return DispatchParameter(console, texts, file_attributes);
}

ExitStatus DispatchParameter(console::Console& console, const dosfile::CommandTexts& texts,
                             std::uint16_t file_attributes) {
    const std::string_view key = texts.option_key;
    // Options are three or four characters with their final blank, such as "/C " and "/CA ".
    // Without this limit the suffix tests below would take the password "secret/c " for the CRC
    // option.
    if (key.size() < 3 || key.size() > 4) {
        return CheckPassword(console, texts);
    }
    if (EndsWith(key, "/C ")) {
        return maintenance::RunCrcCheck(console, texts);
    }
    if (EndsWith(key, "/D ")) {
        return maintenance::RunSecureOverwrite(console, texts, maintenance::Overwrite::ThenDelete);
    }
    if (EndsWith(key, "/O ")) {
        return maintenance::RunSecureOverwrite(console, texts, maintenance::Overwrite::Only);
    }
    if (EndsWith(key, "/CA ")) {
        return maintenance::ReportAttributes(console, texts, file_attributes);
    }
    // ChangeAttribute refuses a key outside its table, so it is asked for only after this test;
    // other short keys fall through to the password check.
    if (maintenance::IsAttributeKey(key)) {
        return maintenance::ChangeAttribute(console, texts, file_attributes);
    }
    return CheckPassword(console, texts);
}

ExitStatus CheckPassword(console::Console& console, const dosfile::CommandTexts& texts) {
    const std::string& param = texts.param_text;
    // A leading slash rules out a password whatever the length, so a mistyped option such as
    // "/crcs " is refused rather than used as a key.
    const bool starts_with_slash = !param.empty() && param.front() == '/';
    // The sizes include the final blank: "abcde " has 6 characters and passes, "abcd " has 5 and
    // is refused.
    if (param.size() >= ShortestPasswordText && param.size() <= LongestPasswordText && !starts_with_slash) {
        return cipher::TransformInPlace(console, texts);
    }
    if (starts_with_slash) {
        // The parameter still ends in its blank, which separates it from "is unknown."
        return console::ReportError(console, {"Selected option, ", param, "is unknown."});
    }
    // A command line with only a file name arrives here, since its empty key is shorter than any
    // option.
    if (param.empty()) {
        return console::ReportError(console, {"{Password | Option} parameter is missing from the command line."});
    }
    const std::string masked = MaskedPassword(param);
    return console::ReportError(console, {"Entered Password, ", masked, " is out of bounds."});
}

}  // namespace frontend
