// Serial trigger interfaces: USB serial adapters in scanner rooms send one
// byte per volume. A port is read raw, 8 data bits, no parity, one stop bit,
// at the baud rate asked for.
#pragma once

#include <string>

constexpr int default_serial_baud = 115200;

// Whether the terminal interface has a speed for that baud rate.
bool serial_baud_supported(int baud);

// Puts the open terminal `fd` into raw 8N1 at `baud`, a read returning
// each byte as it comes, and drops what arrived before. Returns the fault
// as a phrase ("tcsetattr: ..."), or empty.
std::string make_serial_raw(int fd, int baud);
