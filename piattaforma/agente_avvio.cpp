/*
 * Writes, finds and deletes the desktop entry that starts the program at login, in an autostart
 * folder given explicitly or taken from the environment. The command is escaped twice, first each
 * argument for Exec and then the joined line as a string value. The text goes to a temporary file
 * that is synced and renamed over the entry. The agent in use for the whole process sits behind a
 * mutex and can be exchanged, for instance for the in-memory one.
 */
#include "piattaforma/agente_avvio.h"

#include "piattaforma/info_applicazione.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace om::piattaforma {

namespace {

const auto kSuffisso = QStringLiteral(".avvio.desktop");

QString testoErrno(int codice)
{
    return QString::fromLocal8Bit(std::strerror(codice));
}

// Characters that force an argument into double quotes in an Exec value.
bool riservato(QChar c)
{
    static const QString riservati = QStringLiteral(" \t\n\r\"'\\<>~|&;$*?#()`");
    return riservati.contains(c);
}

QString argomentoExec(const QString &arg)
{
    // An empty argument is quoted too; bare, it would vanish between two spaces.
    const bool tra_virgolette = arg.isEmpty() || std::any_of(arg.begin(), arg.end(), riservato);
    QString fuori;
    if (tra_virgolette)
        fuori += u'"';
    for (const QChar c : arg) {
        // Doubled inside and outside quotes, because Exec reads a single percent sign as the start
        // of a field code. The argument 50% $x becomes "50%% \$x" here, and valoreStringa() then
        // doubles the backslash, giving "50%% \\$x" in the file.
        if (c == u'%') {
            fuori += QStringLiteral("%%");
        } else if (tra_virgolette && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) {
            fuori += u'\\';
            fuori += c;
        } else {
            fuori += c;
        }
    }
    if (tra_virgolette)
        fuori += u'"';
    return fuori;
}

// The escapes of a value of type string in a desktop entry; a value never ends its line early.
QString valoreStringa(const QString &testo)
{
    QString fuori;
    for (const QChar c : testo) {
        if (c == u'\\')
            fuori += QStringLiteral("\\\\");
        else if (c == u'\n')
            fuori += QStringLiteral("\\n");
        else if (c == u'\t')
            fuori += QStringLiteral("\\t");
        else if (c == u'\r')
            fuori += QStringLiteral("\\r");
        else
            fuori += c;
    }
    // Leading blanks are dropped when an entry is read, so the first one is escaped; once it is,
    // the spaces after it are no longer leading.
    if (fuori.startsWith(u' '))
        fuori.replace(0, 1, QStringLiteral("\\s"));
    return fuori;
}

// Creates the missing folders of `cartella` one by one, private to the user as the XDG rules ask
// of configuration folders.
void creaCartelle(const QString &cartella)
{
    // Made absolute and cleaned first, so that the prefixes tried below hold no ".." steps. For
    // /home/u/.config they are /home, /home/u and /home/u/.config.
    const QString assoluta = QDir::cleanPath(QDir(cartella).absolutePath());
    QString parziale;
    const auto parti = assoluta.split(u'/', Qt::SkipEmptyParts);
    for (const auto &parte : parti) {
        parziale += u'/' + parte;
        const QByteArray nome = QFile::encodeName(parziale);
        // Creation is tried without looking first, so a folder that another process makes in the
        // meantime is simply accepted through EEXIST.
        if (::mkdir(nome.constData(), 0700) == 0)
            continue;
        // Saved at once, since the stat() below may overwrite it.
        const int codice = errno;
        struct stat info {};
        if (codice == EEXIST && ::stat(nome.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        // EEXIST at this point means that something other than a reachable folder has the name,
        // hence it is reported as "not a directory".
        throw ErroreAgenteAvvio(QStringLiteral("Impossibile creare la cartella «%1».").arg(parziale),
                                testoErrno(codice == EEXIST ? ENOTDIR : codice));
    }
}

} // namespace

// The base class is initialised before the members, so `m` is still whole when it is converted and
// is moved only afterwards.
ErroreAgenteAvvio::ErroreAgenteAvvio(QString m, QString s)
    : std::runtime_error(m.toStdString()), messaggio(std::move(m)), sistema(std::move(s))
{
}

std::optional<QString> cartellaAutostart()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg + QStringLiteral("/autostart"));
    const QString casa = qEnvironmentVariable("HOME");
    if (!casa.isEmpty() && QDir::isAbsolutePath(casa))
        return QDir::cleanPath(casa + QStringLiteral("/.config/autostart"));
    return std::nullopt;
}

QString rigaExec(const QStringList &comando)
{
    QStringList parti;
    for (const auto &arg : comando)
        parti << argomentoExec(arg);
    return valoreStringa(parti.join(u' '));
}

