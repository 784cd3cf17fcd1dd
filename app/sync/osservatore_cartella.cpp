#include "app/sync/osservatore_cartella.h"

#include "app/sync/regole_sync.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace om {

namespace {

// What wakes the engine: a write that ended (an append or a rewrite in place gives nothing else),
// names that come, go or move, and attributes; and the folder's own end, to keep the watches true.
constexpr uint32_t mascheraOsservata = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
                                       | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// The folders directly inside `cartella` that the watch enters: never a symbolic link (the root
// itself may be one: it is the user's choice), never a folder whose name the engine ignores.
QStringList sottocartelle(const QString &cartella, bool radice)
{
    QStringList r;
    const int fd = ::open(QFile::encodeName(cartella).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (radice ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return r;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return r;
    }
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        bool cartellaQui = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            cartellaQui = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        const QString nome = QFile::decodeName(e->d_name);
        if (cartellaQui && !daIgnorare(nome, true))
            r.append(nome);
    }
    ::closedir(d);
    return r;
}

// A change to this name is the engine's own work: a download in progress, the folder's account record.
bool nomeDelMotore(const QString &nome) { return nome.endsWith(suffissoParziale) || nome.startsWith(nomeProprietario); }

} // namespace

OsservatoreCartella::OsservatoreCartella(QString radice, std::optional<int> massimo, QObject *genitore)
    : QObject(genitore), _radice(QDir::cleanPath(radice)), _massimo(massimo)
{
}

OsservatoreCartella::~OsservatoreCartella() { _chiudi(); }

bool OsservatoreCartella::avvia()
{
    struct stat st {};
    if (::stat(QFile::encodeName(_radice).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || !_apri())
        return false;
    _dispositivo = st.st_dev;
    _inode = st.st_ino;
    _aggiungi(_radice);
    if (!_osservazioni.contains(_radice)) {
        _chiudi();
        return false;
    }
    if (limitato())
        emit limiteCambiato();
    return true;
}

bool OsservatoreCartella::attiva() const
{
    if (_fd < 0 || !_osservazioni.contains(_radice))
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(_radice).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == _dispositivo
           && st.st_ino == _inode;
}

bool OsservatoreCartella::_apri()
{
    _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0)
        return false;
    _notifica = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
    connect(_notifica, &QSocketNotifier::activated, this, &OsservatoreCartella::_leggi);
    return true;
}

void OsservatoreCartella::_chiudi()
{
    if (_notifica) {
        // Maybe inside its own signal: it goes once that has returned.
        _notifica->setEnabled(false);
        _notifica->disconnect(this);
        _notifica->deleteLater();
        _notifica = nullptr;
    }
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    _percorsi.clear();
    _osservazioni.clear();
    _nonOsservate.clear();
    _liberati = false;
}

