// The presentation: window, waiting screen, start prompt and run loop.
#pragma once

// Opens the window and runs the experiment until it ends; never returns.
[[noreturn]] void run_presentation();
