// The descriptor parser on any text: read_descriptor's loop over a stream
// that holds the input instead of a descriptor file.
#include <cstdio>
#include <cstdlib>

#include "datafile.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty stream cannot be opened on an empty buffer; the parser then
    // sees no line at all, which the seed corpus covers through a file too.
    static char empty[1];
    FILE* stream = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "r") : fmemopen(empty, 0, "r");
    if (stream == nullptr) return 0;
    int xdim = 7, ydim = 5, zdim = 3, bytes_per_pixel = 2;
    bool read = tool_internal::parse_descriptor(stream, &xdim, &ydim, &zdim, &bytes_per_pixel);
    fclose(stream);
    // A memory stream cannot fail, and the element size is one of the two
    // kinds whatever the type word says.
    if (!read || (bytes_per_pixel != 1 && bytes_per_pixel != 4)) abort();
    return 0;
}
