// Built with AddressSanitizer and UndefinedBehaviorSanitizer when the tests are configured: where
// their runtime can start, it says so. Whether leaks can be checked is the leak probe's question,
// so none are looked for here: LeakSanitizer failing at exit would hide that the runtime started.
#include <cstdio>

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main() {
    std::puts("the sanitizer runtime started");
    return 0;
}