QByteArray voceDesktop(const QString &nome, const QStringList &comando)
{
    QString testo = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Version=1.0\n");
    testo += QStringLiteral("Name=") + valoreStringa(nome) + u'\n';
    testo += QStringLiteral("Exec=") + rigaExec(comando) + u'\n';
    testo += QStringLiteral("Terminal=false\n");
    return testo.toUtf8();
}

AgenteAvvioXdg::AgenteAvvioXdg(std::optional<QString> cartella) : _cartella(std::move(cartella)) {}

QString AgenteAvvioXdg::percorso() const
{
    // Without a folder from the constructor the environment is read again on each call, so the
    // path follows a change of the variables.
    const auto cartella = _cartella ? _cartella : cartellaAutostart();
    if (!cartella)
        throw ErroreAgenteAvvio(
            QStringLiteral("Impossibile trovare la cartella di configurazione dell'utente (HOME non è impostata)."));
    return *cartella + u'/' + infoApplicazione().identificatore + kSuffisso;
}

bool AgenteAvvioXdg::presente() const
{
    QString file;
    try {
        file = percorso();
    } catch (const ErroreAgenteAvvio &) {
        // With no folder to look in there is no entry; only the calls that must change something
        // report the error.
        return false;
    }
    // A dangling link still is an entry under that name.
    const QFileInfo info(file);
    return info.exists() || info.isSymLink();
}

void AgenteAvvioXdg::scrivi(const QStringList &comando)
{
    const QString file = percorso();
    creaCartelle(QFileInfo(file).absolutePath());

    // Written beside the target and renamed over it in one step, so that a login never meets a
    // half-written entry. A leftover from an interrupted write is removed first; the new file is
    // created exclusively, so no link planted under that name is followed.
    const QString provvisorio = file + QStringLiteral(".tmp");
    QFile::remove(provvisorio);
    QFile f(provvisorio);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw ErroreAgenteAvvio(QStringLiteral("Impossibile scrivere «%1».").arg(file), f.errorString());
    const QByteArray dati = voceDesktop(QStringLiteral("Ombrivex Drive"), comando);
    std::optional<QString> sistema;
    // write() may only fill the buffer, flush() passes it to the kernel and fsync() puts it on
    // disk. All three come before the rename; otherwise a crash could leave an empty entry under
    // the final name.
    if (f.write(dati) != dati.size() || !f.flush())
        sistema = f.errorString();
    else if (::fsync(f.handle()) != 0)
        sistema = testoErrno(errno);
    if (sistema) {
        f.close();
        QFile::remove(provvisorio);
        throw ErroreAgenteAvvio(QStringLiteral("Impossibile scrivere «%1».").arg(file), *sistema);
    }
    f.close();
    // The C function replaces an existing entry, whereas QFile::rename() refuses when the target
    // exists.
    if (std::rename(QFile::encodeName(provvisorio).constData(), QFile::encodeName(file).constData()) != 0) {
        // Kept before the clean-up, which may change errno.
        const int codice = errno;
        QFile::remove(provvisorio);
        throw ErroreAgenteAvvio(QStringLiteral("Impossibile scrivere «%1».").arg(file), testoErrno(codice));
    }
}

void AgenteAvvioXdg::rimuovi()
{
    const QString file = percorso();
    const QByteArray nome = QFile::encodeName(file);
    // Removes a symbolic link itself and not its target, in line with presente(), which counts a
    // dangling link as an entry.
    if (::unlink(nome.constData()) == 0)
        return;
    const int codice = errno;
    // An entry already gone counts as removed, so a repeated call succeeds.
    if (codice == ENOENT)
        return;
    throw ErroreAgenteAvvio(QStringLiteral("Impossibile eliminare «%1».").arg(file), testoErrno(codice));
}

void AgenteAvvioFinto::scrivi(const QStringList &c)
{
    // Thrown before any field changes, so a simulated failure leaves the earlier state intact.
    if (guasto)
        throw ErroreAgenteAvvio(*guasto);
    comando = c;
    esiste = true;
    ++scritture;
}

void AgenteAvvioFinto::rimuovi()
{
    if (guasto)
        throw ErroreAgenteAvvio(*guasto);
    esiste = false;
    comando.clear();
}

namespace {

std::mutex &chiave()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<AgenteAvvio> &attuale()
{
    static std::shared_ptr<AgenteAvvio> a = std::make_shared<AgenteAvvioXdg>();
    return a;
}

} // namespace

std::shared_ptr<AgenteAvvio> agenteAvvio()
{
    // The lock covers only the copying of the pointer. The caller's copy keeps its agent alive
    // even if another is installed meanwhile.
    std::lock_guard blocco(chiave());
    return attuale();
}

std::shared_ptr<AgenteAvvio> impostaAgenteAvvio(std::shared_ptr<AgenteAvvio> nuovo)
{
    std::lock_guard blocco(chiave());
    // Handed back so that the caller can reinstall it later.
    auto vecchio = std::move(attuale());
    attuale() = std::move(nuovo);
    return vecchio;
}

} // namespace om::piattaforma
