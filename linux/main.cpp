/*
 * Hands the process's arguments to halvexMain and exits with its status.
 */
#include "linux/halvex.h"

int main(int argc, char** argv) { return halvexMain(argc, argv); }
