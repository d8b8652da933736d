// OutputFile: where extract writes, a file created for the purpose or
// standard output, with every write checked (a full disk is 0x80070070).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KelvraAVI2.h"

namespace kelvra::tool {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates `path`; "" or "-" is standard output.
    [[nodiscard]] HRESULT Open(const std::string& path);
    [[nodiscard]] HRESULT Write(const void* data, size_t size);
    // Closes a created file, reporting a failed close (data the system
    // could not store after all).
    [[nodiscard]] HRESULT Close();
    const std::string& name() const { return name_; }
    // Whether it is a terminal, where binary bytes are not to go.
    bool IsTerminal() const;

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
};

}  // namespace kelvra::tool
