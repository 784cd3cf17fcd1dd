#pragma once

// The second half of a pass of the sync engine: what the user did in the local folder carried to
// the service. Moves and renames first (the same item moved on the service rather than sent to the
// trash and uploaded again), then deletions sent to the service's trash, then the walk of each
// synced space: new folders created on the service, new and changed files uploaded.
//
// One object per local pass, built and awaited by `MotoreSync::scansioneLocale`; it works on the
// engine's fields and helpers and keeps only the pass's own records.

#include "app/modelli.h"
#include "app/sync/stato_salvato.h"

#include <QCoroTask>

#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace om {

class MotoreSync;

// One entry of a local folder as one listing saw it, symbolic links not followed.
struct ElementoLocale {
    enum class Tipo { file, cartella, altro };
    QString nome;
    Tipo tipo = Tipo::altro;
    qint64 dimensione = 0;
    qint64 ms = 0; // modification time, whole milliseconds since 1970 UTC
    qint64 cambio = 0; // inode change time, nanoseconds since 1970 UTC
    bool collegamento = false; // a symbolic link (its type is `altro`)
    // The name's bytes survive a round trip through text: a name that is not valid in the
    // system's encoding could be neither opened by its text nor sent to the service.
    bool nomeFedele = true;
};

// The direct entries of a folder, in the system's order; none when it cannot be listed, when it is
// a symbolic link, or when an entry of it cannot be looked at (a folder that may be read but not
// entered).
std::optional<QList<ElementoLocale>> elencaCartella(const QString &cartella);

// Why a local name cannot become an item's name on the service; empty when it can.
QString nomeNonCaricabile(const ElementoLocale &e);

class PassoLocale
{
public:
    explicit PassoLocale(MotoreSync &motore);

    QCoro::Task<> esegui();

    // Where the file of an open upload went after it left its recorded path: a new local file with
    // the upload's size and SHA-256, found as the file of an entry that vanished is. None when its
    // content is on no new path. An object of its own serves this alone.
    QCoro::Task<std::optional<QString>> doveECaricamento(CaricamentoAperto caricamento);

private:
    using Nuovi = QMap<QString, ElementoLocale>;

    // ---- what is on disk ----
    // One walk of every synced space before anything changes, so that the tests of existence of
    // the moves and deletions cost no further system calls.
    void inventario();
    void inventariaCartella(const QString &rel);
    std::optional<QList<ElementoLocale>> elenco(const QString &rel);
    // Whether the local item of an entry is there: a folder entry needs a folder, a file entry
    // anything but a folder; a symbolic link counts.
    bool presente(const QString &rel, bool cartella);
    void dimenticaInventario();
    // Whether `rel` lies at or below something this pass passes over.
    bool sottoBloccata(const QString &rel) const;
    // A folder that is there but cannot be listed: passed over with its content, said once.
    void bloccata(const QString &rel);

    // ---- moves and renames ----
    QCoro::Task<> riconosciSpostamenti();
    // The new items of every synced space, as `elencaNuovi` lists them.
    Nuovi nuoviLocali();
    void elencaNuovi(const QString &rel, Nuovi &nuovi);
    QCoro::Task<std::optional<QString>> fileUguale(Voce voce, const Nuovi &nuovi, const QSet<QString> &presi);
    QCoro::Task<std::optional<QString>> cartellaUguale(Voce voce, const Nuovi &nuovi, const QSet<QString> &presi);
    QCoro::Task<std::optional<qint64>> rinominaMaiuscole(QString rel);
    QCoro::Task<bool> applicaSpostamento(qint64 id, NodoSalvato nodo, Voce voce, QString nuovo);

    // ---- uploads whose answer never came ----
    QCoro::Task<> caricamentiSenzaFile();
    enum class Ritrovo { nessuno, illeggibile, trovato };
    QCoro::Task<Ritrovo> traINuovi(CaricamentoAperto caricamento, const Nuovi &nuovi, bool illeggibileConta,
                                   QString *dove = nullptr);

    // ---- deletions and the walk ----
    QCoro::Task<> eliminazioni();
    QCoro::Task<> scansiona(QString rel, std::optional<qint64> parentId, std::optional<qint64> clienteId, bool soloNoti);
    struct Creata {
        QString rel;
        qint64 id = 0;
    };
    // None when the folder was skipped with its content.
    QCoro::Task<std::optional<Creata>> nuovaCartella(QString rel, ElementoLocale e, std::optional<qint64> parentId,
                                                     std::optional<qint64> clienteId);
    QCoro::Task<> file(QString rel, ElementoLocale e, std::optional<qint64> id, std::optional<qint64> parentId,
                       std::optional<qint64> clienteId);
    QSet<qint64> discendenti(qint64 id) const;
    QSet<qint64> discendenti(qint64 id, const QMultiHash<qint64, qint64> &figli) const;
    // The children of every item of the engine's records, by parent.
    QMultiHash<qint64, qint64> figli() const;
    // Reports a name the service cannot take, once per engine.
    // The entry of an item the service has just made or changed, and its path for the rest of the pass.
    void registra(qint64 id, const Voce &voce);
    void nonCaricabile(const QString &rel, const QString &riga);

    bool interrotto() const;

    MotoreSync &_m;
    // Relative path to item id, kept up to date by every move, new folder and upload of the pass.
    QHash<QString, qint64> _percorsi;
    // The inventory: entries by folder, in listing order, and the type of every entry by its path.
    QHash<QString, QList<ElementoLocale>> _elenchi;
    QHash<QString, ElementoLocale::Tipo> _presenti;
    bool _inventarioValido = false;
    // The ids of the entries whose local item the move detection found missing, while the
    // inventory it looked at holds.
    QList<qint64> _assenti;
    bool _assentiValidi = false;
    // Keys of `_percorsi` by their lower-case form, built when first asked.
    std::optional<QMultiHash<QString, QString>> _minuscole;
    // The youngest file left for the next pass, as its modification time.
    std::optional<qint64> _giovane;
    // When the files stamped ahead of the clock that have not stayed as they are long enough will have.
    std::optional<std::chrono::steady_clock::time_point> _scadenzaFutura;
    // The files stamped ahead of the clock met in this pass.
    QSet<QString> _futuriVisti;
    // Folders and links passed over in this pass, with everything below them.
    QSet<QString> _bloccate;
};

} // namespace om
