// SPDX-License-Identifier: MIT
// The "/ca" report and the eight options that set or clear one attribute.
#ifndef TALVEK_MAINTENANCE_ATTRIBUTES_H
#define TALVEK_MAINTENANCE_ATTRIBUTES_H

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"

namespace maintenance {

[[nodiscard]] console::ExitStatus ReportAttributes(console::Console& console, const dosfile::CommandTexts& texts,
                                                   std::uint16_t file_attributes);
// Whether an option key (upper-cased, its blank kept) names one of the
// eight attribute options: its last four characters are compared, as
// ChangeAttribute compares them.
[[nodiscard]] bool IsAttributeKey(std::string_view option_key);
// Sets or clears the attribute that the option key names; the caller has
// checked it with IsAttributeKey.
[[nodiscard]] console::ExitStatus ChangeAttribute(console::Console& console, const dosfile::CommandTexts& texts,
                                                  std::uint16_t file_attributes);

}  // namespace maintenance

#endif
