#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder, reached
// only through a Unix socket in that folder (no TCP), trusting every local connection, stopped
// and removed at the end. It can be stopped and started again in between, as a database server
// that goes away under a running program. PostgreSQL refuses to run as root: when the tests run
// as root, the server runs as "nobody" and the folder is given to it.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // False when the server did not come up; log() says why.
    bool started() const { return m_started; }
    QString log() const;

    // A new empty database; its connection string as tonvera-register takes it
    // ("postgresql:///NAME?host=SOCKETFOLDER&user=tonvera"). Empty on failure.
    QString createDatabase();
    // The same, on a server that is up: started again first if a test stopped it. Empty when the
    // server did not come up (log() says why).
    QString freshDatabase();
    QString socketFolder() const;

    // A fast stop (connections are ended) and a start on the same cluster and socket.
    bool stop();
    bool start();
    bool running() const { return m_running; }

    // The folder of initdb, pg_ctl and postgres: on PATH, or Debian's /usr/lib/postgresql/N/bin.
    static QString binFolder();

    // One server for the tests of this process, started when first needed and stopped when the
    // process ends (a server left running by every test process would pile up on the machine).
    static PostgresServer &forThisProcess();

private:
    bool runTool(const QString &tool, const QStringList &arguments, int timeoutMs = 60000);

    QTemporaryDir m_dir;
    QString m_bin;
    QStringList m_asServerUser; // the command prefix that runs a tool as the server's account
    QString m_log;              // what the tools said
    bool m_started = false;
    bool m_running = false;
    int m_databases = 0;
};
