// The fuzz drivers' shared files, checks and walks.
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "riff/little_endian.h"
#include "riff/riff_records.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVRA_FUZZ_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVRA_FUZZ_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef KELVRA_FUZZ_ALLOCATION_HOOKS
// The sanitizer allocator's hook interface (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace kelvra::avi::fuzz {

namespace {

#ifdef KELVRA_FUZZ_ALLOCATION_HOOKS
// The largest allocation since the current bound began; 0 while none is watched.
std::atomic<size_t> largestAllocation{0};
std::atomic<bool> watching{false};

void OnMalloc(const volatile void*, size_t size) {
    if (!watching.load(std::memory_order_relaxed)) return;
    size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {}
}
void OnFree(const volatile void*) {}
#endif

}  // namespace

}  // namespace kelvra::avi::fuzz

#ifdef KELVRA_FUZZ_ALLOCATION_HOOKS
// The fuzz runs cap resident memory at 512 MB. The sanitizer's quarantine
// of freed blocks (256 MB by default) would take half of that and, with
// inputs of changing sizes, push a long run over the cap with nothing
// held by the library; a smaller quarantine still finds uses after free.
// ASAN_OPTIONS set by the caller take precedence.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
#endif

namespace kelvra::avi::fuzz {

namespace {

uint32_t Get32(Bytes bytes, size_t offset) { return le::Get32(bytes.data() + offset); }

// Removes the work directory when the process ends normally.
struct WorkDirOwner {
    std::string path;
    ~WorkDirOwner() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// The largest number of chunks (or index entries) a file of `size` bytes
// can describe: each takes at least 8 bytes.
uint64_t MostRecords(uint64_t size) { return size / 8 + 2; }

// Whether a stream handle answers E_AVI_NOMORESAMPLES again at a position
// where it just did.
void CheckStaysAtEnd(PAVISTREAM stream, int32_t position, std::vector<uint8_t>* buffer) {
    int32_t bytes = 0;
    int32_t samples = 0;
    const HRESULT again = AVIStreamRead(stream, position, 1, buffer->data(),
                                        static_cast<int32_t>(buffer->size()), &bytes, &samples);
    if (again != E_AVI_NOMORESAMPLES) {
        Fail("a reader stream at its end answered 0x%08x at position %d",
             static_cast<unsigned>(again), position);
    }
}

void WalkInfo(PAVISTREAM stream, AVISTREAMINFOA* infoA) {
    std::memset(infoA, 0, sizeof *infoA);
    CheckCode("AVIStreamInfoA", AVIStreamInfoA(stream, infoA, sizeof *infoA));
    if (infoA->szName[sizeof infoA->szName - 1] != '\0')
        Fail("AVIStreamInfoA: name not terminated");
    AVISTREAMINFOW infoW;
    std::memset(&infoW, 0, sizeof infoW);
    const HRESULT hr = AVIStreamInfoW(stream, &infoW, sizeof infoW);
    CheckCode("AVIStreamInfoW", hr);
    if (hr >= 0 && infoW.szName[63] != u'\0') Fail("AVIStreamInfoW: name not terminated");
    // Short and negative sizes are refused without writing past them.
    AVISTREAMINFOA shortInfo;
    CheckCode("AVIStreamInfoA short", AVIStreamInfoA(stream, &shortInfo, 12));
    CheckCode("AVIStreamInfoW negative", AVIStreamInfoW(stream, &infoW, -1));
}

void WalkFormat(PAVISTREAM stream, uint64_t fileSize) {
    int32_t size = 0;
    HRESULT hr = AVIStreamReadFormat(stream, 0, nullptr, &size);
    CheckCode("AVIStreamReadFormat size", hr);
    if (hr < 0) return;
    if (size < 0 || static_cast<uint64_t>(size) > fileSize) {
        Fail("AVIStreamReadFormat: a format of %d bytes in a file of %llu", size,
             static_cast<unsigned long long>(fileSize));
    }
    // Whole, then cut short by one byte.
    std::vector<uint8_t> format(static_cast<size_t>(size) + 1);
    for (int32_t capacity : {size, size > 0 ? size - 1 : 0}) {
        int32_t got = capacity;
        hr = AVIStreamReadFormat(stream, 0, format.data(), &got);
        CheckCode("AVIStreamReadFormat", hr);
        if (hr >= 0 && (got < 0 || got > capacity)) {
            Fail("AVIStreamReadFormat: %d bytes into room for %d", got, capacity);
        }
    }
}

// The first stream of `type`, its information and format walked; null
// when the file has none (a refusal must leave no handle behind).
PAVISTREAM OpenStream(PAVIFILE file, uint32_t type, uint64_t fileSize, AVISTREAMINFOA* info) {
    PAVISTREAM stream = nullptr;
    const HRESULT hr = AVIFileGetStream(file, &stream, type, 0);
    CheckCode("AVIFileGetStream", hr);
    if (hr < 0) {
        if (stream != nullptr) Fail("AVIFileGetStream failed but gave a handle");
        return nullptr;
    }
    WalkInfo(stream, info);
    WalkFormat(stream, fileSize);
    return stream;
}

// Reads data chunks with the ids the bytes name at chunk starts, through
// `read` (a file or a stream), first asking the size.
template <typename ReadFn>
void WalkDataChunks(Bytes bytes, const ReadFn& read) {
    std::vector<uint32_t> ids = {Fourcc("strd"), Fourcc("dat0"), Fourcc("JUNK"), Fourcc("idx1")};
    // Four printable bytes followed by a size that fits: likely a chunk id.
    for (size_t i = 0; i + 8 <= bytes.size() && ids.size() < 24; i += 2) {
        const uint32_t id = Get32(bytes, i);
        const uint32_t size = Get32(bytes, i + 4);
        const bool printable = std::all_of(bytes.begin() + static_cast<ptrdiff_t>(i),
                                           bytes.begin() + static_cast<ptrdiff_t>(i + 4),
                                           [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
        if (printable && size <= bytes.size() &&
            std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    for (uint32_t id : ids) {
        int32_t size = 0;
        HRESULT hr = read(id, nullptr, &size);
        CheckCode("ReadData size", hr);
        if (hr < 0) continue;
        if (size < 0 || static_cast<uint64_t>(size) > bytes.size()) {
            Fail("ReadData: a chunk of %d bytes in a file of %zu", size, bytes.size());
        }
        std::vector<uint8_t> data(static_cast<size_t>(size) + 1);
        int32_t got = size;
        hr = read(id, data.data(), &got);
        CheckCode("ReadData", hr);
        if (hr >= 0 && got != size) Fail("ReadData: %d bytes of a %d-byte chunk", got, size);
    }
}

// One reader stream: sequential ReadExt to the end (recording the
// samples), then a fresh handle for plain reads and jumps.
void WalkReaderStream(PAVIFILE file, uint32_t type, Bytes bytes, StreamSamples* record) {
    const uint64_t fileSize = bytes.size();
    AVISTREAMINFOA info;
    PAVISTREAM stream = OpenStream(file, type, fileSize, &info);
    if (stream == nullptr) return;
    HRESULT hr = S_OK;
    WalkDataChunks(bytes, [&](uint32_t id, void* data, int32_t* size) {
        return AVIStreamReadData(stream, id, data, size);
    });

    // No sample is larger than the file, so a buffer of the file's size
    // holds any; the side buffer is cut short now and then.
    std::vector<uint8_t> buffer(fileSize + 1);
    std::vector<uint8_t> side(fileSize + 1);
    const uint64_t most = MostRecords(fileSize);
    int32_t position = 0;
    uint64_t reads = 0;
    for (;; ++reads) {
        if (reads > most) Fail("the reader gave more samples than the file can index");
        int32_t bytesRead = -1;
        int32_t sideSize = (reads % 3 == 2) ? 1 : static_cast<int32_t>(side.size());
        const int32_t requested = sideSize;
        hr = AVIStreamReadExt(stream, position, 1, buffer.data(),
                              static_cast<int32_t>(buffer.size()), &bytesRead, nullptr, side.data(),
                              &sideSize);
        CheckCode("AVIStreamReadExt", hr);
        if (hr == E_AVI_NOSIDECHUNK) {
            // The sample stays for a plain read.
            hr = AVIStreamRead(stream, position, 1, buffer.data(),
                               static_cast<int32_t>(buffer.size()), &bytesRead, nullptr);
            CheckCode("AVIStreamRead", hr);
            sideSize = 0;
        }
        if (hr < 0) break;
        if (bytesRead < 0 || static_cast<size_t>(bytesRead) > buffer.size() - 1) {
            Fail("the reader gave a sample of %d bytes from a file of %llu", bytesRead,
                 static_cast<unsigned long long>(fileSize));
        }
        if (sideSize < 0 || sideSize > requested) {
            Fail("the reader gave %d side bytes into room for %d", sideSize, requested);
        }
        if (record != nullptr) {
            record->samples.emplace_back(buffer.begin(), buffer.begin() + bytesRead);
            record->side.emplace_back(side.begin(), side.begin() + sideSize);
        }
        ++position;
    }
    if (hr == E_AVI_NOMORESAMPLES) CheckStaysAtEnd(stream, position, &buffer);
    CheckCode("AVIStreamRelease", AVIStreamRelease(stream));

    // Jumps, on a fresh handle: positions from the stream information and
    // around the samples just counted, including ones beyond every stream.
    hr = AVIFileGetStream(file, &stream, type, 0);
    CheckCode("AVIFileGetStream again", hr);
    if (hr < 0) Fail("a stream found once was not found again: 0x%08x", static_cast<unsigned>(hr));
    const auto length = static_cast<int32_t>(info.dwLength);
    const auto beforeLength = static_cast<int32_t>(info.dwLength - 1u);
    const int32_t jumps[] = {position / 2, 0, beforeLength, position - 1, length, 0x7FFFFFFF, -1,
                             position,     1};
    for (int32_t at : jumps) {
        int32_t bytesRead = -1;
        // A small buffer first: refused without a read past it.
        hr = AVIStreamRead(stream, at, 1, buffer.data(), 1, &bytesRead, nullptr);
        CheckCode("AVIStreamRead small", hr);
        hr = AVIStreamRead(stream, at, 1, buffer.data(), static_cast<int32_t>(buffer.size()),
                           &bytesRead, nullptr);
        CheckCode("AVIStreamRead jump", hr);
        if (hr >= 0 && (bytesRead < 0 || static_cast<size_t>(bytesRead) >= buffer.size())) {
            Fail("a jump read gave %d bytes", bytesRead);
        }
        // A position past the end answers so again; the handle goes on
        // reading other positions.
        if (hr == E_AVI_NOMORESAMPLES) CheckStaysAtEnd(stream, at, &buffer);
    }
    CheckCode("AVIStreamRelease", AVIStreamRelease(stream));
}

// One forward-reader stream, Peek before every read; the kind of read
// turns with the count so that Read, ReadExt and skipping all run.
void WalkForwardStream(PAVIFILE file, uint32_t type, uint64_t fileSize, StreamSamples* record) {
    AVISTREAMINFOA info;
    PAVISTREAM stream = OpenStream(file, type, fileSize, &info);
    if (stream == nullptr) return;
    HRESULT hr = S_OK;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> side(fileSize + 1);
    const uint64_t most = MostRecords(fileSize);
    int32_t position = 0;
    for (uint64_t reads = 0;; ++reads) {
        if (reads > most) Fail("the forward reader gave more chunks than the file holds");
        bool key = false;
        int32_t size = -1;
        hr = AVIStreamPeek(stream, &key, &size);
        CheckCode("AVIStreamPeek", hr);
        if (hr < 0) break;
        if (size < 0 || static_cast<uint64_t>(size) > fileSize) {
            Fail("Peek gave a chunk of %d bytes in a file of %llu", size,
                 static_cast<unsigned long long>(fileSize));
        }
        // Room for the data and its pad byte.
        buffer.assign(static_cast<size_t>(size) + 1, 0);
        int32_t bytesRead = -1;
        int32_t sideSize = 0;
        const int kind = static_cast<int>(reads % 4);
        if (kind == 3 && size > 0) {
            // Too small by one byte: the sample stays.
            hr = AVIStreamRead(stream, position, 1, buffer.data(), size - 1, &bytesRead, nullptr);
            CheckCode("AVIStreamRead small", hr);
            if (hr >= 0)
                Fail("a forward read into room for %d of %d bytes succeeded", size - 1, size);
        }
        if (kind == 0 || kind == 3) {
            hr = AVIStreamRead(stream, position, 1, buffer.data(),
                               static_cast<int32_t>(buffer.size()), &bytesRead, nullptr);
            CheckCode("AVIStreamRead", hr);
        } else {
            sideSize = static_cast<int32_t>(side.size());
            void* data = kind == 2 ? nullptr : buffer.data();
            const int32_t room = kind == 2 ? 0 : static_cast<int32_t>(buffer.size());
            hr = AVIStreamReadExt(stream, position, 1, data, room, &bytesRead, nullptr, side.data(),
                                  &sideSize);
            CheckCode("AVIStreamReadExt", hr);
            if (hr == E_AVI_NOSIDECHUNK) {
                sideSize = 0;
                hr = S_OK;  // the sample was read or passed over
            }
        }
        if (hr < 0) break;
        if (bytesRead != size) Fail("Peek said %d bytes, the read gave %d", size, bytesRead);
        if (sideSize < 0 || static_cast<size_t>(sideSize) > side.size()) {
            Fail("the forward reader gave %d side bytes", sideSize);
        }
        if (record != nullptr && kind != 2) {
            record->samples.emplace_back(buffer.begin(), buffer.begin() + bytesRead);
            record->side.emplace_back(side.begin(), side.begin() + sideSize);
        }
        ++position;
    }
    // A read out of order is refused.
    CheckCode("AVIStreamRead out of order",
              AVIStreamRead(stream, position + 5, 1, side.data(), 1, nullptr, nullptr));
    CheckCode("AVIStreamRelease", AVIStreamRelease(stream));
}

template <typename WalkStream>
HRESULT WalkFile(const std::string& path, HRESULT open, PAVIFILE file,
                 std::vector<StreamSamples>* found, const WalkStream& walk) {
    CheckCode("open", open);
    if (open < 0) {
        // A refused open leaves no handle behind.
        if (file != nullptr) Fail("an open failed but gave a handle");
        return open;
    }
    const std::vector<uint8_t> bytes = ReadFile(path);
    WalkDataChunks(bytes, [&](uint32_t id, void* data, int32_t* size) {
        return AVIFileReadData(file, id, data, size);
    });
    for (uint32_t type : StreamTypes(bytes)) {
        // Type 0 asks for a stream by its number, not for streams whose
        // type field is 0; the walk goes by type.
        if (type == 0) continue;
        StreamSamples record;
        record.type = type;
        walk(file, type, Bytes(bytes), &record);
        if (found != nullptr && !record.samples.empty()) found->push_back(std::move(record));
    }
    const HRESULT hr = AVIFileRelease(file);
    CheckCode("AVIFileRelease", hr);
    if (hr < 0) Fail("releasing a reader failed: 0x%08x", static_cast<unsigned>(hr));
    return open;
}

}  // namespace

const std::string& WorkDir() {
    static WorkDirOwner owner = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
        if (base == nullptr) base = std::getenv("TMPDIR");
        if (base == nullptr) base = "/tmp";
        std::string pattern = std::string(base) + "/kelvra-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a work directory in %s", base);
        return WorkDirOwner{pattern};
    }();
    return owner.path;
}

std::string PathFor(const std::string& name) { return WorkDir() + "/" + name; }

void WriteFile(const std::string& path, Bytes bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Fail("cannot create %s", path.c_str());
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Fail("cannot write %s", path.c_str());
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    close(fd);
    return bytes;
}

AllocationBound::AllocationBound(size_t inputSize) : bound_(kAllowance + kTimesInput * inputSize) {
#ifdef KELVRA_FUZZ_ALLOCATION_HOOKS
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
        return true;
    }();
    (void)installed;
    largestAllocation = 0;
    watching = true;
#endif
}

AllocationBound::~AllocationBound() {
#ifdef KELVRA_FUZZ_ALLOCATION_HOOKS
    watching = false;
    const size_t largest = largestAllocation.load();
    if (largest > bound_)
        Fail("an allocation of %zu bytes, beyond the %zu allowed", largest, bound_);
#endif
}

void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

void CheckCode(const char* call, HRESULT hr) {
    switch (hr) {
        case S_OK:
        case S_FALSE:
        case E_NOTIMPL:
        case E_POINTER:
        case E_INVALIDARG:
        case E_OUTOFMEMORY:
        case E_AVI_BADFORMAT:
        case E_AVI_NOMORESAMPLES:
        case E_AVI_WRITEFAULT:
        case E_AVI_BUFFERTOOSMALL:
        case E_AVI_NOSIDECHUNK:
            return;
        default:
            // A failed system call carries its error number.
            if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) return;
            Fail("%s returned 0x%08x, which is no documented code", call,
                 static_cast<unsigned>(hr));
    }
}

std::vector<uint32_t> StreamTypes(Bytes bytes) {
    std::vector<uint32_t> types = {streamtypeVIDEO, streamtypeAUDIO, Fourcc("txts"),
                                   Fourcc("mids")};
    const uint32_t strh = Fourcc("strh");
    // A few dozen types are plenty; more only repeat the same walks.
    for (size_t i = 0; i + 12 <= bytes.size() && types.size() < 16; ++i) {
        if (Get32(bytes, i) != strh) continue;
        const uint32_t type = Get32(bytes, i + 8);
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    return types;
}

HRESULT WalkReader(const std::string& path, std::vector<StreamSamples>* found) {
    PAVIFILE file = nullptr;
    const HRESULT open = AVIFileOpenA(&file, path.c_str(), 0, nullptr);
    return WalkFile(path, open, file, found,
                    [](PAVIFILE f, uint32_t type, Bytes bytes, StreamSamples* record) {
                        WalkReaderStream(f, type, bytes, record);
                    });
}

HRESULT WalkForwardReader(const std::string& path, std::vector<StreamSamples>* found) {
    PAVIFILE file = nullptr;
    const HRESULT open = AVIFileCreateForwardReaderA(&file, path.c_str());
    return WalkFile(path, open, file, found,
                    [](PAVIFILE f, uint32_t type, Bytes bytes, StreamSamples* record) {
                        WalkForwardStream(f, type, bytes.size(), record);
                    });
}

}  // namespace kelvra::avi::fuzz
