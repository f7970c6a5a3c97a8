// The installed libgdiplus behind "GDIPLUS.DLL".
#ifndef KVWIN_KV_GDIPLUS_LIBRARY_H
#define KVWIN_KV_GDIPLUS_LIBRARY_H

// An entry of the flat API in libgdiplus by name (names of the flat API only), or null when
// the library or the entry is missing.
void* KV_GdiplusLibraryEntry(const char* name);

#endif
