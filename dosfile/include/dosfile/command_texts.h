// SPDX-License-Identifier: MIT
// The texts that start-up forms from the command line, once per run; every
// operation reads them.
#ifndef TALVEK_DOSFILE_COMMAND_TEXTS_H
#define TALVEK_DOSFILE_COMMAND_TEXTS_H

#include <string>

namespace dosfile {

struct CommandTexts {
    // The tail as typed, with one blank appended.
    std::string command_tail;
    // The first word, lower-cased and capitalised: the name on the screen.
    std::string target_name;
    // The first word in the bytes the user typed, then a NUL byte: the name
    // that goes to the file services, since the file system keeps case.
    std::string target_path;
    // The rest, without leading blanks, ending in the appended blank.
    std::string param_text;
    // ParamText with a..z upper-cased, for matching options.
    std::string option_key;
};

}  // namespace dosfile

#endif
