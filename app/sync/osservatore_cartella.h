#pragma once

// The recursive watch of the sync folder: one watch per folder, kept up to date as folders come
// and go. The system limits how many folders one user may watch; the folders past that limit go
// unwatched and `limitato` says so, so that the engine can tell the user it relies on its timer.

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace om {

class OsservatoreCartella : public QObject
{
    Q_OBJECT

public:
    // `massimo` stands in for the system's limit on watched folders (tests); none: the system's.
    explicit OsservatoreCartella(QString radice, std::optional<int> massimo = std::nullopt, QObject *genitore = nullptr);

    // Watches the root and every folder below it; false when the root itself cannot be watched
    // (it is missing, for example).
    bool avvia();

    // Some existing folder could not be watched.
    bool limitato() const { return !_nonOsservate.isEmpty(); }
    qsizetype osservate() const { return _elenchi.size(); }

signals:
    // Something changed below the root that is not only a download in progress.
    void evento();
    // `limitato` changed.
    void limiteCambiato();

private:
    void _aggiungi(const QString &cartella);
    void _togli(const QString &cartella);
    void _cambiata(const QString &cartella);
    bool _osserva(const QString &cartella);

    QString _radice;
    std::optional<int> _massimo;
    QFileSystemWatcher _osservatore;
    // For each watched folder, its entries when last listed (name -> is a folder).
    QHash<QString, QHash<QString, bool>> _elenchi;
    QSet<QString> _nonOsservate;
};

} // namespace om
