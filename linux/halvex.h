// The halvex command whole but for the process's entry (linux/main.cpp):
// what it does with its arguments and the environment, to its exit status.
// The fuzz target that runs the command on sysfs trees calls it too.
#pragma once

int halvexMain(int argc, const char* const* argv);
