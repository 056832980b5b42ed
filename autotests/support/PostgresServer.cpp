#include "autotests/support/PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The server's own account when the tests run as root: "nobody", which owns nothing else here.
constexpr int kNobody = 65534;
const char *kUser = "tonvera";

} // namespace

QString PostgresServer::binFolder()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    // A link on PATH leads to the folder that holds the other tools too.
    if (!onPath.isEmpty())
        return QFileInfo(QFileInfo(onPath).canonicalFilePath()).absolutePath();
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &version : found) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin;
    }
    return {};
}

PostgresServer::PostgresServer()
{
    m_bin = binFolder();
    if (m_bin.isEmpty()) {
        m_log = QStringLiteral("initdb not found on PATH nor in /usr/lib/postgresql/*/bin (package postgresql)\n");
        return;
    }
    if (!m_dir.isValid()) {
        m_log = QStringLiteral("no temporary folder\n");
        return;
    }
#ifdef Q_OS_UNIX
    if (geteuid() == 0) {
        if (chown(QFile::encodeName(m_dir.path()).constData(), kNobody, kNobody) != 0) {
            m_log = QStringLiteral("cannot give the temporary folder to nobody\n");
            return;
        }
        m_asServerUser = {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(kNobody),
                          QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups")};
    }
#endif
    // No fsync: the cluster is thrown away, and the tests must not wait for the disk.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
                  QString::fromLatin1(kUser), QStringLiteral("--auth=trust"), QStringLiteral("--no-sync"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")}))
        return;
    m_started = start();
}

PostgresServer::~PostgresServer()
{
    if (m_running)
        runTool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                                           QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                           QStringLiteral("stop")});
}

PostgresServer &PostgresServer::forThisProcess()
{
    static PostgresServer server;
    return server;
}

QString PostgresServer::log() const
{
    QFile server(m_dir.filePath(QStringLiteral("server.log")));
    QString text = m_log;
    if (server.open(QIODevice::ReadOnly))
        text += QString::fromUtf8(server.readAll());
    return text;
}

QString PostgresServer::socketFolder() const
{
    return m_dir.path();
}

bool PostgresServer::start()
{
    // Only the socket in the cluster's own folder: no TCP, nothing in /run/postgresql.
    const QString options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c fsync=off "
                                           "-c synchronous_commit=off -c full_page_writes=off")
                                .arg(m_dir.path());
    m_running = runTool(QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                         m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options,
                         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
    return m_running;
}

bool PostgresServer::stop()
{
    const bool stopped = runTool(QStringLiteral("pg_ctl"),
                                 {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                                  QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    if (stopped)
        m_running = false;
    return stopped;
}

QString PostgresServer::freshDatabase()
{
    if (!m_started || (!m_running && !start()))
        return {};
    return createDatabase();
}

QString PostgresServer::createDatabase()
{
    const QString name = QStringLiteral("test%1").arg(++m_databases);
    if (!runTool(QStringLiteral("createdb"),
                 {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-U"), QString::fromLatin1(kUser), name}))
        return {};
    return QStringLiteral("postgresql:///%1?host=%2&user=%3").arg(name, m_dir.path(), QString::fromLatin1(kUser));
}

bool PostgresServer::runTool(const QString &tool, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    QStringList command = m_asServerUser;
    command << m_bin + QLatin1Char('/') + tool << arguments;
    process.start(command.first(), command.mid(1));
    const bool finished = process.waitForFinished(timeoutMs);
    m_log += QStringLiteral("$ %1\n%2").arg(command.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
