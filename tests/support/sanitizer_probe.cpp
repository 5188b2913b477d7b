// Built with AddressSanitizer and UndefinedBehaviorSanitizer when the tests are configured: where
// their runtime can start, it says so.
#include <cstdio>

int main() {
    std::puts("the sanitizer runtime started");
    return 0;
}
