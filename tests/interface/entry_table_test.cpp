// The exported entry table driven with recording handles: for every
// operation that dispatches to a handle slot, its argument checks in
// order, the slot and argument order it reaches, the mapping of the
// slot's result, what it reports back to the caller, and that no
// exception leaves it. Also the release operations, the load-time fill
// of the table and the default (E_NOTIMPL) handle slots.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraAVI2.h"
#include "interface/avi_file.h"
#include "interface/avi_stream.h"
#include "platform/result.h"

namespace kelvra::avi {
namespace {

// ---- Recording handles --------------------------------------------------

// Every argument of a slot call, widened to 64 bits: pointers by address,
// 32-bit values by their bit pattern, bools as 0 or 1.
using Args = std::vector<uint64_t>;

// Takes the address and never follows the pointer, so null and sentinel pointers can be recorded
// too. T cannot be deduced from a bare nullptr, which is why the cases below spell out
// Arg<bool>(nullptr).
template <class T>
uint64_t Arg(T* p) {
    return reinterpret_cast<uintptr_t>(p);
}
// Goes through uint32_t first to avoid sign extension: -1 becomes 0xFFFFFFFF, not sixteen F
// digits, and so equals the same bits recorded as a uint32_t.
uint64_t Arg(int32_t v) { return static_cast<uint32_t>(v); }
uint64_t Arg(uint32_t v) { return v; }
uint64_t Arg(bool v) { return v ? 1 : 0; }

// One slot call as recorded or as expected. The defaulted comparison covers the slot name and the
// arguments in order, so two swapped arguments make the calls unequal unless their values are the
// same.
struct Call {
    std::string slot;
    Args args;
    bool operator==(const Call&) const = default;
};

// gtest finds this operator when a comparison fails, so the message shows a readable call, such as
// GetStream(0x0, 0x1, ...), instead of raw bytes. Each value switches back to decimal, which
// leaves the stream as most callers expect it.
std::ostream& operator<<(std::ostream& out, const Call& call) {
    out << call.slot << "(";
    for (size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : "") << "0x" << std::hex << call.args[i] << std::dec;
    return out << ")";
}

// Selects the exception a slot throws; with kNone it returns the recorder's result instead.
enum class Fault { kNone, kBadAlloc, kLengthError, kRuntimeError };

// What the recording handles saw and what their slots answer.
struct Recorder {
    std::vector<Call> calls;
    // One answer shared by all slots of the handles attached to this recorder. Tests change it
    // between calls, for example to let a second release succeed.
    HRESULT result = S_OK;
    Fault fault = Fault::kNone;
    // The counts live here and not in the handles, so they can still be read after a handle has
    // been deleted.
    int filesDestroyed = 0;
    int streamsDestroyed = 0;

