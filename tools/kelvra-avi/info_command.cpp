// kelvra-avi info: the structure of a file, as text or as JSON.
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "file_report.h"
#include "fourcc_text.h"
#include "posix_file_source.h"
#include "report_json.h"
#include "result_names.h"

namespace kelvra::tool {

namespace {

std::string Compression(uint32_t value) {
    if (value != 0 && IsPrintableFourcc(value)) return QuotedFourcc(value);
    return std::to_string(value) + (value == 0 ? " (uncompressed RGB)" : "");
}

void PrintStream(const StreamDescription& s, const IndexSummary& index) {
    const avi::StreamHeader& h = s.strh;
    char line[256];
    std::cout << "stream " << s.number << ": " << FourccText(h.fccType) << ", handler "
              << FourccText(h.fccHandler) << ", name \"" << s.name << "\"\n";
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
    if (!s.hasFormat) {
        std::cout << "  format:      none\n";
    } else if (s.bitmap) {
        const BitmapInfo& b = *s.bitmap;
        std::cout << "  format:      " << s.formatSize << " bytes, bitmap info: biSize " << b.biSize
                  << ", " << b.biWidth << "x" << b.biHeight << ", " << b.biPlanes << " plane(s), "
                  << b.biBitCount << " bits, compression " << Compression(b.biCompression)
                  << ", image " << b.biSizeImage << " bytes\n";
    } else if (s.wave) {
        const WaveFormat& w = *s.wave;
        std::cout << "  format:      " << s.formatSize << " bytes, wave format: tag "
                  << w.wFormatTag << ", " << w.nChannels << " channel(s), " << w.nSamplesPerSec
                  << " Hz, " << w.nAvgBytesPerSec << " bytes/s, block " << w.nBlockAlign << ", "
                  << w.wBitsPerSample << " bits\n";
    } else {
        std::cout << "  format:      " << s.formatSize << " bytes\n";
    }
    if (index.present) {
        std::cout << "  index:       " << index.standardChunks << " standard index chunk(s), "
                  << index.entries << " entries, " << index.keyEntries << " key samples, "
                  << index.bytes << " bytes, duration " << index.duration << "\n";
    } else {
        std::cout << "  index:       none readable\n";
    }
}

void PrintText(const std::string& file, const FileReport& report) {
    const AviStructure& s = report.structure;
    std::cout << "file:          " << file << " (" << s.fileSize << " bytes)\n";
    std::cout << "state:         "
              << (s.finished ? "finished (ends with its END RIFF)"
                             : "unfinished (does not end with an END RIFF)")
              << "\n";
    std::cout << "RIFFs:         " << s.riffs.size() << "\n";
    for (const RiffPart& r : s.riffs) {
        std::cout << "  '" << FourccText(r.form) << "' at " << Hex(r.offset) << ", size " << r.size
                  << (r.declaredEnd > s.fileSize ? " (runs past the end of the file)" : "") << "\n";
    }
    if (s.avihOffset != 0) {
        std::cout << "main header:   " << s.avih.dwTotalFrames << " frames, " << s.avih.dwStreams
                  << " streams, " << s.avih.dwWidth << "x" << s.avih.dwHeight << ", "
                  << s.avih.dwMicroSecPerFrame << " us per frame, flags " << Hex(s.avih.dwFlags)
                  << "\n";
    }
    if (s.dmlhOffset != 0)
        std::cout << "extended hdr:  " << s.dmlhTotalFrames << " frames in all RIFFs\n";
    if (s.idx1Offset != 0)
        std::cout << "legacy index:  'idx1' of " << s.idx1Size << " bytes at " << Hex(s.idx1Offset)
                  << "\n";
    std::cout << "movi lists:    " << s.movis.size() << "\n";
    for (const MoviPart& m : s.movis) {
        std::cout << "  at " << Hex(m.offset) << ", size " << m.size << ", " << m.dataChunks
                  << " chunks\n";
    }
    for (size_t n = 0; n < report.streams.size(); ++n)
        PrintStream(report.streams[n], report.indexes[n]);
    std::cout << "data chunks:   " << s.dataChunks.size() << "\n";
    for (const DataChunkPart& d : s.dataChunks) {
        std::cout << "  '" << FourccText(d.id) << "' " << d.size << " bytes at " << Hex(d.offset)
                  << " in '" << FourccText(d.form) << "'\n";
    }
    const size_t problems = s.problems.size() + report.streamProblems.size();
    if (problems != 0) {
        std::cout << "problems:      " << problems << " (kelvra-avi verify checks further)\n";
        for (const std::vector<Problem>* list : {&s.problems, &report.streamProblems}) {
            for (const Problem& p : *list)
                std::cout << "  " << Hex(p.offset) << ": " << p.text << "\n";
        }
    }
}

}  // namespace

int RunInfo(const std::string& file, bool json) {
    PosixFileSource source;
    HRESULT hr = source.Open(file);
    if (hr < 0) {
        PrintError(file, "opening the file", hr);
        return kExitUnreadable;
    }
    FileReport report;
    hr = BuildFileReport(source, false, {}, &report);
    if (hr < 0) {
        PrintError(file,
                   hr == E_AVI_BADFORMAT ? "reading it as an AVI file (no 'AVI ' RIFF)"
                                         : "reading the file",
                   hr);
        return kExitUnreadable;
    }
    if (json) {
        std::cout << ReportToJson(file, report).dump(2) << "\n";
    } else {
        PrintText(file, report);
    }
    return kExitOk;
}

}  // namespace kelvra::tool
