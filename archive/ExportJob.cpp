#include "ExportJob.h"

ExportJob::~ExportJob()
{
    m_cancelled.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool ExportJob::start(std::function<void()> body, std::function<void()> ended)
{
    if (m_running.exchange(true)) {
        return false;
    }
    // The previous body has finished (running was false), so its thread ends at once.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread([this, body = std::move(body), ended = std::move(ended)] {
        body();
        m_running.store(false);
        ended();
    });
    return true;
}
