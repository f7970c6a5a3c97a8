/*
 * Turns each driver operation into a Call record that a test can inspect afterwards. Operations
 * fill in a Call, partly through WithPath and WithBitmap, and pass it to Answer, which logs it and
 * decides the result from m_Declined; QueryCaps logs for itself and answers from m_Caps. Only
 * ReadPixels and PutBitmap touch the backing bitmap, and only after an answer of 1. Arguments
 * without a field of their own borrow another one, as noted where that happens.
 */
#include "support/kv_recording_driver.h"

#include <algorithm>
#include <cstring>

// The flag belongs to the caller and must outlive the driver. It lets a test see that whoever
// owned the driver deleted it.
CKV_RecordingDriver::~CKV_RecordingDriver() {
    if (m_pDestroyed) {
        *m_pDestroyed = true;
    }
}

std::vector<std::string> CKV_RecordingDriver::Ops(bool withQueries) const {
    std::vector<std::string> ops;
    for (const Call& call : m_Calls) {
        if (withQueries || (call.op != "QueryCaps" && call.op != "QueryClipBox")) {
            ops.push_back(call.op);
        }
    }
    return ops;
}

// nth counts from 0 and drops only on a matching name, because && skips the decrement otherwise.
// The result points into m_Calls, so a later recorded call or Clear can invalidate it.
const CKV_RecordingDriver::Call* CKV_RecordingDriver::Find(const std::string& op, int nth) const {
    for (const Call& call : m_Calls) {
        if (call.op == op && nth-- == 0) {
            return &call;
        }
    }
    return nullptr;
}

int CKV_RecordingDriver::Answer(Call call) const {
    // Looked up before the move below, which may leave call.op empty. Declined calls are recorded
    // too.
    const int answer = m_Declined.count(call.op) ? 0 : 1;
    m_Calls.push_back(std::move(call));
    return answer;
}

namespace {

// Copies the points, matrix and line width, so the record stays usable after the caller's objects
// change or go away. The has flags tell a null argument from one that holds default values.
CKV_RecordingDriver::Call WithPath(const char* op, const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                   const CKV_StrokeStyle* stroke) {
    CKV_RecordingDriver::Call call{op};
    if (path) {
        call.path.assign(path->GetPoints(), path->GetPoints() + path->GetPointCount());
    }
    call.hasMatrix = matrix != nullptr;
    if (matrix) {
        call.matrix = *matrix;
    }
    call.hasStroke = stroke != nullptr;
    if (stroke) {
        call.lineWidth = stroke->m_LineWidth;
    }
    return call;
}

void WithBitmap(CKV_RecordingDriver::Call& call, const CKV_DIBSource* bitmap) {
    if (bitmap) {
        call.bitmapFormat = bitmap->GetFormat();
        call.bitmapWidth = bitmap->GetWidth();
        call.bitmapHeight = bitmap->GetHeight();
    }
}

// Copies width x height pixels between bitmaps of one format of whole bytes per pixel.
void CopyPixels(const CKV_DIBSource& src, int srcLeft, int srcTop, CKV_DIBitmap& dest, int destLeft, int destTop,
                int width, int height) {
    const int bytes = src.GetBPP() / 8;
    for (int y = 0; y < height; y++) {
        const int sy = srcTop + y, dy = destTop + y;
        for (int x = 0; x < width; x++) {
            const int sx = srcLeft + x, dx = destLeft + x;
            // Bounds are checked per pixel, so a rectangle partly outside either bitmap is clipped
            // rather than shifted. Reading from left -2 leaves destination columns 0 and 1
            // untouched and puts source column 0 into column 2.
            if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || sx >= src.GetWidth() || sy >= src.GetHeight() ||
                dx >= dest.GetWidth() || dy >= dest.GetHeight()) {
                continue;
            }
            std::memcpy(dest.m_pBuffer + static_cast<size_t>(dy) * dest.GetPitch() + static_cast<size_t>(dx) * bytes,
                        src.ScanlineAt(sy) + static_cast<size_t>(sx) * bytes, static_cast<size_t>(bytes));
        }
    }
}

// CopyPixels uses one pixel size for both sides, hence the equal formats. Below 8 bits per pixel
// its bytes value would be 0 and nothing would be copied.
bool SameWholeByteFormat(const CKV_DIBSource& a, const CKV_DIBSource& b) {
    return a.GetFormat() == b.GetFormat() && a.GetBPP() >= 8 && a.GetBuffer() && b.GetBuffer();
}

}  // namespace

// Bypasses Answer, so naming QueryCaps in m_Declined has no effect; leave an id out of m_Caps to
// get 0.
int CKV_RecordingDriver::QueryCaps(int capsId) const {
    Call call{"QueryCaps"};
    call.capsId = capsId;
    m_Calls.push_back(call);
    auto it = m_Caps.find(capsId);
    return it == m_Caps.end() ? 0 : it->second;
}

// The operation returns nothing, so declining it changes nothing a caller can see.
void CKV_RecordingDriver::PushState() {
    Answer(Call{"PushState"});
}

int CKV_RecordingDriver::PopState(int keepSaved) {
    Call call{"PopState"};
    // keepSaved is stored in capsId.
    call.capsId = keepSaved;
    return Answer(call);
}

int CKV_RecordingDriver::ClipToFilledPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, int fillMode) {
    Call call = WithPath("ClipToFilledPath", path, matrix, nullptr);
    call.fillMode = fillMode;
    return Answer(call);
}

int CKV_RecordingDriver::ClipToStrokedPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                           const CKV_StrokeStyle* stroke) {
    return Answer(WithPath("ClipToStrokedPath", path, matrix, stroke));
}

