#pragma once

// Where the sync engine puts each space and item in the local folder, how the service's names
// become local names, which local names are never user files, and the names of conflict copies.
// Pure functions of their arguments, so that tests drive them with tables.

#include "app/modelli.h"
#include "app/sync/stato_salvato.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace om {

// The folder of the staff space, of the client spaces and of items shared with a client.
inline const QString cartellaTeam = QStringLiteral("Spazio di Ombrivex");
inline const QString cartellaClienti = QStringLiteral("Clienti");
inline const QString cartellaCondivisi = QStringLiteral("Condivisi con me");

// Name of a download in progress and of the middle step of a rename that changes letter case.
inline const QString suffissoParziale = QStringLiteral(".omdrive-parziale");
inline const QString suffissoRinomina = QStringLiteral(".omdrive-rinomina");

// The hidden file in the root that names the account the folder belongs to.
inline const QString nomeProprietario = QStringLiteral(".omdrive-account");

// A name made safe for the disk: the nine characters that some systems refuse in a name
// (/ \ : * ? " < > |) and NUL become "-", blanks at both ends go.
QString pulito(const QString &nome);

// Whether a cleaned name may become a path component: not empty, "." or "..", and short enough
// for the file system (255 bytes).
bool nomeUsabile(const QString &nomePulito);

// Whether a name is one of the engine's own in the local folder: the folder's account record and
// the files a download lands in (beginning ".omdrive-"), partial downloads and the middle step of
// a change of letter case. No item of the service takes such a name on disk.
bool riservato(const QString &nomePulito);

// Why the service's name of an item cannot become a local name (empty when it can): reserved, too
// long, or nothing usable left once cleaned.
QString motivoNomeInutilizzabile(const QString &nomePulito);

// The files that systems and their file managers leave in folders.
bool eSpazzatura(const QString &nome);

// Whether a local name is never taken as a user's file: junk, hidden or temporary names, the
// engine's own intermediate files, and bare 8-digit hexadecimal names that editors leave. Those
// are files only: a folder so named is the user's, a dated one ("20250101") above all.
bool daIgnorare(const QString &nome, bool cartella);

// The extension of a name with its dot, from the last dot when that is not the first character;
// empty when there is none.
QString estensione(const QString &nome);

// The name of a conflict copy of `nome` made at `quando`; `numero` from 2 tells apart copies made
// within the same minute. The stem is shortened when the whole would not fit in 255 bytes.
QString nomeConflitto(const QString &nome, const QDateTime &quando, int numero = 1);

// The path of a relative path below `radice`.
QString assoluto(const QString &radice, const QString &rel);

// Whether `rel` is a relative path that stays below the root: components separated by "/",
// none of them empty, "." or "..", and no NUL.
bool relativoValido(const QString &rel);

// One synced space: the client whose space it is (none for the staff space) and its folder's
// relative path ("" when the space is the root itself).
struct RadiceSpazio {
    std::optional<qint64> clienteId;
    QString rel;

    bool operator==(const RadiceSpazio &) const = default;
};

// The space a relative path lies in: the deepest match, since the root is a client's own space.
std::optional<RadiceSpazio> spazioDi(const QList<RadiceSpazio> &spazi, const QString &rel);

// The layout of the local folder for one account and its settings. `spazi` and `nodi` are read
// through pointers so that a pass can ask for thousands of paths without copying them.
struct Disposizione {
    bool staff = false;
    qint64 utenteId = 0;
    bool team = true;
    QSet<qint64> clienti;
    const QList<Spazio> *spazi = nullptr;
    const QMap<qint64, NodoSalvato> *nodi = nullptr;

    // The spaces to sync, in order: the client's own space, or the staff space (when `team`) and
    // the chosen client spaces by increasing id.
    QList<RadiceSpazio> radiciSpazi() const;
    // The folder name of a client space below "Clienti". Two synced spaces whose names clean to
    // one folder never share it: all but the lowest id add their id, "Rossi (42)".
    QString nomeSpazio(qint64 clienteId) const;
    // The relative path of a server item; none when the item is not synced.
    std::optional<QString> percorso(const NodoSalvato &nodo) const;
    // For an item in a synced space that has no path because its name, or a folder's above it,
    // cannot be used on disk: the path the first such name would have, and why. None otherwise.
    std::optional<std::pair<QString, QString>> nomeEscluso(const NodoSalvato &nodo) const;

private:
    QString _nomeSpazioSolo(qint64 clienteId) const;
    // The cleaned names from the item up to the top of its chain, and the space folder of that
    // top; none when the item is not in a synced space.
    std::optional<QString> _catena(const NodoSalvato &nodo, QStringList &nomi) const;
    // The folder names of the synced client spaces, worked out on first use.
    mutable std::optional<QHash<qint64, QString>> _nomiSpazi;
};

// The local path of every synced item of `d.nodi`, each path used by one item only. Where the
// paths of several items would be one (names that clean alike, names that differ only in letter
// case, items of different owners under "Condivisi con me", an own folder named like one of the
// root's reserved folders), the item whose entry in `voci` is already there keeps it, otherwise
// the lowest id; every other one takes its id into its name: "relazione (4711).pdf". The content
// of a folder follows its folder's path.
QHash<qint64, QString> percorsiLocali(const Disposizione &d, const QMap<qint64, Voce> &voci);

// `nome` cut at a character boundary so that its UTF-8 form takes at most `byte` bytes.
QString accorciato(const QString &nome, qsizetype byte);

// The name that tells an item apart from another of the same name: the id before the extension
// of a file, at the end of a folder's; `volta` from 2 when that is taken too.
QString nomeDistinto(const QString &nome, qint64 id, bool cartella, int volta = 1);

} // namespace om
