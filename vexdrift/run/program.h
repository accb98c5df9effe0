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

// Before a line on standard error once the run plays: a line kept at the
// bottom of the operator's terminal (the status line) gives way, so that
// the message stands on a line of its own; it is drawn again after.
void before_message();
// What before_message calls; nullptr: nothing.
void set_message_guard(void (*guard)());
