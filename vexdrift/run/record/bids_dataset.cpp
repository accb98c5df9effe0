#include "run/record/bids_dataset.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cache/cache_store.h"
#include "checksum.h"
#include "config.h"
#include "datafile.h"
#include "run/program.h"
#include "run/record/json_input.h"
#include "run/sidecar_json.h"
#include "run/record/log_format.h"
#include "safe_file.h"

namespace {

constexpr const char* description_name = "dataset_description.json";
constexpr const char* participants_name = "participants.tsv";
// Held while the dataset's shared files are read and written; hidden, so
// the validator passes over it.
constexpr const char* lock_name = ".vexdrift.lock";
// What a run does under the lock, for a start that waits on it.
constexpr const char* dataset_purpose = "adds its run to the dataset's shared files";
// Largest description or participants table read: far more than either holds.
constexpr size_t max_table_bytes = 64u << 20;
// The suffixes of the run's files: two in func/, one under sourcedata/.
constexpr const char* run_suffixes[] = {"_events.tsv", "_events.json", "_frames.tsv"};
// Where the configuration files runs were set up by are kept, one file per
// content, named by its checksum: BIDS leaves code/ to the lab.
constexpr const char* configuration_folder = "code/vexdrift";

// The dataset run of this start.
struct dataset_run {
    bool open = false;
    bids_run_names names;
    std::vector<std::string> made;  // folders this start made, outermost first
    bool added_participant = false;
    std::vector<std::string> configuration_texts;  // the configuration files the run was set up by
    // A description this start made before the run's files: removed when
    // the claim itself is refused, under the same hold of the lock. Later
    // it stays, as the stimuli do: another start may have found it since.
    bool made_description = false;
    // Locked for as long as the process lives: its run's files are a live
    // start's, not those of one that was killed.
    int held = -1;
} run;

[[noreturn]] void refuse(const std::string& line) {
    fprintf(stderr, "%s: %s\n", program_name(), line.c_str());
    exit(1);
}

std::string reason(const std::string& path, int error) { return path + ": " + strerror(error); }

// The folders of the run's files, relative to the dataset.
std::string subject_folder(const bids_run_names& n) {
    return "sub-" + n.subject + (n.session.empty() ? "" : "/ses-" + n.session);
}
std::string func_folder(const bids_run_names& n) { return subject_folder(n) + "/func"; }
std::string source_folder(const bids_run_names& n) { return "sourcedata/" + func_folder(n); }
// Where each of run_suffixes goes.
std::string run_file(const bids_run_names& n, int which) {
    return (which < 2 ? func_folder(n) : source_folder(n)) + "/" + bids_stem(n) + run_suffixes[which];
}
run_log_paths run_paths(const bids_run_names& n) {
    return {n.dir + "/" + run_file(n, 0), n.dir + "/" + run_file(n, 1), n.dir + "/" + run_file(n, 2)};
}

// Makes the folder path and those above it that are missing, remembering
// them. Empty, or why not.
std::string make_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) == 0) {
            run.made.push_back(folder);
        } else {
            int error = errno;
            struct stat status;
            if (error != EEXIST) return reason(folder, error);
            if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return folder + ": not a directory";
        }
        if (slash == std::string::npos) return "";
    }
}

// Removes the folders this start made, when empty: a refused run leaves
// the dataset as it found it. Those inside the dataset (within: its path
// and a slash) go under the dataset's lock, so that no start that found
// one there loses it before its files are in; the dataset's own folder
// goes after the lock, whose file it holds till then.
void remove_made_folders(const std::string& within = "") {
    for (size_t k = run.made.size(); k-- > 0;) {
        if (run.made[k].compare(0, within.size(), within) != 0) continue;
        rmdir(run.made[k].c_str());
        run.made.erase(run.made.begin() + static_cast<long>(k));
    }
}
std::string inside(const std::string& dir) { return dir + "/"; }

