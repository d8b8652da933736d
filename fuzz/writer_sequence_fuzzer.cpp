// Drives a random-access writer through the exported table with a
// sequence of operations read from the input: streams, formats, samples
// with and without side data at right and wrong positions, read-backs,
// stream and file data chunks, header updates, flushes and releases in
// either order. A model keeps every sample a write reported written; the
// read-backs are checked against it while writing goes on, and the
// finished file is read with the reader and compared with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "fuzz_support.h"
#include "riff/riff_records.h"
#include "support/writer_with_limits.h"
#include "writer/riff_state.h"

namespace {

namespace fz = kelvra::avi::fuzz;

// Bounds on the work one input may ask for.
constexpr size_t kMaxOps = 200;
constexpr size_t kMaxWrittenBytes = size_t{1} << 20;  // sample and side bytes together
constexpr size_t kMaxStreams = 8;
constexpr uint32_t kMaxSampleSize = 4097;
constexpr uint32_t kMaxSideSize = 511;
constexpr size_t kMaxDataSize = 600;  // stream and file data chunks, formats

using kelvra::avi::Fourcc;

// The input as a stream of parameters; zeros once it is used up.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() {
        const uint8_t low = Byte();  // the low byte comes first in the input
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    template <class T, size_t N>
    T Pick(const T (&table)[N]) {
        return table[Byte() % N];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Deterministic bytes, so that what was written can be compared.
std::vector<uint8_t> Payload(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 131u + i * (seed | 1u) + (i >> 7));
    return bytes;
}

std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The RIFF limits of the writer made with small RIFFs. A stream's header
// area and its first standard index take about 33 KiB each, so limits
// below that start an AVIX RIFF with every write, and those a little
// above it put a few samples in each.
constexpr kelvra::avi::RiffLimits kSmallLimits[] = {
    {0x1000, 0x1000}, {0x9000, 0x9000}, {0x10000, 0xA000}, {0x20000, 0x10000}, {0x30000, 0x18000}};

constexpr uint32_t kTypes[] = {streamtypeVIDEO, streamtypeAUDIO, Fourcc("txts"),
                               Fourcc("mids"),  Fourcc("dats"),  0};
constexpr uint32_t kRates[] = {0, 1, 25, 1000, 1001, 30000, 48000, 0xFFFFFFFFu};
constexpr uint32_t kSampleSizes[] = {0, 0, 1, 2, 3, 4, 0xFFFFFFFFu};
constexpr int32_t kCounts[] = {1, 1, 1, 1, 1, 0, 0, 2, 3, 7, -1, 0x40000000, 0x7FFFFFFF};
constexpr int32_t kReadCounts[] = {0, 1, 2, 5};
constexpr int32_t kFormatSizes[] = {0, 1, 4, 16, 40, 44, 255, 256, 511, -1, INT32_MIN};
constexpr int32_t kDataSizes[] = {0, 1, 3, 4, 7, 64, 255, 600, -1};
// Ids for stream data chunks that cannot be taken for the stream list's
// own chunks; file data chunks also get list ids and filler.
constexpr uint32_t kStreamDataIds[] = {Fourcc("strd"), Fourcc("dat0"), Fourcc("dat1"),
                                       Fourcc("JUNK")};
constexpr uint32_t kFileDataIds[] = {Fourcc("dat0"), Fourcc("dat1"), Fourcc("idx1"),
                                     Fourcc("JUNK"), Fourcc("LIST"), Fourcc("RIFF")};
constexpr char kNameChars[] = "abcXYZ019 _-\xC3\xA9\xFF";
constexpr char16_t kWideNameChars[] = {u'a',   u'b',   u'Y',   u'7',   u' ',
                                       0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0xD800};

// One chunk a write call reported written.
struct Chunk {
    std::vector<uint8_t> data;
    std::vector<uint8_t> side;
    bool withSide = false;
};

// Where a writer stream's read cursor may stand: the sample number a read
// goes on from without a search, and the chunk it then returns.
struct Cursor {
    int32_t sample = 0;
    uint32_t chunk = 0;
    bool operator==(const Cursor&) const = default;
};

struct Stream {
    PAVISTREAM handle = nullptr;  // null once released
    uint32_t type = 0;
    std::vector<Chunk> chunks;
    std::vector<uint32_t> ends;  // per chunk: the samples counted up to and with it
    int32_t next = 0;            // the next sample number a write must give
    // Every place the cursor may stand. Usually one; a failed read may or
    // may not have moved it, so both stay possible until a read decides.
    std::vector<Cursor> cursors{Cursor{}};

