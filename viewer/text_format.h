// printf into a std::string, for the figures and the pages alike.
#pragma once

#include <string>

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
