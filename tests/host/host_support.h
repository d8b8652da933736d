// What the host tests share: the library loaded with dlopen the way a
// host loads it (the test program does not link it), the operations they
// call resolved from its exported variables, scratch directories, and a
// small walker over the chunks of a file held in memory.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KelvraAVI2.h"

namespace kelvra::host {

// The names of the 32 exported variables.
inline const std::vector<std::string>& ExportNames() {
    static const std::vector<std::string> names = {
        "AVIFileInit",
        "AVIFileExit",
        "AVIFileOpenW",
        "AVIFileOpenA",
        "AVIFileRelease",
        "AVIFileWriteData",
        "AVIFileReadData",
        "AVIFileCreateStreamW",
        "AVIFileCreateStreamA",
        "AVIFileGetStream",
        "AVIStreamInfoW",
        "AVIStreamInfoA",
        "AVIStreamSetFormat",
        "AVIStreamReadFormat",
        "AVIStreamWriteData",
        "AVIStreamReadData",
        "AVIStreamWrite",
        "AVIStreamRead",
        "AVIStreamRelease",
        "AVIFileCreateRandomAccessWriterW",
        "AVIFileCreateRandomAccessWriterA",
        "AVIFileCreateForwardReaderW",
        "AVIFileCreateForwardReaderA",
        "AVIFileCreateAppendWriterW",
        "AVIFileCreateAppendWriterA",
        "AVIFileUpdateHeaders",
        "AVIFileFlush",
        "AVIFileRepairW",
        "AVIFileRepairA",
        "AVIStreamPeek",
        "AVIStreamWriteExt",
        "AVIStreamReadExt",
    };
    return names;
}

// The operations the host tests call.
struct Table {
    PFN_AVIFileInit FileInit = nullptr;
    PFN_AVIFileExit FileExit = nullptr;
    PFN_AVIFileRelease FileRelease = nullptr;
    PFN_AVIFileCreateRandomAccessWriterA FileCreateRandomAccessWriterA = nullptr;
    PFN_AVIFileCreateRandomAccessWriterW FileCreateRandomAccessWriterW = nullptr;
    PFN_AVIFileCreateStreamA FileCreateStreamA = nullptr;
    PFN_AVIFileCreateStreamW FileCreateStreamW = nullptr;
    PFN_AVIFileWriteData FileWriteData = nullptr;
    PFN_AVIFileUpdateHeaders FileUpdateHeaders = nullptr;
    PFN_AVIStreamSetFormat StreamSetFormat = nullptr;
    PFN_AVIStreamWrite StreamWrite = nullptr;
    PFN_AVIStreamRead StreamRead = nullptr;
    PFN_AVIStreamWriteExt StreamWriteExt = nullptr;
    PFN_AVIStreamReadExt StreamReadExt = nullptr;
    PFN_AVIStreamRelease StreamRelease = nullptr;
};

struct Library {
    void* handle = nullptr;
    std::string error;  // empty when loaded and every operation resolved
    Table table;
};

// Copies the function pointer stored in the variable `name` into `*out`.
template <class Fn>
bool ResolveVariable(void* handle, const char* name, Fn* out) {
    void* variable = dlsym(handle, name);
    if (variable == nullptr) return false;
    std::memcpy(out, variable, sizeof(Fn));
    return *out != nullptr;
}

// The library, loaded on first use and kept for the whole test program.
inline const Library& LoadedLibrary() {
    static const Library library = [] {
        Library l;
        l.handle = dlopen(KELVRA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (l.handle == nullptr) {
            l.error = std::string("dlopen failed: ") + dlerror();
            return l;
        }
        Table& t = l.table;
        const bool ok =
            ResolveVariable(l.handle, "AVIFileInit", &t.FileInit) &&
            ResolveVariable(l.handle, "AVIFileExit", &t.FileExit) &&
            ResolveVariable(l.handle, "AVIFileRelease", &t.FileRelease) &&
            ResolveVariable(l.handle, "AVIFileCreateRandomAccessWriterA",
                            &t.FileCreateRandomAccessWriterA) &&
            ResolveVariable(l.handle, "AVIFileCreateRandomAccessWriterW",
                            &t.FileCreateRandomAccessWriterW) &&
            ResolveVariable(l.handle, "AVIFileCreateStreamA", &t.FileCreateStreamA) &&
            ResolveVariable(l.handle, "AVIFileCreateStreamW", &t.FileCreateStreamW) &&
            ResolveVariable(l.handle, "AVIFileWriteData", &t.FileWriteData) &&
            ResolveVariable(l.handle, "AVIFileUpdateHeaders", &t.FileUpdateHeaders) &&
            ResolveVariable(l.handle, "AVIStreamSetFormat", &t.StreamSetFormat) &&
            ResolveVariable(l.handle, "AVIStreamWrite", &t.StreamWrite) &&
            ResolveVariable(l.handle, "AVIStreamRead", &t.StreamRead) &&
            ResolveVariable(l.handle, "AVIStreamWriteExt", &t.StreamWriteExt) &&
            ResolveVariable(l.handle, "AVIStreamReadExt", &t.StreamReadExt) &&
            ResolveVariable(l.handle, "AVIStreamRelease", &t.StreamRelease);
        if (!ok) l.error = "an operation the host tests call did not resolve";
        return l;
    }();
    return library;
}

// A fresh directory, removed with its content at the end of the scope.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvra-host-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline uint32_t Le32(const std::string& bytes, uint64_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(offset + i));
    return v;
}

inline uint16_t Le16(const std::string& bytes, uint64_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) |
                                 (static_cast<uint8_t>(bytes.at(offset + 1)) << 8));
}

struct Chunk {
    std::string id;
    uint32_t size = 0;
    uint64_t offset = 0;  // of the chunk header
    std::string type;     // form or list type of "RIFF" and "LIST", else empty
    uint64_t Payload() const { return offset + 8; }
};

// The chunks from `begin` to `end`, each padded to an even size. Fails
// with a message when a chunk runs past `end`.
inline std::vector<Chunk> Chunks(const std::string& bytes, uint64_t begin, uint64_t end,
                                 std::string* error) {
    std::vector<Chunk> chunks;
    uint64_t at = begin;
    while (at < end) {
        if (end - at < 8) {
            *error = "a chunk header is cut off at " + std::to_string(at);
            return chunks;
        }
        Chunk c;
        c.id = bytes.substr(at, 4);
        c.size = Le32(bytes, at + 4);
        c.offset = at;
        const uint64_t next = at + 8 + c.size + (c.size & 1);
        if (next > end) {
            *error = "chunk " + c.id + " at " + std::to_string(at) + " runs past its parent";
            return chunks;
        }
        if (c.id == "RIFF" || c.id == "LIST") {
            if (c.size < 4) {
                *error = c.id + " at " + std::to_string(at) + " is too small for its type";
                return chunks;
            }
            c.type = bytes.substr(at + 8, 4);
        }
        chunks.push_back(c);
        at = next;
    }
    return chunks;
}

// The children of a "RIFF" or "LIST" chunk.
inline std::vector<Chunk> Children(const std::string& bytes, const Chunk& list,
                                   std::string* error) {
    return Chunks(bytes, list.Payload() + 4, list.Payload() + list.size, error);
}

inline const Chunk* FindChunk(const std::vector<Chunk>& chunks, const std::string& idOrType) {
    for (const Chunk& c : chunks) {
        if (c.id == idOrType || c.type == idOrType) return &c;
    }
    return nullptr;
}

}  // namespace kelvra::host
