// Banner, usage text and the command line: stimulus parameters, from which
// the two cache names are derived, or the names of two datasets.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "run/start/start.h"

namespace {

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
