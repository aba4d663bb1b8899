// The entry point on POSIX systems, where arguments arrive as bytes.
#include "run.h"

int main(int argc, char **argv) { return RunConverter(argc - 1, argv + 1); }
