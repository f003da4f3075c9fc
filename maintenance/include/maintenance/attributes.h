// SPDX-License-Identifier: MIT
// The "/ca" report and the eight options that set or clear one attribute.
#ifndef TALVEK_MAINTENANCE_ATTRIBUTES_H
#define TALVEK_MAINTENANCE_ATTRIBUTES_H

#include <cstdint>
#include <functional>

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"

namespace maintenance {

[[nodiscard]] console::ExitStatus ReportAttributes(console::Console& console, const dosfile::CommandTexts& texts,
                                                   std::uint16_t file_attributes);
// A parameter that is none of the eight keys goes to check_password.
[[nodiscard]] console::ExitStatus ChangeAttribute(console::Console& console, const dosfile::CommandTexts& texts,
                                                  std::uint16_t file_attributes,
                                                  const std::function<console::ExitStatus()>& check_password);

}  // namespace maintenance

#endif