    // Records the call before it throws or answers, so a call that ends in an exception still
    // appears in the list. The out-arguments are recorded as addresses and not written, so a
    // change the caller sees there comes from the exported operation.
    HRESULT Note(const char* slot, Args args) {
        calls.push_back(Call{slot, std::move(args)});
        if (fault == Fault::kBadAlloc) throw std::bad_alloc();
        // What a container throws when asked for more than the address
        // space holds, as a size read from a file may ask of a 32-bit
        // process.
        if (fault == Fault::kLengthError) throw std::length_error("vector too long");
        if (fault == Fault::kRuntimeError) throw std::runtime_error("slot failed");
        return result;
    }
};

// A file handle whose overridden slots do nothing but pass their name and arguments to Note(), in
// the order of the slot's own parameters. It holds a reference, so the recorder must outlive it.
// Open is not overridden and keeps the default of the base class.
class RecordingFile final : public AviFile {
public:
    explicit RecordingFile(Recorder& r) : r_(r) {}
    ~RecordingFile() override { ++r_.filesDestroyed; }
    HRESULT WriteData(uint32_t ckid, const void* data, int32_t cbData) override {
        return r_.Note("WriteData", {Arg(ckid), Arg(data), Arg(cbData)});
    }
    HRESULT ReadData(uint32_t ckid, void* data, int32_t* pcbData) override {
        return r_.Note("ReadData", {Arg(ckid), Arg(data), Arg(pcbData)});
    }
    HRESULT CreateStreamA(const AVISTREAMINFOA* psi, AviStream** ppStream) override {
        return r_.Note("CreateStreamA", {Arg(psi), Arg(ppStream)});
    }
    HRESULT CreateStreamW(const AVISTREAMINFOW* psi, AviStream** ppStream) override {
        return r_.Note("CreateStreamW", {Arg(psi), Arg(ppStream)});
    }
    HRESULT GetStream(uint32_t fccType, uint32_t nth, AviStream** ppStream) override {
        return r_.Note("GetStream", {Arg(fccType), Arg(nth), Arg(ppStream)});
    }
    HRESULT UpdateHeaders() override { return r_.Note("UpdateHeaders", {}); }
    HRESULT Flush() override { return r_.Note("Flush", {}); }
    HRESULT Close() override { return r_.Note("Close", {}); }

private:
    Recorder& r_;
};

// The stream counterpart, with the same rule that the recorder must outlive it. Its WriteData and
// ReadData record the same names as the file's slots, so the name alone does not tell which kind
// of handle was reached; a test's Env holds one handle of each kind on one recorder.
class RecordingStream final : public AviStream {
public:
    explicit RecordingStream(Recorder& r) : r_(r) {}
    // Lets the release tests see the deletion, which calls no slot.
    ~RecordingStream() override { ++r_.streamsDestroyed; }
    HRESULT InfoA(AVISTREAMINFOA* psi) override { return r_.Note("InfoA", {Arg(psi)}); }
    HRESULT InfoW(AVISTREAMINFOW* psi) override { return r_.Note("InfoW", {Arg(psi)}); }
    HRESULT SetFormat(const void* format, int32_t cbFormat) override {
        return r_.Note("SetFormat", {Arg(format), Arg(cbFormat)});
    }
    HRESULT ReadFormat(void* format, int32_t* pcbFormat) override {
        return r_.Note("ReadFormat", {Arg(format), Arg(pcbFormat)});
    }
    HRESULT WriteData(uint32_t ckid, const void* data, int32_t cbData) override {
        return r_.Note("WriteData", {Arg(ckid), Arg(data), Arg(cbData)});
    }
    HRESULT ReadData(uint32_t ckid, void* data, int32_t* pcbData) override {
        return r_.Note("ReadData", {Arg(ckid), Arg(data), Arg(pcbData)});
    }
    HRESULT Write(const void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                  bool key) override {
        return r_.Note("Write", {Arg(buffer), Arg(cbBuffer), Arg(lStart), Arg(lSamples), Arg(key)});
    }
    HRESULT Read(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples, bool* pKey,
                 int32_t* plBytes) override {
        return r_.Note("Read", {Arg(buffer), Arg(cbBuffer), Arg(lStart), Arg(lSamples), Arg(pKey),
                                Arg(plBytes)});
    }
    HRESULT Peek(bool* pKey, int32_t* plSize) override {
        return r_.Note("Peek", {Arg(pKey), Arg(plSize)});
    }
    HRESULT WriteExt(const void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples,
                     bool key, const void* extBuffer, int32_t cbExt) override {
        return r_.Note("WriteExt", {Arg(buffer), Arg(cbBuffer), Arg(lStart), Arg(lSamples),
                                    Arg(key), Arg(extBuffer), Arg(cbExt)});
    }
    HRESULT ReadExt(void* buffer, int32_t cbBuffer, int32_t lStart, int32_t lSamples, bool* pKey,
                    int32_t* plBytes, void* extBuffer, int32_t* plExtSize) override {
        return r_.Note("ReadExt", {Arg(buffer), Arg(cbBuffer), Arg(lStart), Arg(lSamples),
                                   Arg(pKey), Arg(plBytes), Arg(extBuffer), Arg(plExtSize)});
    }

private:
    Recorder& r_;
};

// The parameter type matters: a RecordingFile* is first converted to its AviFile base, and the
// opaque handle is made from that base address. Casting the derived pointer directly would skip
// this adjustment.
PAVIFILE Handle(AviFile* file) { return reinterpret_cast<PAVIFILE>(file); }
PAVISTREAM Handle(AviStream* stream) { return reinterpret_cast<PAVISTREAM>(stream); }

// A marker that differs from the inputs 3 and 1000, which are the values a successful call may
// report, so an untouched out-argument cannot be mistaken for a reported one.
constexpr int32_t kUntouched = 0x5EED;
// Only compared, never followed: no object lives at this address.
const PAVISTREAM kUntouchedStream = reinterpret_cast<PAVISTREAM>(uintptr_t{0x5EED0});

// One call's arguments, all valid, pointing at this object's storage.
// Cases change single fields to make an argument invalid.
struct Env {
    // Must stay the first member. Members are destroyed in reverse order, so the recorder is still
    // there when the destructors of the two doubles below add to its counts.
    Recorder recorder;
    std::unique_ptr<RecordingFile> fileDouble = std::make_unique<RecordingFile>(recorder);
    std::unique_ptr<RecordingStream> streamDouble = std::make_unique<RecordingStream>(recorder);
    // A borrowed pointer. Cases may set it to null without leaking, because the unique_ptr above
    // still owns the double.
    PAVIFILE file = Handle(fileDouble.get());
    PAVISTREAM stream = Handle(streamDouble.get());

    PAVISTREAM outStream = kUntouchedStream;
    PAVISTREAM* ppStream = &outStream;
    AVISTREAMINFOW infoW{};
    AVISTREAMINFOW* psiW = &infoW;
    // The exact structure size. The cases step around it: 203 is refused, while 205 and even -1
    // are passed on.
    int32_t cbInfoW = static_cast<int32_t>(sizeof(AVISTREAMINFOW));
    AVISTREAMINFOA infoA{};
    AVISTREAMINFOA* psiA = &infoA;
    // The same with 139 refused, and 141 and -1 passed on.
    int32_t cbInfoA = static_cast<int32_t>(sizeof(AVISTREAMINFOA));

    uint32_t ckid = KELVRA_FOURCC('t', 'e', 's', 't');
    uint32_t fccType = streamtypeAUDIO;
    // Zero is valid for both: lParam may go up to INT32_MAX, whereas lPos must be exactly 0.
    int32_t lParam = 0;
    int32_t lPos = 0;
    // The storage behind buffer. The cases use that one pointer for frame data, chunk data and
    // formats alike.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1000);
    void* buffer = bytes.data();
    int32_t cbBuffer = 1000;
    int32_t size = 1000;
    // Stands for the size pointer of the read operations for data and format, and for the size
    // that Peek gives back.
    int32_t* pcbSize = &size;
    bool keyOut = false;
    bool* pKey = &keyOut;

