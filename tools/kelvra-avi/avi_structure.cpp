// The tolerant structure walk: top-level RIFFs, the header list, the movi
// lists and the file-level data chunks.
#include "avi_structure.h"

#include <array>

#include "fourcc_text.h"
#include "riff/byte_range.h"
#include "riff/little_endian.h"
#include "riff/riff_records.h"

namespace kelvra::tool {

namespace {

using avi::ByteRange;
using avi::Chunk;
using avi::ChunkWalker;
namespace fcc = avi::fcc;
namespace le = avi::le;

// Holds references only, so it must not outlive the call that makes it. Its methods each take one
// level of the file and share `out_`. A failed read ends the walk with its code, while a malformed
// chunk becomes a problem and costs only the rest of the part it is in.
class Walk {
public:
    Walk(const avi::ByteSource& source, AviStructure* out,
         const std::function<void(uint64_t)>& progress)
        : source_(source), out_(*out), progress_(progress) {}

    HRESULT Run();

private:
    void Note(uint64_t offset, std::string text) {
        out_.problems.push_back(Problem{offset, std::move(text)});
    }
    // Notes why `walker` stopped inside `what`, unless it ended well.
    HRESULT NoteStop(const ChunkWalker& walker, HRESULT hr, const std::string& what);
    HRESULT WalkRiff(uint32_t form, ByteRange body, size_t riffIndex);
    HRESULT WalkHeaderList(const Chunk& hdrl);
    HRESULT WalkOdml(const Chunk& odml);
    HRESULT WalkMovi(const Chunk& movi, size_t riffIndex);