bool OsservatoreCartella::_osserva(const QString &cartella)
{
    if (_massimo && _percorsi.size() >= *_massimo) {
        _nonOsservate.insert(cartella);
        return false;
    }
    const uint32_t maschera = mascheraOsservata | (cartella == _radice ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(_fd, QFile::encodeName(cartella).constData(), maschera);
    if (wd < 0) {
        // Out of watches: the system's limit. Anything else (a folder that may not be read, one
        // gone or swapped for a link meanwhile) is passed over, as the engine passes it over.
        if (errno == ENOSPC || errno == ENOMEM)
            _nonOsservate.insert(cartella);
        else
            _nonOsservate.remove(cartella);
        return false;
    }
    // The same folder seen before under another path (moved while its old watch was still ours).
    if (const auto prima = _percorsi.constFind(wd); prima != _percorsi.cend() && *prima != cartella)
        _osservazioni.remove(*prima);
    _percorsi.insert(wd, cartella);
    _osservazioni.insert(cartella, wd);
    _nonOsservate.remove(cartella);
    return true;
}

// Watches a folder and everything below it, each folder before its listing, so that a folder
// made in between is reported. Folders with ignored names (hidden folders, the engine's own
// intermediate names) are not entered: nothing in them is ever synced, and they would only spend
// the system's watches.
void OsservatoreCartella::_aggiungi(const QString &cartella)
{
    QStringList daFare{cartella};
    while (!daFare.isEmpty()) {
        const QString c = daFare.takeLast();
        if (_osservazioni.contains(c) || !_osserva(c))
            continue;
        for (const QString &nome : sottocartelle(c, c == _radice))
            daFare.append(c + QLatin1Char('/') + nome);
    }
}

// Stops watching a folder and everything below it (moved away, or gone).
void OsservatoreCartella::_togli(const QString &cartella)
{
    const QString prefisso = cartella + QLatin1Char('/');
    auto togliUna = [this](QMap<QString, int>::iterator it) {
        ::inotify_rm_watch(_fd, it.value());
        _percorsi.remove(it.value());
        _liberati = true;
        return _osservazioni.erase(it);
    };
    if (const auto it = _osservazioni.find(cartella); it != _osservazioni.end())
        togliUna(it);
    for (auto it = _osservazioni.lowerBound(prefisso); it != _osservazioni.end() && it.key().startsWith(prefisso);)
        it = togliUna(it);
    _nonOsservate.removeIf([&](const QString &p) { return p == cartella || p.startsWith(prefisso); });
}

// The system ended a watch (its folder deleted, or the file system unmounted).
void OsservatoreCartella::_dimentica(int wd)
{
    const QString cartella = _percorsi.take(wd);
    if (_osservazioni.value(cartella, -1) == wd)
        _osservazioni.remove(cartella);
    _liberati = true;
}

void OsservatoreCartella::_riprova()
{
    const QList<QString> daProvare = _nonOsservate.values();
    for (const QString &c : daProvare) {
        if (!_nonOsservate.contains(c))
            continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(c).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            _nonOsservate.remove(c);
            continue;
        }
        _aggiungi(c);
    }
}

void OsservatoreCartella::_leggi()
{
    const bool primaLimitato = limitato();
    bool cambiato = false;
    bool traboccato = false;
    bool radicePersa = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EAGAIN: everything queued has been read
        // A read that left room for the longest event took all that was queued; what comes after
        // it makes the descriptor readable again, and the notifier calls here once more.
        const bool tutto = size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer;
        for (ssize_t i = 0; i < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + i);
            i += ssize_t(sizeof(inotify_event)) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                traboccato = true;
                continue;
            }
            const auto trovata = _percorsi.constFind(e->wd);
            if (trovata == _percorsi.cend())
                continue; // a watch already given up
            const QString cartella = *trovata;
            if (e->mask & IN_IGNORED) {
                _dimentica(e->wd);
                if (cartella == _radice)
                    cambiato = true;
                continue;
            }
            if (e->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
                // A folder's own end is reported by its parent too; the root's only here. A root
                // moved elsewhere is no longer the synced folder: nothing of it is watched.
                if (cartella == _radice) {
                    cambiato = true;
                    if (e->mask & IN_MOVE_SELF)
                        radicePersa = true;
                }
                continue;
            }
            const QString nome = e->len > 0 ? QFile::decodeName(e->name) : QString();
            if (nome.isEmpty()) {
                cambiato = true; // the folder's own attributes
                continue;
            }
            if (e->mask & IN_ISDIR) {
                const QString percorso = cartella + QLatin1Char('/') + nome;
                if (e->mask & (IN_MOVED_FROM | IN_DELETE))
                    _togli(percorso);
                // A folder made or moved in, or one whose permissions now let it be watched.
                if ((e->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) && !daIgnorare(nome, true))
                    _aggiungi(percorso);
            }
            if (!nomeDelMotore(nome))
                cambiato = true;
        }
        if (tutto)
            break;
    }
    if (radicePersa) {
        _chiudi();
    } else if (traboccato) {
        // Changes were lost: every watch is made again from the folders as they are now, and the
        // engine, woken once, looks at everything.
        _chiudi();
        if (_apri())
            _aggiungi(_radice);
        cambiato = true;
    } else if (!_nonOsservate.isEmpty() && (_liberati || cambiato)) {
        _riprova();
    }
    _liberati = false;
    if (limitato() != primaLimitato)
        emit limiteCambiato();
    if (cambiato)
        emit evento();
}

} // namespace om
