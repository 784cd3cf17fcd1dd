#pragma once

// Folders reached and made without following symbolic links, for the files written from the
// network: a link planted on the way (by an unpacked archive, another program) must never carry
// the service's bytes into a file elsewhere, nor be moved into the place of the file written.

#include "app/errori.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace om {

// An open file descriptor, closed with its owner.
class Descrittore
{
public:
    Descrittore() = default;
    explicit Descrittore(int fd) : _fd(fd) {}
    Descrittore(Descrittore &&altro) noexcept : _fd(std::exchange(altro._fd, -1)) {}
    Descrittore &operator=(Descrittore &&altro) noexcept;
    Descrittore(const Descrittore &) = delete;
    Descrittore &operator=(const Descrittore &) = delete;
    ~Descrittore();

    int fd() const { return _fd; }
    explicit operator bool() const { return _fd >= 0; }
    // Closes now; the system's errno when that failed, else 0.
    int chiudi();

private:
    int _fd = -1;
};

// A symbolic link stood where a folder was expected.
class ErroreCollegamento : public ErroreFile
{
public:
    explicit ErroreCollegamento(const QString &nome);
};

// Opens `cartella` (at or below `base`) as a folder, for the calls relative to it. `base` is the
// caller's own folder and is taken as it is: a link there is the user's choice; when it is missing
// it is made below the deepest folder that exists. Every folder between `base` and `cartella` is
// entered without following a symbolic link (ErroreCollegamento) and, with `crea`, made when
// missing. Other failures are ErroreFile with the system's reason.
Descrittore apriCartellaSenzaCollegamenti(const QString &base, const QString &cartella, bool crea);

// The names in the folder open at `cartella` (a descriptor), "." and ".." left out, in the order
// the system gives them; none when it cannot be read to its end. The descriptor is left as it is.
std::optional<QList<QByteArray>> nomiInCartella(int cartella);

// Removes `percorso` as "rm -rf" does: whatever is at that name but a folder (a symbolic link
// above all) is unlinked, never followed; a folder is emptied through descriptors opened without
// following links, so that a folder swapped for a link meanwhile loses only the link. True when
// nothing is left at the name (nothing there to begin with counts).
bool rimuoviAlbero(const QString &percorso);

// Removes the entry `nome` of the folder open at `cartella` (a descriptor) in the same way.
bool rimuoviVoce(int cartella, const QByteArray &nome);

// Empties the folder open at `cartella` (a descriptor) in the same way and leaves it in place.
// True when it is empty.
bool svuotaCartella(int cartella);

} // namespace om
