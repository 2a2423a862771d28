// A pool of idle connections to one database file, so that threads can each take a
// connection of their own, use it and hand it back; its connections know their pool.
//
// Threads: retrieveConnection(), recycleUsedConnection() and purge() may be called from any
// thread; a connection that is out belongs to one user at a time.
#pragma once

#include "DatabaseConnection.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class DatabaseConnectionPool;

class DatabasePoolConnection : public DatabaseConnection {
    Q_OBJECT
    // The pool as its description shows it; empty once the pool is gone or let it go.
    Q_PROPERTY(QString pool READ poolDescription)

public:
    // Opens like DatabaseConnection does, with no pool yet.
    static std::shared_ptr<DatabasePoolConnection> initWithDatabaseAtPath(const QString& path, bool readWrite);

    // The pool that made it, or nullptr when that pool is destroyed or purged it. The
    // connection never keeps its pool alive.
    std::shared_ptr<DatabaseConnectionPool> pool() const;
    void setPool(const std::shared_ptr<DatabaseConnectionPool>& pool);

private:
    DatabasePoolConnection() = default;
    QString poolDescription() const;

    std::weak_ptr<DatabaseConnectionPool> m_pool;
};

class DatabaseConnectionPool : public QObject, public std::enable_shared_from_this<DatabaseConnectionPool> {
    Q_OBJECT

public:
    // The process's pool over the default database, read-write, made at the first call and
    // kept (never destroyed) until the process has ended.
    static std::shared_ptr<DatabaseConnectionPool> sharedPool();

    // A pool over the default database, read-write.
    static std::shared_ptr<DatabaseConnectionPool> init();

    // A pool with no connection yet; a null path is a broken precondition.
    static std::shared_ptr<DatabaseConnectionPool> initWithDatabasePath(const QString& path, bool readWrite = true);

    // Lets the idle connections go (each closes unless held elsewhere).
    ~DatabaseConnectionPool() override;

    DatabaseConnectionPool(const DatabaseConnectionPool&) = delete;
    DatabaseConnectionPool& operator=(const DatabaseConnectionPool&) = delete;

    // An idle connection, or a new one opened (under the pool's lock); nullptr after the
    // opening's failure line. The pool holds no reference to a connection that is out.
    std::shared_ptr<DatabasePoolConnection> retrieveConnection();

    // Makes a connection of this pool idle again (once, however often it comes back). A
    // connection with a transaction still open is not pooled: the next user's commits would
    // only end its savepoints and its final closing would discard them all; the pool lets
    // it go with an ERROR line, and it closes, rolling back, when its last holder lets go.
    // A connection of another pool (maybe another file or mode) is refused with an ERROR
    // line. No connection changes nothing.
    void recycleUsedConnection(const std::shared_ptr<DatabasePoolConnection>& connection);

    // Every idle connection leaves the pool; connections that are out are not touched.
    void purge();

    QString description() const;

private:
    DatabaseConnectionPool(const QString& path, bool readWrite);

    const QString m_path;
    const bool m_readWrite;
    std::mutex m_lock;
    std::vector<std::shared_ptr<DatabasePoolConnection>> m_idle;
};
