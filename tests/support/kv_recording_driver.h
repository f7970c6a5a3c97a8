// A device driver for tests of drawing code: it records every call with its arguments, answers
// 0 for the operations a test names, and reads back from / puts into a backing bitmap.
#ifndef TESTS_SUPPORT_KV_RECORDING_DRIVER_H
#define TESTS_SUPPORT_KV_RECORDING_DRIVER_H

#include "kvge/kv_dib.h"
#include "kvge/kv_path.h"
#include "kvge/kv_render_device.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CKV_RecordingDriver : public IKV_RenderDeviceDriver {
public:
    // One call as it arrived; fields an operation does not carry keep their defaults.
    struct Call {
        explicit Call(std::string name = {}) : op(std::move(name)) {}
        std::string op;
        int capsId = 0;
        std::vector<KV_PathPoint> path;
        bool hasMatrix = false;
        CKV_AffineMatrix matrix;
        bool hasStroke = false;
        float lineWidth = 0;
        uint32_t fillColor = 0;
        uint32_t strokeColor = 0;
        uint32_t color = 0;
        int fillMode = 0;
        int alphaFlag = 0;
        void* iccTransform = nullptr;
        CKV_IntRect rect;  // FillRectangle's rect, PutBitmap's source rect
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        int left = 0, top = 0;
        int blendType = 0;
        int bitmapFormat = 0, bitmapWidth = 0, bitmapHeight = 0;
    };

    // Set on destruction, when given.
    explicit CKV_RecordingDriver(bool* destroyed = nullptr) : m_pDestroyed(destroyed) {}
    ~CKV_RecordingDriver() override;

    // QueryCaps answers (other ids 0); the clip box QueryClipBox gives, unless it is declined.
    std::map<int, int> m_Caps;
    CKV_IntRect m_ClipBox;
    // Operations that answer 0.
    std::set<std::string> m_Declined;
    // Pixels ReadPixels copies from and PutBitmap copies into when the formats agree; or null.
    CKV_DIBitmap* m_pBacking = nullptr;
    mutable std::vector<Call> m_Calls;

    // The names of the calls in order, QueryCaps and QueryClipBox left out unless asked for.
    std::vector<std::string> Ops(bool withQueries = false) const;
    // The n-th call of the operation, or null.
    const Call* Find(const std::string& op, int nth = 0) const;
    void Clear() { m_Calls.clear(); }

    int QueryCaps(int capsId) const override;
    void PushState() override;
    int PopState(int keepSaved) override;
    int ClipToFilledPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, int fillMode) override;
    int ClipToStrokedPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                          const CKV_StrokeStyle* stroke) override;
    int RenderPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, const CKV_StrokeStyle* stroke,
                   uint32_t fillColor, uint32_t strokeColor, int fillMode, int alphaFlag, void* iccTransform) override;
    int PutPixel(int x, int y, uint32_t color, int alphaFlag, void* iccTransform) override;
    int FillRectangle(const CKV_IntRect* rect, uint32_t color, int alphaFlag, void* iccTransform) override;
    int DrawHairline(float x1, float y1, float x2, float y2, uint32_t color, int alphaFlag,
                     void* iccTransform) override;
    int QueryClipBox(CKV_IntRect* rect) override;
    int ReadPixels(CKV_DIBitmap* bitmap, int left, int top, void* iccTransform) override;
    int PutBitmap(const CKV_DIBSource* bitmap, uint32_t color, const CKV_IntRect* srcRect, int left, int top,
                  int blendType, int alphaFlag, void* iccTransform) override;
    int StretchBitmap(const CKV_DIBSource* bitmap, uint32_t color, int destLeft, int destTop, int destWidth,
                      int destHeight, const CKV_IntRect* clipRect, uint32_t flags, int alphaFlag,
                      void* iccTransform) override;
    int BeginTransformedBitmap(const CKV_DIBSource* bitmap, int bitmapAlpha, uint32_t color,
                               const CKV_AffineMatrix* matrix, uint32_t flags, void*& handle, int alphaFlag,
                               void* iccTransform) override;

private:
    // Records the call and answers whether it is carried out.
    int Answer(Call call) const;

    bool* m_pDestroyed;
};

#endif
