#include "ExportScheduler.h"

#include "CorvaneArchiveExport.h"
#include "JPEG2000Decoding.h"
#include "Logging.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool RunStage(ExportStage stage, const ExportStageContext& context, ExportZipReaders& readers, PhotoExport& photo)
{
    switch (stage) {
    case ExportStage::FetchRows:
        return ExportFetchRows(context.instances, photo);
    case ExportStage::DecodeMetadata:
        ExportDecodeMetadata(photo);
        return true;
    case ExportStage::Locate:
        return ExportLocate(readers, photo);
    case ExportStage::Extract:
        return ExportExtract(readers, photo);
    case ExportStage::Transcode:
        return ExportTranscode(photo);
    case ExportStage::BuildSegments:
        ExportBuildSegments(photo);
        return true;
    case ExportStage::Rewrap:
        return ExportRewrap(photo);
    case ExportStage::Store:
        return ExportStore(context.destination, photo);
    case ExportStage::Name:
        ExportName(context.destination, photo);
        return true;
    case ExportStage::Write:
        return ExportWrite(context.destination, photo);
    }
    return false;
}

const char* StageName(ExportStage stage)
{
    for (const ExportStageDescription& description : kExportStages) {
        if (description.stage == stage) {
            return description.name;
        }
    }
    return "";
}

} // namespace

uint64_t ExportStageNeed(ExportStage stage, const PhotoExport& photo)
{
    switch (stage) {
    case ExportStage::Extract:
        return photo.entrySize;
    case ExportStage::Transcode:
        return ExportTranscodeNeed(photo);
    default:
        return 0;
    }
}

bool RunExportStage(ExportStage stage, const ExportStageContext& context, ExportZipReaders& readers, PhotoExport& photo)
{
    const uint64_t need = ExportStageNeed(stage, photo);
    if (need > context.memoryCeiling) {
        constexpr double kMiB = 1024.0 * 1024.0;
        LOG_ERROR("Refused photo with PID '%@': it needs %.1f MiB, more than the %.1f MiB this machine can give the "
                  "export",
            photo.pid, static_cast<double>(need) / kMiB, static_cast<double>(context.memoryCeiling) / kMiB);
        return false;
    }
    try {
        return RunStage(stage, context, readers, photo);
    } catch (const std::bad_alloc&) {
        // The photo that asked for more than there is fails alone; what it holds goes with it.
        LOG_ERROR("Out of memory in the %s stage of photo with PID '%@'", StageName(stage), photo.pid);
        return false;
    }
}

bool RunExportStagesInOrder(const ExportStageContext& context, ExportZipReaders& readers, PhotoExport& photo,
    const std::function<void(size_t stage)>& observe)
{
    for (size_t stage = 0; stage < kExportStageCount; ++stage) {
        const bool done = RunExportStage(kExportStages[stage].stage, context, readers, photo);
        if (observe) {
            observe(stage);
        }
        if (!done) {
            return false;
        }
    }
    return true;
}

CorvaneExportConcurrency CorvaneExportConcurrencyForCores(unsigned cores)
{
    CorvaneExportConcurrency concurrency;
    concurrency.workers = static_cast<int>(std::clamp(cores, 1u, 4096u));
    concurrency.decoderThreads = concurrency.workers > 1 ? concurrency.workers : 0;
    return concurrency;
}

unsigned ExportAvailableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// A value of /proc/meminfo ("MemAvailable:", ...) in bytes; 0 when the system reports none.
uint64_t MemoryInfoBytes(const QByteArray& key)
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : meminfo.readAll().split('\n')) {
            if (line.startsWith(key)) {
                return line.mid(key.size()).trimmed().split(' ').value(0).toULongLong() * 1024;
            }
        }
    }
    return 0;
}

} // namespace

uint64_t ExportMemoryBudget(uint64_t configured)
{
    if (configured > 0) {
        return configured;
    }
    const uint64_t available = MemoryInfoBytes("MemAvailable:");
    return available > 0 ? available / 4 : uint64_t(1) << 30;
}

uint64_t ExportMemoryCeiling()
{
    uint64_t ceiling = MemoryInfoBytes("MemAvailable:");
    if (ceiling == 0) {
        ceiling = MemoryInfoBytes("MemTotal:");
    }
    if (ceiling == 0) {
        ceiling = std::numeric_limits<uint64_t>::max();
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        QFile statm(QStringLiteral("/proc/self/statm"));
        const uint64_t mapped = statm.open(QIODevice::ReadOnly)
            ? statm.readAll().split(' ').value(0).toULongLong() * static_cast<uint64_t>(getpagesize())
            : 0;
        ceiling = std::min<uint64_t>(ceiling, limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0);
    }
    return ceiling;
}

