// vexdrift2's own start-up up to the presentation, its three movies then
// written as the dataset directories a, b and b2 under the directory named
// first: what the Python module's vexdrift2 movies must equal.
//   python_reference_vexdrift2 OUT [vexdrift2's arguments...]
#include <string>
#include <vector>

#include "vexdrift2.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::vector<char*> args = {argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    start_vexdrift2(argc - 1, args.data());
    const std::string out = argv[1];
    const std::pair<const char*, sequence<unsigned char>> movies[] = {
        {"/a", stimulusa}, {"/b", stimulusb}, {"/b2", stimulusb2}};
    for (const auto& [name, movie] : movies) {
        std::string dir = out + name;
        write_sequence(dir.c_str(), movie, xdim, ydim, zdim, 1);
        write_descriptor(dir.c_str(), xdim, ydim, zdim, 1);
    }
    return 0;
}
