#pragma once

// Files and folders that only their owner may read: the saved session, the sync state. Both
// functions fail with ErroreFile, whose `sistema` holds the operating system's message.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace om {

// Creates a missing folder readable by its owner only (0700), and so every missing parent. An
// existing folder is left as it is.
void creaCartellaPrivata(const QString &cartella);

// Writes `dati` to `percorso` + ".tmp", created owner-only (0600) and empty, flushes it to disk
// and renames it over `percorso` in one step: a crash leaves either the old file or the new one.
void scriviFilePrivato(const QString &percorso, const QByteArray &dati);

// The same write given in pieces, for a file too large to hold whole first: created at once,
// filled by `scrivi`, put in place by `concludi`. Dropped before `concludi`, it removes what it
// wrote and leaves `percorso` as it was. Each step fails with ErroreFile.
class FilePrivatoNuovo
{
public:
    explicit FilePrivatoNuovo(const QString &percorso);
    ~FilePrivatoNuovo();
    FilePrivatoNuovo(const FilePrivatoNuovo &) = delete;
    FilePrivatoNuovo &operator=(const FilePrivatoNuovo &) = delete;

    void scrivi(QByteArrayView dati);
    void concludi();

private:
    [[noreturn]] void _annulla(int codice);

    QString _cosa;
    QByteArray _finale;
    QByteArray _provvisorio;
    int _fd = -1;
};

} // namespace om
