#pragma once

// The file operations of the sync passes: what is at a path, renames that never replace what is
// already there, and folders created with their parents. Failures are ErroreFile with the
// system's own reason, so that a pass ends as a disk failure.

#include <QString>

#include <sys/types.h>

namespace om {

// What a path holds, read in one system call.
struct InfoLocale {
    bool esiste = false;
    bool cartella = false;
    bool file = false;  // a regular file
    qint64 dimensione = 0;
    qint64 ms = 0;      // modification time, whole milliseconds since 1970 UTC, rounded down
    dev_t dispositivo = 0;
    ino_t inode = 0;

    // The same directory entry (on a file system that ignores letter case, two spellings of one
    // name give the same entry).
    bool stessa(const InfoLocale &altra) const
    {
        return esiste && altra.esiste && dispositivo == altra.dispositivo && inode == altra.inode;
    }
};

// `seguiCollegamenti`: a symbolic link counts as what it points to (a dangling one as nothing);
// otherwise the link itself is what is there.
InfoLocale infoLocale(const QString &percorso, bool seguiCollegamenti = true);

// Renames `da` to `a` unless something is already at `a`: false then, and nothing changed.
bool rinominaSenzaSostituire(const QString &da, const QString &a);

// Renames `da` over `a` in one step.
void rinominaSostituendo(const QString &da, const QString &a);

// Creates a folder with its missing parents.
void creaCartelle(const QString &cartella);

// Deletes a file (or a symbolic link).
void eliminaFile(const QString &file);

} // namespace om
