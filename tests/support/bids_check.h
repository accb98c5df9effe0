// Checking a BIDS dataset as analysts do: a fake BOLD run beside an events
// file (the validator considers events only beside one), the validator's
// issues, and the files of a dataset. Shared by vexdrift's and vexdrift2's
// tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "external_programs.h"

namespace bids_check {

// A NIfTI-1 image of 1 x 1 x 1 voxels and `volumes` volumes of 16-bit
// zeros, repetition time `tr` seconds: the least a bold run must be.
inline std::string fake_bold(int volumes, float tr) {
    std::string bytes(352 + 2 * volumes, '\0');
    auto put = [&](size_t at, const void* value, size_t size) { std::memcpy(&bytes[at], value, size); };
    std::int32_t header_size = 348;
    put(0, &header_size, 4);
    std::int16_t dims[8] = {4, 1, 1, 1, static_cast<std::int16_t>(volumes), 1, 1, 1};
    put(40, dims, sizeof dims);
    std::int16_t datatype = 4, bits = 16;  // signed 16-bit
    put(70, &datatype, 2);
    put(72, &bits, 2);
    float pixdim[8] = {1, 2, 2, 2, tr, 0, 0, 0};
    put(76, pixdim, sizeof pixdim);
    float offset = 352;
    put(108, &offset, 4);
    char units = 2 | 8;  // millimetres, seconds
    put(123, &units, 1);
    std::int16_t sform = 1;
    put(254, &sform, 2);
    float srow[12] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0};
    put(280, srow, sizeof srow);
    put(344, "n+1", 4);
    return bytes;
}

// The BOLD run of the events file `stem`_events.tsv in folder func (a path),
// covering `seconds` at a repetition time of 2 s, with its sidecar.
inline void add_bold(const std::string& func, const std::string& stem, const std::string& task, double seconds) {
    std::string bold = func + "/" + stem + "_bold.nii";
    write_file(bold, fake_bold(static_cast<int>(std::ceil(seconds / 2.0)), 2.0f));
    write_file(func + "/" + stem + "_bold.json",
               "{\"RepetitionTime\": 2.0, \"TaskName\": \"" + task + "\", \"SliceTiming\": [0.0]}\n");
    if (std::string gzip = program_path(programs::gzip); !gzip.empty()) {
        child_result zipped = run_program({gzip, "-n", bold}, func);
        EXPECT_EQ(zipped.status, 0);
    }
}

struct issue {
    std::string severity;            // "errors" or "warnings"
    std::string key;                 // such as README_FILE_MISSING
    std::vector<std::string> files;  // the dataset's files it names, from its root ("/sub-01/...")
};

// The validator's issues with the dataset at dir (NIfTI headers not read:
// the fake BOLD runs have none worth reading). *text: its report, for the
// test's messages.
inline std::vector<issue> validate(const std::string& dir, std::string* text) {
    std::vector<issue> issues;
    std::string validator = program_path(programs::bids_validator);
    std::string python = program_path(programs::python_with_pandas);
    if (validator.empty() || python.empty()) return issues;
    std::string err;
    child_result check = run_program({validator, "--ignoreNiftiHeaders", "--json", dir}, dir, "", &err);
    *text = check.out.substr(0, 6000) + err.substr(0, 2000);
    // --json: one object whose "issues" hold "errors" and "warnings", each
    // naming its files; one line per issue here.
    const char* script =
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "for severity in ('errors', 'warnings'):\n"
        "    for i in d['issues'][severity]:\n"
        "        files = [(f.get('file') or {}).get('relativePath') or '' for f in i.get('files') or []]\n"
        "        print('\\t'.join([severity, i['key']] + [f for f in files if f]))\n";
    child_result lines = run_program({python, "-c", script}, dir, check.out, &err);
    EXPECT_EQ(lines.status, 0) << err << *text;
    std::istringstream in(lines.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string f; std::getline(row, f, '\t');) fields.push_back(f);
        if (fields.size() < 2) continue;
        issues.push_back({fields[0], fields[1], std::vector<std::string>(fields.begin() + 2, fields.end())});
    }
    return issues;
}

// The keys of the issues of one severity.
inline std::set<std::string> keys(const std::vector<issue>& issues, const std::string& severity) {
    std::set<std::string> out;
    for (const issue& i : issues)
        if (i.severity == severity) out.insert(i.key);
    return out;
}

// Every file under dir, as "/a/b" from dir, hidden ones included.
inline std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) files.insert("/" + std::filesystem::relative(e.path(), dir).string());
    return files;
}

// Writes a file, making the folders above it.
inline void put_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, bytes);
}

// Every file under dir with its size and a digest of its bytes: a snapshot
// to compare before and after.
inline std::vector<std::string> snapshot(const std::string& dir) {
    std::vector<std::string> files;
    auto entry = [](const std::string& name, const std::string& path) {
        std::string bytes = read_file(path);
        return name + " " + std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>()(bytes));
    };
    if (!std::filesystem::exists(dir)) return files;
    if (!std::filesystem::is_directory(dir)) return {entry("", dir)};
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string name = std::filesystem::relative(e.path(), dir).string();
        files.push_back(e.is_directory() ? name + "/" : entry(name, e.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace bids_check