    // The first chunk that holds `sample`, as a read that searches finds it.
    std::optional<uint32_t> Holding(int32_t sample) const {
        const auto found =
            std::upper_bound(ends.begin(), ends.end(), static_cast<uint32_t>(sample));
        if (sample < 0 || found == ends.end()) return std::nullopt;
        return static_cast<uint32_t>(found - ends.begin());
    }
};

// A read-back request and what it answered.
struct ReadCall {
    int32_t lStart = 0;
    int32_t lSamples = 0;
    int32_t cbBuffer = 0;
    bool ext = false;
    bool validSideArgs = true;  // plExtSize given and not negative
    int32_t sideCapacity = 0;
    HRESULT hr = S_OK;
    int32_t bytes = -1;
    int32_t sideBytes = -1;
};

struct FileData {
    uint32_t ckid = 0;
    std::vector<uint8_t> bytes;  // one byte more than written, so never empty
    int32_t size = 0;
};

class Session {
public:
    explicit Session(Input& in) : in_(in), path_(fz::PathFor("writer.avi")) {}

    void Run() {
        if (!Open()) return;
        // How the streams still open at the end are released: before the
        // file, or after it (which only frees their handles).
        const bool streamsFirst = (in_.Byte() & 1) != 0;
        for (size_t ops = 0; ops < kMaxOps && !in_.Empty(); ++ops) {
            if (!Step()) break;
        }
        if (streamsFirst) ReleaseStreams();
        const bool released = ReleaseFile();
        ReleaseStreams();
        if (released) Verify();
    }

private:
    enum class Op {
        kCreateStream,
        kSetFormat,
        kWrite,
        kWriteExt,
        kRead,
        kStreamData,
        kFileData,
        kUpdateHeaders,
        kFlush,
        kInfo,
        kGetStream,
        kReleaseStream,
        kProbeReader,
        kReleaseFile,
    };
    static constexpr Op kOps[] = {
        Op::kCreateStream,  Op::kCreateStream, Op::kSetFormat, Op::kWrite,      Op::kWrite,
        Op::kWrite,         Op::kWrite,        Op::kWriteExt,  Op::kWriteExt,   Op::kWriteExt,
        Op::kRead,          Op::kRead,         Op::kRead,      Op::kStreamData, Op::kFileData,
        Op::kUpdateHeaders, Op::kFlush,        Op::kInfo,      Op::kGetStream,  Op::kReleaseStream,
        Op::kProbeReader,   Op::kReleaseFile,
    };

    bool Open() {
        const uint8_t how = in_.Byte();
        HRESULT hr = S_OK;
        switch (how % 8) {
            case 0:
                hr = AVIFileCreateRandomAccessWriterA(&file_, path_.c_str());
                break;
            case 1:
                hr = AVIFileCreateRandomAccessWriterW(&file_, Widen(path_).c_str());
                break;
            case 2:
                hr = AVIFileOpenA(&file_, path_.c_str(), OF_WRITE | OF_CREATE, nullptr);
                break;
            case 3:
                hr = AVIFileOpenW(&file_, Widen(path_).c_str(), OF_WRITE | OF_CREATE, nullptr);
                break;
            default: {
                // The writer with small RIFFs, which the table cannot make.
                const kelvra::avi::RiffLimits limits = in_.Pick(kSmallLimits);
                hr = kelvra::avi::testing::CreateWriterWithLimits(path_, limits, &file_);
            }
        }
        fz::CheckCode("open writer", hr);
        if (hr >= 0 && file_ == nullptr) fz::Fail("opening a writer succeeded without a handle");
        return hr >= 0;
    }

