// Which program is running: vexdrift or vexdrift2 share the run side and
// differ in their names and in what they accept.
#pragma once

enum class program_kind { vexdrift, vexdrift2 };

// Set once, first thing in a start.
void set_program(program_kind kind);
program_kind current_program();
// The program name in messages ("vexdrift" or "vexdrift2").
const char* program_name();
const char* program_name(program_kind kind);
