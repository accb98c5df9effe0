// read_ascii_float1d on any file: it must store exactly the numbers it
// reports, each the conversion of its word, and never beyond the bound.
//
// Input: one byte for the bound (as a signed value, folded into -39 .. 39),
// then the number file's contents.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "tool.h"

namespace {

// The words the reader must see: white-space separated, each cut to its
// first 255 characters. Whether a word holds a NUL byte anywhere, cut or
// not, goes to has_nul: the reader refuses the file when it meets one.
std::vector<std::string> words_of(const uint8_t* data, size_t size, std::vector<bool>* has_nul) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, nul = false;
    for (size_t i = 0; i < size; i++) {
        if (isspace(data[i])) {
            if (in_word) {
                words.push_back(word);
                has_nul->push_back(nul);
            }
            word.clear();
            in_word = nul = false;
            continue;
        }
        in_word = true;
        nul = nul || data[i] == 0;
        if (word.size() < 255) word += static_cast<char>(data[i]);
    }
    if (in_word) {
        words.push_back(word);
        has_nul->push_back(nul);
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int maxn = static_cast<int8_t>(data[0]) % 40;
    const std::string path = scratch() + "/numbers";
    put_file(path, data + 1, size - 1);

    // Exactly the room the bound promises, so that a store beyond it is
    // caught by the address sanitizer.
    size_t room = maxn > 0 ? static_cast<size_t>(maxn) : 0;
    std::unique_ptr<float[]> vec(new float[room]);
    int n = -1;
    int read = read_ascii_float1d(path.c_str(), vec.get(), &n, maxn);

    std::vector<bool> has_nul;
    std::vector<std::string> words = words_of(data + 1, size - 1, &has_nul);
    size_t expected = maxn > 0 ? std::min(words.size(), room) : 0;
    // A NUL byte within the words the bound lets it read: refused, nothing counted.
    bool refused = std::find(has_nul.begin(), has_nul.begin() + static_cast<long>(expected), true) !=
                   has_nul.begin() + static_cast<long>(expected);
    if (refused) {
        if (read != 0 || n != 0) abort();
        return 0;
    }
    if (read != 1 || n < 0 || static_cast<size_t>(n) != expected) abort();
    for (size_t i = 0; i < expected; i++) {
        float want = static_cast<float>(atof(words[i].c_str()));
        if (memcmp(&want, &vec[i], sizeof want) != 0) abort();
    }
    return 0;
}
