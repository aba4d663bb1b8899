// The converter's run, apart from the system's entry point.
#ifndef CCDMORPH_RUN_H
#define CCDMORPH_RUN_H

// Runs ccdmorph on the arguments that follow the command name, given as
// UTF-8 texts, and returns the exit status. Each system's entry point (main,
// or wmain where arguments arrive in UTF-16) turns its arguments into this
// call.
int RunConverter(int argc, const char *const *argv);

#endif
