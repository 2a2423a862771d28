#include "DatabaseConnectionPool.h"

#include "Description.h"
#include "Logging.h"

#include <sqlite3.h>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// DatabasePoolConnection

std::shared_ptr<DatabasePoolConnection> DatabasePoolConnection::initWithDatabaseAtPath(const QString& path,
    bool readWrite)
{
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<DatabasePoolConnection> connection(new DatabasePoolConnection);
    if (!connection->openDatabaseAtPath(path, readWrite)) {
        return nullptr;
    }
    return connection;
}

std::shared_ptr<DatabaseConnectionPool> DatabasePoolConnection::pool() const
{
    return m_pool.lock();
}

void DatabasePoolConnection::setPool(const std::shared_ptr<DatabaseConnectionPool>& pool)
{
    m_pool = pool;
}

QString DatabasePoolConnection::poolDescription() const
{
    // Held while it is described, so that it cannot go away meanwhile.
    const std::shared_ptr<DatabaseConnectionPool> pool = m_pool.lock();
    return pool ? miniDescription(pool.get()) : QString();
}

// ---------------------------------------------------------------------------------------------
// DatabaseConnectionPool

DatabaseConnectionPool::DatabaseConnectionPool(const QString& path, bool readWrite)
    : m_path(path)
    , m_readWrite(readWrite)
{
}

std::shared_ptr<DatabaseConnectionPool> DatabaseConnectionPool::sharedPool()
{
    // Never destroyed: a thread may still use it while the process exits.
    static const std::shared_ptr<DatabaseConnectionPool>* const pool = new std::shared_ptr<DatabaseConnectionPool>(
        init());
    return *pool;
}

std::shared_ptr<DatabaseConnectionPool> DatabaseConnectionPool::init()
{
    return initWithDatabasePath(DatabaseConnection::defaultDatabasePath());
}

std::shared_ptr<DatabaseConnectionPool> DatabaseConnectionPool::initWithDatabasePath(const QString& path,
    bool readWrite)
{
    if (path.isNull()) {
        LOG_CONDITION_FAILED();
        return nullptr;
    }
    // Must be owned by a shared_ptr from the start: retrieveConnection() calls shared_from_this().
    return std::shared_ptr<DatabaseConnectionPool>(new DatabaseConnectionPool(path, readWrite));
}

DatabaseConnectionPool::~DatabaseConnectionPool()
{
    // Nothing else can reach a pool being destroyed: no lock.
    for (const std::shared_ptr<DatabasePoolConnection>& connection : m_idle) {
        connection->setPool(nullptr);
    }
}

std::shared_ptr<DatabasePoolConnection> DatabaseConnectionPool::retrieveConnection()
{
    std::lock_guard lock(m_lock);
    if (!m_idle.empty()) {
        // The connection returned last goes out first. Moving leaves a null pointer in the list,
        // which pop_back() removes at once.
        std::shared_ptr<DatabasePoolConnection> connection = std::move(m_idle.back());
        m_idle.pop_back();
        return connection;
    }
    std::shared_ptr<DatabasePoolConnection> connection = DatabasePoolConnection::initWithDatabaseAtPath(m_path,
        m_readWrite);
    if (connection) {
        connection->setPool(shared_from_this());
    }
    return connection;
}

void DatabaseConnectionPool::recycleUsedConnection(const std::shared_ptr<DatabasePoolConnection>& connection)
{
    if (!connection) {
        return;
    }
    // Under the lock: purge() changes the pool of idle connections.
    std::lock_guard lock(m_lock);
    if (connection->pool().get() != this) {
        LOG_ERROR("Refused recycling connection %@ in %@: it is no connection of this pool", connection, this);
        return;
    }
    const auto idle = std::find(m_idle.begin(), m_idle.end(), connection);
    if (sqlite3_get_autocommit(connection->rawHandle()) == 0) {
        LOG_ERROR("Closing connection %@ instead of recycling it in %@: a transaction is still open", connection, this);
        if (idle != m_idle.end()) {
            m_idle.erase(idle);
        }
        connection->setPool(nullptr);
        return;
    }
    if (idle == m_idle.end()) {
        m_idle.push_back(connection);
    }
}

void DatabaseConnectionPool::purge()
{
    std::vector<std::shared_ptr<DatabasePoolConnection>> leaving;
    {
        std::lock_guard lock(m_lock);
        for (const std::shared_ptr<DatabasePoolConnection>& connection : m_idle) {
            connection->setPool(nullptr);
        }
        // Leaves m_idle empty and keeps the references alive past the inner block.
        leaving.swap(m_idle);
    }
    // They close here, once the lock is released: other threads need not wait for that.
}

QString DatabaseConnectionPool::description() const
{
    return smartDescription(this);
}