    // One operation; false when the input asks for the file's release.
    bool Step() {
        switch (in_.Pick(kOps)) {
            case Op::kCreateStream:
                CreateStream();
                break;
            case Op::kSetFormat:
                if (Stream* st = PickStream()) SetFormat(*st);
                break;
            case Op::kWrite:
                if (Stream* st = PickStream()) Write(*st, false);
                break;
            case Op::kWriteExt:
                if (Stream* st = PickStream()) Write(*st, true);
                break;
            case Op::kRead:
                if (Stream* st = PickStream()) Read(*st);
                break;
            case Op::kStreamData:
                if (Stream* st = PickStream()) StreamData(*st);
                break;
            case Op::kFileData:
                FileDataChunk();
                break;
            case Op::kUpdateHeaders:
                fz::CheckCode("AVIFileUpdateHeaders", AVIFileUpdateHeaders(file_));
                break;
            case Op::kFlush:
                fz::CheckCode("AVIFileFlush", AVIFileFlush(file_));
                break;
            case Op::kInfo:
                if (Stream* st = PickStream()) Info(*st);
                break;
            case Op::kGetStream:
                GetStream();
                break;
            case Op::kReleaseStream:
                if (Stream* st = PickStream()) ReleaseStream(*st);
                break;
            case Op::kProbeReader:
                ProbeReader();
                break;
            case Op::kReleaseFile:
                return false;
        }
        return true;
    }

    // A stream whose handle is still open, or null when there is none.
    Stream* PickStream() {
        const uint8_t b = in_.Byte();
        std::vector<Stream*> open;
        for (Stream& st : streams_) {
            if (st.handle != nullptr) open.push_back(&st);
        }
        return open.empty() ? nullptr : open[b % open.size()];
    }

    template <class Info, class Char>
    void FillInfo(Info* info, const Char* chars, size_t charCount) {
        std::memset(info, 0, sizeof *info);
        const uint8_t b = in_.Byte();
        info->fccType = kTypes[(b >> 1) % std::size(kTypes)];
        info->fccHandler = (b & 0x80) != 0 ? Fourcc("DIB ") : 0;
        info->dwScale = in_.Pick(kRates);
        info->dwRate = in_.Pick(kRates);
        info->dwSampleSize = in_.Pick(kSampleSizes);
        info->dwSuggestedBufferSize = in_.Word() * 17u;
        const int32_t extent = static_cast<int16_t>(in_.Word());
        info->rcFrame = RECT{0, 0, extent, extent / 2};
        // Up to all 64 characters, without a terminating zero.
        const size_t length = std::min<size_t>(in_.Byte() % 72, std::size(info->szName));
        const uint8_t seed = in_.Byte();
        for (size_t i = 0; i < length; ++i) info->szName[i] = chars[(seed + i * 7) % charCount];
    }

    void CreateStream() {
        const bool wide = (in_.Byte() & 1) != 0;
        if (streams_.size() >= kMaxStreams) return;
        PAVISTREAM handle = nullptr;
        HRESULT hr = S_OK;
        uint32_t type = 0;
        if (wide) {
            AVISTREAMINFOW info;
            FillInfo(&info, kWideNameChars, std::size(kWideNameChars));
            type = info.fccType;
            hr = AVIFileCreateStreamW(file_, &handle, &info);
        } else {
            AVISTREAMINFOA info;
            FillInfo(&info, kNameChars, std::size(kNameChars) - 1);
            type = info.fccType;
            hr = AVIFileCreateStreamA(file_, &handle, &info);
        }
        fz::CheckCode("AVIFileCreateStream", hr);
        if (hr < 0) return;
        if (handle == nullptr) fz::Fail("AVIFileCreateStream succeeded without a handle");
        Stream st;
        st.handle = handle;
        st.type = type;
        streams_.push_back(std::move(st));
    }

    void SetFormat(Stream& st) {
        const int32_t size = in_.Pick(kFormatSizes);
        const int32_t lPos = in_.Byte() % 8 == 0 ? 1 : 0;
        const std::vector<uint8_t> format = Payload(512, in_.Byte());
        const HRESULT hr = AVIStreamSetFormat(st.handle, lPos, format.data(), size);
        fz::CheckCode("AVIStreamSetFormat", hr);
        if (hr >= 0 && (size < 0 || lPos != 0))
            fz::Fail("AVIStreamSetFormat took size %d at position %d", size, lPos);
    }

