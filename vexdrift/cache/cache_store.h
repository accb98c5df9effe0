// How the stimulus cache changes the current directory: a lock per
// parameter combination, entries replaced in one step, entries that cannot be
// shown moved aside, and the leftovers of starts that were stopped removed.
// Every name here is an entry of the current directory.
#pragma once

#include <string>

#include "config.h"
#include "internal.h"
#include "path_lock.h"

using tool_internal::lock_file;

// Held while a start decides between loading and synthesising and while it
// stores: starts with the same parameters take turns, others do not wait.
// The lock file is .NAME.lock.
class cache_lock : public lock_file {
public:
    explicit cache_lock(const char* name);
};

// Removes the temporary entries of starts that are no longer running: no
// one holds their lock.
void remove_leftovers();
// Removes the "NAME.partial" directory that earlier versions left for name
// when it holds nothing but dataset files.
void remove_old_partial(const char* name);

// The text of the parameter record for the run configuration: every setting
// that enters synthesis, the speed exactly.
std::string parameter_record();

// The name of the parameter record inside an entry. Not data*: the loader
// refuses any other file of that name.
constexpr const char* record_file = "parameters";

// Moves an entry that cannot be shown to name.damaged (or .damaged-2, ...)
// and says so on standard error, with the fault; false when it could not.
bool move_aside(const char* name, const std::string& fault);

// Writes movie as the complete entry name (descriptor, frame files and the
// parameter record) under a temporary name and swaps it into place, so that
// name always holds either the old complete entry or the new one; then
// removes the old one. Prints the "Writing" line and the dots as the dataset
// writers do. False, with *why naming the file and the system's reason, when
// the entry could not be stored; nothing it wrote is left behind then.
bool replace_entry(const char* name, sequence<unsigned char> movie, std::string* why);

// The steps of replacing a cache entry, in order; wrote_frame comes once per
// frame, and removed_old also when there was no old entry.
enum class store_step { made_temporary, wrote_descriptor, wrote_frame, wrote_record, synced, swapped, removed_old };
// Called at each step when set: lets a test stop the process there, as a
// kill at that moment would. Null in the program.
using store_hook = void (*)(store_step step, const char* name);
extern store_hook cache_store_hook;
// Brings a file or directory of a new entry to the disk before the entry is
// swapped in (fsync), so that a crash of the machine cannot leave an empty
// frame file under a complete name. A test that stops processes, not
// machines, may put a routine here that returns 0 at once.
using sync_routine = int (*)(int fd);
extern sync_routine cache_sync;
