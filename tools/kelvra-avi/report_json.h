// The JSON form of a FileReport, as `kelvra-avi info --json` prints it,
// with its keys in the order the schema gives them. The schema is spelled
// out in kJsonSchemaHelp, which info's --help shows.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "KelvraAVI2.h"
#include "file_report.h"

namespace kelvra::tool {

extern const char* const kJsonSchemaHelp;
// How several files are printed, and a file that cannot be read.
extern const char* const kJsonFilesHelp;

// A FOURCC as JSON text: "" for an all-zero one, its four characters
// when printable, "0x........" otherwise.
std::string JsonFourcc(uint32_t value);

nlohmann::ordered_json ReportToJson(const std::string& file, const FileReport& report,
                                    bool beingWritten);
// {"file": ..., "error": {"what", "code" ("0x80070002"), "name"}}.
nlohmann::ordered_json ErrorToJson(const std::string& file, const std::string& what, HRESULT hr);

}  // namespace kelvra::tool
