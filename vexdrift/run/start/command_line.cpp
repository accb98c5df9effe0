// Banner, usage text and the command line: stimulus parameters, from which
// the two cache names are derived, or the names of two datasets, and the
// warnings about positional arguments the operator may not mean.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "run/options/options.h"
#include "run/start/start.h"

namespace {

constexpr int parameter_arguments = 6;
constexpr int dataset_arguments = 2;

// Whether the whole text is a number of that kind, as the operator would read it.
bool whole_integer(const char* text) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && v >= -2147483647L - 1 && v <= 2147483647L;
}
bool whole_number(const char* text) {
    char* end = nullptr;
    double v = strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(v);
}

// As atoi and atof convert: leading blanks and a sign accepted, conversion
// stops at the first character that does not fit, no number gives 0. An
// int out of range wraps as atoi's strtol does, without undefined behaviour.
int integer_argument(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }
float speed_argument(const char* text) { return static_cast<float>(strtod(text, nullptr)); }

void copy_name(char (&name)[max_name + 1], const char* argument) {
    if (strlen(argument) > static_cast<size_t>(max_name))
        tool_internal::fail(1, "Dataset name longer than %d characters: %.40s...\n", max_name, argument);
    snprintf(name, sizeof name, "%s", argument);
}

}  // namespace

void print_usage() {
    printf("VEXDRIFT - fMRI Motion boundary stimuli (vexdrift team)\n");
    printf("Usage: vexdrift [exptno] [rings/pinwheels] [STATIC2] [speed] [offset1] [offset2]\n");
    printf(" [exptno: 0=rings  1=pinwheels, 2=checkerboard 3=CONTRAST -> must be 3]\n");
    printf(" [STATIC2: should the second surface be static (0/1)\n");
    printf(" [rings/pinwheels: # of rings/pinwheels (depends on exptno, def 6)]\n");
    printf(" [speed: modulation factor (.1 to 10.0, def 1.0)]\n");
    printf(" [offset1: + shift offset of light strip (0 to 255, def 0)]\n");
    printf(" [offset2: -                 dark strip (0 to 255, def 0)]\n");
}

void format_cache_names() {
    int count = expt_no == 0 || expt_no == 3 ? NRINGS : NPINWHEELS;
    double speed = SPEED;
    snprintf(stra, sizeof stra, "stima-%d-%d-%d-%2.2f-%d-%d", expt_no, count, STATIC2, speed, offset1, offset2);
    snprintf(strb, sizeof strb, "stimb-%d-%d-%d-%2.2f-%d-%d", expt_no, count, STATIC2, speed, offset1, offset2);
}

bool names_datasets(const char* first_argument) { return !isdigit(static_cast<unsigned char>(first_argument[0])); }

movie_source read_command_line(int argc, char** argv) {
    if (argc < 2) exit(0);

    if (names_datasets(argv[1])) {
        // Two dataset names; the run configuration keeps its initial values.
        if (argc < 3) tool_internal::fail(1, "A second dataset name (movie B) is needed after %.60s\n", argv[1]);
        copy_name(stra, argv[1]);
        copy_name(strb, argv[2]);
        return movie_source::names;
    }

    expt_no = integer_argument(argv[1]);
    if (argc > 2) {
        NRINGS = integer_argument(argv[2]);
        NPINWHEELS = NRINGS;
    }
    STATIC2 = argc > 3 ? integer_argument(argv[3]) : 0;
    SPEED = argc > 4 ? speed_argument(argv[4]) : 1.0f;
    offset1 = argc > 5 ? integer_argument(argv[5]) : 0;
    offset2 = argc > 6 ? integer_argument(argv[6]) : 0;
    contrast = 255;
    format_cache_names();
    return movie_source::parameters;
}

std::vector<std::string> argument_warnings(int argc, char** argv) {
    std::vector<std::string> lines;
    char line[512];
    auto add = [&](const char* format, auto... values) {
        snprintf(line, sizeof line, format, values...);
        lines.push_back(std::string(program_name()) + ": " + line);
    };
    if (argc < 2) return lines;
    int expected = names_datasets(argv[1]) ? dataset_arguments : parameter_arguments;
    if (expected == parameter_arguments) {
        int given = argc - 1 < parameter_arguments ? argc - 1 : parameter_arguments;
        // One line per argument: one that is not a number is not also out of range.
        bool said[parameter_arguments] = {};
        for (int k = 0; k < given; k++) {
            const char* text = argv[k + 1];
            bool is_speed = k == 3;
            if (is_speed ? whole_number(text) : whole_integer(text)) continue;
            said[k] = true;
            char taken[64];
            if (is_speed) snprintf(taken, sizeof taken, "%g", static_cast<double>(SPEED));
            else snprintf(taken, sizeof taken, "%d", k == 0 ? expt_no : k == 1 ? NRINGS : k == 2 ? STATIC2 : k == 4 ? offset1 : offset2);
            add("%s \"%.60s\" is not a %s; taken as %s%s", positional_argument_names[k], text, is_speed ? "number" : "whole number",
                taken, is_speed && SPEED == 0.0f ? " (a static movie)" : "");
        }
        if (expt_no < 0 || expt_no > 3)
            add("experiment %d has no stimulus of its own (0 rings, 1 pinwheels, 2 checkerboard, 3 contrast)", expt_no);
        if (given >= 2 && !said[1] && NRINGS < 1) add("%d rings/pinwheels: the regions will not show as the usage describes", NRINGS);
        if (given >= 3 && !said[2] && STATIC2 != 0 && STATIC2 != 1) add("STATIC2 %d is neither 0 nor 1; taken as static", STATIC2);
        if (given >= 4 && !said[3] && !(SPEED >= 0.1f && SPEED <= 10.0f))
            add("speed %g is outside .1 to 10.0", static_cast<double>(SPEED));
        if (given >= 5 && !said[4] && (offset1 < 0 || offset1 > 255)) add("offset1 %d is outside 0 to 255", offset1);
        if (given >= 6 && !said[5] && (offset2 < 0 || offset2 > 255)) add("offset2 %d is outside 0 to 255", offset2);
    }
    if (argc - 1 > expected) {
        std::string extra;
        for (int k = expected + 1; k < argc; k++) extra += std::string(" ") + argv[k];
        add("extra arguments ignored:%.200s", extra.c_str());
    }
    return lines;
}

void warn_about_arguments(int argc, char** argv) {
    for (const std::string& line : argument_warnings(argc, argv)) fprintf(stderr, "%s\n", line.c_str());
}
