// Building the JSON document of info --json.
#include "report_json.h"

#include <cstdio>
#include <numeric>

#include "fourcc_text.h"
#include "loaded_file.h"
#include "result_names.h"

namespace kelvra::tool {

// Turns the report on an examined file into one ordered JSON document, and holds the help texts
// that describe it. ReportToJson goes from facts about the whole file through its RIFFs and
// headers to its streams, data chunks and problems, handing each stream and its index summary to
// StreamToJson. ErrorToJson builds the object that stands in for a file that could not be read.
// Keys come out in the order they are inserted, so moving a statement changes the output and
// breaks the order promised in this text. The functions share no state and only read the report.
const char* const kJsonSchemaHelp =
    R"(JSON document (--json), one object per file, keys in this order:
  file           string   the path as given
  size           number   bytes in the file
  finished       bool     walking its RIFFs by their sizes from the start
                          reaches an "END " RIFF
  indexes_cover_movi bool|null every chunk of the movi lists is indexed
                          once, with its size, every index entry points at
                          one of them, and no problem was found; null when
                          the chunks were not walked (a finished file
                          without --chunks)
  state          string   "finished" (finished is true), "complete" (not
                          finished, but indexes_cover_movi: written without
                          an END RIFF, as other programs write files),
                          "unfinished", or "being_written" (another program
                          holds it open for writing: the rest is the file as
                          it stands)
  being_written  bool     another program holds it open for writing
  riffs          array    each top-level RIFF: {form, offset, size, end}
                          (size the size field, end one past its last byte
                          by that size)
  main_header    object|null  avih: {offset, micro_sec_per_frame,
                          max_bytes_per_sec, flags, total_frames, streams,
                          suggested_buffer_size, width, height}
  extended_header object|null dmlh: {offset, total_frames}
  legacy_index   object|null  idx1: {offset, size}
  movi_lists     array    {offset, size, riff (its index in riffs), chunks
                          (null when not walked)}
  streams        array    each stream, in stream number order:
      number, offset (of its strl list), type, handler, scale (dwScale),
      rate (dwRate), rate_value (rate/scale, 29.97...; 0 when either is
      0), frame_rate (the text "30000/1001": rate/scale in lowest terms,
      50/2 as "25/1"; null when either is 0), start, length (samples),
      seconds, sample_size, suggested_buffer_size, quality (-1: unset,
      0xFFFFFFFF in the file), frame {left, top, right, bottom}, name,
      format_size (0: no strf), bitmap_info {biSize, biWidth, biHeight,
      biPlanes, biBitCount, biCompression (FOURCC text, or a number when
      not printable: 0 is uncompressed RGB), biSizeImage} for vids with a
      format of 40 bytes or more, wave_format {wFormatTag, nChannels,
      nSamplesPerSec, nAvgBytesPerSec, nBlockAlign, wBitsPerSample} for
      auds with 16 bytes or more, index_used: the index its index figures
      come from, "super_index" (indx and the ix## it lists),
      "legacy_index" (idx1) or "none" (only a forward walk reaches its
      samples), and index: null without a readable index, else {offset (of
      its indx, 0 for idx1), standard_index_chunks, entries, key_entries,
      bytes, duration}
  data_chunks    array    file-level data chunks: {id, offset, size, riff
                          (the form of the RIFF holding it)}
  problems       array    what does not add up, as found: {offset, text}
FOURCCs are text: four printable characters as they are, "" for an
all-zero one, "0x........" otherwise. Offsets and sizes are numbers of
bytes.)";

// The error object described here is the one ErrorToJson builds, so its keys and their order must
// change in both places. The raw string ends at the first closing parenthesis directly followed by
// a double quote, so the text cannot contain that pair.
const char* const kJsonFilesHelp = R"(Several files: one JSON array holding one
document per file, in the order given (one file: its document alone). A
file that cannot be read is {"file": ..., "error": {"what", "code"
("0x80070002"), "name" ("file not found")}} in its place, and its error
line goes to stderr as well.)";

