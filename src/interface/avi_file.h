// AviFile: the interface every file handle implements. Each operation
// answers E_NOTIMPL unless the handle class supports it; which operations
// a class overrides decides what a host may do with its handles.
#pragma once

#include <cstdint>

#include "KelvraAVI2.h"

namespace kelvra::avi {

class AviStream;

class AviFile {
public:
    virtual ~AviFile();
    // Opens the named file; the handle keeps its own copy of the name.
    [[nodiscard]] virtual HRESULT Open(const char16_t* name);
    [[nodiscard]] virtual HRESULT WriteData(uint32_t ckid, const void* data, int32_t cbData);
    [[nodiscard]] virtual HRESULT ReadData(uint32_t ckid, void* data, int32_t* pcbData);
    [[nodiscard]] virtual HRESULT CreateStreamA(const AVISTREAMINFOA* psi, AviStream** ppStream);
    [[nodiscard]] virtual HRESULT CreateStreamW(const AVISTREAMINFOW* psi, AviStream** ppStream);
    // The stream of type `fccType` (0: any type) that comes `nth` among
    // the file's streams of that type, from 0.
    [[nodiscard]] virtual HRESULT GetStream(uint32_t fccType, uint32_t nth, AviStream** ppStream);
    [[nodiscard]] virtual HRESULT UpdateHeaders();
    [[nodiscard]] virtual HRESULT Flush();
    // Called right before destruction; on failure the handle stays alive
    // and may be closed again.
    [[nodiscard]] virtual HRESULT Close();
    // Whether a Close that fails now frees the handle all the same: the
    // second report of a failure the handle cannot get past. False unless
    // the handle says so.
    virtual bool FreedOnFailedClose() const;
};

}  // namespace kelvra::avi
