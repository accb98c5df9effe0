// read_ascii_float1d on any file: it must store exactly the numbers it
// reports, each the conversion of its word, and never beyond the bound.
//
// Input: one byte for the bound (as a signed value, folded into -39 .. 39),
// then the number file's contents.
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
// first 255 characters.
std::vector<std::string> words_of(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < size; i++) {
        if (isspace(data[i])) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (word.size() < 255) word += static_cast<char>(data[i]);
    }
    if (in_word) words.push_back(word);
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
    if (read_ascii_float1d(path.c_str(), vec.get(), &n, maxn) != 1) abort();

    std::vector<std::string> words = words_of(data + 1, size - 1);
    size_t expected = maxn > 0 ? std::min(words.size(), room) : 0;
    if (n < 0 || static_cast<size_t>(n) != expected) abort();
    for (size_t i = 0; i < expected; i++) {
        float want = static_cast<float>(atof(words[i].c_str()));
        if (memcmp(&want, &vec[i], sizeof want) != 0) abort();
    }
    return 0;
}
