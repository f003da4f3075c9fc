// SPDX-License-Identifier: MIT
// What the processor can do, for the loops that have a form of their own
// for it. Only x86-64 builds have the question.
#ifndef TALVEK_CIPHER_PROCESSOR_H
#define TALVEK_CIPHER_PROCESSOR_H

namespace cipher {

// Whether the processor runs AVX2 and the system saves its registers.
[[nodiscard]] bool ProcessorRunsAvx2();

}  // namespace cipher

#endif