    // Start and count differ from each other, so an operation that swapped them on the way to the
    // slot would be caught.
    int32_t lStart = 7;
    int32_t lSamples = 3;
    uint32_t flags = AVIIF_KEYFRAME;
    int32_t samplesOut = kUntouched;
    int32_t bytesOut = kUntouched;
    int32_t* plSamples = &samplesOut;
    int32_t* plBytes = &bytesOut;
    std::array<uint8_t, 16> ext{};
    void* extBuffer = ext.data();
    int32_t cbExt = 16;
    int32_t extSize = 16;
    int32_t* plExtSize = &extSize;

    // The expected translation of the flags word: the write slots take a bool, true when the key
    // frame bit is set, whatever the other bits are.
    bool Key() const { return (flags & AVIIF_KEYFRAME) != 0; }
};

// ---- The table ----------------------------------------------------------

struct Rejected {
    const char* label;
    std::function<void(Env&)> apply;
    HRESULT code;
};

// An argument that looks doubtful but is not for the exported operation to judge. It must arrive
// at the slot unchanged, and the slot's answer must be returned.
struct Accepted {
    const char* label;
    std::function<void(Env&)> apply;
};

// What an operation reports through its out-arguments after the slot
// succeeded.
enum class Reports {
    kNothing,
    kWritten,  // *plSamplesWritten = lSamples, *plBytesWritten = cbBuffer
    kSamples,  // *plSamples = lSamples
};

// Describes one exported operation for the four parameterized tests below. Call takes its
// arguments from the Env, so a case alters the call by editing fields. Args gives the expected
// slot arguments from the same Env, which is necessary because many of them are addresses inside
// it. The name also becomes part of the test name, so it must be unique and made of letters and
// digits.
struct ExportCase {
    const char* name;
    std::function<HRESULT(Env&)> call;
    std::vector<Rejected> rejected;  // in the order the operation checks them
    std::vector<Accepted> accepted;  // unusual arguments that are still passed on
    const char* slot;
    std::function<Args(Env&)> args;
    // The default lets the entries without reports leave out the last initializer.
    Reports reports = Reports::kNothing;
};

// Picked up by gtest when it prints the parameter; without it the output would be a dump of the
// struct's bytes.
void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

// These four are shared by several entries. Their place in an entry's list still matters, because
// the list states the order of the checks.
const Rejected kNullFile{"file null", [](Env& e) { e.file = nullptr; }, E_POINTER};
const Rejected kNullStream{"stream null", [](Env& e) { e.stream = nullptr; }, E_POINTER};
const Rejected kNullBuffer{"buffer null", [](Env& e) { e.buffer = nullptr; }, E_POINTER};
const Rejected kNullPpStream{"ppStream null", [](Env& e) { e.ppStream = nullptr; }, E_POINTER};

const std::vector<ExportCase>& Cases() {
    // Built once, on the first call, and kept for the rest of the run. Fields are given by
    // position, so the order within an entry must follow ExportCase.
    static const std::vector<ExportCase> cases = {
        {"AVIFileWriteData",
         [](Env& e) { return ::AVIFileWriteData(e.file, e.ckid, e.buffer, e.cbBuffer); },
         {kNullFile, kNullBuffer},
         {{"negative size", [](Env& e) { e.cbBuffer = -1; }}},
         "WriteData",
         [](Env& e) {
             // For the negative size the expected value is 0xFFFFFFFF, the bit pattern of -1:
             // judging the size is left to the slot.
             return Args{Arg(e.ckid), Arg(e.buffer), Arg(e.cbBuffer)};
         }},
        {"AVIFileReadData",
         [](Env& e) { return ::AVIFileReadData(e.file, e.ckid, e.buffer, e.pcbSize); },
         {kNullFile},
         {{"data null", [](Env& e) { e.buffer = nullptr; }},
          {"pcbData null", [](Env& e) { e.pcbSize = nullptr; }}},
         "ReadData",
         [](Env& e) {
             // A null buffer or a null size pointer reaches the slot as 0; here the operation
             // itself checks nothing but the handle.
             return Args{Arg(e.ckid), Arg(e.buffer), Arg(e.pcbSize)};
         }},
        {"AVIFileCreateStreamW",
         [](Env& e) { return ::AVIFileCreateStreamW(e.file, e.ppStream, e.psiW); },
         {kNullFile, kNullPpStream, {"psi null", [](Env& e) { e.psiW = nullptr; }, E_POINTER}},
         {},
         "CreateStreamW",
         [](Env& e) {
             // The order turns round on the way: the exported operation takes ppStream before psi,
             // the slot takes psi first.
             return Args{Arg(e.psiW), Arg(e.ppStream)};
         }},
        {"AVIFileCreateStreamA",
         [](Env& e) { return ::AVIFileCreateStreamA(e.file, e.ppStream, e.psiA); },
         {kNullFile, kNullPpStream, {"psi null", [](Env& e) { e.psiA = nullptr; }, E_POINTER}},
         {},
         "CreateStreamA",
         [](Env& e) {
             return Args{Arg(e.psiA), Arg(e.ppStream)};
         }},
        {"AVIFileGetStream",
         [](Env& e) { return ::AVIFileGetStream(e.file, e.ppStream, e.fccType, e.lParam); },
         {kNullFile,
          kNullPpStream,
          {"lParam -1", [](Env& e) { e.lParam = -1; }, E_INVALIDARG},
          {"lParam INT32_MIN", [](Env& e) { e.lParam = INT32_MIN; }, E_INVALIDARG}},
         {{"fccType 0", [](Env& e) { e.fccType = 0; }},
          {"lParam 1", [](Env& e) { e.lParam = 1; }},
          {"lParam INT32_MAX", [](Env& e) { e.lParam = INT32_MAX; }}},
         "GetStream",
         [](Env& e) {
             // The signed lParam becomes the slot's unsigned index. Negative values are refused
             // beforehand, so -1 can never arrive as 0xFFFFFFFF, while INT32_MAX arrives as
             // 0x7FFFFFFF. The out pointer moves from second place to last.
             return Args{Arg(e.fccType), Arg(static_cast<uint32_t>(e.lParam)), Arg(e.ppStream)};
         }},
        {"AVIFileUpdateHeaders",
         [](Env& e) { return ::AVIFileUpdateHeaders(e.file); },
         {kNullFile},
         {},
         "UpdateHeaders",
         [](Env&) { return Args{}; }},
        {"AVIFileFlush",
         [](Env& e) { return ::AVIFileFlush(e.file); },
         {kNullFile},
         {},
         "Flush",
         [](Env&) { return Args{}; }},
        {"AVIStreamInfoW",
         [](Env& e) { return ::AVIStreamInfoW(e.stream, e.psiW, e.cbInfoW); },
         {kNullStream,
          {"psi null", [](Env& e) { e.psiW = nullptr; }, E_POINTER},
          {"cbInfo 203", [](Env& e) { e.cbInfoW = 203; }, E_INVALIDARG},
          {"cbInfo 0", [](Env& e) { e.cbInfoW = 0; }, E_INVALIDARG}},
         {{"cbInfo 205", [](Env& e) { e.cbInfoW = 205; }},
          {"cbInfo -1", [](Env& e) { e.cbInfoW = -1; }}},
         "InfoW",
         [](Env& e) { return Args{Arg(e.psiW)}; }},
        {"AVIStreamInfoA",
         [](Env& e) { return ::AVIStreamInfoA(e.stream, e.psiA, e.cbInfoA); },
         {kNullStream,
          {"psi null", [](Env& e) { e.psiA = nullptr; }, E_POINTER},
          {"cbInfo 139", [](Env& e) { e.cbInfoA = 139; }, E_INVALIDARG},
          {"cbInfo 0", [](Env& e) { e.cbInfoA = 0; }, E_INVALIDARG}},
         {{"cbInfo 141", [](Env& e) { e.cbInfoA = 141; }},
          {"cbInfo -1", [](Env& e) { e.cbInfoA = -1; }}},
         "InfoA",
         [](Env& e) { return Args{Arg(e.psiA)}; }},
        {"AVIStreamSetFormat",
         [](Env& e) { return ::AVIStreamSetFormat(e.stream, e.lPos, e.buffer, e.cbBuffer); },
         {kNullStream,
          {"format null", [](Env& e) { e.buffer = nullptr; }, E_POINTER},
          {"lPos 1", [](Env& e) { e.lPos = 1; }, E_INVALIDARG},
          {"lPos -1", [](Env& e) { e.lPos = -1; }, E_INVALIDARG}},
         {{"negative size", [](Env& e) { e.cbBuffer = -1; }}},
         "SetFormat",
         [](Env& e) {
             // The position is missing here on purpose: the operation demands that it is 0 and
             // does not hand it on.
             return Args{Arg(e.buffer), Arg(e.cbBuffer)};
         }},
        {"AVIStreamReadFormat",
         [](Env& e) { return ::AVIStreamReadFormat(e.stream, e.lPos, e.buffer, e.pcbSize); },
         {kNullStream, {"lPos 1", [](Env& e) { e.lPos = 1; }, E_INVALIDARG}},
         {{"format null", [](Env& e) { e.buffer = nullptr; }},
          {"pcbFormat null", [](Env& e) { e.pcbSize = nullptr; }}},
         "ReadFormat",
         [](Env& e) {
             // Here too lPos is checked and then dropped. Unlike SetFormat, a null format pointer
             // is passed on, so the slot has to deal with it.
             return Args{Arg(e.buffer), Arg(e.pcbSize)};
         }},
        {"AVIStreamWriteData",
         [](Env& e) { return ::AVIStreamWriteData(e.stream, e.ckid, e.buffer, e.cbBuffer); },
         {kNullStream, {"data null", [](Env& e) { e.buffer = nullptr; }, E_POINTER}},
         {{"negative size", [](Env& e) { e.cbBuffer = -1; }}},
         "WriteData",
         [](Env& e) {
             // Same slot name and argument order as for the file, but called with the stream
             // handle.
             return Args{Arg(e.ckid), Arg(e.buffer), Arg(e.cbBuffer)};
         }},
        {"AVIStreamReadData",
         [](Env& e) { return ::AVIStreamReadData(e.stream, e.ckid, e.buffer, e.pcbSize); },
         {kNullStream},
         {{"data null", [](Env& e) { e.buffer = nullptr; }},
          {"pcbData null", [](Env& e) { e.pcbSize = nullptr; }}},
         "ReadData",
         [](Env& e) {
             return Args{Arg(e.ckid), Arg(e.buffer), Arg(e.pcbSize)};
         }},
        {"AVIStreamWrite",
         [](Env& e) {
             // The exported order is start, count, buffer, size; the slot wants buffer, size,
             // start, count.
             return ::AVIStreamWrite(e.stream, e.lStart, e.lSamples, e.buffer, e.cbBuffer, e.flags,
                                     e.plSamples, e.plBytes);
         },
         {kNullStream, kNullBuffer},
         {{"not a key frame", [](Env& e) { e.flags = 0; }},
          {"no report pointers",
           [](Env& e) {
               // Both report pointers are optional: the call must still succeed and must not write
               // through null.
               e.plSamples = nullptr;
               e.plBytes = nullptr;
           }}},
         "Write",
         [](Env& e) {
             // The slot receives the key flag as a bool and never sees the report pointers. The
             // operation fills those in itself, hence kWritten.
             return Args{Arg(e.buffer), Arg(e.cbBuffer), Arg(e.lStart), Arg(e.lSamples),
                         Arg(e.Key())};
         },
         Reports::kWritten},
        {"AVIStreamRead",
         [](Env& e) {
             // The byte count pointer comes before the sample count pointer here, the reverse of
             // AVIStreamWrite. Both are int32_t*, so the compiler would not notice a swap.
             return ::AVIStreamRead(e.stream, e.lStart, e.lSamples, e.buffer, e.cbBuffer, e.plBytes,
                                    e.plSamples);
         },
         {kNullStream, kNullBuffer},
         {{"no report pointers",
           [](Env& e) {
               e.plSamples = nullptr;
               e.plBytes = nullptr;
           }}},
         "Read",
         [](Env& e) {
             // The exported read has no key argument, so the slot gets a null pKey. It also gets
             // plBytes directly and is the one to fill it in; the operation adds just the sample
             // count, hence kSamples.
             return Args{Arg(e.buffer),   Arg(e.cbBuffer),    Arg(e.lStart),
                         Arg(e.lSamples), Arg<bool>(nullptr), Arg(e.plBytes)};
         },
         Reports::kSamples},
        {"AVIStreamPeek",
         [](Env& e) { return ::AVIStreamPeek(e.stream, e.pKey, e.pcbSize); },
         {kNullStream},
         {{"pKey null", [](Env& e) { e.pKey = nullptr; }},
          {"plSize null", [](Env& e) { e.pcbSize = nullptr; }}},
         "Peek",
         [](Env& e) {
             // Peek has no position argument, and either pointer may be null; both go to the slot
             // as they are.
             return Args{Arg(e.pKey), Arg(e.pcbSize)};
         }},
        {"AVIStreamWriteExt",
         [](Env& e) {
             return ::AVIStreamWriteExt(e.stream, e.lStart, e.lSamples, e.buffer, e.cbBuffer,
                                        e.flags, e.plSamples, e.plBytes, e.extBuffer, e.cbExt);
         },
         {kNullStream, kNullBuffer},
         {{"not a key frame", [](Env& e) { e.flags = 0; }},
          {"no side data",
           [](Env& e) {
               // No side data means a null pointer with size 0, and the call still goes to
               // WriteExt, not to Write.
               e.extBuffer = nullptr;
               e.cbExt = 0;
           }},
          {"no report pointers",
           [](Env& e) {
               e.plSamples = nullptr;
               e.plBytes = nullptr;
           }}},
         "WriteExt",
         [](Env& e) {
             // The first five arguments are those of Write, with the side buffer and its size
             // added at the end. The reported byte count is cbBuffer alone, 1000 here, without the
             // 16 bytes of side data.
             return Args{Arg(e.buffer), Arg(e.cbBuffer),  Arg(e.lStart), Arg(e.lSamples),
                         Arg(e.Key()),  Arg(e.extBuffer), Arg(e.cbExt)};
         },
         Reports::kWritten},
        {"AVIStreamReadExt",
         [](Env& e) {
             // The optional pointers keep the order of AVIStreamRead, bytes before samples. Unlike
             // there, a null frame buffer is passed on to the slot.
             return ::AVIStreamReadExt(e.stream, e.lStart, e.lSamples, e.buffer, e.cbBuffer,
                                       e.plBytes, e.plSamples, e.extBuffer, e.plExtSize);
         },
         {kNullStream},
         {{"buffer null", [](Env& e) { e.buffer = nullptr; }},
          {"extBuffer null", [](Env& e) { e.extBuffer = nullptr; }},
          {"plExtSize null", [](Env& e) { e.plExtSize = nullptr; }},
          {"no report pointers",
           [](Env& e) {
               e.plSamples = nullptr;
               e.plBytes = nullptr;
           }}},
         "ReadExt",
         [](Env& e) {
             // As for Read, the key pointer is null and the slot fills in plBytes. The address
             // plExtSize goes along too, so the side data size is the slot's to report.
             return Args{Arg(e.buffer),      Arg(e.cbBuffer), Arg(e.lStart),    Arg(e.lSamples),
                         Arg<bool>(nullptr), Arg(e.plBytes),  Arg(e.extBuffer), Arg(e.plExtSize)};
         },
         Reports::kSamples},
    };
    return cases;
}

// The out-arguments as they must be after the call: set from the inputs
// when the slot succeeded and the operation reports, else untouched.
void ExpectReports(const ExportCase& c, const Env& e, bool succeeded) {
    // With the default Env a successful write must leave 3 in samplesOut and 1000 in bytesOut. A
    // successful read leaves 3 in samplesOut and the marker in bytesOut, because the recording
    // slot does not fill it in.
    const bool written = succeeded && c.reports == Reports::kWritten;
    // True for kWritten as well as kSamples, since both report the sample count.
    const bool samples = succeeded && c.reports != Reports::kNothing;
    EXPECT_EQ(e.samplesOut, samples ? e.lSamples : kUntouched);
    EXPECT_EQ(e.bytesOut, written ? e.cbBuffer : kUntouched);
    // Holds for success and failure alike: the recording slots create no stream, and the operation
    // must not clear the pointer on its own.
    EXPECT_EQ(e.outStream, kUntouchedStream);
}

// Each test runs once for each entry of Cases().
class ExportTable : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportTable, RejectsBadArgumentsInCheckOrderWithoutDispatching) {
    const ExportCase& c = GetParam();
    for (size_t i = 0; i < c.rejected.size(); ++i) {
        {
            SCOPED_TRACE(std::string("alone: ") + c.rejected[i].label);
            // A fresh Env for each attempt, so neither spoiled fields nor recorded calls carry
            // over.
            Env e;
            c.rejected[i].apply(e);
            EXPECT_EQ(c.call(e), c.rejected[i].code);
            EXPECT_TRUE(e.recorder.calls.empty());
            ExpectReports(c, e, false);
        }
        {
            // Together with every check after it, the first one decides.
            SCOPED_TRACE(std::string("with later checks: ") + c.rejected[i].label);
            Env e;
            // Where several entries change the same field, the last one wins; lPos ends up as -1,
            // for example. For SetFormat with a null format and a bad lPos the answer must be
            // E_POINTER, which proves that the pointer is checked first.
            for (size_t j = i; j < c.rejected.size(); ++j) c.rejected[j].apply(e);
            EXPECT_EQ(c.call(e), c.rejected[i].code);
            EXPECT_TRUE(e.recorder.calls.empty());
        }
    }
}

TEST_P(ExportTable, DispatchesItsArgumentsToItsSlot) {
    const ExportCase& c = GetParam();
    std::vector<Accepted> variants = c.accepted;
    // The unchanged Env goes first, so the plain call is tested even for entries whose accepted
    // list is empty.
    variants.insert(variants.begin(), Accepted{"valid arguments", [](Env&) {}});
    for (const Accepted& v : variants) {
        SCOPED_TRACE(v.label);
        Env e;
        v.apply(e);
        EXPECT_EQ(c.call(e), S_OK);
        // ASSERT, because the next line reads element 0.
        ASSERT_EQ(e.recorder.calls.size(), 1u);
        // The expected arguments are worked out after the call but from the same Env, so the
        // addresses can match. The fields used here must therefore not be changed by the call.
        EXPECT_EQ(e.recorder.calls[0], (Call{c.slot, c.args(e)}));
    }
}

TEST_P(ExportTable, MapsTheSlotResult) {
    const ExportCase& c = GetParam();
    struct Mapping {
        HRESULT slot;
        HRESULT returned;
    };
    // Any non-negative slot result comes back as S_OK, up to the largest, 0x7FFFFFFF. Negative
    // results must come back bit for bit, system error codes included.
    const Mapping mappings[] = {
        {S_OK, S_OK},
        {S_FALSE, S_OK},
        {0x7FFFFFFF, S_OK},
        {E_NOTIMPL, E_NOTIMPL},
        {E_AVI_BADFORMAT, E_AVI_BADFORMAT},
        {KELVRA_HRESULT_FROM_SYSTEM(5), KELVRA_HRESULT_FROM_SYSTEM(5)},
    };
    for (const Mapping& m : mappings) {
        SCOPED_TRACE(::testing::Message() << "slot result 0x" << std::hex << m.slot);
        Env e;
        e.recorder.result = m.slot;
        EXPECT_EQ(c.call(e), m.returned);
        // One call even after a failure: the operation does not try the slot again.
        EXPECT_EQ(e.recorder.calls.size(), 1u);
        // Success is judged by the sign, so a slot that answers S_FALSE still leads to reports,
        // while E_NOTIMPL leaves the markers in place.
        ExpectReports(c, e, m.slot >= 0);
    }
}

TEST_P(ExportTable, NoExceptionLeavesTheOperation) {
    const ExportCase& c = GetParam();
    // Both ways in which an allocation can fail map to E_OUTOFMEMORY; the runtime_error stands for
    // other exceptions and must give E_UNEXPECTED.
    const struct {
        Fault fault;
        HRESULT returned;
    } faults[] = {
        {Fault::kBadAlloc, E_OUTOFMEMORY},
        {Fault::kLengthError, E_OUTOFMEMORY},
        {Fault::kRuntimeError, E_UNEXPECTED},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(f.fault));
        Env e;
        e.recorder.fault = f.fault;
        EXPECT_EQ(c.call(e), f.returned);
        // The slot was entered but did not finish, so nothing may be reported.
        ExpectReports(c, e, false);
    }
}

