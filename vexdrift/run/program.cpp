/*
 * Keeps which program runs and the hook that before_message calls, so program_name and message
 * output follow whatever set_program and set_message_guard last stored.
 */
#include "run/program.h"

namespace {
// Until set_program is called, names come out as "vexdrift".
program_kind running_program = program_kind::vexdrift;
void (*message_guard)() = nullptr;
}

void set_program(program_kind kind) { running_program = kind; }
program_kind current_program() { return running_program; }
// Any kind other than vexdrift is named "vexdrift2".
const char* program_name(program_kind kind) { return kind == program_kind::vexdrift ? "vexdrift" : "vexdrift2"; }
const char* program_name() { return program_name(running_program); }

void before_message() {
    if (message_guard) message_guard();
}
void set_message_guard(void (*guard)()) { message_guard = guard; }
