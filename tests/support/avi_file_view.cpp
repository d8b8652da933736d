// The named-field view of a written file, decoded from its bytes.
#include "support/avi_file_view.h"

#include <gtest/gtest.h>

namespace kelvra::avi::testing {

namespace {

// Turns the bytes of an AVI file into plain structs that tests can compare field by field. Parse
// walks the chunk tree first, then sorts each RIFF by its form and hands the header chunks to the
// small decoders here. Each stream's super index is decoded before its standard indexes, because
// its entries supply their file positions. Offsets are stored beside the values, some of a chunk
// header and some of a payload. The accessors at the end share one fallback, so asking for an
// absent element records a test failure and still returns an object.
ChunkView Chunk(const std::string& bytes, const WalkChunk& c, bool withBytes = true) {
    ChunkView v;
    v.offset = c.offset;
    v.id = c.id;
    v.size = c.size;
    if (withBytes) v.bytes = bytes.substr(c.offset + 8, c.size);
    return v;
}

// p is the payload position, 8 past the chunk header, so the field offsets below count from the
// first byte after the size field.
MainHeaderView MainHeader(const std::string& b, uint64_t p) {
    MainHeaderView h;
    h.offset = p;
    h.dwMicroSecPerFrame = Get32(b, p + 0);
    h.dwMaxBytesPerSec = Get32(b, p + 4);
    h.dwPaddingGranularity = Get32(b, p + 8);
    h.dwFlags = Get32(b, p + 12);
    h.dwTotalFrames = Get32(b, p + 16);
    h.dwInitialFrames = Get32(b, p + 20);
    h.dwStreams = Get32(b, p + 24);
    h.dwSuggestedBufferSize = Get32(b, p + 28);
    h.dwWidth = Get32(b, p + 32);
    h.dwHeight = Get32(b, p + 36);
    return h;
}

StreamHeaderView StreamHeader(const std::string& b, uint64_t p) {
    StreamHeaderView h;
    h.offset = p;
    h.fccType = Get32(b, p + 0);
    h.fccHandler = Get32(b, p + 4);
    h.dwFlags = Get32(b, p + 8);
    h.wPriority = Get16(b, p + 12);
    h.wLanguage = Get16(b, p + 14);
    h.dwInitialFrames = Get32(b, p + 16);
    h.dwScale = Get32(b, p + 20);
    h.dwRate = Get32(b, p + 24);
    h.dwStart = Get32(b, p + 28);
    h.dwLength = Get32(b, p + 32);
    h.dwSuggestedBufferSize = Get32(b, p + 36);
    h.dwQuality = Get32(b, p + 40);
    h.dwSampleSize = Get32(b, p + 44);
    // The frame corners are signed 16-bit values, so the cast turns a stored 0xFFFF into -1
    // instead of 65535.
    h.left = static_cast<int16_t>(Get16(b, p + 48));
    h.top = static_cast<int16_t>(Get16(b, p + 50));
    h.right = static_cast<int16_t>(Get16(b, p + 52));
    h.bottom = static_cast<int16_t>(Get16(b, p + 54));
    return h;
}

SuperIndexView SuperIndex(const std::string& b, const WalkChunk& c) {
    SuperIndexView v;
    const uint64_t o = c.offset;
    v.offset = o;
    v.size = c.size;
    v.wLongsPerEntry = Get16(b, o + 8);
    v.bIndexSubType = static_cast<uint8_t>(b[o + 10]);
    v.bIndexType = static_cast<uint8_t>(b[o + 11]);
    v.nEntriesInUse = Get32(b, o + 12);
    v.dwChunkId = Get32(b, o + 16);
    // Entries start 32 bytes in: 8 of chunk header and 24 of fixed fields. With a size of 56 there
    // is room for (56 - 24) / 16 = 2 entries, so a claimed count of 3 yields 2. A size under 24
    // gives 0, as the unsigned subtraction would wrap.
    const uint64_t fit = c.size >= 24 ? (c.size - 24) / 16 : 0;
    for (uint64_t k = 0; k < v.nEntriesInUse && k < fit; ++k) {
        SuperIndexEntryView e;
        e.offset = o + 32 + 16 * k;
        e.qwOffset = Get64(b, e.offset);
        e.dwSize = Get32(b, e.offset + 8);
        e.dwDuration = Get32(b, e.offset + 12);
        v.entries.push_back(e);
    }
    return v;
}

// The standard index whose chunk header is at `o`; "" or what is wrong.
std::string StdIndex(const std::string& b, uint64_t o, StdIndexView* v) {
    v->offset = o;
    // Testing o against the file size first keeps the subtraction from wrapping. The 32 bytes
    // cover the chunk header and the fixed fields read below.
    if (o > b.size() || b.size() - o < 32)
        return "standard index at " + std::to_string(o) + " is beyond the file";
    v->id = Get32(b, o);
    v->size = Get32(b, o + 4);
    v->wLongsPerEntry = Get16(b, o + 8);
    v->bIndexSubType = static_cast<uint8_t>(b[o + 10]);
    v->bIndexType = static_cast<uint8_t>(b[o + 11]);
    v->nEntriesInUse = Get32(b, o + 12);
    v->dwChunkId = Get32(b, o + 16);
    v->qwBaseOffset = Get64(b, o + 20);
    const uint64_t fit = v->size >= 24 ? (v->size - 24) / 8 : 0;
    // Unlike the super index, which is cut to what fits, an excessive count here is an error. The
    // fixed fields are already filled in by then, and entries stays empty.
    if (v->nEntriesInUse > fit)
        return "standard index at " + std::to_string(o) + " claims more entries than fit";
    for (uint64_t j = 0; j < v->nEntriesInUse; ++j) {
        StdIndexEntryView e;
        e.offset = o + 32 + 8 * j;
        // The count was only checked against the chunk's own size field, which may itself reach
        // beyond the file. Entries read before this point stay in the view.
        if (e.offset + 8 > b.size())
            return "standard index at " + std::to_string(o) + " runs past the file";
        e.dwOffset = Get32(b, e.offset);
        e.dwSize = Get32(b, e.offset + 4);
        v->entries.push_back(e);
    }
    return "";
}

template <class T>
const T& Missing(const char* what, size_t i) {
    // One static object per type, so the returned reference stays valid after the call.
    // ADD_FAILURE does not end the test, which is why a usable value is needed.
    static const T empty{};
    ADD_FAILURE() << "the file has no " << what << " " << i;
    return empty;
}

}  // namespace

const SuperIndexEntryView& SuperIndexView::entry(size_t k) const {
    return k < entries.size() ? entries[k] : Missing<SuperIndexEntryView>("super index entry", k);
}

// chunkOffset goes through here too, so a bad j passed to it also records a failure.
const StdIndexEntryView& StdIndexView::entry(size_t j) const {
    return j < entries.size() ? entries[j] : Missing<StdIndexEntryView>("standard index entry", j);
}

const StreamView& AviFileView::stream(size_t s) const {
    return s < streams_.size() ? streams_[s] : Missing<StreamView>("stream", s);
}

const StdIndexView& AviFileView::ix(size_t s, size_t k) const {
    // A missing stream comes back as an empty view, so the lookup below then fails as well and the
    // test reports both.
    const StreamView& v = stream(s);
    return k < v.ix.size() ? v.ix[k] : Missing<StdIndexView>("standard index", k);
}

// r counts only the "AVI " and "AVIX" RIFFs in file order, so it can differ from the position in
// top().
const RiffView& AviFileView::riff(size_t r) const {
    return r < riffs_.size() ? riffs_[r] : Missing<RiffView>("RIFF", r);
}

AviFileView AviFileView::Parse(const std::string& bytes) {
    AviFileView f;
    // Decoding goes on after a walk error, using the top-level chunks completed before it. A RIFF
    // with a broken child is not among them, since the walker adds a list only once its children
    // have succeeded.
    f.error_ = WalkFile(bytes, &f.top_);
    for (const WalkChunk& t : f.top_) {
        if (t.id != FourccOf("RIFF")) continue;
        const std::string form = FourccString(t.listType);
        if (form == "EXTN") {
            f.hasExtn_ = true;
            for (const WalkChunk& c : t.children) f.extn_.push_back(Chunk(bytes, c));
            continue;
        }
        if (form != "AVI " && form != "AVIX") continue;
        RiffView r;
        r.offset = t.offset;
        r.size = t.size;
        r.form = form;
        if (const WalkChunk* movi = t.Find("movi")) {
            r.moviOffset = movi->offset;
            r.moviSize = movi->size;
            // Payloads are left out here; the offset and size are enough to find the data in the
            // original bytes.
            for (const WalkChunk& c : movi->children)
                r.moviChunks.push_back(Chunk(bytes, c, false));
        }
        // Stored before the header list is looked up, so a RIFF without one is still listed.
        f.riffs_.push_back(r);
        // Only the "AVI " form goes on to the header lists; an "AVIX" RIFF contributes just its
        // movi data.
        if (form != "AVI ") continue;
        const WalkChunk* hdrl = t.Find("hdrl");
        if (hdrl == nullptr) continue;
        f.hdrlOffset_ = hdrl->offset;
        f.hdrlSize_ = hdrl->size;
        if (const WalkChunk* avih = hdrl->Find("avih"))
            f.avih_ = MainHeader(bytes, avih->offset + 8);
        if (const WalkChunk* odml = hdrl->Find("odml")) {
            if (const WalkChunk* dmlh = odml->Find("dmlh")) {
                f.hasDmlh_ = true;
                f.dmlh_.offset = dmlh->offset + 8;
                f.dmlh_.size = dmlh->size;
                f.dmlh_.dwTotalFrames = Get32(bytes, dmlh->offset + 8);
            }
        }
        for (const WalkChunk* strl : hdrl->FindAll("strl")) {
            StreamView s;
            s.list = Chunk(bytes, *strl, false);
            // Set once the super index has been seen. From then on a strf, strn or second indx
            // goes to extra, while a strh is still decoded as the header wherever it stands.
            // Unrecognised chunks before the super index are not kept.
            bool afterIndx = false;
            for (const WalkChunk& c : strl->children) {
                const std::string id = FourccString(c.id);
                if (id == "strh") {
                    s.strh = StreamHeader(bytes, c.offset + 8);
                } else if (id == "strf" && !afterIndx) {
                    s.hasStrf = true;
                    s.strf = Chunk(bytes, c);
                } else if (id == "strn" && !afterIndx) {
                    s.hasStrn = true;
                    s.strn = Chunk(bytes, c);
                } else if (id == "indx" && !s.hasIndx) {
                    s.hasIndx = true;
                    afterIndx = true;
                    s.indx = SuperIndex(bytes, c);
                } else if (afterIndx) {
                    s.extra.push_back(Chunk(bytes, c));
                }
            }
            for (const SuperIndexEntryView& e : s.indx.entries) {
                StdIndexView ix;
                const std::string err = StdIndex(bytes, e.qwOffset, &ix);
                // The first problem wins, so a walk error or an earlier index error is not
                // overwritten.
                if (!err.empty() && f.error_.empty()) f.error_ = err;
                // Pushed even when decoding failed, which keeps ix[k] lined up with
                // indx.entries[k].
                s.ix.push_back(ix);
            }
            f.streams_.push_back(s);
        }
    }
    return f;
}

}  // namespace kelvra::avi::testing