    // Takes `size` bytes from what is left of the budget, fewer when it
    // runs out.
    uint32_t Budget(uint32_t size) {
        const auto granted = static_cast<uint32_t>(std::min<size_t>(size, budget_));
        budget_ -= granted;
        return granted;
    }

    void Write(Stream& st, bool ext) {
        const uint8_t b = in_.Byte();
        const bool key = (b & 1) != 0;
        const bool reportCounts = (b & 0x10) == 0;
        const int32_t lSamples = in_.Pick(kCounts);
        int32_t lStart = st.next;
        switch ((b >> 1) % 8) {
            case 5:
                lStart = static_cast<int32_t>(static_cast<uint32_t>(st.next) + 1u);  // a gap
                break;
            case 6:
                lStart = st.next - 1;  // the last sample again
                break;
            case 7:
                lStart = static_cast<int32_t>(in_.Word()) - 1;
                break;
        }
        const uint32_t size = Budget(in_.Word() % (kMaxSampleSize + 1));
        const std::vector<uint8_t> data = Payload(size, in_.Byte());
        // Payload() of size 0 may hold no storage; a write needs a buffer.
        const uint8_t empty = 0;
        const void* buffer = data.empty() ? &empty : data.data();
        // The counts written are taken now and then; the header says
        // nothing of what they hold, so they are not checked.
        int32_t samplesWritten = -1;
        int32_t bytesWritten = -1;
        int32_t* plSamples = reportCounts ? &samplesWritten : nullptr;
        int32_t* plBytes = reportCounts ? &bytesWritten : nullptr;
        const uint32_t flags = key ? AVIIF_KEYFRAME : 0;

        std::vector<uint8_t> side;
        bool validArgs = lSamples >= 0;
        HRESULT hr = S_OK;
        if (ext) {
            // The side data: its size (negative now and then), and now and
            // then no buffer: allowed for no bytes, refused for some (which
            // counts as a bad argument below).
            const uint8_t s = in_.Byte();
            const uint8_t form = in_.Byte() % 16;
            const int32_t sideSize =
                form == 0 ? -1 : static_cast<int32_t>(Budget((s * 3u) % (kMaxSideSize + 1)));
            side = Payload(static_cast<size_t>(std::max(sideSize, 0)), s);
            const void* sideData = side.empty() ? &empty : side.data();
            int32_t cbExt = sideSize;
            if (form == 1) {
                sideData = nullptr;
                cbExt = std::max(sideSize, 1);
            } else if (form == 2 && sideSize == 0) {
                sideData = nullptr;
            }
            validArgs = validArgs && cbExt >= 0 && (sideData != nullptr || cbExt == 0);
            hr = AVIStreamWriteExt(st.handle, lStart, lSamples, buffer, static_cast<int32_t>(size),
                                   flags, plSamples, plBytes, sideData, cbExt);
            fz::CheckCode("AVIStreamWriteExt", hr);
        } else {
            hr = AVIStreamWrite(st.handle, lStart, lSamples, buffer, static_cast<int32_t>(size),
                                flags, plSamples, plBytes);
            fz::CheckCode("AVIStreamWrite", hr);
        }

        const bool overflow = int64_t{st.next} + lSamples > INT32_MAX;
        if (hr < 0) {
            // The header promises this refusal its code.
            if (validArgs && lStart == st.next && overflow && hr != E_INVALIDARG) {
                fz::Fail("a write past sample 0x7FFFFFFF answered 0x%08x, not E_INVALIDARG",
                         static_cast<unsigned>(hr));
            }
            return;
        }
        if (lStart != st.next)
            fz::Fail("a write at sample %d succeeded where %d was next", lStart, st.next);
        if (!validArgs) fz::Fail("a write with a negative count or side size succeeded");
        if (overflow) fz::Fail("a write took the next sample past 0x7FFFFFFF");
        st.next += lSamples;
        st.ends.push_back(static_cast<uint32_t>(st.next));
        st.chunks.push_back(Chunk{data, side, ext});
        last_ = Last{Index(st), st.chunks.size() - 1};
    }

