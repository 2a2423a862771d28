// The export's scheduler: the order of a photo's stages, where each runs, how many photos are in
// work at once and how many OpenJPEG threads each decode gets.
//
// The stages run in the order of kExportStages for every photo, whichever path runs them. Job
// stages use the archive's connection, the interpreter, Exiv2 or the destination folder and run
// on the export's job thread, one photo after the other; the stages from kExportInOrderFrom on
// run there in the photos' order, so that names resolve as one photo after the other. Worker
// stages touch nothing but the photo's own bytes, a ZIP reader of the worker's own and a new
// file of the photo's own.
#pragma once

#include <QList>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

class CorvanePhoto;
class ExportDestination;
class ExportInstanceRows;
class ExportZipReaders;
struct PhotoExport;

enum class ExportStage {
    FetchRows,
    DecodeMetadata,
    Locate,
    Extract,
    Transcode,
    BuildSegments,
    Rewrap,
    Store,
    Name,
    Write
};
enum class ExportStageThread { Job, Worker };

struct ExportStageDescription {
    ExportStage stage;
    const char* name;
    ExportStageThread thread;
};

inline constexpr ExportStageDescription kExportStages[] = {
    {ExportStage::FetchRows, "fetch rows", ExportStageThread::Job},
    {ExportStage::DecodeMetadata, "decode metadata", ExportStageThread::Job},
    {ExportStage::Locate, "locate", ExportStageThread::Job},
    {ExportStage::Extract, "extract", ExportStageThread::Worker},
    {ExportStage::Transcode, "transcode", ExportStageThread::Worker},
    {ExportStage::BuildSegments, "build segments", ExportStageThread::Job},
    {ExportStage::Rewrap, "re-wrap", ExportStageThread::Worker},
    {ExportStage::Store, "store", ExportStageThread::Worker},
    {ExportStage::Name, "name", ExportStageThread::Job},
    {ExportStage::Write, "write", ExportStageThread::Job},
};
inline constexpr size_t kExportStageCount = std::size(kExportStages);

// The first of the job stages after the last worker stage.
constexpr size_t ExportInOrderFrom()
{
    size_t from = kExportStageCount;
    while (from > 0 && kExportStages[from - 1].thread == ExportStageThread::Job) {
        --from;
    }
    return from;
}
inline constexpr size_t kExportInOrderFrom = ExportInOrderFrom();

// What the stages read and write besides the photo.
struct ExportStageContext {
    ExportInstanceRows& instances; // the archive's connection; job thread only
    ExportDestination& destination;
    // The most bytes a photo may need (ExportMemoryCeiling); an export takes the machine's.
    uint64_t memoryCeiling = std::numeric_limits<uint64_t>::max();
};

// The bytes a photo holds from the stage on, when it holds more than before: its entry's stated
// size from extraction on, its transcoding's need (ExportTranscodeNeed) from there; 0 otherwise.
uint64_t ExportStageNeed(ExportStage stage, const PhotoExport& photo);

// Runs one stage on the calling thread with the export's ZIP readers; false when the photo
// fails there (after its line). A photo that needs more than the context's ceiling, or whose
// stage runs out of memory, fails with its line; the export goes on.
bool RunExportStage(ExportStage stage, const ExportStageContext& context, ExportZipReaders& readers,
    PhotoExport& photo);

// Runs every stage of the photo in order on the calling thread, telling observe (when given)
// after each stage that ran; false when the photo failed.
bool RunExportStagesInOrder(const ExportStageContext& context, ExportZipReaders& readers, PhotoExport& photo,
    const std::function<void(size_t stage)>& observe = {});

// How many photos an export transcodes at once, the OpenJPEG threads a decode may get, and the
// memory the photos in work may take.
struct CorvaneExportConcurrency {
    int workers = 1;           // photos transcoded at once at most; 1: all on the job thread, else
                               // on threads of the export's own, a few more than this for the disk
    int decoderThreads = 0;    // most OpenJPEG threads of one decode; 0: each decode on its own thread
    uint64_t memoryBudget = 0; // bytes; 0: a quarter of the memory available when the export starts
};

// The choice for a machine with that many cores: a worker per core, and as many decoder threads
// as cores for the photos that end an export.
CorvaneExportConcurrency CorvaneExportConcurrencyForCores(unsigned cores);

// The cores this process may run on: its CPU affinity, which a container or taskset may keep
// below the machine's count; the machine's count where the affinity cannot be read.
unsigned ExportAvailableCores();

// The memory an export may take: the budget given, else a quarter of what the system reports
// available (MemAvailable), else 1 GiB when it reports nothing.
uint64_t ExportMemoryBudget(uint64_t configured);

// The most memory an export could ever be given: what the system reports available when it
// starts (MemAvailable, else MemTotal), and no more than the address space the process may still
// map (RLIMIT_AS less what is mapped). A photo that needs more fails whatever the budget, and the
// sooner the better: its allocations fail, or, as Linux overcommits memory, they succeed and
// take the machine into swap or the process to the OOM killer.
uint64_t ExportMemoryCeiling();

// The budget an export works with: the one asked for, at most half of the ceiling, since the
// rest is for what the gate does not count (the allocator's reserves, the threads' stacks, a
// buffer's room to grow).
constexpr uint64_t ExportBudgetWithinCeiling(uint64_t budget, uint64_t ceiling)
{
    return budget < ceiling / 2 ? budget : ceiling / 2;
}

