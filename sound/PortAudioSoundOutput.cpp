#include "sound/PortAudioSoundOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProcess>
#include <QTimer>

namespace {
using SteadyClock = std::chrono::steady_clock;

// How often the link looks at the helper: its reports' freshness and the next attempt.
constexpr int kWatchMs = 50;

QString helperPath()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("tonvera-sound.exe");
#else
    const QString name = QStringLiteral("tonvera-sound");
#endif
    if (QCoreApplication::instance()) {
        const QString folder = QCoreApplication::applicationDirPath();
        for (const QString &candidate : {folder + QLatin1Char('/') + name,
                                         folder + QStringLiteral("/../libexec/tonvera/") + name}) {
            if (QFileInfo::exists(candidate))
                return candidate;
        }
    }
    return name;
}

// The helper's standard error carries what the sound libraries say (ALSA, JACK, PortAudio), in
// English and every few seconds while no device is found: it goes to a log, never the terminal.
// One previous log is kept beside it; the present one starts afresh past kHelperLogLimit.
constexpr qint64 kHelperLogLimit = 1024 * 1024;

QString helperLogFolder()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tonvera");
#endif
}

// The log the next helper writes to, rotated first; empty when the folder cannot be made.
QString helperLog()
{
    const QString folder = helperLogFolder();
    if (!QDir().mkpath(folder))
        return {};
    const QString path = folder + QStringLiteral("/tonvera-sound.log");
    if (QFileInfo(path).size() > kHelperLogLimit) {
        const QString previous = path + QStringLiteral(".1");
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
    return path;
}

QByteArray field(const QString &text)
{
    QString clean = text;
    clean.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return clean.toUtf8();
}
} // namespace

PortAudioSoundOutput::PortAudioSoundOutput(int preferredHostApi, BufferingChoice buffering)
    : SoundOutput(State::Opening), m_preferredHostApi(preferredHostApi),
      m_lowestLatency(buffering == &lowestLatencyBuffering)
{
    m_link = new QObject;
    m_link->moveToThread(&m_linkThread);
    m_linkThread.setObjectName(QStringLiteral("sound link"));
    m_linkThread.start();
    QMetaObject::invokeMethod(m_link, [this] {
        auto *timer = new QTimer(m_link);
        QObject::connect(timer, &QTimer::timeout, m_link, [this] { watch(); });
        timer->start(kWatchMs);
        startHelper();
    }, Qt::QueuedConnection);
}

PortAudioSoundOutput::~PortAudioSoundOutput()
{
    QMetaObject::invokeMethod(m_link, [this] {
        if (QProcess *helper = m_helper) {
            // No longer current: its end is the program's doing, not a lost device.
            m_helper = nullptr;
            m_helperOpen = false;
            m_open = false;
            // The end of its input ends the helper: the tone fades out and the device closes.
            helper->closeWriteChannel();
            if (!helper->waitForFinished(2000)) {
                helper->kill();
                helper->waitForFinished(2000);
            }
        }
        delete m_link;
        m_link = nullptr;
    }, Qt::BlockingQueuedConnection);
    m_linkThread.quit();
    m_linkThread.wait();
}

// --- Calls, any thread ----------------------------------------------------------------------

void PortAudioSoundOutput::send(const QByteArray &line) const
{
    // Dropped once the output is lost, even before the helper is ended: nothing sounds after.
    if (!m_open.load() || !isPlaying())
        return;
    QMetaObject::invokeMethod(m_link, [this, line] {
        if (m_helper && m_helperOpen)
            m_helper->write(line);
    }, Qt::QueuedConnection);
}

void PortAudioSoundOutput::playLooped(const QString &toneFilePath)
{
    send("play\t" + field(toneFilePath) + '\n');
}

void PortAudioSoundOutput::stop()
{
    send("stop\n");
}

void PortAudioSoundOutput::setVolume(VolumeWord word)
{
    send("volume\t" + QByteArray::number(word) + '\n');
}

void PortAudioSoundOutput::retry()
{
    QMetaObject::invokeMethod(m_link, [this] {
        if (m_helper)
            return;
        const Time soonest = m_lastAttemptAt + std::chrono::milliseconds(kMinRetryMs);
        const Time now = SteadyClock::now();
        const Time at = std::max(now, soonest);
        if (!m_nextAttemptAt || at < *m_nextAttemptAt)
            m_nextAttemptAt = at;
    }, Qt::QueuedConnection);
}

void PortAudioSoundOutput::prepareTones(const QStringList &toneFilePaths)
{
    {
        std::lock_guard lock(m_statusMutex);
        m_preparedTones = toneFilePaths;
    }
    for (const QString &path : toneFilePaths)
        send("prepare\t" + field(path) + '\n');
}

void PortAudioSoundOutput::prepare(const QString &toneFilePath)
{
    send("prepare\t" + field(toneFilePath) + '\n');
    ask("sync");
}