namespace {

// rate/scale in lowest terms, as ffprobe writes a frame rate and as a
// fraction of the Python binding holds it; null for a stream without a
// clock.
nlohmann::ordered_json FrameRate(uint32_t rate, uint32_t scale) {
    // Returning nullptr makes a JSON null. With both values nonzero the divisor below is at least
    // 1: 50 and 2 share 2 and give "25/1", while 30000 and 1001 share only 1 and stay as they are.
    if (rate == 0 || scale == 0) return nullptr;
    const uint32_t common = std::gcd(rate, scale);
    return std::to_string(rate / common) + "/" + std::to_string(scale / common);
}

const char* IndexKindName(IndexKind kind) {
    switch (kind) {
        case IndexKind::kSuperIndex:
            return "super_index";
        case IndexKind::kLegacyIndex:
            return "legacy_index";
        // Leaving the switch here instead of using a default label lets a compiler that checks
        // enum switches point out a kind added later; until it gets a case, such a kind is
        // reported as "none".
        case IndexKind::kNone:
            break;
    }
    return "none";
}

// The JSON type depends on the value: a string for a printable code, a number for anything else.
// Zero is kept as the number 0, unlike in JsonFourcc, where it becomes an empty string, because
// here it is a real value, uncompressed RGB.
nlohmann::ordered_json Compression(uint32_t value) {
    if (value != 0 && IsPrintableFourcc(value)) return FourccText(value);
    return value;
}

nlohmann::ordered_json StreamToJson(const StreamDescription& s, const IndexSummary& index) {
    const avi::StreamHeader& h = s.strh;
    // A braced list whose items are all pairs starting with a string becomes an object, which also
    // makes "frame" a nested one. Both branches for "quality" are int64_t so that -1 can stand
    // beside the full unsigned range: 0xFFFFFFFF gives -1, but 0x80000000 stays 2147483648.
    // Without a format, "format_size" is 0 whatever formatSize holds.
    nlohmann::ordered_json j = {
        {"number", s.number},
        {"offset", s.strlOffset},
        {"type", JsonFourcc(h.fccType)},
        {"handler", JsonFourcc(h.fccHandler)},
        {"scale", h.dwScale},
        {"rate", h.dwRate},
        {"rate_value", s.Rate()},
        {"frame_rate", FrameRate(h.dwRate, h.dwScale)},
        {"start", h.dwStart},
        {"length", h.dwLength},
        {"seconds", s.Seconds()},
        {"sample_size", h.dwSampleSize},
        {"suggested_buffer_size", h.dwSuggestedBufferSize},
        {"quality", h.dwQuality == UINT32_MAX ? int64_t{-1} : int64_t{h.dwQuality}},
        {"frame",
         {{"left", h.rcLeft}, {"top", h.rcTop}, {"right", h.rcRight}, {"bottom", h.rcBottom}}},
        {"name", s.name},
        {"format_size", s.hasFormat ? s.formatSize : 0u},
    };
    // A stream without a parsed bitmap header has no "bitmap_info" key at all, and the same goes
    // for "wave_format" below; readers must test for the key, not for null.
    if (s.bitmap) {
        const avi::BitmapInfoHeader& b = *s.bitmap;
        j["bitmap_info"] = {
            {"biSize", b.biSize},          {"biWidth", b.biWidth},
            {"biHeight", b.biHeight},      {"biPlanes", b.biPlanes},
            {"biBitCount", b.biBitCount},  {"biCompression", Compression(b.biCompression)},
            {"biSizeImage", b.biSizeImage}};
    }
    if (s.wave) {
        const avi::WaveFormat& w = *s.wave;
        j["wave_format"] = {
            {"wFormatTag", w.wFormatTag},         {"nChannels", w.nChannels},
            {"nSamplesPerSec", w.nSamplesPerSec}, {"nAvgBytesPerSec", w.nAvgBytesPerSec},
            {"nBlockAlign", w.nBlockAlign},       {"wBitsPerSample", w.wBitsPerSample}};
    }
    // Written whether or not an index is present, so a reader can tell from "index_used" why the
    // figures are missing when "index" is null.
    j["index_used"] = IndexKindName(index.kind);
    if (index.present) {
        j["index"] = {{"offset", s.indxOffset},   {"standard_index_chunks", index.standardChunks},
                      {"entries", index.entries}, {"key_entries", index.keyEntries},
                      {"bytes", index.bytes},     {"duration", index.duration}};
    } else {
        j["index"] = nullptr;
    }
    return j;
}

}  // namespace

// An all-zero code becomes an empty string before FourccText sees it, so the result is a string
// for every input and fields such as "handler" never change their JSON type.
std::string JsonFourcc(uint32_t value) { return value == 0 ? std::string() : FourccText(value); }

nlohmann::ordered_json ErrorToJson(const std::string& file, const std::string& what, HRESULT hr) {
    // The text takes 11 bytes with its terminator: "0x", eight digits and the zero. The cast to
    // unsigned prints a negative HRESULT as its bit pattern, such as 0x80070002.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    return {{"file", file}, {"error", {{"what", what}, {"code", hex}, {"name", CodeName(hr)}}}};
}

