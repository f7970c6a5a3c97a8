// The running program's own location, where module files are looked up.
#ifndef KVPLATFORM_KV_PROCESS_H
#define KVPLATFORM_KV_PROCESS_H

#include <string>

// Absolute path of the running executable; empty when it cannot be determined.
std::string KV_GetProgramPath();

// The folder holding the executable, with a trailing '/'; empty when unknown.
std::string KV_GetProgramFolder();

#endif
