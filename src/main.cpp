/*
 * Hands the command line to program_main and returns its result as exit status.
 */
#include "lib/app.h"

int main(int argc, char **argv) { return qvn::lib::program_main(argc, argv); }
