// AviStream: the interface every stream handle implements, with E_NOTIMPL
// for each operation a handle class does not support.
#pragma once

#include <cstdint>

#include "KelvraAVI2.h"

namespace kelvra::avi {

// Lets calling code drive reading and writing streams through one set of virtual calls, with
// failures in the returned HRESULT and results through pointers. The base keeps no state, so
// position, locking and argument checks belong to the derived class. Samples are addressed by a
// start number and a count.
class AviStream {
public:
    // Virtual, so that deleting a handle through an AviStream pointer runs the derived destructor.
    virtual ~AviStream();
    [[nodiscard]] virtual HRESULT InfoA(AVISTREAMINFOA* psi);
    [[nodiscard]] virtual HRESULT InfoW(AVISTREAMINFOW* psi);
    [[nodiscard]] virtual HRESULT SetFormat(const void* format, int32_t cbFormat);
    [[nodiscard]] virtual HRESULT ReadFormat(void* format, int32_t* pcbFormat);
    [[nodiscard]] virtual HRESULT WriteData(uint32_t ckid, const void* data, int32_t cbData);
    [[nodiscard]] virtual HRESULT ReadData(uint32_t ckid, void* data, int32_t* pcbData);
    [[nodiscard]] virtual HRESULT Write(const void* buffer, int32_t cbBuffer, int32_t lStart,
                                        int32_t lSamples, bool key);
    // A null pKey is accepted by the readers, while the random access writer refuses a non-null
    // one with E_NOTIMPL.
    [[nodiscard]] virtual HRESULT Read(void* buffer, int32_t cbBuffer, int32_t lStart,
                                       int32_t lSamples, bool* pKey, int32_t* plBytes);
    [[nodiscard]] virtual HRESULT Peek(bool* pKey, int32_t* plSize);
    [[nodiscard]] virtual HRESULT WriteExt(const void* buffer, int32_t cbBuffer, int32_t lStart,
                                           int32_t lSamples, bool key, const void* extBuffer,
                                           int32_t cbExt);
    // plExtSize: in, the capacity of extBuffer; out, the bytes delivered.
    [[nodiscard]] virtual HRESULT ReadExt(void* buffer, int32_t cbBuffer, int32_t lStart,
                                          int32_t lSamples, bool* pKey, int32_t* plBytes,
                                          void* extBuffer, int32_t* plExtSize);
};

}  // namespace kelvra::avi