    size_t Index(const Stream& st) const { return static_cast<size_t>(&st - streams_.data()); }

    // What a read-back must answer when the cursor stands at `at`; true
    // when the answer in `call` (with the bytes in `data` and `side`) is
    // that.
    bool Matches(const Stream& st, const Cursor& at, const ReadCall& call,
                 const std::vector<uint8_t>& data, const std::vector<uint8_t>& side) const {
        // A stream without chunks may not have reached the file's header
        // area, so any refusal will do.
        if (st.chunks.empty()) return call.hr < 0;
        if (call.lStart < 0 || !call.validSideArgs) return call.hr < 0;
        const std::optional<uint32_t> c =
            call.lStart == at.sample ? std::optional<uint32_t>(at.chunk) : st.Holding(call.lStart);
        if (!c || *c >= st.chunks.size()) return call.hr == E_AVI_NOMORESAMPLES;
        const Chunk& chunk = st.chunks[*c];
        const auto size = static_cast<int32_t>(chunk.data.size());
        if (call.cbBuffer < size) {
            return call.hr == (call.ext ? E_AVI_BUFFERTOOSMALL : E_INVALIDARG) &&
                   call.bytes == size;
        }
        if (call.ext && !chunk.withSide) {
            // The chunk after it is no side chunk; after the file's last
            // chunk there is none to read at all.
            const bool lastInFile = last_ && last_->stream == Index(st) && last_->chunk == *c;
            return call.hr == E_AVI_NOSIDECHUNK || (lastInFile && call.hr == E_AVI_BADFORMAT);
        }
        if (call.hr < 0 || call.bytes != size ||
            !std::equal(chunk.data.begin(), chunk.data.end(), data.begin())) {
            return false;
        }
        if (!call.ext) return true;
        const auto n = std::min<size_t>(static_cast<size_t>(call.sideCapacity), chunk.side.size());
        return call.sideBytes == static_cast<int32_t>(n) &&
               std::equal(chunk.side.begin(), chunk.side.begin() + static_cast<ptrdiff_t>(n),
                          side.begin());
    }

