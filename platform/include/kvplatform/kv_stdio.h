// Opening standard I/O file streams by UTF-16 path (the _wfopen of the core's file streams).
#ifndef KVPLATFORM_KV_STDIO_H
#define KVPLATFORM_KV_STDIO_H

#include <cstdio>

// Opens the file whose UTF-16 path (zero-terminated) names it in the file system's UTF-8;
// null when it cannot be opened or the path is no valid name (errno EINVAL).
FILE* KV_OpenStdioFile(const char16_t* path, const char* mode);

#endif