std::optional<QList<QByteArray>> PortAudioSoundOutput::ask(const QByteArray &command) const
{
    if (!m_open.load() || !isPlaying())
        return std::nullopt;
    std::uint64_t question = 0;
    {
        std::lock_guard lock(m_statusMutex);
        question = ++m_lastQuestion;
    }
    send(command + '\t' + QByteArray::number(question) + '\n');
    std::unique_lock lock(m_statusMutex);
    if (!m_statusChanged.wait_for(lock, std::chrono::seconds(10), [&] { return m_answers.count(question) > 0; }))
        return std::nullopt;
    auto answer = m_answers.extract(question);
    return answer.mapped();
}

bool PortAudioSoundOutput::waitUntilOpened(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_statusMutex);
    m_statusChanged.wait_for(lock, limit, [this] { return m_firstOpeningDone; });
    return isPlaying();
}

QString PortAudioSoundOutput::deviceProblem() const
{
    std::lock_guard lock(m_statusMutex);
    return m_problem;
}

QString PortAudioSoundOutput::deviceName() const
{
    return isPlaying() ? outputName() : QString();
}

bool PortAudioSoundOutput::isSystemDefaultOutput() const
{
    std::lock_guard lock(m_statusMutex);
    return m_systemDefault;
}

double PortAudioSoundOutput::sampleRate() const
{
    std::lock_guard lock(m_statusMutex);
    return isPlaying() ? m_sampleRate : 0.0;
}

unsigned long PortAudioSoundOutput::framesPerBuffer() const
{
    std::lock_guard lock(m_statusMutex);
    return m_framesPerBuffer;
}

double PortAudioSoundOutput::outputLatency() const
{
    std::lock_guard lock(m_statusMutex);
    return isPlaying() ? m_outputLatency : 0.0;
}

double PortAudioSoundOutput::callbackCpuLoad() const
{
    const std::optional<QList<QByteArray>> answer = ask("stats");
    return answer && answer->size() > 2 ? answer->at(2).toDouble() : 0.0;
}

std::optional<std::chrono::steady_clock::time_point> PortAudioSoundOutput::lastPlayed() const
{
    const std::chrono::nanoseconds since(m_lastPlayedNs.load());
    return Time(std::chrono::duration_cast<Time::duration>(since));
}

// --- The link to the helper, on the link thread ----------------------------------------------

void PortAudioSoundOutput::startHelper()
{
    m_lastAttemptAt = SteadyClock::now();
    m_nextAttemptAt.reset();
    QStringList arguments;
    if (m_preferredHostApi >= 0)
        arguments << QStringLiteral("--prefer-host-api") << QString::number(m_preferredHostApi);
    if (m_lowestLatency)
        arguments << QStringLiteral("--lowest-latency");
    if (!m_lastDeviceName.isEmpty())
        arguments << QStringLiteral("--device") << m_lastDeviceName << QStringLiteral("--device-host-api")
                  << QString::number(m_lastHostApiType);

    auto *helper = new QProcess(m_link);
    helper->setProgram(helperPath());
    helper->setArguments(arguments);
    // The reports come on standard output; the libraries' own messages go to the helper's log, at
    // most kHelperLogLimit of them per helper: PortAudio's ALSA host repeats one line without
    // pause on a server that went away, until the loss is found.
    helper->setProcessChannelMode(QProcess::SeparateChannels);
    auto *log = new QFile(helperLog(), helper);
    if (log->fileName().isEmpty() || !log->open(QIODevice::Append))
        log->setFileName(QString());
    QObject::connect(helper, &QProcess::readyReadStandardError, m_link, [helper, log] {
        const QByteArray noise = helper->readAllStandardError();
        if (log->isOpen() && log->size() < 2 * kHelperLogLimit)
            log->write(noise);
    });
    QObject::connect(helper, &QProcess::readyReadStandardOutput, m_link, [this, helper] { readReports(helper); });
    QObject::connect(helper, &QProcess::finished, m_link, [this, helper] { helperEnded(helper); });
    QObject::connect(helper, &QProcess::errorOccurred, m_link, [this, helper](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            helperEnded(helper);
    });
    m_helper = helper;
    m_helperOpen = false;
    m_startedAt = m_lastReportAt = SteadyClock::now();
    helper->start();
}

void PortAudioSoundOutput::readReports(QProcess *helper)
{
    while (helper->canReadLine()) {
        const QByteArray line = helper->readLine().trimmed();
        // Reports of a helper already given up count no more.
        if (helper == m_helper)
            report(line.split('\t'));
    }
}

