// kelvra-avi info: the structure of a file, as text or as JSON.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "fourcc_text.h"
#include "loaded_file.h"
#include "report_json.h"
#include "result_names.h"

namespace kelvra::tool {

namespace {

// Loads each file named on the command line and prints its report, as text at once or as JSON
// after the last file. RunInfo drives this: a file that fails to load gives an error line and
// raises the exit status, and the files after it are still handled. PrintText writes the parts
// that belong to the whole file and calls PrintStream for each stream with the index summary at
// the same position. Problems found in a file that loads are printed, but leave the exit status
// alone.
std::string Compression(uint32_t value) {
    if (value != 0 && IsPrintableFourcc(value)) return QuotedFourcc(value);
    // A code that is not four printable bytes is shown in decimal, so 3 prints as 3 and 0 gets the
    // words as well.
    return std::to_string(value) + (value == 0 ? " (uncompressed RGB)" : "");
}

void PrintStream(const StreamDescription& s, const IndexSummary& index) {
    const avi::StreamHeader& h = s.strh;
    // snprintf cuts what does not fit here. The stream's name, whose length nothing in this
    // function limits, goes straight to cout instead.
    char line[256];
    std::cout << "stream " << s.number << ": " << FourccText(h.fccType) << ", handler "
              << (h.fccHandler == 0 ? std::string("none") : FourccText(h.fccHandler)) << ", name \""
              << s.name << "\"\n";
    std::snprintf(line, sizeof line, "  rate:        %u/%u = %.6g per second\n", h.dwRate,
                  h.dwScale, s.Rate());
    std::cout << line;
    std::snprintf(line, sizeof line, "  length:      %u samples, %.3f s (start %u)\n", h.dwLength,
                  s.Seconds(), h.dwStart);
    std::cout << line;
    std::cout << "  buffer:      " << h.dwSuggestedBufferSize << " bytes suggested, sample size "
              << h.dwSampleSize << "\n";
    std::cout << "  frame:       (" << h.rcLeft << ", " << h.rcTop << ") to (" << h.rcRight << ", "
              << h.rcBottom << ")\n";
    // The bitmap and wave parts are optional, so each is read only after the test that it is set.
    // A format decoded as neither still shows its size.
    if (!s.hasFormat) {
        std::cout << "  format:      none\n";
    } else if (s.bitmap) {
        const avi::BitmapInfoHeader& b = *s.bitmap;
        std::cout << "  format:      " << s.formatSize << " bytes, bitmap info: biSize " << b.biSize
                  << ", " << b.biWidth << "x" << b.biHeight << ", " << Counted(b.biPlanes, "plane")
                  << ", " << b.biBitCount << " bits, compression " << Compression(b.biCompression)
                  << ", image " << b.biSizeImage << " bytes\n";
    } else if (s.wave) {
        const avi::WaveFormat& w = *s.wave;
        std::cout << "  format:      " << s.formatSize << " bytes, wave format: tag "
                  << w.wFormatTag << ", " << Counted(w.nChannels, "channel") << ", "
                  << w.nSamplesPerSec << " Hz, " << w.nAvgBytesPerSec << " bytes/s, block "
                  << w.nBlockAlign << ", " << w.wBitsPerSample << " bits\n";
    } else {
        std::cout << "  format:      " << s.formatSize << " bytes\n";
    }
    std::cout << "  index used:  " << IndexKindText(index.kind) << "\n";
    // Tested before `present`, because the idx1 walk sets both: the next branch would print a
    // count of standard index chunks, which a legacy index does not have.
    if (index.kind == IndexKind::kLegacyIndex) {
        std::cout << "  index:       " << Counted(index.entries, "entry", "entries") << ", "
                  << Counted(index.keyEntries, "key sample") << ", " << index.bytes
                  << " bytes, duration " << index.duration << "\n";
    } else if (index.present) {
        std::cout << "  index:       " << Counted(index.standardChunks, "standard index chunk")
                  << ", " << Counted(index.entries, "entry", "entries") << ", "
                  << Counted(index.keyEntries, "key sample") << ", " << index.bytes
                  << " bytes, duration " << index.duration << "\n";
    } else {
        std::cout << "  index:       none readable\n";
    }
}

void PrintText(const std::string& file, const FileReport& report, bool beingWritten) {
    const StructureReport& structure = report.structure;
    const avi::AviFileSurvey& s = structure.survey;
    std::cout << "file:          " << file << " (" << s.fileSize << " bytes)\n";
    // The file may change as soon as it has been read, so the state the report arrived at is given
    // only in brackets, as a view of the moment.
    if (beingWritten) {
        std::cout << "state:         being written by another program (as it stands: "
                  << StateText(report.State()) << ")\n";
    } else {
        std::cout << "state:         " << StateText(report.State()) << "\n";
    }
    std::cout << "layout:        " << Counted(s.riffs.size(), "RIFF") << "\n";
    for (const avi::SurveyedRiff& r : s.riffs) {
        // A RIFF whose declared end equals the file size is complete and gets no remark; one byte
        // more and it does.
        std::cout << "  '" << FourccText(r.form) << "' at " << Hex(r.offset) << ", size " << r.size
                  << (r.DeclaredEnd() > s.fileSize ? " (runs past the end of the file)" : "")
                  << "\n";
    }
    if (s.mainHeader) {
        const avi::MainHeader& h = *s.mainHeader;
        std::cout << "main header:   " << Counted(h.dwTotalFrames, "frame") << ", "
                  << Counted(h.dwStreams, "stream") << ", " << h.dwWidth << "x" << h.dwHeight
                  << ", " << h.dwMicroSecPerFrame << " us per frame, flags " << Hex(h.dwFlags)
                  << "\n";
    }
    if (s.extendedHeader)
        std::cout << "extended hdr:  " << Counted(s.extendedHeader->dwTotalFrames, "frame")
                  << " in all RIFFs\n";
    if (s.idx1.present())
        std::cout << "legacy index:  'idx1' of " << s.idx1.size << " bytes at "
                  << Hex(s.idx1.offset) << "\n";
    std::cout << "movi lists:    " << structure.movis.size()
              << (report.moviWalked ? "" : " (chunks not walked: --chunks or verify walks them)")
              << "\n";
    for (const MoviPart& m : structure.movis) {
        std::cout << "  at " << Hex(m.offset) << ", size " << m.size;
        // The count is left out without the walk, as a 0 would read like an empty list.
        if (report.moviWalked) std::cout << ", " << Counted(m.dataChunks, "chunk");
        std::cout << "\n";
    }
    // One counter addresses both lists, which relies on the report holding an index summary for
    // every stream, in stream order.
    for (size_t n = 0; n < report.streams.size(); ++n)
        PrintStream(report.streams[n], report.indexes[n]);
    std::cout << "data chunks:   " << structure.dataChunks.size() << "\n";
    for (const DataChunkPart& d : structure.dataChunks) {
        std::cout << "  '" << FourccText(d.id) << "' " << d.size << " bytes at " << Hex(d.offset)
                  << " in '" << FourccText(d.form) << "'\n";
    }
    // Both problem lists make up the total: two from the structure and three from the streams
    // print as 5. With none in either, the section is left out.
    const size_t problems = structure.problems.size() + report.streamProblems.size();
    if (problems != 0) {
        std::cout << "problems:      " << problems << " (kelvra-avi verify checks further)\n";
        // The loop goes over pointers, so neither list is copied.
        for (const std::vector<Problem>* list : {&structure.problems, &report.streamProblems}) {
            for (const Problem& p : *list)
                std::cout << "  " << Hex(p.offset) << ": " << p.text << "\n";
        }
    }
}

}  // namespace

// Each file gets a LoadedFile of its own, so nothing of one report carries over to the next.
// Returns kExitOk when every file loaded.
int RunInfo(const std::vector<std::string>& files, bool json, bool chunks) {
    int status = kExitOk;
    nlohmann::ordered_json documents = nlohmann::ordered_json::array();
    for (const std::string& file : files) {
        LoadedFile loaded;
        const HRESULT hr =
            loaded.Load(file, chunks ? ReportDepth::kMoviChunks : ReportDepth::kHeadersAndIndexes);
        if (hr < 0) {
            loaded.PrintFailure(hr);
            // The highest status is kept, so a later file that loads does not hide this failure.
            status = std::max(status, kExitUnreadable);
            // A failed file takes its place in the array too, so the documents stay in the order
            // of the files, one for each.
            if (json) documents.push_back(ErrorToJson(file, loaded.failedStep(), hr));
            continue;
        }
        if (json) {
            documents.push_back(ReportToJson(file, loaded.report(), loaded.beingWritten()));
        } else {
            // The first file is told by its address and not by its text, so a path given twice
            // still gets the blank line before its second heading.
            if (files.size() > 1)
                std::cout << (&file == &files.front() ? "" : "\n") << "==> " << file << " <==\n";
            PrintText(file, loaded.report(), loaded.beingWritten());
        }
    }
    // One file gives its document bare, several give an array. Printing once after the loop keeps
    // standard output a single JSON document.
    if (json) std::cout << (files.size() == 1 ? documents[0] : documents).dump(2) << "\n";
    return status;
}

}  // namespace kelvra::tool