// The name function replaces gtest's running numbers, giving names such as
// EntryTable/ExportTable.MapsTheSlotResult/AVIStreamRead that can be used in a filter.
INSTANTIATE_TEST_SUITE_P(EntryTable, ExportTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExportCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Key flag -------------------------------------------------------------

TEST(EntryTableWrite, OnlyTheKeyFrameBitMakesAKeySample) {
    struct FlagCase {
        uint32_t flags;
        bool key;
    };
    // The first row has bit 0x10 set: alone, with a neighbour, and with all the others. The second
    // row has it clear, up to 0xFFFFFFEF, which is every bit but that one; a test for a non-zero
    // word would fail here.
    const FlagCase flagCases[] = {
        {0x10, true},  {0x11, true}, {0xFFFFFFFFu, true},
        {0x01, false}, {0, false},   {0xFFFFFFEFu, false},
    };
    for (const FlagCase& f : flagCases) {
        SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << f.flags);
        Env e;
        e.flags = f.flags;
        ASSERT_EQ(::AVIStreamWrite(e.stream, 0, 1, e.buffer, 10, e.flags, nullptr, nullptr), S_OK);
        ASSERT_EQ(::AVIStreamWriteExt(e.stream, 0, 1, e.buffer, 10, e.flags, nullptr, nullptr,
                                      e.extBuffer, 4),
                  S_OK);
        // Two calls on one recorder, kept in call order: index 0 is Write and index 1 is WriteExt.
        ASSERT_EQ(e.recorder.calls.size(), 2u);
        // The key flag is the fifth argument of both slots, after buffer, size, start and count.
        EXPECT_EQ(e.recorder.calls[0].args.at(4), Arg(f.key)) << "Write";
        EXPECT_EQ(e.recorder.calls[1].args.at(4), Arg(f.key)) << "WriteExt";
    }
}