void PortAudioSoundOutput::report(const QList<QByteArray> &fields)
{
    const QByteArray &kind = fields.value(0);
    m_lastReportAt = SteadyClock::now();
    if (kind == "played" && fields.size() >= 4) {
        m_lastPlayedNs = fields[1].toLongLong();
        m_callbacks = fields[2].toULongLong();
        m_underflows = fields[3].toULongLong();
    } else if (kind == "opened" && fields.size() >= 8) {
        const QString name = QString::fromUtf8(fields[1]);
        m_lastDeviceName = QString::fromUtf8(fields[6]);
        m_lastHostApiType = fields[7].toInt();
        QStringList tones;
        {
            std::lock_guard lock(m_statusMutex);
            m_problem.clear();
            m_systemDefault = fields[2] == "1";
            m_sampleRate = fields[3].toDouble();
            m_framesPerBuffer = fields[4].toULong();
            m_outputLatency = fields[5].toDouble();
            m_portAudioDeviceName = QString::fromUtf8(fields[6]);
            m_hostApiName = QString::fromUtf8(fields.value(8));
            m_firstOpeningDone = true;
            tones = m_preparedTones;
        }
        m_helperOpen = true;
        for (const QString &path : tones)
            m_helper->write("prepare\t" + field(path) + '\n');
        m_open = true;
        reportPlaying(name);
        m_statusChanged.notify_all();
    } else if (kind == "failed") {
        const QString problem = QString::fromUtf8(fields.value(1));
        endHelper();
        firstOpeningFailed(problem);
        m_nextAttemptAt = SteadyClock::now() + std::chrono::milliseconds(kRetryMs);
    } else if (kind == "lost") {
        m_open = false;
        reportLost(QString::fromUtf8(fields.value(1)));
        endHelper();
        m_nextAttemptAt = SteadyClock::now() + std::chrono::milliseconds(kRetryMs);
    } else if ((kind == "synced" || kind == "stats") && fields.size() >= 2) {
        {
            std::lock_guard lock(m_statusMutex);
            m_answers[fields[1].toULongLong()] = fields;
        }
        m_statusChanged.notify_all();
    }
}

void PortAudioSoundOutput::helperEnded(QProcess *helper)
{
    helper->deleteLater();
    if (helper != m_helper)
        return;
    const bool wasOpen = m_helperOpen;
    m_helper = nullptr;
    m_helperOpen = false;
    m_open = false;
    if (wasOpen)
        reportLost(QStringLiteral("program „tonvera-sound“, který ho obsluhuje, nečekaně skončil"));
    else
        firstOpeningFailed(QStringLiteral("Zvukový výstup nelze spustit: program „%1“, který ho obsluhuje, se nepodařilo "
                                           "spustit. Tonvera je zřejmě nainstalována neúplně; nainstalujte ji znovu.")
                               .arg(QDir::toNativeSeparators(helperPath())));
    m_nextAttemptAt = SteadyClock::now() + std::chrono::milliseconds(kRetryMs);
}

void PortAudioSoundOutput::endHelper()
{
    if (!m_helper)
        return;
    // Ended, not closed: a lost device cannot always be closed. Its end arrives through
    // helperEnded(), which finds it no longer current.
    QProcess *helper = m_helper;
    m_helper = nullptr;
    m_helperOpen = false;
    m_open = false;
    helper->kill();
}

void PortAudioSoundOutput::firstOpeningFailed(const QString &problem)
{
    {
        std::lock_guard lock(m_statusMutex);
        if (m_firstOpeningDone)
            return;
        m_firstOpeningDone = true;
        m_problem = problem;
    }
    reportLost(problem);
    m_statusChanged.notify_all();
}

void PortAudioSoundOutput::watch()
{
    const Time now = SteadyClock::now();
    if (m_helper && m_helperOpen) {
        if (!isPlaying()) {
            // Lost by a cause outside the helper: a fresh device starts from silence, with
            // nothing of the old one's calls.
            endHelper();
            m_nextAttemptAt = m_lastAttemptAt + std::chrono::milliseconds(kMinRetryMs);
        } else if (now - m_lastReportAt > std::chrono::milliseconds(kSilentHelperMs)) {
            reportLost(QStringLiteral("program „tonvera-sound“, který ho obsluhuje, přestal reagovat"));
            endHelper();
            m_nextAttemptAt = now + std::chrono::milliseconds(kRetryMs);
        }
    } else if (m_helper && now - m_startedAt > std::chrono::milliseconds(kOpeningLimitMs)) {
        endHelper();
        firstOpeningFailed(QStringLiteral("Zvukový výstup se nepodařilo otevřít: zvukový server nereaguje. Zkontrolujte, "
                                           "že zvukový server běží."));
        m_nextAttemptAt = now + std::chrono::milliseconds(kRetryMs);
    } else if (!m_helper && m_nextAttemptAt && now >= *m_nextAttemptAt) {
        startHelper();
    }
}

QString PortAudioSoundOutput::portAudioDeviceName() const
{
    std::lock_guard lock(m_statusMutex);
    return m_portAudioDeviceName;
}

QString PortAudioSoundOutput::hostApiName() const
{
    std::lock_guard lock(m_statusMutex);
    return m_hostApiName;
}

OutputDeviceIdentity PortAudioSoundOutput::deviceIdentity() const
{
    if (!isPlaying())
        return {};
    std::lock_guard lock(m_statusMutex);
    return {m_portAudioDeviceName, m_hostApiName, m_sampleRate};
}
