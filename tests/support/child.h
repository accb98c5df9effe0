// Runs a piece of code or a program in a child process and reports how it
// ended and what it printed: the library ends the process on failure, and
// its exit status and standard output are part of its contract.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct child_result {
    bool exited = false;   // ended through exit() (or returned, see below)
    bool returned = false; // the function returned normally instead of exiting
    int status = -1;       // exit status when exited
    int signal = 0;        // terminating signal otherwise
    std::string out;       // everything written to standard output
};

// Forks; the child runs fn with standard output captured and standard input
// fed from `input` (empty input is end of file at once). When fn returns,
// standard output is flushed and the child reports `returned`.
child_result run_child(const std::function<void()>& fn, const std::string& input = "");

// Runs a program with arguments (argv[0] is the program path) in directory
// cwd, with standard input from `input`. Standard error is captured too when
// `err` is not null.
child_result run_program(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& input = "", std::string* err = nullptr);

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole-file helpers for tests.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// The lines of a text, each without its end; a last line without an end too.
std::vector<std::string> lines_of(const std::string& text);