    void Read(Stream& st) {
        const uint8_t b = in_.Byte();
        ReadCall call;
        call.ext = (b & 1) != 0;
        // Where the read goes: mostly on from the cursor, as a host reading
        // in turn does, otherwise a jump into the stream, past it or before it.
        const Cursor& cursor = st.cursors.front();
        call.lStart = cursor.sample;
        switch ((b >> 1) % 8) {
            case 4:
                if (!st.chunks.empty()) {
                    const size_t c = in_.Byte() % st.chunks.size();
                    call.lStart = c == 0 ? 0 : static_cast<int32_t>(st.ends[c - 1]);
                }
                break;
            case 5:
                call.lStart = st.next > 0 ? in_.Word() % st.next : 0;
                break;
            case 6:
                call.lStart = st.next;
                break;
            case 7:
                call.lStart = (in_.Byte() & 1) != 0 ? -1 : INT32_MAX;
                break;
        }
        // The chunk the first cursor says comes next, to size the buffer
        // and the count by.
        const std::optional<uint32_t> expected = call.lStart == cursor.sample
                                                     ? std::optional<uint32_t>(cursor.chunk)
                                                     : st.Holding(call.lStart);
        const Chunk* chunk =
            expected && *expected < st.chunks.size() ? &st.chunks[*expected] : nullptr;
        const auto size = chunk != nullptr ? static_cast<int32_t>(chunk->data.size()) : 0;
        // Mostly the count the chunk was written with, so that the reads
        // walk chunk after chunk.
        const uint8_t count = in_.Byte();
        call.lSamples = in_.Pick(kReadCounts);
        if (count % 4 != 0 && chunk != nullptr) {
            const uint32_t before = *expected == 0 ? 0 : st.ends[*expected - 1];
            call.lSamples = static_cast<int32_t>(st.ends[*expected] - before);
        }
        std::vector<uint8_t> data(kMaxSampleSize + 1);
        call.cbBuffer = static_cast<int32_t>(data.size());
        switch (count >> 5) {
            case 0:
                call.cbBuffer = size;
                break;
            case 1:
                call.cbBuffer = std::max(size - 1, 0);
                break;
        }
        std::vector<uint8_t> side(kMaxSideSize + 1);
        const uint8_t ext = in_.Byte();
        call.sideCapacity = static_cast<int32_t>(side.size());
        if (ext % 4 == 0) call.sideCapacity = ext % 9;
        if (ext == 0xFF) call.sideCapacity = -1;
        call.validSideArgs = !call.ext || (call.sideCapacity >= 0 && ext != 0xFE);
        call.sideBytes = call.sideCapacity;

        if (call.ext) {
            call.hr = AVIStreamReadExt(st.handle, call.lStart, call.lSamples, data.data(),
                                       call.cbBuffer, &call.bytes, nullptr, side.data(),
                                       ext == 0xFE ? nullptr : &call.sideBytes);
            fz::CheckCode("AVIStreamReadExt", call.hr);
        } else {
            call.hr = AVIStreamRead(st.handle, call.lStart, call.lSamples, data.data(),
                                    call.cbBuffer, &call.bytes, nullptr);
            fz::CheckCode("AVIStreamRead", call.hr);
        }

        std::vector<Cursor> after;
        const auto add = [&after](Cursor c) {
            if (std::find(after.begin(), after.end(), c) == after.end()) after.push_back(c);
        };
        for (const Cursor& at : st.cursors) {
            if (!Matches(st, at, call, data, side)) continue;
            if (call.hr < 0) {
                // A failed read leaves the cursor, or leaves it where the
                // search for the sample put it.
                add(at);
                if (call.lStart != at.sample) {
                    if (const auto c = st.Holding(call.lStart)) add(Cursor{call.lStart, *c});
                }
            } else {
                const uint32_t c = call.lStart == at.sample ? at.chunk : *st.Holding(call.lStart);
                // lSamples moves the cursor on, the chunk after the one read.
                add(Cursor{static_cast<int32_t>(static_cast<uint32_t>(call.lStart) +
                                                static_cast<uint32_t>(call.lSamples)),
                           c + 1});
            }
        }
        if (after.empty()) {
            fz::Fail(
                "%s at %d (%d samples, buffer %d, side room %d) of a stream of %zu chunks "
                "answered 0x%08x with %d bytes and %d side bytes, which no cursor explains",
                call.ext ? "AVIStreamReadExt" : "AVIStreamRead", call.lStart, call.lSamples,
                call.cbBuffer, call.sideCapacity, st.chunks.size(), static_cast<unsigned>(call.hr),
                call.bytes, call.sideBytes);
        }
        st.cursors = std::move(after);
    }

    void StreamData(Stream& st) {
        const uint32_t ckid = in_.Pick(kStreamDataIds);
        const int32_t size = in_.Pick(kDataSizes);
        const std::vector<uint8_t> bytes = Payload(kMaxDataSize + 1, in_.Byte());
        const HRESULT hr = AVIStreamWriteData(st.handle, ckid, bytes.data(), size);
        fz::CheckCode("AVIStreamWriteData", hr);
        if (hr >= 0 && size < 0) fz::Fail("AVIStreamWriteData took a size of %d", size);
    }

    void FileDataChunk() {
        const uint8_t b = in_.Byte();
        // A list id from the table, or one of the input's own.
        const uint32_t ckid = b % 4 == 0 ? KELVRA_FOURCC('f', 'd', in_.Byte(), in_.Byte())
                                         : kFileDataIds[b % std::size(kFileDataIds)];
        const int32_t size = in_.Pick(kDataSizes);
        // The library keeps the pointer until the file is released, so the
        // bytes live as long as the session.
        FileData& chunk = fileData_.emplace_back();
        chunk.ckid = ckid;
        chunk.bytes = Payload(static_cast<size_t>(std::max(size, 0)) + 1, in_.Byte());
        chunk.size = size;
        const HRESULT hr = AVIFileWriteData(file_, ckid, chunk.bytes.data(), size);
        fz::CheckCode("AVIFileWriteData", hr);
        if (hr >= 0 && size < 0) fz::Fail("AVIFileWriteData took a size of %d", size);
        if (hr < 0) chunk.size = -1;  // not kept
    }

