// The tool library prints its progress on standard output ("|-|+|=|",
// "Basis energy:250x250x32"): the stimulus programs show it on purpose, but
// the inspector's console carries its own lines only.
#pragma once

// While one lives, descriptor 1 points at a scratch file, and its end points
// it back, whichever way the scope is left. Should the library end the
// process meanwhile (a failure prints its reason on standard output and
// exits), what it printed goes to the real standard output first, so the
// reason is not lost. Scopes may nest; the outermost one acts.
class library_quiet {
public:
    library_quiet();
    ~library_quiet();
    library_quiet(const library_quiet&) = delete;
    library_quiet& operator=(const library_quiet&) = delete;
};
