// Built with AddressSanitizer when the tests are configured: it leaks one block on purpose, and
// where LeakSanitizer works it reports it.
#include <cstdlib>

void* volatile kept = nullptr;

int main() {
    kept = std::malloc(7);
    kept = nullptr;
    return 0;
}