    void Info(Stream& st) {
        const uint8_t b = in_.Byte();
        // The whole structure, a short one or a negative size.
        const int32_t sizes[] = {0, 12, -1};
        if ((b & 1) != 0) {
            AVISTREAMINFOW info;
            const int32_t cb = b % 4 < 2 ? static_cast<int32_t>(sizeof info) : sizes[b % 3];
            fz::CheckCode("AVIStreamInfoW", AVIStreamInfoW(st.handle, &info, cb));
        } else {
            AVISTREAMINFOA info;
            const int32_t cb = b % 4 < 2 ? static_cast<int32_t>(sizeof info) : sizes[b % 3];
            fz::CheckCode("AVIStreamInfoA", AVIStreamInfoA(st.handle, &info, cb));
        }
    }

    void GetStream() {
        PAVISTREAM stream = nullptr;
        const HRESULT hr = AVIFileGetStream(file_, &stream, in_.Pick(kTypes), in_.Byte() % 8 == 0);
        fz::CheckCode("AVIFileGetStream", hr);
        if (hr >= 0 && stream != nullptr)
            fz::CheckCode("AVIStreamRelease", AVIStreamRelease(stream));
    }

    void ReleaseStream(Stream& st) {
        const HRESULT hr = AVIStreamRelease(st.handle);
        fz::CheckCode("AVIStreamRelease", hr);
        if (hr >= 0) st.handle = nullptr;
    }

    void ReleaseStreams() {
        for (Stream& st : streams_) {
            if (st.handle != nullptr) ReleaseStream(st);
        }
    }

    // A file its writer holds opens for reading with a sharing violation.
    void ProbeReader() {
        PAVIFILE reader = nullptr;
        const HRESULT hr = AVIFileOpenA(&reader, path_.c_str(), 0, nullptr);
        fz::CheckCode("AVIFileOpenA while writing", hr);
        if (hr >= 0) {
            fz::CheckCode("AVIFileRelease", AVIFileRelease(reader));
            fz::Fail("a file its writer holds opened for reading");
        }
        if (hr != KELVRA_HRESULT_FROM_SYSTEM(32)) {
            fz::Fail("opening a file its writer holds answered 0x%08x, not a sharing violation",
                     static_cast<unsigned>(hr));
        }
    }

    // True when the file was finished; a release that fails keeps the
    // handle, and releasing it again then succeeds.
    bool ReleaseFile() {
        const HRESULT hr = AVIFileRelease(file_);
        fz::CheckCode("AVIFileRelease", hr);
        if (hr < 0) {
            const HRESULT again = AVIFileRelease(file_);
            if (again != S_OK) {
                fz::Fail("releasing a writer again after 0x%08x answered 0x%08x",
                         static_cast<unsigned>(hr), static_cast<unsigned>(again));
            }
        }
        file_ = nullptr;
        return hr >= 0;
    }

    // The finished file read with the reader: the first stream of each
    // type delivers every chunk written to it, in order, with its side
    // data; each file data chunk whose id was used once reads back whole.
    void Verify() const {
        std::vector<fz::StreamSamples> found;
        const HRESULT open = fz::WalkReader(path_, &found);
        if (open < 0) {
            fz::Fail("the reader refused a file its writer finished: 0x%08x",
                     static_cast<unsigned>(open));
        }
        for (const fz::StreamSamples& f : found) {
            if (FirstOfType(f.type) == nullptr)
                fz::Fail("the reader found a stream of type 0x%08x that was not written", f.type);
        }
        for (const Stream& st : streams_) {
            if (FirstOfType(st.type) != &st || st.chunks.empty()) continue;
            // The walk reaches streams by type; one of type 0 only by its
            // number.
            if (st.type == 0) continue;
            // A stream whose chunks count no sample at all has no time
            // positions; what the reader makes of it is left open here.
            if (st.next == 0) continue;
            const auto f = std::find_if(found.begin(), found.end(),
                                        [&](const auto& s) { return s.type == st.type; });
            if (f == found.end()) {
                fz::Fail(
                    "the reader gave no sample of the stream of type 0x%08x, %zu chunks written",
                    st.type, st.chunks.size());
            }
            CompareStream(st, *f);
        }
        CompareFileData();
    }

