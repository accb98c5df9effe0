#include "present.h"

#include <cstdlib>

// The window and run loop come later; until then a run ends after start-up.
void run_presentation() { exit(0); }
