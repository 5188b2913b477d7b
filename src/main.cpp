#include "run.h"

// Arguments are ignored.
int main() { return run(); }