    const avi::ByteSource& source_;
    AviStructure& out_;
    // May hold no function, so it is tested before each call.
    const std::function<void(uint64_t)>& progress_;
};

// Takes the result that ended a loop over Next. A format error becomes a problem and S_OK, which
// lets the caller go on with the next part.
HRESULT Walk::NoteStop(const ChunkWalker& walker, HRESULT hr, const std::string& what) {
    if (hr == S_FALSE) return S_OK;
    if (hr != E_AVI_BADFORMAT) return hr;  // a failed read
    // Fewer than 8 bytes cannot hold a chunk header. With 8 or more there was a header, but what
    // it says does not fit.
    const ByteRange rest = walker.Rest();
    if (rest.size() < 8) {
        Note(rest.offset(), std::to_string(rest.size()) + " stray bytes at the end of " + what +
                                ", too few for a chunk header: its size does not add up");
    } else {
        Note(rest.offset(), "a chunk in " + what +
                                " runs past the end of it (or is a RIFF/LIST too small for "
                                "its type): the sizes do not add up");
    }
    return S_OK;
}

// Steps from one top-level RIFF to the next by their sizes and hands each body to WalkRiff.
HRESULT Walk::Run() {
    const uint64_t size = out_.fileSize;
    uint64_t at = 0;
    while (at < size) {
        // This check comes before the read, so a short tail is noted as a problem and does not
        // turn into a failed read.
        if (size - at < avi::ListHeader::kSize) {
            Note(at, std::to_string(size - at) +
                         " bytes at the end of the file are too few for a RIFF header");
            break;
        }
        std::array<uint8_t, avi::ListHeader::kSize> header{};
        KELVRA_RETURN_IF_FAILED(source_.ReadAt(at, header));
        const uint32_t id = le::Get32(header.data());
        const uint32_t riffSize = le::Get32(header.data() + 4);
        const uint32_t form = le::Get32(header.data() + 8);
        // A size below 4 has no room for the form type. At offset 0 this means the file is no AVI;
        // further on the walk has to stop, because without a usable size the next RIFF cannot be
        // found.
        if (id != fcc::kRiff || riffSize < 4) {
            if (at == 0) return E_AVI_BADFORMAT;
            Note(at, "the " + std::to_string(size - at) +
                         " bytes from here to the end of the file are in no RIFF (a chunk " +
                         QuotedFourcc(id) +
                         " at the top level): the last RIFF's size is short of them");
            break;
        }
        if (at == 0 && form != fcc::kAvi) return E_AVI_BADFORMAT;
        RiffPart part;
        part.form = form;
        part.offset = at;
        part.size = riffSize;
        part.declaredEnd = at + avi::ChunkTotalLength(riffSize);
        // Added before the checks below, which rely on it: more than one entry means that this is
        // not the first RIFF, and size() - 2 is the one before it.
        out_.riffs.push_back(part);
        // `declaredEnd` keeps what the size says, while `end` is cut to the file. A RIFF at 0 with
        // size 68224 in a file of 50000 bytes is declared to end at 68232, is noted as 18232 bytes
        // too long and is walked up to 50000.
        uint64_t end = part.declaredEnd;
        if (end > size) {
            Note(at, "RIFF " + QuotedFourcc(form) + " of size " + std::to_string(riffSize) +
                         " runs " + std::to_string(end - size) + " bytes past the end of the file");
            end = size;
        }
        if (form == fcc::kAvi && out_.riffs.size() > 1)
            Note(at, "a second 'AVI ' RIFF: only the first RIFF may be one");
        if (form == fcc::kAvix && out_.riffs.size() == 1)
            Note(at, "the file begins with an 'AVIX' RIFF");
        if (out_.riffs.size() > 1 && out_.riffs[out_.riffs.size() - 2].form == fcc::kEnd)
            Note(at, "a RIFF follows the 'END ' RIFF, which must be the last one");
        ByteRange body;
        // The subtraction cannot wrap: a RIFF size of 4 or more gives at least 12 bytes, and the
        // file has at least 12 left here.
        KELVRA_RETURN_IF_FAILED(ByteRange::Within(size, at + avi::ListHeader::kSize,
                                                  end - at - avi::ListHeader::kSize, &body));
        KELVRA_RETURN_IF_FAILED(WalkRiff(form, body, out_.riffs.size() - 1));
        // `end` lies at least 12 bytes past `at`, so the loop moves on each time. After a RIFF
        // that was cut, it ends here.
        at = end;
    }
    const RiffPart* last = out_.riffs.empty() ? nullptr : &out_.riffs.back();
    // A finished file ends exactly with an 'END ' RIFF that holds its form type and nothing more,
    // for example one at 68244 with size 4 in a file of 68256 bytes.
    out_.finished = last != nullptr && last->form == fcc::kEnd && last->size == 4 &&
                    last->declaredEnd == size && at == size;
    return S_OK;
}

HRESULT Walk::WalkRiff(uint32_t form, ByteRange body, size_t riffIndex) {
    const std::string what = "RIFF " + QuotedFourcc(form);
    if (form == fcc::kEnd) {
        if (!body.empty()) Note(body.offset(), "the 'END ' RIFF is not empty");
        return S_OK;
    }
    ChunkWalker walker(source_, body);
    Chunk chunk;
    HRESULT hr = S_OK;
    while ((hr = walker.Next(&chunk)) == S_OK) {
        if (progress_) progress_(chunk.headerOffset);
        // In an EXTN RIFF each chunk that is no list is kept as file-level data, and lists are
        // passed over.
        if (form == fcc::kExtn) {
            if (!chunk.IsList())
                out_.dataChunks.push_back({chunk.id, chunk.headerOffset, chunk.size, form});
            continue;
        }
        // This test has to come first, because the next branch skips whatever else an AVIX RIFF
        // holds.
        if (chunk.id == fcc::kList && chunk.listType == fcc::kMovi &&
            (form == fcc::kAvi || form == fcc::kAvix)) {
            KELVRA_RETURN_IF_FAILED(WalkMovi(chunk, riffIndex));
        } else if (form != fcc::kAvi) {
            continue;
        } else if (chunk.id == fcc::kList && chunk.listType == fcc::kHdrl) {
            KELVRA_RETURN_IF_FAILED(WalkHeaderList(chunk));
        } else if (chunk.id == fcc::kIdx1) {
            // If there are several, the last one replaces those before it.
            out_.idx1Offset = chunk.headerOffset;
            out_.idx1Size = chunk.size;
        } else if (!chunk.IsList() && chunk.id != fcc::kJunk) {
            // What remains here is neither a list, padding nor the idx1 index, so it is taken as
            // file-level data.
            out_.dataChunks.push_back({chunk.id, chunk.headerOffset, chunk.size, form});
        }
    }
    return NoteStop(walker, hr, what);
}

HRESULT Walk::WalkHeaderList(const Chunk& hdrl) {
    // The walker over the whole file serves only to enter the list; the inner one then does the
    // work.
    ChunkWalker walker;
    KELVRA_RETURN_IF_FAILED(
        ChunkWalker(source_, ByteRange::Whole(out_.fileSize)).Enter(hdrl, &walker));
    Chunk chunk;
    HRESULT hr = S_OK;
    while ((hr = walker.Next(&chunk)) == S_OK) {
        if (chunk.id == fcc::kAvih) {
            // A short chunk is skipped, so avihOffset stays 0 if no other avih is found. A longer
            // one is accepted, and only the fixed part is read.
            if (chunk.size < avi::MainHeader::kPayloadSize) {
                Note(chunk.headerOffset, "the 'avih' chunk is too small: " +
                                             std::to_string(chunk.size) + " bytes, not 56");
                continue;
            }
            std::array<uint8_t, avi::MainHeader::kPayloadSize> payload{};
            KELVRA_RETURN_IF_FAILED(source_.ReadAt(chunk.payload.offset(), payload));
            out_.avih = avi::MainHeader::DecodePayload(payload);
            out_.avihOffset = chunk.headerOffset;
        } else if (chunk.id == fcc::kList && chunk.listType == fcc::kStrl) {
            out_.strlOffsets.push_back(chunk.headerOffset);
        } else if (chunk.id == fcc::kList && chunk.listType == fcc::kOdml) {
            KELVRA_RETURN_IF_FAILED(WalkOdml(chunk));
        }
    }
    return NoteStop(walker, hr, "the 'hdrl' list");
}

HRESULT Walk::WalkOdml(const Chunk& odml) {
    ChunkWalker walker;
    KELVRA_RETURN_IF_FAILED(
        ChunkWalker(source_, ByteRange::Whole(out_.fileSize)).Enter(odml, &walker));
    Chunk chunk;
    HRESULT hr = S_OK;
    while ((hr = walker.Next(&chunk)) == S_OK) {
        if (chunk.id != fcc::kDmlh) continue;
        // The frame count is in the first 4 bytes, so a longer chunk is accepted and the rest of
        // it is not read.
        if (chunk.size < 4) {
            Note(chunk.headerOffset, "the 'dmlh' chunk is too small for its frame count");
            continue;
        }
        std::array<uint8_t, 4> field{};
        KELVRA_RETURN_IF_FAILED(source_.ReadAt(chunk.payload.offset(), field));
        out_.dmlhTotalFrames = le::Get32(field.data());
        out_.dmlhOffset = chunk.headerOffset;
    }
    return NoteStop(walker, hr, "the 'odml' list");
}

HRESULT Walk::WalkMovi(const Chunk& movi, size_t riffIndex) {
    MoviPart part;
    part.offset = movi.headerOffset;
    part.size = movi.size;
    part.riff = riffIndex;
    ChunkWalker walker;
    KELVRA_RETURN_IF_FAILED(
        ChunkWalker(source_, ByteRange::Whole(out_.fileSize)).Enter(movi, &walker));
    Chunk chunk;
    HRESULT hr = S_OK;
    while ((hr = walker.Next(&chunk)) == S_OK) {
        // Counts each chunk that the walker returns, so index chunks such as ix00 are included.
        ++part.dataChunks;
        // The low ten bits are zero at 1024, 2048 and so on, which keeps the callback rare in a
        // long list.
        if (progress_ && (part.dataChunks & 1023) == 0) progress_(chunk.headerOffset);
    }
    // Stored before the stop is judged, so a list that breaks off midway still appears with the
    // chunks counted up to there.
    out_.movis.push_back(part);
    return NoteStop(walker, hr, "the 'movi' list at " + Hex(movi.headerOffset));
}

}  // namespace

HRESULT WalkAviStructure(const avi::ByteSource& source, AviStructure* out,
                         const std::function<void(uint64_t)>& progress) {
    if (out == nullptr) return E_POINTER;
    *out = AviStructure{};
    // The size has to be known first, as Run checks its ranges against it.
    KELVRA_RETURN_IF_FAILED(source.Size(&out->fileSize));
    // Without this check an empty file would pass through Run's loop untouched and come back as
    // S_OK with no problem noted.
    if (out->fileSize < avi::ListHeader::kSize) return E_AVI_BADFORMAT;
    return Walk(source, out, progress).Run();
}

}  // namespace kelvra::tool
