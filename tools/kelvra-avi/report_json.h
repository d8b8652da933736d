// The JSON form of a FileReport, as `kelvra-avi info --json` prints it.
// The schema is spelled out in kJsonSchemaHelp, which info's --help shows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "file_report.h"

namespace kelvra::tool {

extern const char* const kJsonSchemaHelp;

nlohmann::json ReportToJson(const std::string& file, const FileReport& report);

}  // namespace kelvra::tool