// ---- Release ----------------------------------------------------------------

TEST(EntryTableRelease, NullHandlesAreRejected) {
    EXPECT_EQ(::AVIFileRelease(nullptr), E_POINTER);
    EXPECT_EQ(::AVIStreamRelease(nullptr), E_POINTER);
}

TEST(EntryTableRelease, FileIsDeletedOnlyWhenCloseSucceeds) {
    struct CloseCase {
        HRESULT close;
        HRESULT returned;
        bool deleted;
    };
    // The file goes away on any non-negative result, S_FALSE included, and stays on a negative
    // one, which the caller gets back unchanged.
    const CloseCase closeCases[] = {
        {S_OK, S_OK, true},
        {S_FALSE, S_OK, true},
        {E_AVI_WRITEFAULT, E_AVI_WRITEFAULT, false},
        {KELVRA_HRESULT_FROM_SYSTEM(112), KELVRA_HRESULT_FROM_SYSTEM(112), false},
    };
    for (const CloseCase& c : closeCases) {
        SCOPED_TRACE(::testing::Message() << "Close answers 0x" << std::hex << c.close);
        // Declared before the file is created and on the stack, so the counts can be read after
        // the release has deleted the file.
        Recorder recorder;
        // A raw pointer because a successful release deletes the object; a smart pointer here
        // would delete it a second time.
        auto* file = new RecordingFile(recorder);
        recorder.result = c.close;
        EXPECT_EQ(::AVIFileRelease(Handle(file)), c.returned);
        EXPECT_EQ(recorder.calls, (std::vector<Call>{{"Close", {}}}));
        // ASSERT, because the branch below uses the file again and that is valid only if it has
        // not been deleted.
        ASSERT_EQ(recorder.filesDestroyed, c.deleted ? 1 : 0);
        if (!c.deleted) {
            // Still alive: a second release closes again and deletes it.
            recorder.result = S_OK;
            EXPECT_EQ(::AVIFileRelease(Handle(file)), S_OK);
            EXPECT_EQ(recorder.calls.size(), 2u);
            // Exactly one deletion over both releases.
            EXPECT_EQ(recorder.filesDestroyed, 1);
        }
    }
}

