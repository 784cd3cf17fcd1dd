#pragma once

// The file operations of the sync passes: what is at a path, renames that never replace what is
// already there, and folders created with their parents. Failures are ErroreFile with the
// system's own reason, so that a pass ends as a disk failure.

#include <QString>

#include <exception>
#include <optional>

#include <sys/types.h>

namespace om {

// What a path holds, read in one system call.
struct InfoLocale {
    bool esiste = false;
    bool cartella = false;
    bool file = false;  // a regular file
    bool collegamento = false; // a symbolic link (only when links are not followed)
    // The path could not be looked at for want of permission on a folder above it: something may
    // be there, and it is not gone.
    bool negato = false;
    // The path could not be looked at for any reason but "it does not exist" (permission, a path
    // too long for the system, a failing disk): not gone either.
    bool ignoto = false;
    qint64 dimensione = 0;
    qint64 ms = 0;      // modification time, whole milliseconds since 1970 UTC, rounded down
    qint64 cambio = 0;  // inode change time, nanoseconds since 1970 UTC: no tool can set it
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

// What stops the engine from working below a path of the synced folder: a symbolic link, or a
// folder that cannot be listed or entered. Everything at and below `rel` is then passed over.
struct Ostacolo {
    enum class Tipo { collegamento, permessi, lungo };
    QString rel;
    Tipo tipo = Tipo::permessi;

    bool operator==(const Ostacolo &) const = default;
};

// Follows `rel` below `radice` one component at a time, never through a symbolic link (the root
// itself may be one: it is the user's choice). The first component that is a link, or a folder that
// cannot be listed or entered, is the obstacle; so is the first one whose whole path is longer than
// the system takes, whether it exists or not. With `ancheUltimo` the last component counts too: a
// link there, or a folder there that cannot be listed. A missing component, or a file where a folder
// should be, ends the walk without an obstacle: that is for the caller to handle as before.
std::optional<Ostacolo> ostacoloSulPercorso(const QString &radice, const QString &rel, bool ancheUltimo);

// Whether a whole path of `byte` bytes is longer than the system takes.
bool troppoLungo(qsizetype byte);

// Whether a failure belongs to one item rather than to the whole disk or folder: a permission, a
// read-only place, a name or path the file system refuses, something already in the way. Such a
// failure skips that item; any other (a full disk, a root gone) ends the pass.
bool guastoDiUnElemento(std::exception_ptr guasto);

// The reason of such a failure as the activity says it ("non ho i permessi per scriverci").
QString motivoDiUnElemento(std::exception_ptr guasto);

// Whether a local file can be read as the file it is: not a link, readable, and at a path short
// enough to be opened.
enum class Lettura { possibile, negata, collegamento, assente, lungo };
Lettura provaLettura(const QString &percorso);

// Renames `da` to `a` unless something is already at `a`: false then, and nothing changed.
bool rinominaSenzaSostituire(const QString &da, const QString &a);

// Creates a folder with its missing parents.
void creaCartelle(const QString &cartella);

// Deletes a file that may or may not be there and says nothing of a failure: for the engine's own
// leftovers, whose cleanup must never hide the failure being handled.
void eliminaSenzaErrori(const QString &file);

// Frees the engine's own name `nome` in `cartella`: a file there (a leftover) is deleted through
// the folder, so that a name which the folder's path makes too long for the system still goes.
// False when something else holds the name.
bool liberaNomeProprio(const QString &cartella, const QString &nome);

// Removes the empty folders from `cartella` up to `fino` (both included, `fino` an ancestor or the
// same); stops at the first that is not empty or cannot be removed.
void togliCartelleVuote(const QString &cartella, const QString &fino);

} // namespace om
