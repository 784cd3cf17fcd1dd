/*
 * Finds or creates the group's folder under the user's data location, checking that each level it
 * adds is a private folder of this user.
 */
#include "piattaforma/file_provider/contenitore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace om::piattaforma::fp {

namespace {

// A private folder of this user at `percorso`, made when missing; false when the place holds
// anything else.
bool cartellaPrivata(const QString &percorso)
{
    const QByteArray p = QFile::encodeName(percorso);
    // An existing entry is no failure here; the checks below decide whether it is acceptable.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat does not follow links, so a link to a folder is refused too.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // A folder found as 0755 is brought back to 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

QString gruppoCondiviso() { return QStringLiteral(OM_GRUPPO_CONDIVISO); }

std::optional<QString> contenitoreGruppo(const QString &gruppo)
{
    // "." would name the parent folder itself and ".." the data location.
    if (gruppo.isEmpty() || gruppo == QLatin1String(".") || gruppo == QLatin1String("..")
        || gruppo.contains(QLatin1Char('/')) || gruppo.contains(QChar(u'\0')))
        return std::nullopt;
    const QString dati = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dati.isEmpty() || !QDir().mkpath(dati))
        return std::nullopt;
    const QString gruppi = dati + QStringLiteral("/contenitori-gruppo");
    const QString cartella = gruppi + QLatin1Char('/') + gruppo;
    // The parent comes first because mkdir creates one level only.
    if (!cartellaPrivata(gruppi) || !cartellaPrivata(cartella))
        return std::nullopt;
    return cartella;
}

} // namespace om::piattaforma::fp
