// Options for the sanitizer runtimes, built into every test binary so that a test run from the
// shell behaves as under ctest. Without sanitizers these functions are never called.

extern "C" {

const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks inside system libraries that Qt loads (fonts, the offscreen platform), and libpqxx 6.4's
// result left unfreed when a PostgreSQL connection breaks under it; not ours.
const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libdbus\nleak:libpq\n";
}

}  // extern "C"