// The run index in the name of a run file of this subject, session and
// task: -1 for a name without one, 0 for another file. run-2 and run-02
// are the same run.
long run_index_of(const std::string& name, const bids_run_names& n) {
    bids_run_names any = n;
    any.run.clear();
    std::string stem = bids_stem(any);
    if (name.compare(0, stem.size(), stem) != 0) return 0;
    std::string rest = name.substr(stem.size());
    long index = -1;
    if (rest.compare(0, 5, "_run-") == 0) {
        size_t digits = rest.find_first_not_of("0123456789", 5);
        if (digits == 5 || digits == std::string::npos || digits > 14) return 0;
        index = strtol(rest.c_str() + 5, nullptr, 10);
        rest = rest.substr(digits);
    }
    for (const char* suffix : run_suffixes)
        if (rest == suffix) return index;
    return 0;
}

// The run files of this subject, session and task in the dataset (from
// its root), each with its run index.
std::vector<std::pair<std::string, long>> run_files_there(const bids_run_names& n) {
    std::vector<std::pair<std::string, long>> found;
    for (const std::string& folder : {func_folder(n), source_folder(n)}) {
        DIR* listing = opendir((n.dir + "/" + folder).c_str());
        if (listing == nullptr) continue;
        while (const dirent* e = readdir(listing))
            if (long index = run_index_of(e->d_name, n)) found.emplace_back(folder + "/" + e->d_name, index);
        closedir(listing);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The process that holds the lock of the file open as fd, from the
// system's list of locks; 0 when it cannot be told.
pid_t lock_holder(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return 0;
    FILE* locks = fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the holder and the
    // file's device and inode.
    char line[256];
    pid_t holder = 0;
    while (holder == 0 && fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = "";
        long pid = 0;
        unsigned long long inode = 0;
        if (sscanf(line, "%*s %15s %*s %*s %ld %*x:%*x:%llu", kind, &pid, &inode) == 3 &&
            strcmp(kind, "FLOCK") == 0 && inode == static_cast<unsigned long long>(status.st_ino) && pid > 0)
            holder = static_cast<pid_t>(pid);
    }
    fclose(locks);
    return holder;
}

// Whether a live process records the run whose events file is at path: it
// holds a lock on the file for as long as it lives. *recorder: that
// process, 0 when it cannot be told.
bool recorded(const std::string& path, pid_t* recorder) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool live = flock(fd, LOCK_EX | LOCK_NB) != 0;
    *recorder = live ? lock_holder(fd) : 0;
    close(fd);
    return live;
}

// Removes the run's files, the sidecar first: it never stands without its
// events file.
void remove_run_files(const run_log_paths& paths) {
    for (const std::string* path : {&paths.sidecar, &paths.events, &paths.frames}) unlink(path->c_str());
}

// A start killed before its run began in a way it cannot answer (kill -9,
// a crash, Ctrl-C before its window) leaves the run's files as they were
// made, or some of them, and no process records them: under the dataset's
// lock (held by the caller, and by every start while it makes its files)
// they are removed, so that the same command can be given again. Whether
// they were.
bool remove_abandoned_run(const bids_run_names& n) {
    run_log_paths paths = run_paths(n);
    pid_t recorder = 0;
    if (recorded(paths.events, &recorder) || !run_log_as_made(paths)) return false;
    remove_run_files(paths);
    fprintf(stderr, "%s: the dataset %s held this run's files as a start left them that ended before its run began (%s); they are replaced\n",
            program_name(), n.dir.c_str(), run_file(n, 0).c_str());
    return true;
}

// Removes the temporaries (".NAME.XXXXXX.part") that starts no longer
// running left in the folders this run uses. Starts write them under the
// dataset's lock, held by the caller, except a recording run's sidecar,
// which is kept while that run's recorder lives.
void remove_leftover_temporaries(const bids_run_names& n) {
    pid_t recorder = 0;
    for (const std::string& folder :
         {std::string(), std::string("stimuli"), std::string(configuration_folder), func_folder(n), source_folder(n)}) {
        std::string path = n.dir + (folder.empty() ? "" : "/" + folder);
        DIR* listing = opendir(path.c_str());
        if (listing == nullptr) continue;
        std::vector<std::string> found;
        while (const dirent* e = readdir(listing))
            if (tool_internal::temporary_file_name(e->d_name)) found.emplace_back(e->d_name);
        closedir(listing);
        for (const std::string& entry : found) {
            // ".sub-01_task-mb_events.json.XXXXXX.part": its run's events file.
            std::string base = entry.substr(1, entry.size() - std::strlen(".XXXXXX.part") - 1);
            std::string sidecar_suffix = run_suffixes[1];
            // A name cut short to fit cannot be told from a recording run's.
            if (base.size() >= 200) continue;
            if (base.size() > sidecar_suffix.size() &&
                base.compare(base.size() - sidecar_suffix.size(), std::string::npos, sidecar_suffix) == 0 &&
                recorded(path + "/" + base.substr(0, base.size() - sidecar_suffix.size()) + run_suffixes[0], &recorder))
                continue;
            struct stat status;
            std::string temporary = path + "/" + entry;
            if (lstat(temporary.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            if (unlink(temporary.c_str()) == 0)
                fprintf(stderr, "%s: removed %s, left by a start that was stopped\n", program_name(), temporary.c_str());
        }
    }
}

// A file of this run already in the dataset (the first by name); empty when
// there is none. *next: one more than the highest run there, a run without
// an index counting as the first.
std::string run_taken(const bids_run_names& n, long* next) {
    long index = n.run.empty() ? -1 : strtol(n.run.c_str(), nullptr, 10);
    std::string taken;
    *next = 1;
    for (const auto& [file, at] : run_files_there(n)) {
        if (at == index && taken.empty()) taken = file;
        *next = std::max(*next, (at < 0 ? 1 : at) + 1);
    }
    return taken;
}

// The file name under stimuli/ of a movie shown from dataset or cache name
// `name`: its last part, in characters every file system and table takes.
// vexdrift2 makes its movies in other arithmetic, so they get names of
// their own.
std::string stimulus_name(const char* name) {
    std::string base = name;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
    for (char& c : base)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '+') c = '_';
    if (base.empty() || base[0] == '.') base = "_" + base;
    if (current_program() == program_kind::vexdrift2) base = std::string(program_name()) + "-" + base;
    return base + ".nii";
}

// A movie as its file's bytes: movie A, or movie B followed by vexdrift2's
// inverted copy, from which the backward half of each sweep of B is shown.
// Empty when the size does not fit the format.
std::string stimulus_bytes(bool movie_a) {
    std::vector<unsigned char**> frames;
    for (int z = 0; z < zdim; z++) frames.push_back(movie_a ? stimulusa[z] : stimulusb[z]);
    if (!movie_a && stimulusb2 != nullptr)
        for (int z = 0; z < zdim; z++) frames.push_back(stimulusb2[z]);
    int depth = static_cast<int>(frames.size());
    size_t size = nifti_image_size(xdim, ydim, depth);
    if (size == 0) return "";
    std::string bytes(size, '\0');
    nifti_image(frames.data(), xdim, ydim, depth, reinterpret_cast<unsigned char*>(&bytes[0]));
    return bytes;
}

// What the sidecar says of the stimulus files.
std::string stimulus_description() {
    std::string text =
        "The movie shown: its file under the dataset's stimuli/, a NIfTI-1 volume of width x height x frames of "
        "unsigned 8-bit grey levels (row 0 the bottom row on screen), played forward and backward in turn; n/a "
        "for pauses";
    if (stimulusb2 != nullptr)
        text += ". Movie B's file holds movie B's frames and then as many of its inverted copy: the forward half "
                "of each sweep is shown from the first, the backward half from the second";
    return text;
}

// Whether the movie's file at path is still to be written: false when it
// holds these bytes. Empty, or the line that refuses the run.
std::string check_stimulus(const std::string& path, const std::string& bytes, bool* missing) {
    const char* why = nullptr;
    tool_internal::file_handle file = tool_internal::open_regular(path.c_str(), &why);
    struct stat status;
    *missing = !file && lstat(path.c_str(), &status) != 0 && errno == ENOENT;
    if (*missing) return "";
    if (!file)
        return path + " cannot be compared with the movie shown (" + why + "); it is left as it is, and the run is "
               "not started (move it away, or write the run into another dataset)";
    bool same = fstat(fileno(file.get()), &status) == 0 && static_cast<size_t>(status.st_size) == bytes.size();
    std::string held(same ? bytes.size() : 0, '\0');
    if (same) same = fread(&held[0], 1, held.size(), file.get()) == held.size() && held == bytes;
    if (same) return "";
    return path + " holds another movie than the one of that name shown now; it is kept, and the run is not started "
           "(move it away, or write the run into another dataset)";
}

// A text file of the dataset changed by `change` (made from empty text
// when missing), under the lock, so that no two starts lose each other's
// additions. A file that cannot be read or changed is said on standard
// error; the run goes on. Whether the file was changed.
using text_change = std::string (*)(const std::string& text, const std::string& with, std::string* fault);
//
// A link there (a dataset kept with git-annex or DataLad holds its files as
// links) is written through: its target gets the new content where it is,
// and the link stays. A target in git-annex's store is refused instead:
// changing it there would break the store, whose names are its contents'.
bool change_file(const std::string& link_path, text_change change, const std::string& with) {
    std::string path = link_path;
    struct stat status;
    if (lstat(link_path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        char* target = realpath(link_path.c_str(), nullptr);
        if (target == nullptr) {
            fprintf(stderr, "%s: %s is a link whose target cannot be reached (%s); it is left as it is\n",
                    program_name(), link_path.c_str(), strerror(errno));
            return false;
        }
        path = target;
        free(target);
        if (path.find("/.git/annex/objects/") != std::string::npos) {
            fprintf(stderr, "%s: %s is a link into git-annex's store (%s), which a run does not change; it is left as "
                            "it is (unlock it, e.g. with datalad unlock or git annex unlock, for runs to add to it)\n",
                    program_name(), link_path.c_str(), path.c_str());
            return false;
        }
    }
    std::string text;
    const char* why = nullptr;
    bool there = tool_internal::read_text_file(path.c_str(), max_table_bytes, &text, &why);
    if (!there && lstat(path.c_str(), &status) == 0) {
        fprintf(stderr, "%s: %s cannot be read (%s); it is left as it is\n", program_name(), path.c_str(), why);
        return false;
    }
    std::string fault;
    std::string changed = change(text, with, &fault);
    if (!fault.empty()) {
        fprintf(stderr, "%s: %s %s; it is left as it is\n", program_name(), path.c_str(), fault.c_str());
        return false;
    }
    if (there && changed == text) return false;
    int error = 0;
    tool_internal::place_file(path, changed.data(), changed.size(), &error,
                              there ? tool_internal::placement::replace : tool_internal::placement::new_only, true);
    if (error != 0 && path != link_path)
        fprintf(stderr, "%s: cannot write %s, the target of the link %s; it is left as it is\n", program_name(),
                reason(path, error).c_str(), link_path.c_str());
    else if (error != 0)
        fprintf(stderr, "%s: cannot write %s\n", program_name(), reason(path, error).c_str());
    return error == 0;
}

std::string add_hed_version(const std::string& text, const std::string& dir, std::string* fault) {
    return text.empty() ? new_dataset_description(dir) : with_hed_version(text, fault);
}
std::string add_participant(const std::string& text, const std::string& participant, std::string* fault) {
    return with_participant(text, participant, fault);
}
std::string remove_participant(const std::string& text, const std::string& participant, std::string* fault) {
    return without_participant(text, participant, fault);
}

// The stimuli and the shared files, under the dataset's lock. Empty, or
// the line that refuses the run.
std::string write_shared_files(const std::string stimulus_names[2]) {
    const std::string& dir = run.names.dir;
    lock_file lock(dir + "/" + lock_name, dataset_purpose);
    std::string fault = make_folders(dir + "/stimuli");
    if (!fault.empty()) return "cannot make the dataset's stimuli folder: " + fault;
    // Both movies checked before either is written: a refused run writes none.
    std::string paths[2], bytes[2];
    bool missing[2];
    for (int k = 0; k < 2; k++) {
        paths[k] = dir + "/stimuli/" + stimulus_names[k];
        bytes[k] = stimulus_bytes(k == 0);
        if (bytes[k].empty()) {
            char size[64];
            snprintf(size, sizeof size, "%d x %d x %d", xdim, ydim, zdim);
            return std::string("a movie of ") + size + " does not fit a NIfTI-1 file";
        }
        fault = check_stimulus(paths[k], bytes[k], &missing[k]);
        if (!fault.empty()) return fault;
    }
    if (paths[0] == paths[1] && bytes[0] != bytes[1])
        return "movie A and movie B differ but would both be " + paths[0] + "; the run is not started";
    for (int k = 0; k < 2; k++) {
        if (!missing[k] || (k == 1 && paths[1] == paths[0])) continue;
        int error = 0;
        tool_internal::place_file(paths[k], bytes[k].data(), bytes[k].size(), &error,
                                  tool_internal::placement::new_only, true);
        if (error != 0) {
            if (k == 1 && missing[0]) unlink(paths[0].c_str());
            return "cannot write the movie " + reason(paths[k], error);
        }
    }
    for (const std::string& text : run.configuration_texts) {
        fault = make_folders(dir + "/" + configuration_folder);
        if (!fault.empty()) return "cannot make the dataset's folder of configuration files: " + fault;
        // A file of this name holds this content: it is kept as it is.
        std::string path = dir + "/" + configuration_folder + "/vexdrift-" + text_sha256(text) + ".toml";
        int error = 0;
        if (!tool_internal::place_file(path, text.data(), text.size(), &error, tool_internal::placement::new_only, true) &&
            error != EEXIST)
            return "cannot keep the run's configuration file in the dataset: " + reason(path, error);
    }
    change_file(dir + "/" + description_name, add_hed_version, dir);
    run.added_participant = change_file(dir + "/" + participants_name, add_participant, "sub-" + run.names.subject);
    return "";
}

// A start that ends before its run starts (the window could not open, or
// Escape or the close button while it waited for the trigger) takes back
// its run: the same command can be given again. The stimuli and the
// description stay, valid whatever runs the dataset holds.
void take_back_unstarted_run() {
    if (!run.open || run_log_started()) return;
    {
        lock_file lock(run.names.dir + "/" + lock_name, dataset_purpose);
        discard_run_log();
        if (run.added_participant)
            change_file(run.names.dir + "/" + participants_name, remove_participant, "sub-" + run.names.subject);
        remove_made_folders(inside(run.names.dir));
    }
    remove_made_folders();
    run.open = false;
}

// The fields of a table row; a row may end in \r where the table was
// written on Windows.
std::vector<std::string> tsv_fields(const std::string& line) {
    std::vector<std::string> out;
    std::string row = !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    for (size_t from = 0;;) {
        size_t tab = row.find('\t', from);
        out.push_back(row.substr(from, tab - from));
        if (tab == std::string::npos) return out;
        from = tab + 1;
    }
}

// A table as labs make it may start with a UTF-8 byte-order mark: its
// length, else 0.
size_t byte_order_mark(const std::string& text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; }

// The header's fields, past a byte-order mark.
std::vector<std::string> header_fields(const std::string& table) {
    size_t from = byte_order_mark(table), end = table.find('\n');
    return tsv_fields(table.substr(from, end == std::string::npos ? end : end - from));
}

// The newline the text uses: CRLF where its first line ends so.
std::string newline_of(const std::string& text) {
    size_t end = text.find('\n');
    return end != std::string::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

// Where the participants table's row of participant starts and ends (past
// its newline); npos when it has none. *column: participant_id's column,
// npos when the table has none.
std::pair<size_t, size_t> participant_row(const std::string& table, const std::string& participant, size_t* column) {
    std::vector<std::string> header = header_fields(table);
    auto at = std::find(header.begin(), header.end(), "participant_id");
    *column = at == header.end() ? std::string::npos : static_cast<size_t>(at - header.begin());
    for (size_t from = table.find('\n'); *column != std::string::npos && from != std::string::npos;) {
        size_t end = table.find('\n', from + 1);
        std::vector<std::string> row = tsv_fields(table.substr(from + 1, end == std::string::npos ? end : end - from - 1));
        if (row.size() > *column && row[*column] == participant)
            return {from + 1, end == std::string::npos ? table.size() : end + 1};
        from = end;
    }
    return {std::string::npos, std::string::npos};
}

}  // namespace

bool bids_label(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool bids_index(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos &&
           text.find_first_not_of('0') != std::string::npos;
}

std::string bids_stem(const bids_run_names& n) {
    return "sub-" + n.subject + (n.session.empty() ? "" : "_ses-" + n.session) + "_task-" + n.task +
           (n.run.empty() ? "" : "_run-" + n.run);
}

std::string new_dataset_description(const std::string& dir) {
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (name.empty() || name == "/" || name == "." || name == "..") name = "vexdrift runs";
    sidecar_json description{{"Name", name}, {"BIDSVersion", bids_version}, {"DatasetType", "raw"}, {"HEDVersion", hed_version}};
    std::string text;
    for (const auto& member : description.items())
        text += (text.empty() ? "{\n  " : ",\n  ") + sidecar_inline(member.key()) + ": " + sidecar_inline(member.value());
    return text + "\n}\n";
}

std::string with_hed_version(const std::string& description, std::string* fault) {
    nlohmann::ordered_json parsed = read_json(description);
    if (!parsed.is_object()) {
        *fault = "is not a JSON object";
        return description;
    }
    if (parsed.contains("HEDVersion")) return description;
    // The member goes in as text: the rest stays as the lab wrote it. Only
    // white space (and a byte-order mark) stands around a JSON object.
    std::string member = "\"HEDVersion\": " + sidecar_inline(hed_version);
    size_t open = description.find('{');
    if (parsed.empty()) return description.substr(0, open + 1) + member + description.substr(open + 1);
    size_t last_end = description.find_last_not_of(" \t\r\n", description.rfind('}') - 1) + 1;
    return description.substr(0, last_end) + "," + newline_of(description) + "  " + member + description.substr(last_end);
}

std::string with_participant(const std::string& table, const std::string& participant, std::string* fault) {
    if (table.empty()) return "participant_id\n" + participant + "\n";
    size_t column;
    std::pair<size_t, size_t> row = participant_row(table, participant, &column);
    if (column == std::string::npos) {
        *fault = "has no participant_id column";
        return table;
    }
    if (row.first != std::string::npos) return table;
    // The other columns are not known for this participant.
    size_t columns = header_fields(table).size();
    std::string line;
    for (size_t c = 0; c < columns; c++) line += (c ? "\t" : "") + (c == column ? participant : std::string("n/a"));
    // After the last line that is not blank, ended as the table ends its
    // lines: blank lines at the end stay at the end.
    size_t after = table.size();
    while (after > 0 && (table[after - 1] == '\n' || table[after - 1] == '\r')) after--;
    size_t end = table.find('\n', after);
    const std::string newline = newline_of(table);
    if (end == std::string::npos) return table.substr(0, after) + newline + line + newline + table.substr(after);
    return table.substr(0, end + 1) + line + newline + table.substr(end + 1);
}

std::string without_participant(const std::string& table, const std::string& participant, std::string* fault) {
    size_t column;
    std::pair<size_t, size_t> row = participant_row(table, participant, &column);
    if (column == std::string::npos) *fault = "has no participant_id column";
    if (row.first == std::string::npos) return table;
    return table.substr(0, row.first) + table.substr(row.second);
}

namespace {

// A label as it would be misread: letters in lower case, and each number
// without the zeros before it ("Sub01" and "sub1" both "sub1").
std::string label_key(const std::string& label) {
    std::string key;
    for (size_t k = 0; k < label.size();) {
        if (!isdigit(static_cast<unsigned char>(label[k]))) {
            key += static_cast<char>(tolower(static_cast<unsigned char>(label[k++])));
            continue;
        }
        size_t end = k;
        while (end < label.size() && isdigit(static_cast<unsigned char>(label[end]))) end++;
        // Zeros before the number's last digit go; "0" alone stays.
        while (k + 1 < end && label[k] == '0') k++;
        key += label.substr(k, end - k);
        k = end;
    }
    return key;
}

// The names in a folder that start with prefix, without it.
std::vector<std::string> names_in(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return found;
    while (const dirent* e = readdir(listing)) {
        std::string name = e->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(name.substr(prefix.size()));
    }
    closedir(listing);
    std::sort(found.begin(), found.end());
    return found;
}

// The labels of one entity the dataset holds, each once.
struct dataset_labels {
    std::vector<std::string> subjects, sessions, tasks;
};
void add_label(std::vector<std::string>& labels, const std::string& label) {
    if (bids_label(label) && std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
}
// The task label in a run file's name ("sub-01_task-mb_run-1_events.tsv").
void add_task_of(std::vector<std::string>& tasks, const std::string& name) {
    size_t at = name.find("_task-");
    if (at == std::string::npos) return;
    at += 6;
    add_label(tasks, name.substr(at, name.find_first_of("_.", at) - at));
}
dataset_labels labels_there(const std::string& dir) {
    dataset_labels found;
    for (const std::string& subject : names_in(dir, "sub-")) {
        std::string folder = dir + "/sub-" + subject;
        struct stat status;
        if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        add_label(found.subjects, subject);
        for (const std::string& name : names_in(folder + "/func", "sub-")) add_task_of(found.tasks, name);
        for (const std::string& session : names_in(folder, "ses-")) {
            add_label(found.sessions, session);
            for (const std::string& name : names_in(folder + "/ses-" + session + "/func", "sub-"))
                add_task_of(found.tasks, name);
        }
    }
    return found;
}

// The label there that `label` would be misread as, when it is not there
// itself; empty otherwise.
std::string near_label(const std::vector<std::string>& there, const std::string& label) {
    if (label.empty() || std::find(there.begin(), there.end(), label) != there.end()) return "";
    for (const std::string& other : there)
        if (label_key(other) == label_key(label)) return other;
    return "";
}

// The next free run index, as wide as the one given.
std::string next_run_text(const bids_run_names& n, long next_run) {
    std::string next = std::to_string(next_run);
    if (next.size() < n.run.size()) next.insert(0, n.run.size() - next.size(), '0');
    return next;
}

// Under the dataset's lock: refuses a run another start records or has
// recorded (a killed start's unbegun files are replaced), makes the run's
// folders and its log there, and holds the lock that says a live process
// records it. Empty, or the line that refuses the run.
std::string claim_run(int argc, char** argv, const run_log_settings& settings) {
    const bids_run_names& n = run.names;
    remove_leftover_temporaries(n);
    std::string slip = label_fault(n, settings.allow_new_label);
    if (!slip.empty()) return slip;
    long next_run = 1;
    std::string taken = run_taken(n, &next_run);
    if (!taken.empty()) {
        pid_t recorder = 0;
        if (recorded(run_paths(n).events, &recorder))
            return "in the dataset " + n.dir + ", this run is being recorded by " +
                   (recorder > 0 ? "process " + std::to_string(recorder) : std::string("another process")) + " (" +
                   run_file(n, 0) + "); the next free run is --run " + next_run_text(n, next_run);
        if (remove_abandoned_run(n)) taken = run_taken(n, &next_run);
    }
    if (!taken.empty())
        return "the dataset " + n.dir + " has this run already (" + taken + "); the next free run is --run " +
               next_run_text(n, next_run);
    // A new dataset gets its description before the run's files: a start
    // killed at any point leaves a dataset with one.
    const std::string description = n.dir + "/" + description_name;
    struct stat status;
    if (lstat(description.c_str(), &status) != 0 && errno == ENOENT) {
        std::string text = new_dataset_description(n.dir);
        int error = 0;
        run.made_description = tool_internal::place_file(description, text.data(), text.size(), &error,
                                                         tool_internal::placement::new_only, true);
    }
    std::string fault = make_folders(n.dir + "/" + func_folder(n));
    if (fault.empty()) fault = make_folders(n.dir + "/" + source_folder(n));
    if (fault.empty()) {
        run_log_settings annotated = settings;
        annotated.annotate = true;
        if (try_open_run_log(run_paths(n), argc, argv, annotated, &fault)) fault.clear();
    } else {
        fault = "cannot make the run's folders in the dataset: " + fault;
    }
    if (!fault.empty()) {
        if (run.made_description) unlink(description.c_str());
        return fault;
    }
    run_log_paths paths = run_paths(n);
    // Locked in the same step as made: a start that looks for abandoned
    // files never sees these unlocked.
    run.held = open(paths.events.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (run.held >= 0 && flock(run.held, LOCK_EX | LOCK_NB) != 0) {
        close(run.held);
        run.held = -1;
    }
    return "";
}

}  // namespace

std::string label_fault(const bids_run_names& n, bool allow_new) {
    if (allow_new) return "";
    std::string dir = n.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dataset_labels there = labels_there(dir);
    const struct {
        const char* entity;
        const char* option;
        const std::vector<std::string>& labels;
        const std::string& label;
    } entities[] = {{"sub", "--sub", there.subjects, n.subject},
                    {"ses", "--ses", there.sessions, n.session},
                    {"task", "--task", there.tasks, n.task}};
    for (const auto& e : entities) {
        std::string near = near_label(e.labels, e.label);
        if (near.empty()) continue;
        return "the dataset " + dir + " has " + e.entity + "-" + near + ", which " + e.option + " " + e.label +
               " differs from only by letter case or zeros before a number: give " + e.option + " " + near +
               ", or --allow-new-label for a new " + e.entity + "-" + e.label;
    }
    // A gap after the last run of this participant, session and task: a
    // slip of the index, unless that is the run's first.
    if (n.run.empty()) return "";
    bids_run_names named = n;
    named.dir = dir;
    long last = 0;
    for (const auto& [file, at] : run_files_there(named)) last = std::max(last, at < 0 ? 1 : at);
    long index = strtol(n.run.c_str(), nullptr, 10);
    if (last == 0 || index <= last + 1) return "";
    bids_run_names any = named;
    any.run.clear();
    return "the dataset " + dir + " has the runs of " + bids_stem(any) + " up to run " + std::to_string(last) +
           ": --run " + n.run + " would leave a gap; the next free run is --run " + next_run_text(named, last + 1) +
           " (or --allow-new-label to leave the gap)";
}

void open_bids_run(const bids_run_names& names, int argc, char** argv, const run_log_settings& settings) {
    // A session's earlier run is no longer this process's to hold.
    if (run.held >= 0) close(run.held);
    run = dataset_run();
    run.names = names;
    run.configuration_texts = settings.configuration_texts;
    std::string& dir = run.names.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    struct stat status;
    if (stat(dir.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) refuse("the dataset " + dir + " is not a directory");
        if (access(dir.c_str(), W_OK | X_OK) != 0) refuse("cannot write into the dataset " + reason(dir, errno));
    }
    // DIR and what is above it; the rest under the dataset's lock, so that
    // two starts of one run never both take it, and a start that finds
    // another's files finds them whole.
    std::string fault = make_folders(dir);
    if (!fault.empty()) {
        remove_made_folders();
        refuse("cannot make the run's folders in the dataset: " + fault);
    }
    {
        lock_file lock(dir + "/" + lock_name, dataset_purpose);
        fault = claim_run(argc, argv, settings);
        if (!fault.empty()) remove_made_folders(inside(dir));
    }
    if (!fault.empty()) {
        remove_made_folders();
        refuse(fault);
    }
    run.open = true;
    static bool registered = false;
    if (!registered) atexit(take_back_unstarted_run);
    registered = true;
}

void store_bids_stimuli() {
    if (!run.open) return;
    const std::string names[2] = {stimulus_name(stra), stimulus_name(strb)};
    std::string fault = write_shared_files(names);
    if (!fault.empty()) {
        {
            lock_file lock(run.names.dir + "/" + lock_name, dataset_purpose);
            discard_run_log();
            remove_made_folders(inside(run.names.dir));
        }
        remove_made_folders();
        run.open = false;
        refuse(fault);
    }
    log_stimulus_files(names[0], names[1], stimulus_description());
}

long next_free_run(const bids_run_names& names) {
    bids_run_names n = names;
    n.run.clear();
    while (n.dir.size() > 1 && n.dir.back() == '/') n.dir.pop_back();
    struct stat status;
    if (stat(n.dir.c_str(), &status) != 0) return 1;
    lock_file lock(n.dir + "/" + lock_name, dataset_purpose);
    long next = 1;
    run_taken(n, &next);
    // The last run's files as a killed start left them before its run
    // began: that index is free again.
    if (next > 1) {
        n.run = std::to_string(next - 1);
        if (remove_abandoned_run(n)) next--;
    }
    return next;
}

void take_back_unstarted_bids_run() {
    take_back_unstarted_run();
    if (run.held >= 0) close(run.held);
    run.held = -1;
}

std::string bids_events_file(const bids_run_names& names) { return run_file(names, 0); }

bool bids_run_unbegun(const bids_run_names& names) {
    pid_t recorder = 0;
    run_log_paths paths = run_paths(names);
    return !recorded(paths.events, &recorder) && run_log_as_made(paths);
}
