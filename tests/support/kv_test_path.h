// Paths for tests, from a list of points.
#ifndef TESTS_SUPPORT_KV_TEST_PATH_H
#define TESTS_SUPPORT_KV_TEST_PATH_H

#include "kvge/kv_path.h"

#include <vector>

// The path of the points (empty when its storage cannot be had).
inline CKV_PathPoints KV_TestPath(const std::vector<KV_PathPoint>& points) {
    CKV_PathPoints path;
    if (path.ResetToCount(static_cast<int>(points.size()))) {
        for (size_t i = 0; i < points.size(); i++) {
            path.PutPoint(static_cast<int>(i), points[i].m_PointX, points[i].m_PointY, points[i].m_Flag);
        }
    }
    return path;
}

#endif
