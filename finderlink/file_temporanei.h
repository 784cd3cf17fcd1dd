#pragma once

// Files the extension writes before it hands them over (a download on its way to the place the
// caller named). They lie in a private folder of this user (0700) under the system's temporary
// folder, which others share on this platform; each is created with mode 0600, and it is removed
// on every way out unless it was handed over.

#include <QString>

namespace om {

// The private folder, made when missing. Fails with the file system's error when the place holds
// anything else than a folder of this user (a link, a file, another user's folder).
QString cartellaTemporanea();

class FileTemporaneo
{
public:
    // A new empty file in the private folder, open for writing. Fails with the file system's error.
    FileTemporaneo();
    // Removes the file unless it was handed over.
    ~FileTemporaneo();
    FileTemporaneo(const FileTemporaneo &) = delete;
    FileTemporaneo &operator=(const FileTemporaneo &) = delete;

    const QString &percorso() const { return _percorso; }
    // Appends bytes; fails with the file system's error.
    void scrivi(const char *dati, qint64 quanti);
    // Closes the file and puts it at `verso` in one step, over whatever file is there; a failure
    // leaves `verso` as it was. Across file systems the bytes are copied beside `verso` first.
    void consegna(const QString &verso);

private:
    void chiudi();

    QString _percorso;
    int _fd = -1;
    bool _consegnato = false;
};

} // namespace om
