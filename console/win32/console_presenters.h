// SPDX-License-Identifier: MIT
// The presenters of the Windows console: virtual-terminal sequences where
// the console acts on them, the plain form where it would show them as
// text, and the plain form in a file or pipe for redirected output.
#ifndef TALVEK_CONSOLE_WIN32_CONSOLE_PRESENTERS_H
#define TALVEK_CONSOLE_WIN32_CONSOLE_PRESENTERS_H

#include <windows.h>

#include <memory>

#include "console/console.h"

namespace console::win32 {

// On the console's output, switched to the sequences and UTF-8 already.
[[nodiscard]] std::unique_ptr<Presenter> MakeSequencePresenter();
// On a console that would show the sequences as text.
[[nodiscard]] std::unique_ptr<Presenter> MakeConsolePlainPresenter(HANDLE output);
// Output that is no console: the final screen in the file or pipe, the
// first line of an error report on standard error, and the question on the
// console where the key is typed, when standard input is one.
[[nodiscard]] std::unique_ptr<Presenter> MakeRedirectedPresenter();

}  // namespace console::win32

#endif
