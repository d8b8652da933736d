// FinishStoppedRelease: the file-level chunks of the trailer in force read
// into memory, then the append writer's scan and Finish.
#include "append/stopped_release.h"

#include <new>
#include <span>
#include <vector>

#include "append/avi_append_writer.h"
#include "reader/avi_file_survey.h"
#include "riff/byte_source.h"
#include "riff/chunk_buffer.h"

namespace kelvra::avi {

namespace {

[[nodiscard]] HRESULT Finish(RiffFile& riffFile) {
    const FileByteSource source(riffFile);
    AviFileSurvey survey;
    KELVRA_RETURN_IF_FAILED(SurveyFile(source, &survey));
    if (!survey.finished) return S_FALSE;
    if (!survey.junkAfterMovies && survey.bytesAfterEnd == 0 && !survey.HoldsRecordingMarks())
        return S_FALSE;

    AviAppendWriter engine;
    KELVRA_RETURN_IF_FAILED(engine.ScanExisting(riffFile));
    // The scan found the structure adding up, so each chunk the walk
    // recorded lies within the file.
    const std::vector<uint64_t>& offsets = survey.offsets.dataChunkOffsets;
    std::vector<std::vector<uint8_t>> bytes(offsets.size());
    std::vector<FileDataChunk> chunks(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        ChunkHeader header;
        KELVRA_RETURN_IF_FAILED(ReadChunkHeaderAt(source, offsets[i], &header));
        bytes[i].resize(header.size);
        KELVRA_RETURN_IF_FAILED(source.ReadAt(offsets[i] + ChunkHeader::kSize, bytes[i]));
        chunks[i] = FileDataChunk{header.id, header.size, bytes[i].data()};
    }
    engine.SetFileDataChunks(&chunks);
    return engine.Finish();
}

}  // namespace

HRESULT FinishStoppedRelease(RiffFile& riffFile) {
    try {
        return Finish(riffFile);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kelvra::avi