// The bytes a photo holds while it is transcoded, from the decode's estimate
// (JPEG2000DecodingMemoryEstimate: the samples in 32 bits and the pixels in 8) and the size of
// its JP2 bytes: the encoder's output at quality 95 stays below the 8-bit samples it encodes, a
// fifth of the decode's estimate.
constexpr uint64_t ExportTranscodeNeedOf(uint64_t decoding, uint64_t jp2Bytes)
{
    return decoding + decoding / 5 + jp2Bytes;
}

// ExportTranscodeNeedOf for the photo's JP2 bytes, read from its header.
uint64_t ExportTranscodeNeed(const PhotoExport& photo);

// The cores a photo's decode takes when it starts: the workers shared evenly among the photos
// that can still be side by side (those left, this one included, and no more than the memory
// holds at once), at most mostThreads and at most the cores free; 1 when that gives less than 2,
// when mostThreads is 0, or when more of those photos could start than cores are free, since a
// core more for this one would keep another waiting.
int ExportDecodeCores(int workers, int mostThreads, long long photosLeft, long long photosByMemory, int coresFree);

// How many of an export's last photos may transcode beside the workers' photos once every core
// is taken, each on one thread: a third of the workers.
int ExportExtraPhotos(int workers);

// The threads beside those of the photos the gate lets transcode, for the photos that wait on
// the disk meanwhile (a stored file is flushed to it, some 20 ms a photo): a fifth of the
// workers, at least one.
int ExportDiskThreads(int workers);

// The threads of an export with that many workers (more than one): the photos the gate lets
// transcode, the workers' and ExportExtraPhotos beside them, and ExportDiskThreads.
int ExportThreadCount(int workers);

// What the export's gate knows when a photo asks to transcode.
struct ExportGateState {
    int workers = 1;              // the cores the photos side by side may take
    int mostThreads = 0;          // as CorvaneExportConcurrency::decoderThreads
    uint64_t budget = 0;          // bytes
    long long photosLeft = 0;     // photos not yet in, this one included
    int coresInUse = 0;           // by the photos transcoding
    int transcoding = 0;          // photos
    uint64_t bytesInUse = 0;      // by the photos transcoding and the entries read before
    uint64_t entryBytesInUse = 0; // by the entries read and not yet done transcoding, among bytesInUse
};

// The most bytes of entries read and not yet done transcoding at once: a quarter of the budget.
// A real photo's entry is small beside its decode, so this holds far more entries than the
// budget holds decodes; bytes of an entry beyond what its decode needs are waste, and entries
// of such waste are read a few at a time rather than filling the budget.
constexpr uint64_t ExportEntryBound(uint64_t budget)
{
    return budget / 4;
}

// Whether the entry of a photo, bytes long, may be read into memory now: while it fits in the
// budget beside the bytes in use and in ExportEntryBound beside the entries held; always when
// none are in use, however large, and past ExportEntryBound when no other entry is held.
bool ExportEntryFits(const ExportGateState& state, uint64_t bytes);

// The cores a photo that needs need bytes takes when it starts to transcode now, or 0 when it
// must wait: while the photos transcoding leave cores free and the budget room, with the cores
// of ExportDecodeCores; one photo always, when none transcodes, however large; and once every
// core is taken, the last ExportExtraPhotos photos on one core each, while the budget has room.
int ExportTranscodeCores(const ExportGateState& state, uint64_t need);

// Lets photos read their entries as ExportEntryFits says and transcode as ExportTranscodeCores
// says, and keeps count of those in. Photos waiting go through in the order of their indexes:
// the photos are written in order, so one overtaken here would hold back the writing and the
// reading after it.
class ExportTranscodeGate {
public:
    ExportTranscodeGate(int workers, int mostThreads, uint64_t budget, long long photos);

    struct Pass {
        int cores; // the cores the decode may take
        uint64_t need;
        uint64_t entry = 0; // the entry's bytes held before, among need
    };
    // Waits for room for the entry's bytes and for the photos of lower index waiting to read
    // theirs; the bytes held count until the photo's transcoding ends, or release gives them back.
    uint64_t hold(uint64_t bytes, long long index);
    void release(uint64_t held);
    // Waits for room and for the photos of lower index waiting here; need is all the photo holds
    // while it is transcoded, the bytes it held before among them.
    Pass enter(uint64_t need, long long index, uint64_t held = 0);
    void leave(const Pass& pass);
    // A photo that fails before transcoding no longer counts among those left.
    void passOver();
    size_t waitingCount();
    size_t holdingCount();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    ExportGateState m_state;
    std::set<long long> m_waiting; // to transcode
    std::set<long long> m_holding; // to read their entries
};

// The body of an export job on the calling thread: reads every photo (calling progress with
// (i + 1) / n before photo i), runs its stages and returns the photos that failed, in order. It
// reads no further photo once cancelled gives true, and finishes those in hand.
// Every thread extracts with the same readers, which serve several threads at once.
QList<std::shared_ptr<CorvanePhoto>> ExportPhotosInStages(const QList<std::shared_ptr<CorvanePhoto>>& photos,
    const ExportStageContext& context, ExportZipReaders& readers, const std::function<void(double)>& progress,
    const std::function<bool()>& cancelled, const CorvaneExportConcurrency& concurrency);
