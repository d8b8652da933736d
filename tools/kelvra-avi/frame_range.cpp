// FrameRange: parsing "A:B" and "5s:10s", and times made sample numbers.
#include "frame_range.h"

#include <charconv>

namespace kelvra::tool {

namespace {

// One side of the range: "" (open), a number, or seconds ending in "s".
// `*seconds` says which kind it was; false for anything else.
bool ParseSide(const std::string& text, bool* seconds, uint64_t* number, double* time) {
    *seconds = !text.empty() && text.back() == 's';
    const std::string digits = *seconds ? text.substr(0, text.size() - 1) : text;
    if (digits.empty()) return false;
    const char* end = digits.data() + digits.size();
    if (*seconds) {
        const auto [at, error] = std::from_chars(digits.data(), end, *time);
        return error == std::errc() && at == end && *time >= 0;
    }
    const auto [at, error] = std::from_chars(digits.data(), end, *number);
    return error == std::errc() && at == end;
}

}  // namespace

HRESULT FrameRange::Parse(const std::string& text, FrameRange* out) {
    *out = FrameRange{};
    const size_t colon = text.find(':');
    const std::string a = text.substr(0, colon);
    const std::string b = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    bool aSeconds = false;
    bool bSeconds = false;
    const bool hasA = !a.empty();
    const bool hasB = !b.empty();
    if (!hasA && !hasB) return E_INVALIDARG;
    if (hasA && !ParseSide(a, &aSeconds, &out->first, &out->firstSeconds)) return E_INVALIDARG;
    uint64_t endNumber = UINT64_MAX;
    double endTime = -1;
    if (hasB && !ParseSide(b, &bSeconds, &endNumber, &endTime)) return E_INVALIDARG;
    if (hasA && hasB && aSeconds != bSeconds) return E_INVALIDARG;
    out->inSeconds = aSeconds || bSeconds;
    if (colon == std::string::npos) {
        // One sample, or from a time on.
        if (out->inSeconds) return S_OK;
        if (out->first == UINT64_MAX) return E_INVALIDARG;
        out->end = out->first + 1;
        return S_OK;
    }
    out->end = endNumber;
    out->endSeconds = endTime;
    if (out->inSeconds ? (endTime >= 0 && endTime < out->firstSeconds) : out->end < out->first)
        return E_INVALIDARG;
    return S_OK;
}

void FrameRange::Resolve(const StreamDescription& stream, const std::vector<Packet>& packets) {
    if (!inSeconds) return;
    // A time a hair below a sample's, as 10 * 1001/30000 computes it, is
    // the sample's own.
    constexpr double kSlack = 1e-9;
    first = packets.size();
    end = packets.size();
    for (size_t i = packets.size(); i-- > 0;) {
        const double t = PacketTime(stream, packets[i]);
        if (t + kSlack >= firstSeconds) first = i;
        if (endSeconds >= 0 && t + kSlack >= endSeconds) end = i;
    }
    if (end < first) end = first;
}

}  // namespace kelvra::tool
