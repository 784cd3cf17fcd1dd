#include "app/sync/osservatore_cartella.h"

#include "app/sync/regole_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace om {

namespace {

// The direct entries of a folder, without following symbolic links: a link to a folder is
// neither entered nor watched, so that the watch never leaves the root or loops.
QHash<QString, bool> elenca(const QString &cartella)
{
    QHash<QString, bool> r;
    const QDir dir(cartella);
    const auto voci = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &i : voci)
        r.insert(i.fileName(), i.isDir() && !i.isSymLink());
    return r;
}

bool sottoCartella(const QString &percorso, const QString &cartella)
{
    return percorso.size() > cartella.size() && percorso.startsWith(cartella) && percorso.at(cartella.size()) == u'/';
}

} // namespace

OsservatoreCartella::OsservatoreCartella(QString radice, std::optional<int> massimo, QObject *genitore)
    : QObject(genitore), _radice(std::move(radice)), _massimo(massimo)
{
    connect(&_osservatore, &QFileSystemWatcher::directoryChanged, this, &OsservatoreCartella::_cambiata);
}

bool OsservatoreCartella::avvia()
{
    if (!QFileInfo(_radice).isDir())
        return false;
    _aggiungi(_radice);
    if (!_elenchi.contains(_radice)) {
        _nonOsservate.clear();
        return false;
    }
    if (limitato())
        emit limiteCambiato();
    return true;
}

bool OsservatoreCartella::_osserva(const QString &cartella)
{
    if (_massimo && _elenchi.size() >= *_massimo)
        return false;
    return _osservatore.addPath(cartella);
}

// Watches a folder and everything below it. Folders with ignored names (hidden folders, the
// engine's own intermediate names) are not entered: nothing in them is ever synced, and they
// would only spend the system's watches.
void OsservatoreCartella::_aggiungi(const QString &cartella)
{
    if (_elenchi.contains(cartella))
        return;
    // A folder that may not be read is passed over by the engine, which says so: it is not the
    // system's limit on watches.
    if (::faccessat(AT_FDCWD, QFile::encodeName(cartella).constData(), R_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES)
        return;
    if (!_osserva(cartella)) {
        if (QFileInfo(cartella).isDir())
            _nonOsservate.insert(cartella);
        return;
    }
    _nonOsservate.remove(cartella);
    const auto voci = elenca(cartella);
    _elenchi.insert(cartella, voci);
    for (auto it = voci.cbegin(); it != voci.cend(); ++it) {
        if (it.value() && !daIgnorare(it.key()))
            _aggiungi(cartella + QLatin1Char('/') + it.key());
    }
}

void OsservatoreCartella::_togli(const QString &cartella)
{
    for (auto it = _elenchi.begin(); it != _elenchi.end();) {
        if (it.key() == cartella || sottoCartella(it.key(), cartella)) {
            _osservatore.removePath(it.key());
            it = _elenchi.erase(it);
        } else {
            ++it;
        }
    }
    _nonOsservate.removeIf([&](const QString &p) { return p == cartella || sottoCartella(p, cartella); });
}

void OsservatoreCartella::_cambiata(const QString &cartella)
{
    const bool primaLimitato = limitato();
    const auto prima = _elenchi.value(cartella);
    if (!QFileInfo(cartella).isDir()) {
        // The folder itself went away (deleted or moved): its parent's watch reports it too.
        _togli(cartella);
        if (limitato() != primaLimitato)
            emit limiteCambiato();
        emit evento();
        return;
    }
    const auto dopo = elenca(cartella);
    _elenchi.insert(cartella, dopo);
    bool soloParziali = true;
    bool cambiati = false;
    auto nota = [&](const QString &nome) {
        cambiati = true;
        if (!nome.endsWith(suffissoParziale) && !nome.startsWith(nomeProprietario))
            soloParziali = false;
    };
    for (auto it = prima.cbegin(); it != prima.cend(); ++it) {
        const auto d = dopo.constFind(it.key());
        if (d == dopo.cend() || d.value() != it.value()) {
            nota(it.key());
            if (it.value())
                _togli(cartella + QLatin1Char('/') + it.key());
        }
    }
    for (auto it = dopo.cbegin(); it != dopo.cend(); ++it) {
        const auto p = prima.constFind(it.key());
        if (p == prima.cend() || p.value() != it.value()) {
            nota(it.key());
            if (it.value() && !daIgnorare(it.key()))
                _aggiungi(cartella + QLatin1Char('/') + it.key());
        }
    }
    // Folders that could not be watched before get another chance whenever their parent changes.
    for (auto it = dopo.cbegin(); it != dopo.cend(); ++it) {
        const QString figlio = cartella + QLatin1Char('/') + it.key();
        if (it.value() && _nonOsservate.contains(figlio))
            _aggiungi(figlio);
    }
    if (limitato() != primaLimitato)
        emit limiteCambiato();
    // A change that only touched partial downloads, or the record of the folder's account, is the
    // engine's own work. A change
    // whose names all stayed (a file replaced by a rename, attributes) is still a change.
    if (cambiati && soloParziali)
        return;
    emit evento();
}

} // namespace om