TEST(EntryTableRelease, FileCloseThatThrowsKeepsTheHandle) {
    Recorder recorder;
    auto* file = new RecordingFile(recorder);
    // The exception must count as a failed close: it becomes an error code, and the object stays.
    recorder.fault = Fault::kBadAlloc;
    EXPECT_EQ(::AVIFileRelease(Handle(file)), E_OUTOFMEMORY);
    ASSERT_EQ(recorder.filesDestroyed, 0);
    // With the fault cleared the second release can close and delete the file, which also keeps
    // the test from leaking it.
    recorder.fault = Fault::kNone;
    EXPECT_EQ(::AVIFileRelease(Handle(file)), S_OK);
    EXPECT_EQ(recorder.filesDestroyed, 1);
}

TEST(EntryTableRelease, StreamIsDeletedWithoutCallingASlot) {
    Recorder recorder;
    recorder.result = E_AVI_WRITEFAULT;  // would show if a slot decided the result
    // Raw for the same reason as the file above: the release takes over the deletion.
    auto* stream = new RecordingStream(recorder);
    EXPECT_EQ(::AVIStreamRelease(Handle(stream)), S_OK);
    // An empty list together with one deletion shows that releasing a stream gives its slots no
    // chance to fail.
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(recorder.streamsDestroyed, 1);
}

