#pragma once

// The recursive watch of the sync folder, through the system's own notification of file changes
// (inotify): one watch per folder, kept up to date as folders come, go and move. It reports
// writes that end, creations, deletions, moves and changes of attributes, so that a file appended
// to or rewritten in place wakes the engine as a new one does. Symbolic links are never followed.
// The system limits how many folders one user may watch; the folders past that limit go
// unwatched and `limitato` says so, so that the engine can tell the user it relies on its timer.

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

#include <sys/types.h>

class QSocketNotifier;

namespace om {

class OsservatoreCartella : public QObject
{
    Q_OBJECT

public:
    // `massimo` stands in for the system's limit on watched folders (tests); none: the system's.
    explicit OsservatoreCartella(QString radice, std::optional<int> massimo = std::nullopt, QObject *genitore = nullptr);
    ~OsservatoreCartella() override;

    // Watches the root and every folder below it; false when the root itself cannot be watched
    // (it is missing, for example).
    bool avvia();

    // Some existing folder could not be watched.
    bool limitato() const { return !_nonOsservate.isEmpty(); }
    // The root is watched and its path still names the folder watched: false once it was deleted,
    // moved away (even with a folder above it) or put back as another folder.
    bool attiva() const;
    qsizetype osservate() const { return _percorsi.size(); }

signals:
    // Something changed below the root that is not only a download in progress.
    void evento();
    // `limitato` changed.
    void limiteCambiato();

private:
    bool _apri();
    void _chiudi();
    void _leggi();
    void _aggiungi(const QString &cartella);
    bool _osserva(const QString &cartella);
    void _togli(const QString &cartella);
    void _dimentica(int wd);
    void _riprova();

    QString _radice;
    std::optional<int> _massimo;
    // The root folder watched, as the system knows it.
    dev_t _dispositivo = 0;
    ino_t _inode = 0;
    int _fd = -1;
    QSocketNotifier *_notifica = nullptr;
    // Each watch's folder, and each watched folder's watch (by path, so that a folder and what lies
    // below it are one range).
    QHash<int, QString> _percorsi;
    QMap<QString, int> _osservazioni;
    // Folders that the limit left unwatched: tried again whenever a watch is freed or things change.
    QSet<QString> _nonOsservate;
    // A watch was freed since the last try.
    bool _liberati = false;
};

} // namespace om
