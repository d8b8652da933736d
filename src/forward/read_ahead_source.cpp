// ReadAheadSource: the window, its fills, and the reads that bypass it.
#include "forward/read_ahead_source.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvra::avi {

ReadAheadSource::ReadAheadSource(const ByteSource& source, const ReadAheadSizes& sizes)
    : source_(&source), sizes_(sizes) {
    sizes_.window = std::max<size_t>(sizes_.window, 1);
    sizes_.direct = std::clamp<size_t>(sizes_.direct, 1, sizes_.window);
    sizes_.tail = std::clamp<size_t>(sizes_.tail, 1, sizes_.window);
    window_.resize(sizes_.window);
}

HRESULT ReadAheadSource::Size(uint64_t* size) const { return source_->Size(size); }

bool ReadAheadSource::Fill(uint64_t offset, std::span<uint8_t> direct, size_t size,
                           size_t need) const {
    valid_ = 0;
    afterDirect_ = false;
    std::array<std::span<uint8_t>, 2> pieces{};
    size_t count = 0;
    if (!direct.empty()) pieces[count++] = direct;
    pieces[count++] = std::span<uint8_t>(window_.data(), size);
    uint64_t got = 0;
    const HRESULT hr = source_->ReadUpToAt(
        offset, std::span<const std::span<uint8_t>>(pieces.data(), count), &got);
    if (Failed(hr) || got < direct.size() + need) return false;
    start_ = offset + direct.size();
    valid_ = static_cast<size_t>(got - direct.size());
    afterDirect_ = !direct.empty();
    return true;
}

HRESULT ReadAheadSource::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
    // Nothing to read, or a range that wraps: the source answers alone.
    if (out.empty() || offset > UINT64_MAX - out.size()) return source_->ReadAt(offset, out);
    size_t done = 0;
    if (valid_ > 0 && offset >= start_ && offset - start_ < valid_) {
        const auto at = static_cast<size_t>(offset - start_);
        done = std::min(out.size(), valid_ - at);
        std::memcpy(out.data(), window_.data() + at, done);
        if (done == out.size()) return S_OK;
    }
    const std::span<uint8_t> rest = out.subspan(done);
    const uint64_t restOffset = offset + done;
    const bool filled =
        rest.size() >= sizes_.direct
            ? Fill(restOffset, rest, sizes_.tail, 0)
            : Fill(restOffset, {},
                   std::max(rest.size(), afterDirect_ ? sizes_.tail : sizes_.window), rest.size());
    // The plain read of what is left gives the outcome: the end of the
    // source, a failure, or bytes that came since.
    if (!filled) return source_->ReadAt(restOffset, rest);
    if (rest.size() < sizes_.direct) std::memcpy(rest.data(), window_.data(), rest.size());
    return S_OK;
}

}  // namespace kelvra::avi