// ---- The table itself ---------------------------------------------------------

TEST(EntryTableLoad, EveryVariableIsFilledAtStartUp) {
    // The exported operations are function pointer variables, so each can be compared with null.
    // The comparisons happen while this list is built, inside the test body and therefore after
    // start-up. A variable added to the table needs its own line here to be covered.
    const std::pair<const char*, bool> filled[] = {
        {"AVIFileInit", ::AVIFileInit != nullptr},
        {"AVIFileExit", ::AVIFileExit != nullptr},
        {"AVIFileOpenW", ::AVIFileOpenW != nullptr},
        {"AVIFileOpenA", ::AVIFileOpenA != nullptr},
        {"AVIFileRelease", ::AVIFileRelease != nullptr},
        {"AVIFileWriteData", ::AVIFileWriteData != nullptr},
        {"AVIFileReadData", ::AVIFileReadData != nullptr},
        {"AVIFileCreateStreamW", ::AVIFileCreateStreamW != nullptr},
        {"AVIFileCreateStreamA", ::AVIFileCreateStreamA != nullptr},
        {"AVIFileGetStream", ::AVIFileGetStream != nullptr},
        {"AVIStreamInfoW", ::AVIStreamInfoW != nullptr},
        {"AVIStreamInfoA", ::AVIStreamInfoA != nullptr},
        {"AVIStreamSetFormat", ::AVIStreamSetFormat != nullptr},
        {"AVIStreamReadFormat", ::AVIStreamReadFormat != nullptr},
        {"AVIStreamWriteData", ::AVIStreamWriteData != nullptr},
        {"AVIStreamReadData", ::AVIStreamReadData != nullptr},
        {"AVIStreamWrite", ::AVIStreamWrite != nullptr},
        {"AVIStreamRead", ::AVIStreamRead != nullptr},
        {"AVIStreamRelease", ::AVIStreamRelease != nullptr},
        {"AVIFileCreateRandomAccessWriterW", ::AVIFileCreateRandomAccessWriterW != nullptr},
        {"AVIFileCreateRandomAccessWriterA", ::AVIFileCreateRandomAccessWriterA != nullptr},
        {"AVIFileCreateForwardReaderW", ::AVIFileCreateForwardReaderW != nullptr},
        {"AVIFileCreateForwardReaderA", ::AVIFileCreateForwardReaderA != nullptr},
        {"AVIFileCreateAppendWriterW", ::AVIFileCreateAppendWriterW != nullptr},
        {"AVIFileCreateAppendWriterA", ::AVIFileCreateAppendWriterA != nullptr},
        {"AVIFileUpdateHeaders", ::AVIFileUpdateHeaders != nullptr},
        {"AVIFileFlush", ::AVIFileFlush != nullptr},
        {"AVIFileRepairW", ::AVIFileRepairW != nullptr},
        {"AVIFileRepairA", ::AVIFileRepairA != nullptr},
        {"AVIStreamPeek", ::AVIStreamPeek != nullptr},
        {"AVIStreamWriteExt", ::AVIStreamWriteExt != nullptr},
        {"AVIStreamReadExt", ::AVIStreamReadExt != nullptr},
    };
    // EXPECT with the name, so one run lists all the unfilled variables.
    for (const auto& [name, isFilled] : filled) EXPECT_TRUE(isFilled) << name;
}

