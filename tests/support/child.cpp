/*
 * Runs code or a program in a forked child, feeding its standard input from a string and reading
 * its standard output, and optionally its error, into strings. run_child and run_program follow
 * the same order: flush the parent's stdio, make three pipes, fork, wire the child's ends with
 * set_up_child, then in the parent write all the input and close it, read output to end of file,
 * and reap the child in finish.
 */
#include "child.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Exit status a child uses to say that the function returned.
constexpr int returned_status = 213;

// Reads to end of file, retrying reads a signal interrupted; any other error ends it with what was
// read so far.
std::string drain(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) text.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR) break;
    }
    return text;
}

// Closing the pipe is what gives the child end of file; empty input closes it at once.
void feed(int fd, const std::string& input) {
    size_t done = 0;
    while (done < input.size()) {
        ssize_t put = write(fd, input.data() + done, input.size() - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    close(fd);
}

// A normal exit with returned_status counts as returned, not exited; any other exit keeps its
// status with exited set, and a signal leaves exited false. A program that itself exits with 213
// is reported as returned too.
child_result finish(pid_t pid, std::string out) {
    child_result result;
    result.out = std::move(out);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(wstatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(wstatus);
        if (result.status == returned_status) {
            result.returned = true;
            result.exited = false;
        }
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

struct pipes {
    int in[2], out[2], err[2];
};

// Input larger than a pipe buffer would block the parent before it reads the
// output; the tests feed a few lines at most.
void set_up_child(pipes& p, bool capture_err) {
    dup2(p.in[0], 0);
    dup2(p.out[1], 1);
    if (capture_err) dup2(p.err[1], 2);
    for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1]}) close(fd);
}

}  // namespace

child_result run_child(const std::function<void()>& fn, const std::string& input) {
    // Flushing before fork keeps buffered parent output from being written a second time by the
    // child.
    fflush(stdout);
    fflush(stderr);
    pipes p{};
    if (pipe(p.in) || pipe(p.out) || pipe(p.err)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        set_up_child(p, false);
        fn();
        fflush(stdout);
        // _exit skips stdio flushing, so only the flush above writes fn's output; if fn calls exit
        // itself, the child ends with that status instead.
        _exit(returned_status);
    }
    close(p.in[0]);
    close(p.out[1]);
    // The child's standard error stays the parent's, so both ends of this pipe are closed here.
    close(p.err[0]);
    close(p.err[1]);
    feed(p.in[1], input);
    std::string out = drain(p.out[0]);
    close(p.out[0]);
    return finish(pid, std::move(out));
}

child_result run_program(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
                         std::string* err) {
    fflush(stdout);
    fflush(stderr);
    pipes p{};
    if (pipe(p.in) || pipe(p.out) || pipe(p.err)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        set_up_child(p, err != nullptr);
        // Status 127 means the program never ran.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv takes argv[0] as the path itself, without searching PATH.
        execv(args[0], args.data());
        _exit(127);
    }
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    feed(p.in[1], input);
    std::string out = drain(p.out[0]);
    close(p.out[0]);
    std::string error_text = drain(p.err[0]);
    close(p.err[0]);
    if (err) *err = std::move(error_text);
    return finish(pid, std::move(out));
}

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexdrift-test-XXXXXX").string();
    // mkdtemp fills in the six X's in place, hence the writable string.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Tests may leave unreadable or unwritable entries behind; open them up first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    // Every error is ignored, so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
