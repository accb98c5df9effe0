// The reader of an input device's evdev records, fed any bytes through a
// FIFO as a replay would: whatever the records hold (types, codes, values,
// times of any sign and size, a record split across writes) it must take
// only key presses of the map, stamped at a time the run can use, in the
// order of their times, and never overflow.
//
// Input: eight bytes of the clock's reading (as nanoseconds, made not
// negative), then the bytes written into the device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "run/inputs/input_sources.h"

namespace {

int writer = -1;

void open_device() {
    std::string fifo = scratch() + "/box";
    if (mkfifo(fifo.c_str(), 0600) != 0) abort();
    // The reader first: a FIFO opened for writing waits for one.
    if (!open_input_sources({fifo}, false, {}).empty()) abort();
    writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) abort();
}

bool is_key(char key) { return (key >= '0' && key <= '9') || (key >= 'a' && key <= 'z'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (writer < 0) open_device();
    if (size < 8) return 0;
    long long now = 0;
    memcpy(&now, data, sizeof now);
    now = now == LLONG_MIN ? 0 : std::llabs(now);
    data += 8;
    size -= 8;
    // What a FIFO holds at once.
    if (size > 60000) return 0;
    if (size > 0 && write(writer, data, size) != static_cast<ssize_t>(size)) abort();
    std::vector<key_event> events;
    std::vector<lost_input> lost;
    // A call reads a part of a flood; a few take all of it.
    for (int calls = 0; calls < 8; calls++) {
        size_t before = events.size();
        long long complete = read_input_sources(now, events, lost);
        if (complete > now) abort();
        for (size_t k = before; k < events.size(); k++) {
            const key_event& e = events[k];
            if (e.at < 0 || e.at - now > 60000000000LL || !is_key(e.key) || e.source != simulated_source + 1) abort();
            if (k > before && e.at < events[k - 1].at) abort();
        }
    }
    if (!lost.empty()) abort();
    return 0;
}
