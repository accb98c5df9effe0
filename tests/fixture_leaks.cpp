// Linked into the test programs of a sanitizer build. Their fixtures keep
// pictures and base constructors to the end, as the library's own callers
// may (it has no routine to release a constructor); leaks are looked for
// in the programs the tests start (vexdrift, vexdrift2, vexdrift-inspect),
// which make test-asan runs with the leak check on.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
