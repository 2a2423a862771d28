// The background job of an archive's export: one at a time, on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class ExportJob {
public:
    ExportJob() = default;
    // Asks a running job to stop after the photos it has begun and waits for it, so that
    // nothing the job uses goes away under it.
    ~ExportJob();
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    // Runs body on the job's thread, then ended once the job no longer counts as running, so
    // that whatever ended sets off (a completion that starts the next job) finds it free.
    // False, running nothing, while an earlier job runs.
    bool start(std::function<void()> body, std::function<void()> ended);
    bool isRunning() const { return m_running.load(); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};
