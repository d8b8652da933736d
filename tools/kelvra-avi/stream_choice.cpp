// StreamChoice: parsing "1", "vids", "auds:1", and finding the stream.
#include "stream_choice.h"

#include <charconv>

namespace kelvra::tool {

namespace {

// The whole text has to be digits that fit in 32 bits: "", "-1", "+1", "1x" and 4294967296 all
// give false. After "1x" `*out` already holds 1, so a caller goes by the result, not by the value.
bool ParseNumber(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, *out);
    return error == std::errc() && at == end;
}

}  // namespace

HRESULT StreamChoice::Parse(const std::string& text, StreamChoice* out) {
    *out = StreamChoice{};
    out->text = text;
    if (ParseNumber(text, &out->number)) {
        out->byNumber = true;
        return S_OK;
    }
    const size_t colon = text.find(':');
    const std::string type = text.substr(0, colon);
    // With no colon `find` gives npos and `substr` takes the whole text. Four digits never get
    // here: "1234" was taken as a stream number above.
    if (type.size() != 4) return E_INVALIDARG;
    if (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), &out->nth))
        return E_INVALIDARG;
    out->fccType = KELVRA_FOURCC(type[0], type[1], type[2], type[3]);
    return S_OK;
}

int64_t StreamChoice::Find(const std::vector<StreamDescription>& streams) const {
    if (byNumber) return number < streams.size() ? int64_t{number} : -1;
    uint32_t seen = 0;
    for (const StreamDescription& s : streams) {
        if (!s.hasHeader || s.strh.fccType != fccType) continue;
        // For "auds:1" the first audio stream compares 0 with 1 and the second 1 with 1.
        if (seen++ == nth) return s.number;
    }
    return -1;
}

}  // namespace kelvra::tool