uint64_t ExportTranscodeNeed(const PhotoExport& photo)
{
    const auto length = static_cast<size_t>(photo.jp2.size());
    return ExportTranscodeNeedOf(JPEG2000DecodingMemoryEstimate(photo.jp2.constData(), length), length);
}

int ExportDecodeCores(int workers, int mostThreads, long long photosLeft, long long photosByMemory, int coresFree)
{
    const long long sharing = std::max(1LL, std::min(photosLeft, photosByMemory));
    if (sharing > coresFree) {
        return 1;
    }
    const long long cores = std::min<long long>({workers / sharing, mostThreads, coresFree});
    return cores >= 2 ? static_cast<int>(cores) : 1;
}

int ExportExtraPhotos(int workers)
{
    return workers / 3;
}

int ExportDiskThreads(int workers)
{
    return std::max(1, workers / 5);
}

int ExportThreadCount(int workers)
{
    return workers + ExportExtraPhotos(workers) + ExportDiskThreads(workers);
}

namespace {

// Whether bytes fit beside inUse within bound; always when none are in use.
bool FitsBeside(uint64_t inUse, uint64_t bytes, uint64_t bound)
{
    return inUse == 0 || (inUse <= bound && bytes <= bound - inUse);
}

} // namespace

bool ExportEntryFits(const ExportGateState& state, uint64_t bytes)
{
    return FitsBeside(state.bytesInUse, bytes, state.budget)
        && FitsBeside(state.entryBytesInUse, bytes, ExportEntryBound(state.budget));
}

int ExportTranscodeCores(const ExportGateState& state, uint64_t need)
{
    const long long byMemory = need == 0 ? state.photosLeft
                                         : static_cast<long long>(std::min<uint64_t>(state.budget / need,
                                             static_cast<uint64_t>(std::numeric_limits<int>::max())));
    const bool fits = state.bytesInUse + need <= state.budget;
    if (state.coresInUse == 0 || (state.coresInUse < state.workers && fits)) {
        // Waiting for cores that will free one by one would leave the others idle: a photo
        // takes what is free, at most its share.
        return ExportDecodeCores(state.workers, state.mostThreads, state.photosLeft, byMemory,
            state.workers - state.coresInUse);
    }
    // The last photos, up to a third of the cores, start at once beside those in work, on one
    // thread each: photos side by side share the cores better than OpenJPEG's threads share one
    // photo, and no core waits idle at the end.
    const int extra = ExportExtraPhotos(state.workers);
    return fits && state.photosLeft <= extra && state.transcoding < state.workers + extra ? 1 : 0;
}

ExportTranscodeGate::ExportTranscodeGate(int workers, int mostThreads, uint64_t budget, long long photos)
    : m_state{std::max(1, workers), mostThreads, budget, photos}
{
}

uint64_t ExportTranscodeGate::hold(uint64_t bytes, long long index)
{
    std::unique_lock lock(m_mutex);
    m_holding.insert(index);
    m_wake.wait(lock, [&] { return *m_holding.begin() == index && ExportEntryFits(m_state, bytes); });
    m_holding.erase(index);
    m_state.bytesInUse += bytes;
    m_state.entryBytesInUse += bytes;
    lock.unlock();
    m_wake.notify_all(); // the next photo waiting may fit as well
    return bytes;
}

void ExportTranscodeGate::release(uint64_t held)
{
    if (held == 0) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_state.bytesInUse -= held;
        m_state.entryBytesInUse -= held;
    }
    m_wake.notify_all();
}

ExportTranscodeGate::Pass ExportTranscodeGate::enter(uint64_t need, long long index, uint64_t held)
{
    std::unique_lock lock(m_mutex);
    m_waiting.insert(index);
    Pass pass{0, std::max(need, held), held};
    m_wake.wait(lock, [&] {
        if (*m_waiting.begin() != index) {
            return false;
        }
        // What the photo holds already counts in its need, not beside it.
        ExportGateState others = m_state;
        others.bytesInUse -= held;
        pass.cores = ExportTranscodeCores(others, need);
        return pass.cores > 0;
    });
    m_waiting.erase(index);
    m_state.coresInUse += pass.cores;
    m_state.bytesInUse += pass.need - held;
    ++m_state.transcoding;
    m_state.photosLeft = std::max(1LL, m_state.photosLeft - 1);
    lock.unlock();
    m_wake.notify_all(); // the next photo waiting may fit as well
    return pass;
}

