// The "/o" and "/d" options: three confirmed overwrite passes, then for
// "/d" the deletion of the file and of a placeholder.
#ifndef TALVEK_MAINTENANCE_OVERWRITE_H
#define TALVEK_MAINTENANCE_OVERWRITE_H

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"

namespace maintenance {

[[nodiscard]] console::ExitStatus RunSecureOverwrite(console::Console& console, const dosfile::CommandTexts& texts,
                                                     bool overwrite_only);

}  // namespace maintenance

#endif