TEST(EntryTableLoad, InitSucceedsAndExitReturns) {
    EXPECT_EQ(::AVIFileInit(), S_OK);
    ::AVIFileExit();
    EXPECT_EQ(::AVIFileInit(), S_OK);  // again after an exit
    ::AVIFileExit();
}

// ---- Default slots ------------------------------------------------------------

class FileOverridingNothing final : public AviFile {};
// Creating objects of these two empty classes compiles only as long as the bases have no pure
// virtual function, so a handle may leave out the slots it does not support.
class StreamOverridingNothing final : public AviStream {};

TEST(DefaultHandleSlots, EverySlotAnswersNotImplemented) {
    // The slots are called directly on the objects and not through the exported table, so the
    // argument checks of the operations play no part.
    FileOverridingNothing f;
    StreamOverridingNothing s;
    AVISTREAMINFOA infoA{};
    AVISTREAMINFOW infoW{};
    // Together with size below, a marker for the end of the test: a default slot must not write to
    // its out-arguments.
    AviStream* out = nullptr;
    uint8_t buffer[16] = {};
    int32_t size = 16;
    bool key = false;
    // The lambdas capture by reference and run only in the loop below, so they share one set of
    // locals; a slot that changed one would affect the calls after it as well.
    const std::pair<const char*, std::function<HRESULT()>> slots[] = {
        {"file Open", [&] { return f.Open(u"x.avi"); }},
        {"file WriteData", [&] { return f.WriteData(1, buffer, 16); }},
        {"file ReadData", [&] { return f.ReadData(1, buffer, &size); }},
        {"file CreateStreamA", [&] { return f.CreateStreamA(&infoA, &out); }},
        {"file CreateStreamW", [&] { return f.CreateStreamW(&infoW, &out); }},
        {"file GetStream", [&] { return f.GetStream(streamtypeVIDEO, 0, &out); }},
        {"file UpdateHeaders", [&] { return f.UpdateHeaders(); }},
        {"file Flush", [&] { return f.Flush(); }},
        {"file Close", [&] { return f.Close(); }},
        {"stream InfoA", [&] { return s.InfoA(&infoA); }},
        {"stream InfoW", [&] { return s.InfoW(&infoW); }},
        {"stream SetFormat", [&] { return s.SetFormat(buffer, 16); }},
        {"stream ReadFormat", [&] { return s.ReadFormat(buffer, &size); }},
        {"stream WriteData", [&] { return s.WriteData(1, buffer, 16); }},
        {"stream ReadData", [&] { return s.ReadData(1, buffer, &size); }},
        {"stream Write", [&] { return s.Write(buffer, 16, 0, 1, true); }},
        {"stream Read", [&] { return s.Read(buffer, 16, 0, 1, &key, &size); }},
        {"stream Peek", [&] { return s.Peek(&key, &size); }},
        {"stream WriteExt", [&] { return s.WriteExt(buffer, 16, 0, 1, true, buffer, 16); }},
        {"stream ReadExt", [&] { return s.ReadExt(buffer, 16, 0, 1, &key, &size, buffer, &size); }},
    };
    for (const auto& [name, call] : slots) EXPECT_EQ(call(), E_NOTIMPL) << name;
    // Checked once after all the calls, which is enough because nothing in between resets the
    // values.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 16);
}

}  // namespace
}  // namespace kelvra::avi