int CKV_RecordingDriver::RenderPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                                    const CKV_StrokeStyle* stroke, uint32_t fillColor, uint32_t strokeColor,
                                    int fillMode, int alphaFlag, void* iccTransform) {
    Call call = WithPath("RenderPath", path, matrix, stroke);
    call.fillColor = fillColor;
    call.strokeColor = strokeColor;
    call.fillMode = fillMode;
    call.alphaFlag = alphaFlag;
    call.iccTransform = iccTransform;
    return Answer(call);
}

int CKV_RecordingDriver::PutPixel(int x, int y, uint32_t color, int alphaFlag, void* iccTransform) {
    Call call{"PutPixel"};
    // The position goes into left and top; the backing bitmap is not changed.
    call.left = x;
    call.top = y;
    call.color = color;
    call.alphaFlag = alphaFlag;
    call.iccTransform = iccTransform;
    return Answer(call);
}

int CKV_RecordingDriver::FillRectangle(const CKV_IntRect* rect, uint32_t color, int alphaFlag, void* iccTransform) {
    Call call{"FillRectangle"};
    // rect is read unconditionally and must not be null.
    call.rect = *rect;
    call.color = color;
    call.alphaFlag = alphaFlag;
    call.iccTransform = iccTransform;
    return Answer(call);
}

int CKV_RecordingDriver::DrawHairline(float x1, float y1, float x2, float y2, uint32_t color, int alphaFlag,
                                      void* iccTransform) {
    Call call{"DrawHairline"};
    call.x1 = x1, call.y1 = y1, call.x2 = x2, call.y2 = y2;
    call.color = color;
    call.alphaFlag = alphaFlag;
    call.iccTransform = iccTransform;
    return Answer(call);
}

// When declined, the caller's rectangle is left as it was.
int CKV_RecordingDriver::QueryClipBox(CKV_IntRect* rect) {
    const int answer = Answer(Call{"QueryClipBox"});
    if (answer) {
        *rect = m_ClipBox;
    }
    return answer;
}

int CKV_RecordingDriver::ReadPixels(CKV_DIBitmap* bitmap, int left, int top, void* iccTransform) {
    Call call{"ReadPixels"};
    WithBitmap(call, bitmap);
    call.left = left;
    call.top = top;
    call.iccTransform = iccTransform;
    const int answer = Answer(call);
    // left and top locate the bitmap's top-left pixel within the backing. If formats differ or
    // there is no backing, the answer is still 1 but the bitmap keeps its old content.
    if (answer && m_pBacking && SameWholeByteFormat(*m_pBacking, *bitmap)) {
        CopyPixels(*m_pBacking, left, top, *bitmap, 0, 0, bitmap->GetWidth(), bitmap->GetHeight());
    }
    return answer;
}

int CKV_RecordingDriver::PutBitmap(const CKV_DIBSource* bitmap, uint32_t color, const CKV_IntRect* srcRect, int left,
                                   int top, int blendType, int alphaFlag, void* iccTransform) {
    Call call{"PutBitmap"};
    WithBitmap(call, bitmap);
    call.color = color;
    // Unlike the clip rectangle of StretchBitmap, the source rectangle is required.
    call.rect = *srcRect;
    call.left = left;
    call.top = top;
    call.blendType = blendType;
    call.alphaFlag = alphaFlag;
    call.iccTransform = iccTransform;
    const int answer = Answer(call);
    if (answer && m_pBacking && SameWholeByteFormat(*m_pBacking, *bitmap)) {
        // A plain overwrite: colour, blend type and alpha flag are recorded but do not affect the
        // pixels. A source rectangle from (2, 1) to (5, 3) copies 3 x 2 pixels to left, top.
        CopyPixels(*bitmap, srcRect->left, srcRect->top, *m_pBacking, left, top, srcRect->right - srcRect->left,
                   srcRect->bottom - srcRect->top);
    }
    return answer;
}

int CKV_RecordingDriver::StretchBitmap(const CKV_DIBSource* bitmap, uint32_t color, int destLeft, int destTop,
                                       int destWidth, int destHeight, const CKV_IntRect* clipRect, uint32_t flags,
                                       int alphaFlag, void* iccTransform) {
    Call call{"StretchBitmap"};
    WithBitmap(call, bitmap);
    call.color = color;
    call.left = destLeft;
    call.top = destTop;
    // The destination size is kept in x1 and y1, and the flags below in capsId. Nothing is scaled
    // into the backing.
    call.x1 = static_cast<float>(destWidth);
    call.y1 = static_cast<float>(destHeight);
    if (clipRect) {
        // A null clip leaves the default rectangle, so the record alone cannot tell it from a clip
        // with those same values.
        call.rect = *clipRect;
    }
    call.capsId = static_cast<int>(flags);
    call.alphaFlag = alphaFlag;
    call.iccTransform = iccTransform;
    return Answer(call);
}

int CKV_RecordingDriver::BeginTransformedBitmap(const CKV_DIBSource* bitmap, int bitmapAlpha, uint32_t color,
                                                const CKV_AffineMatrix* matrix, uint32_t flags, void*& handle,
                                                int alphaFlag, void* iccTransform) {
    Call call = WithPath("BeginTransformedBitmap", nullptr, matrix, nullptr);
    WithBitmap(call, bitmap);
    // The bitmap's alpha is kept in blendType and the flags in capsId.
    call.blendType = bitmapAlpha;
    call.color = color;
    call.capsId = static_cast<int>(flags);
    call.alphaFlag = alphaFlag;
    call.iccTransform = iccTransform;
    // Cleared on both outcomes, so a caller gets a null handle even when the answer is 1.
    handle = nullptr;
    return Answer(call);
}