void ExportTranscodeGate::leave(const Pass& pass)
{
    {
        std::lock_guard lock(m_mutex);
        m_state.coresInUse -= pass.cores;
        m_state.bytesInUse -= pass.need;
        m_state.entryBytesInUse -= pass.entry;
        --m_state.transcoding;
    }
    m_wake.notify_all();
}

void ExportTranscodeGate::passOver()
{
    {
        std::lock_guard lock(m_mutex);
        m_state.photosLeft = std::max(1LL, m_state.photosLeft - 1);
    }
    m_wake.notify_all();
}

size_t ExportTranscodeGate::waitingCount()
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

size_t ExportTranscodeGate::holdingCount()
{
    std::lock_guard lock(m_mutex);
    return m_holding.size();
}

namespace {

constexpr size_t StageIndex(ExportStage stage)
{
    size_t index = 0;
    while (index < kExportStageCount && kExportStages[index].stage != stage) {
        ++index;
    }
    return index;
}
constexpr size_t kTranscodeStage = StageIndex(ExportStage::Transcode);

// One photo between its reading and its writing.
struct PhotoInFlight {
    PhotoInFlight(std::shared_ptr<CorvanePhoto> photo, qsizetype index)
        : work(std::move(photo))
        , index(index)
    {
    }
    PhotoExport work;
    qsizetype index;
    size_t next = 0; // the next stage to run
    bool failed = false;
    uint64_t held = 0;     // the entry's bytes, counted at the gate until its transcoding
    bool passed = false;   // through the gate to transcode
    bool onWorker = false; // guarded by the export's mutex while a worker may hold the photo
};

// Threads that run the photos' worker stages; the task of the photo furthest on goes first, and
// of two as far on the earlier photo, so that the photo next to be written is never kept waiting.
class ExportWorkers {
public:
    using Task = std::function<void()>;

    explicit ExportWorkers(int count)
    {
        for (int i = 0; i < std::max(1, count); ++i) {
            m_threads.emplace_back([this] { run(); });
        }
    }
    // Runs every task handed in, then ends the threads.
    ~ExportWorkers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    ExportWorkers(const ExportWorkers&) = delete;
    ExportWorkers& operator=(const ExportWorkers&) = delete;

    void submit(size_t stage, qsizetype index, Task task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back({stage, index, std::move(task)});
        }
        m_wake.notify_one();
    }

private:
    struct Entry {
        size_t stage;
        qsizetype index;
        Task task;
    };

    void run()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty()) {
                    return;
                }
                const auto first = std::min_element(m_tasks.begin(), m_tasks.end(), [](const Entry& a, const Entry& b) {
                    return a.stage != b.stage ? a.stage > b.stage : a.index < b.index;
                });
                task = std::move(first->task);
                m_tasks.erase(first);
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The stages from the photo's next one on while they run on that kind of thread; a failed
// photo skips the rest. Its entry's bytes wait at the gate before extraction, its transcoding
// before it starts; a photo refused for its size fails in RunExportStage without waiting.
void RunStagesOn(ExportStageThread thread, const ExportStageContext& context, ExportZipReaders& readers,
    PhotoInFlight& photo, ExportTranscodeGate* gate)
{
    while (!photo.failed && photo.next < kExportStageCount && kExportStages[photo.next].thread == thread) {
        const ExportStage stage = kExportStages[photo.next].stage;
        const uint64_t need = ExportStageNeed(stage, photo.work);
        const bool gated = gate && need <= context.memoryCeiling;
        bool done = false;
        try {
            if (gated && stage == ExportStage::Extract) {
                photo.held = gate->hold(need, photo.index);
                done = RunExportStage(stage, context, readers, photo.work);
            } else if (gated && stage == ExportStage::Transcode) {
                const ExportTranscodeGate::Pass pass = gate->enter(need, photo.index, photo.held);
                photo.held = 0;
                photo.passed = true;
                JPEG2000SetThreadCountOnThisThread(pass.cores > 1 ? pass.cores : 0);
                done = RunExportStage(stage, context, readers, photo.work);
                JPEG2000SetThreadCountOnThisThread(-1);
                gate->leave(pass);
            } else {
                done = RunExportStage(stage, context, readers, photo.work);
            }
        } catch (const std::bad_alloc&) {
            LOG_ERROR("Out of memory in the %s stage of photo with PID '%@'", kExportStages[photo.next].name,
                photo.work.pid);
        }
        if (!done) {
            photo.failed = true;
            if (gate) {
                gate->release(std::exchange(photo.held, 0));
                if (!photo.passed) {
                    gate->passOver();
                }
            }
        }
        ++photo.next;
    }
}