nlohmann::ordered_json ReportToJson(const std::string& file, const FileReport& report,
                                    bool beingWritten) {
    const StructureReport& structure = report.structure;
    const avi::AviFileSurvey& s = structure.survey;
    nlohmann::ordered_json j;
    j["file"] = file;
    j["size"] = s.fileSize;
    j["finished"] = s.finished;
    // Without a walk of the movi chunks there is no answer, and false would wrongly say that the
    // indexes had been compared and found lacking.
    if (report.moviWalked) {
        j["indexes_cover_movi"] = report.indexesCoverMovi;
    } else {
        j["indexes_cover_movi"] = nullptr;
    }
    // The state combines the report's own verdict with beingWritten, which the caller supplies;
    // "finished" above comes from the survey alone and is not changed by a writer.
    j["state"] = StateName(report.State(), beingWritten);
    j["being_written"] = beingWritten;
    // Each list is set to an empty array before its loop, so a file with no such items yields []
    // and not null.
    j["riffs"] = nlohmann::ordered_json::array();
    for (const avi::SurveyedRiff& r : s.riffs) {
        j["riffs"].push_back({{"form", JsonFourcc(r.form)},
                              {"offset", r.offset},
                              {"size", r.size},
                              {"end", r.DeclaredEnd()}});
    }
    // The header keys are always written, with null for a header the survey did not find, so the
    // document keeps the same top-level keys for every file. The offset comes from the chunk's
    // place in the survey, the other values from its parsed contents.
    if (s.mainHeader) {
        const avi::MainHeader& a = *s.mainHeader;
        j["main_header"] = {{"offset", s.avih.offset},
                            {"micro_sec_per_frame", a.dwMicroSecPerFrame},
                            {"max_bytes_per_sec", a.dwMaxBytesPerSec},
                            {"flags", a.dwFlags},
                            {"total_frames", a.dwTotalFrames},
                            {"streams", a.dwStreams},
                            {"suggested_buffer_size", a.dwSuggestedBufferSize},
                            {"width", a.dwWidth},
                            {"height", a.dwHeight}};
    } else {
        j["main_header"] = nullptr;
    }
    if (s.extendedHeader) {
        j["extended_header"] = {{"offset", s.dmlh.offset},
                                {"total_frames", s.extendedHeader->dwTotalFrames}};
    } else {
        j["extended_header"] = nullptr;
    }
    // idx1 has no parsed form here, only its place, so its presence is asked of the chunk record
    // itself.
    if (s.idx1.present()) {
        j["legacy_index"] = {{"offset", s.idx1.offset}, {"size", s.idx1.size}};
    } else {
        j["legacy_index"] = nullptr;
    }
    j["movi_lists"] = nlohmann::ordered_json::array();
    // An unwalked list shows null for "chunks", since a 0 would read as a list known to be empty.
    // Both branches are wrapped as JSON values because the conditional needs one common type.
    for (const MoviPart& m : structure.movis) {
        j["movi_lists"].push_back(
            {{"offset", m.offset},
             {"size", m.size},
             {"riff", m.riff},
             {"chunks", report.moviWalked ? nlohmann::ordered_json(m.dataChunks)
                                          : nlohmann::ordered_json()}});
    }
    j["streams"] = nlohmann::ordered_json::array();
    // Streams and index summaries are matched by position, so report.indexes must hold at least as
    // many items as report.streams, in the same order.
    for (size_t n = 0; n < report.streams.size(); ++n)
        j["streams"].push_back(StreamToJson(report.streams[n], report.indexes[n]));
    j["data_chunks"] = nlohmann::ordered_json::array();
    for (const DataChunkPart& d : structure.dataChunks) {
        j["data_chunks"].push_back({{"id", JsonFourcc(d.id)},
                                    {"offset", d.offset},
                                    {"size", d.size},
                                    {"riff", JsonFourcc(d.form)}});
    }
    j["problems"] = nlohmann::ordered_json::array();
    // Structure problems come first, then those of the streams, each list in its own order; they
    // are not merged by offset, so offsets may step backwards between the two.
    for (const std::vector<Problem>* list : {&structure.problems, &report.streamProblems}) {
        for (const Problem& p : *list)
            j["problems"].push_back({{"offset", p.offset}, {"text", p.text}});
    }
    return j;
}

}  // namespace kelvra::tool
