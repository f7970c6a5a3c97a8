// A GDI+ stand-in for tests: a module of all 78 flat entries registered as "GDIPLUS.DLL" in
// the layer's module registry. Every call is logged by name; the calls the drivers make log
// their arguments too, e.g. "GdipSetSmoothingMode(4)", and hand out made-up objects.
#ifndef TESTS_KVGE_WIN_GDIPLUS_RECORDER_H
#define TESTS_KVGE_WIN_GDIPLUS_RECORDER_H

#include <string>
#include <vector>

// Which GDI+ the graphics module loads while an instance lives: none, the recorder, or the
// installed library. The graphics module is made again for the route and destroyed with it.
class KV_GdiplusRoute {
public:
    enum Kind { None, Recorder, Installed };
    // With a missing entry the recorder lacks that one name.
    explicit KV_GdiplusRoute(Kind kind, const char* missingEntry = nullptr);
    ~KV_GdiplusRoute();
    KV_GdiplusRoute(const KV_GdiplusRoute&) = delete;
    KV_GdiplusRoute& operator=(const KV_GdiplusRoute&) = delete;

private:
    Kind m_Kind;
    bool m_bWasAbsent;
};

// The recorder's log, oldest first, and the way to empty it.
const std::vector<std::string>& KV_GdiplusLog();
void KV_ClearGdiplusLog();
// The logged calls whose text starts with the prefix.
std::vector<std::string> KV_GdiplusCalls(const std::string& prefix);
// Makes the recorder's GdipCreatePath2 fail (no path).
void KV_GdiplusFailPaths(bool fail);

#endif