// One photo after the other on the calling thread, all stages in order: for one worker
// without decoder threads of its own, as fast as any schedule.
QList<std::shared_ptr<CorvanePhoto>> ExportOneAfterTheOther(const QList<std::shared_ptr<CorvanePhoto>>& photos,
    const ExportStageContext& context, ExportZipReaders& readers, const std::function<void(double)>& progress,
    const std::function<bool()>& cancelled, int decoderThreads)
{
    QList<std::shared_ptr<CorvanePhoto>> failures;
    const qsizetype count = photos.size();
    JPEG2000SetThreadCountOnThisThread(decoderThreads > 1 ? decoderThreads : 0);
    for (qsizetype i = 0; i < count && !cancelled(); ++i) {
        progress(static_cast<double>(i + 1) / static_cast<double>(count));
        PhotoExport work(photos[i]);
        if (!RunExportStagesInOrder(context, readers, work)) {
            failures.append(photos[i]);
        }
    }
    JPEG2000SetThreadCountOnThisThread(-1);
    return failures;
}

} // namespace

QList<std::shared_ptr<CorvanePhoto>> ExportPhotosInStages(const QList<std::shared_ptr<CorvanePhoto>>& photos,
    const ExportStageContext& given, ExportZipReaders& readers, const std::function<void(double)>& progress,
    const std::function<bool()>& cancelled, const CorvaneExportConcurrency& concurrency)
{
    ExportStageContext context = given;
    context.memoryCeiling = std::min(given.memoryCeiling, ExportMemoryCeiling());
    const qsizetype count = photos.size();
    if (count == 0) {
        return {};
    }
    const int workers = std::max(1, concurrency.workers);
    if (workers == 1) {
        return ExportOneAfterTheOther(photos, context, readers, progress, cancelled, concurrency.decoderThreads);
    }

    ExportTranscodeGate gate(workers, concurrency.decoderThreads,
        ExportBudgetWithinCeiling(ExportMemoryBudget(concurrency.memoryBudget), context.memoryCeiling), count);
    const int threads = ExportThreadCount(workers);
    // A photo read and not yet written for every thread: the job thread's stages take about a
    // millisecond a photo, so reading further ahead keeps no thread busier.
    const auto mostInFlight = static_cast<size_t>(threads);

    QList<std::shared_ptr<CorvanePhoto>> failures;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<PhotoInFlight>> inFlight;
    // Declared after what its tasks use, so that it is done with them before they go.
    ExportWorkers pool(threads);

    const auto handOn = [&](PhotoInFlight& photo) {
        if (photo.failed || photo.next >= kExportInOrderFrom
            || kExportStages[photo.next].thread == ExportStageThread::Job) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            photo.onWorker = true;
        }
        pool.submit(photo.next, photo.index, [&, raw = &photo] {
            RunStagesOn(ExportStageThread::Worker, context, readers, *raw, &gate);
            {
                std::lock_guard lock(mutex);
                raw->onWorker = false;
            }
            changed.notify_all();
        });
    };

    qsizetype next = 0;
    for (;;) {
        // Reading, in the photos' order: the connection and the interpreter stay on this thread.
        while (inFlight.size() < mostInFlight && next < count && !cancelled()) {
            progress(static_cast<double>(next + 1) / static_cast<double>(count));
            auto photo = std::make_unique<PhotoInFlight>(photos[next], next);
            ++next;
            RunStagesOn(ExportStageThread::Job, context, readers, *photo, &gate);
            handOn(*photo);
            inFlight.push_back(std::move(photo));
        }
        if (inFlight.empty()) {
            break;
        }

        // The job stages between worker stages for every photo back from a worker, then the
        // first photo's last stages once it is there.
        std::vector<PhotoInFlight*> back;
        bool frontReady = false;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] {
                for (const auto& photo : inFlight) {
                    if (!photo->onWorker && !photo->failed && photo->next < kExportInOrderFrom
                        && kExportStages[photo->next].thread == ExportStageThread::Job) {
                        back.push_back(photo.get());
                    }
                }
                const PhotoInFlight& front = *inFlight.front();
                frontReady = !front.onWorker && (front.failed || front.next >= kExportInOrderFrom);
                return frontReady || !back.empty();
            });
        }
        for (PhotoInFlight* photo : back) {
            RunStagesOn(ExportStageThread::Job, context, readers, *photo, &gate);
            handOn(*photo);
        }
        if (frontReady) {
            const std::unique_ptr<PhotoInFlight> photo = std::move(inFlight.front());
            inFlight.pop_front();
            RunStagesOn(ExportStageThread::Job, context, readers, *photo, &gate);
            if (photo->failed) {
                failures.append(photo->work.photo);
            }
        }
    }
    return failures;
}
