// SPDX-License-Identifier: MIT
// Stands in for a source of one library and includes one header, named by
// the build, so that the layering test can see whether that library's
// sources could include it.
#include TALVEK_PROBE_HEADER
