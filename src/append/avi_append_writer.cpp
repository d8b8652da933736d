// AviAppendWriter: the scan of an existing file, which rebuilds the writer
// state from the file's own records without writing a byte.
#include "append/avi_append_writer.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "layout/avi_layout.h"
#include "layout/recording_marks.h"
#include "reader/avi_file_survey.h"
#include "riff/byte_range.h"
#include "riff/byte_source.h"
#include "riff/riff_records.h"

namespace kelvra::avi {

namespace {

// The surveyed record of a header chunk of exactly the engine's record
// size, which its counters are written back into. E_AVI_BADFORMAT for a
// chunk that is absent or of another size: writing the copy back would
// damage it.
template <class Record>
[[nodiscard]] HRESULT ExactRecord(const SurveyedChunk& chunk, const std::optional<Record>& record,
                                  Record* out) {
    if (!chunk.present() || chunk.size != Record::kPayloadSize || !record) return E_AVI_BADFORMAT;
    *out = *record;
    return S_OK;
}

// The top level must be the movie RIFFs, then the trailer alone ("EXTN"
// and "END " RIFFs, and the "JUNK" chunk a release stopped part-way puts
// before them), since Finish writes over everything after the last movi
// list; and the structure must add up, to the end of the file or to its
// "END " RIFF, before anything in it is used.
[[nodiscard]] HRESULT CheckTopLevel(const AviFileSurvey& survey) {
    if (!survey.AddsUp() || survey.movieRiffs == 0) return E_AVI_BADFORMAT;
    for (size_t r = survey.movieRiffs; r < survey.riffs.size(); ++r) {
        const uint32_t form = survey.riffs[r].form;
        const bool junk = form == fcc::kJunk && r == survey.movieRiffs;
        if (form != fcc::kExtn && form != fcc::kEnd && !junk) return E_AVI_BADFORMAT;
    }
    // Inside the last movie RIFF: only lists up to its movi list, which
    // ends the RIFF, so that the next chunk goes right after it. Both sizes
    // are even, as this library writes them: an odd movi list would end a
    // byte before the place its pad byte takes.
    const SurveyedRiff& riff = survey.LastMovieRiff();
    const SurveyedMovi& movi = survey.lastMovi;
    if (!movi.found || (movi.size & 1) != 0 || (riff.size & 1) != 0 ||
        movi.DeclaredEnd() != riff.DeclaredEnd()) {
        return E_AVI_BADFORMAT;
    }
    return S_OK;
}

// One stream's record from its survey. Its indexes must lie before
// `dataEnd`, the end of the last movi list: everything after it is the
// trailer, which Finish writes over.
[[nodiscard]] HRESULT ScanStream(const ByteSource& source, uint64_t dataEnd,
                                 const SurveyedStream& surveyed, StreamRecord* record) {
    KELVRA_RETURN_IF_FAILED(surveyed.listStatus);
    StreamRecord st;
    KELVRA_RETURN_IF_FAILED(ExactRecord(surveyed.strh, surveyed.header, &st.strh));
    st.isVideo = st.strh.fccType == fcc::kVids;
    st.superIndexCapacity = kDefaultSuperIndexCapacity;
    st.stdIndexCapacity = kDefaultStdIndexCapacity;
    // The parsers' offsets lie within the file, whose size fits int64.
    st.strhOffset = static_cast<int64_t>(surveyed.chunks.strhOffset);
    st.strfOffset = static_cast<int64_t>(surveyed.chunks.strfOffset);
    st.strnOffset = static_cast<int64_t>(surveyed.chunks.strnOffset);
    st.indxOffset = static_cast<int64_t>(surveyed.chunks.indxOffset);
    if (!surveyed.superIndex) return E_AVI_BADFORMAT;
    st.superIndexHeader = *surveyed.superIndex;
    KELVRA_RETURN_IF_FAILED(st.superIndexHeader.Check());
    // A recording's timing, which Finish clears.
    st.timing = ChunkTiming(st.superIndexHeader.dwReserved[ChunkTiming::kReservedWord]);
    if (st.superIndexHeader.nEntriesInUse != 0) {
        std::vector<SuperIndexEntry> entries;
        KELVRA_RETURN_IF_FAILED(ReadSuperIndexEntries(source, surveyed.chunks.indxOffset,
                                                      st.superIndexHeader, &entries));
        ByteRange before;  // within [0, dataEnd): E_AVI_BADFORMAT otherwise
        for (const SuperIndexEntry& entry : entries) {
            KELVRA_RETURN_IF_FAILED(
                ByteRange::Within(dataEnd, entry.qwOffset, entry.dwSize, &before));
        }
        st.superEntry = entries.back();
        KELVRA_RETURN_IF_FAILED(
            ReadStdIndexHeader(source, st.superEntry.qwOffset, &st.stdIndexHeader));
        // The index being filled is written in place from here on.
        KELVRA_RETURN_IF_FAILED(ByteRange::Within(
            dataEnd, st.superEntry.qwOffset, ChunkTotalLength(st.stdIndexHeader.size), &before));
        st.ixOffset = static_cast<int64_t>(st.superEntry.qwOffset);
    }
    *record = std::move(st);
    return S_OK;
}

}  // namespace

AviAppendWriter::AviAppendWriter() : AviWriter(RiffLimits{kFirstRiffLimit, kAvixRiffLimit}) {}

AviAppendWriter::~AviAppendWriter() = default;

HRESULT AviAppendWriter::ScanExisting(RiffFile& riffFile) {
    if (!riffFile.IsOpen()) return E_INVALIDARG;
    const FileByteSource source(riffFile);
    AviFileSurvey survey;
    KELVRA_RETURN_IF_FAILED(SurveyFile(source, &survey));
    KELVRA_RETURN_IF_FAILED(CheckTopLevel(survey));
    // A file with more stream lists than two-digit stream numbers allow
    // was not written by this library.
    if (!survey.AllStreamsSurveyed()) return E_AVI_BADFORMAT;

    const SurveyedRiff& riff = survey.LastMovieRiff();
    const SurveyedMovi& movi = survey.lastMovi;
    WriterState state;
    state.riff.riffHeader = ListHeader{fcc::kRiff, riff.size, riff.form};
    state.riff.moviHeader = ListHeader{fcc::kList, movi.size, fcc::kMovi};
    state.riff.riffOffset = static_cast<int64_t>(riff.offset);
    state.riff.moviOffset = static_cast<int64_t>(movi.offset);
    state.riff.writeOffset = static_cast<int64_t>(movi.DeclaredEnd());
    state.riff.inFirstRiff = survey.movieRiffs == 1;
    // The trailer Finish replaces: from the end of the movie data to the
    // end of the structure (what follows an "END " RIFF is no part of it).
    state.trailerEnd = static_cast<int64_t>(survey.TopLevelStop());
    state.trailerFinished = survey.finished;

    // The header copies are written back whole in their counters, so a
    // chunk of another size than the engine's would be damaged.
    KELVRA_RETURN_IF_FAILED(ExactRecord(survey.avih, survey.mainHeader, &state.avih));
    state.avihOffset = static_cast<int64_t>(survey.avih.offset);
    KELVRA_RETURN_IF_FAILED(ExactRecord(survey.dmlh, survey.extendedHeader, &state.dmlh));
    state.dmlhOffset = static_cast<int64_t>(survey.dmlh.offset);
    // A repaired recording's mark, which Finish clears.
    state.durableMark = DurableMark::FromMainHeader(state.avih).dataEnd;

    state.streams.resize(survey.streams.size());
    for (size_t s = 0; s < survey.streams.size(); ++s) {
        KELVRA_RETURN_IF_FAILED(
            ScanStream(source, movi.DeclaredEnd(), survey.streams[s], &state.streams[s]));
    }
    return Resume(riffFile, std::move(state));
}

}  // namespace kelvra::avi