    const Stream* FirstOfType(uint32_t type) const {
        for (const Stream& st : streams_) {
            if (st.type == type) return &st;
        }
        return nullptr;
    }

    static void CompareStream(const Stream& st, const fz::StreamSamples& f) {
        if (f.samples.size() != st.chunks.size() || f.side.size() != st.chunks.size()) {
            fz::Fail("the reader gave %zu samples of type 0x%08x, %zu were written",
                     f.samples.size(), st.type, st.chunks.size());
        }
        for (size_t i = 0; i < st.chunks.size(); ++i) {
            const Chunk& chunk = st.chunks[i];
            if (f.samples[i] != chunk.data)
                fz::Fail("sample %zu of type 0x%08x read back different", i, st.type);
            // The walk reads side data now and then into a short buffer, so
            // what it got must start the written side data; and no side
            // data is found where none was written.
            const std::vector<uint8_t>& got = f.side[i];
            const bool prefix = got.size() <= chunk.side.size() &&
                                std::equal(got.begin(), got.end(), chunk.side.begin());
            if (!prefix || (got.empty() && !chunk.side.empty()))
                fz::Fail("the side data of sample %zu of type 0x%08x read back different", i,
                         st.type);
        }
    }

    void CompareFileData() const {
        PAVIFILE reader = nullptr;
        HRESULT hr = AVIFileOpenA(&reader, path_.c_str(), 0, nullptr);
        fz::CheckCode("AVIFileOpenA", hr);
        if (hr < 0) fz::Fail("the reader opened the file once, then refused it");
        for (const FileData& chunk : fileData_) {
            // Filler and list ids are not asked for, nor ids used twice.
            if (chunk.size < 0 || chunk.ckid == Fourcc("JUNK") || chunk.ckid == Fourcc("LIST") ||
                chunk.ckid == Fourcc("RIFF"))
                continue;
            const auto uses = std::count_if(fileData_.begin(), fileData_.end(), [&](const auto& c) {
                return c.size >= 0 && c.ckid == chunk.ckid;
            });
            if (uses != 1) continue;
            int32_t size = -1;
            hr = AVIFileReadData(reader, chunk.ckid, nullptr, &size);
            fz::CheckCode("AVIFileReadData size", hr);
            if (hr < 0 || size != chunk.size) {
                fz::Fail("file data 0x%08x of %d bytes: 0x%08x, size %d", chunk.ckid, chunk.size,
                         static_cast<unsigned>(hr), size);
            }
            std::vector<uint8_t> got(static_cast<size_t>(chunk.size) + 1);
            int32_t cb = static_cast<int32_t>(got.size());
            hr = AVIFileReadData(reader, chunk.ckid, got.data(), &cb);
            fz::CheckCode("AVIFileReadData", hr);
            if (hr < 0 || cb != chunk.size ||
                !std::equal(got.begin(), got.begin() + cb, chunk.bytes.begin())) {
                fz::Fail("file data 0x%08x of %d bytes read back different", chunk.ckid,
                         chunk.size);
            }
        }
        hr = AVIFileRelease(reader);
        fz::CheckCode("AVIFileRelease", hr);
    }

    Input& in_;
    const std::string path_;
    PAVIFILE file_ = nullptr;
    std::vector<Stream> streams_;
    size_t budget_ = kMaxWrittenBytes;
    // The chunk written last in the whole file.
    struct Last {
        size_t stream;
        size_t chunk;
    };
    std::optional<Last> last_;
    // Kept until the session ends, after the file's release.
    std::deque<FileData> fileData_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Session session(in);
    session.Run();
    return 0;
}
