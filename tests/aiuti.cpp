/*
 * Gives tests a local service and private folders, steering the code under test through
 * environment variables. Constructing the service object starts the server and publishes its
 * address; the folder helpers work below a temporary directory that the caller owns. The variables
 * belong to the whole process and are not restored here, so they must be set before the code that
 * reads them runs. After a scenario, the service's register can be turned into comparable lines of
 * text.
 */
#include "aiuti.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace om::prova {

ServizioDiProva::ServizioDiProva(bool esempio) : _s(std::make_unique<Servizio>())
{
    if (esempio)
        seminaEsempio(*_s);
    // A benchmark that measures what a user meets gives the service the real one's TLS.
    if (qEnvironmentVariableIsSet("OM_PROVA_TLS_CERTIFICATO"))
        _s->usaTls(qgetenv("OM_PROVA_TLS_CERTIFICATO").toStdString(), qgetenv("OM_PROVA_TLS_CHIAVE").toStdString(),
                   qEnvironmentVariableIntValue("OM_PROVA_TLS_RICHIESTE"));
    // Seeding and TLS come before the start, and the address is read after it.
    _s->avvia();
    qputenv("OMBRIVEX_CONSOLE_URL", QByteArray::fromStdString(_s->indirizzo()));
    qputenv("OMBRIVEX_DRIVE_WEB_URL", QByteArray::fromStdString(_s->indirizzo()));
    qputenv("OMBRIVEX_ACCOUNT_URL", QByteArray::fromStdString(_s->indirizzo()));
}

ServizioDiProva::~ServizioDiProva() { _s->ferma(); }

QString ServizioDiProva::indirizzo() const { return QString::fromStdString(_s->indirizzo()); }

// Blocks until openssl ends; a program that cannot be started also gives false, since execute then
// returns a negative code. The key has no passphrase, and the IP is a subjectAltName because
// clients match addresses there.
bool certificatoLocale(const QString &certificato, const QString &chiave)
{
    return QProcess::execute(QStringLiteral("openssl"),
                             {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                              QStringLiteral("-keyout"), chiave, QStringLiteral("-out"), certificato, QStringLiteral("-days"),
                              QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                              QStringLiteral("subjectAltName=IP:127.0.0.1")})
           == 0;
}

void usaCasa(const QTemporaryDir &casa)
{
    qputenv("XDG_DATA_HOME", casa.filePath("dati").toUtf8());
    qputenv("XDG_CONFIG_HOME", casa.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", casa.filePath("cache").toUtf8());
    // The application's private folder in the temporary folder (the viewer's copies, cleared at
    // every sign-out) is the test's own too.
    QDir().mkpath(casa.filePath("tmp"));
    qputenv("TMPDIR", casa.filePath("tmp").toUtf8());
}

// Opening with WriteOnly truncates, so a second call replaces the first entry. QStandardPaths
// finds this file only when XDG_CONFIG_HOME names the same folder, as usaCasa sets it.
bool cartellaUtente(const QTemporaryDir &casa, const char *chiave, const QString &cartella)
{
    QDir().mkpath(casa.filePath("config"));
    QFile dirs(casa.filePath("config/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly))
        return false;
    dirs.write("XDG_" + QByteArray(chiave) + "_DIR=\"" + cartella.toUtf8() + "\"\n");
    return true;
}

QString fileLocale(const QTemporaryDir &casa, const QString &nome, const QByteArray &byte)
{
    // A name may hold subfolders: "a/b.txt" creates locali/a first.
    const QString p = casa.filePath(QStringLiteral("locali/") + nome);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(byte);
    return p;
}

QStringList corpi(Servizio &s, const QStringList &azioni, const QHash<qint64, QString> &nomi)
{
    QStringList r;
    for (const Richiesta &x : s.registro()) {
        const QString azione = QString::fromStdString(x.azione);
        if (!azioni.contains(azione))
            continue;
        QString corpo = QString::fromStdString(x.json.dump());
        // The colon before and the comma or brace after keep partial numbers intact: with 7 named
        // A, {"id":7,"n":17} becomes {"id":A,"n":17}. Numbers inside arrays stay as they are.
        for (auto it = nomi.begin(); it != nomi.end(); ++it)
            corpo.replace(QStringLiteral(":%1,").arg(it.key()), QStringLiteral(":%1,").arg(it.value()))
                .replace(QStringLiteral(":%1}").arg(it.key()), QStringLiteral(":%1}").arg(it.value()));
        r << azione + QLatin1Char(' ') + corpo;
    }
    return r;
}

} // namespace om::prova
