#pragma once

// What the sync engine keeps between runs of the application, one JSON file per account: the
// last change sequence read from the service, its copy of the service's items and one entry per
// item present in the local folder.

#include "app/json.h"
#include "app/modelli.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <array>
#include <concepts>
#include <functional>
#include <optional>
#include <variant>

namespace om {

class FilePrivatoNuovo;

// A file's SHA-256 as the engine keeps it for every file it knows, or none. The 64 lower-case
// hexadecimal digits that the service and the engine write are held as their 32 bytes, without a
// text of their own; any other text is held as it is, so that nothing reads back otherwise.
class ImprontaSalvata
{
public:
    ImprontaSalvata() = default;
    ImprontaSalvata(std::nullopt_t) {} // NOLINT: as an optional text
    ImprontaSalvata(const QString &testo);           // NOLINT
    ImprontaSalvata(const std::optional<QString> &testo); // NOLINT

    bool has_value() const { return _valore.index() != 0; }
    explicit operator bool() const { return has_value(); }
    // The text; only for one that has a value.
    QString operator*() const;
    QString value_or(const QString &altro) const { return has_value() ? **this : altro; }
    std::optional<QString> testo() const { return has_value() ? std::optional<QString>(**this) : std::nullopt; }

    friend bool operator==(const ImprontaSalvata &, const ImprontaSalvata &) = default;

private:
    std::variant<std::monostate, std::array<unsigned char, 32>, QString> _valore;
};

// A service item as the engine keeps it, in memory and in the state file: the fields a pass works
// with, and none of those only the screens show, so that a folder of many items costs little. An
// item from the service is taken as it is, its other fields left behind.
struct NodoSalvato {
    qint64 id = 0;
    QString tipo = QStringLiteral("file");
    QString nome;
    std::optional<qint64> parentId;
    std::optional<qint64> clienteId;
    qint64 dimensione = 0;
    ImprontaSalvata sha256;
    qint64 versione = 0;
    std::optional<QString> permesso;
    bool scaricabile = true;

    NodoSalvato() = default;
    NodoSalvato(const Nodo &n) // NOLINT: every item from the service is one
        : id(n.id), tipo(n.tipo), nome(n.nome), parentId(n.parentId), clienteId(n.clienteId), dimensione(n.dimensione),
          sha256(n.sha256), versione(n.versione), permesso(n.permesso), scaricabile(n.scaricabile)
    {
    }

    bool cartella() const { return tipo == QLatin1String("cartella"); }
};

// One item present in the local folder, as it was when last in step with the service.
struct Voce {
    QString p;                   // relative path of the local copy
    QString t = QStringLiteral("file"); // "file" or "cartella"
    qint64 v = 0;                // the service's version then; 0 for folders
    ImprontaSalvata s;           // SHA-256 of the content then; none for folders
    qint64 d = 0;                // size in bytes then; 0 for folders
    qint64 m = 0;                // modification time then, whole ms since 1970 UTC; 0 for folders
    // Inode change time then, ns since 1970 UTC; 0 for folders and where not yet known (entries
    // written before it was kept). An edit that puts back the size and the modification time
    // (cp -p, rsync -t, touch -r) still moves it.
    qint64 c = 0;

    bool cartella() const { return t == QLatin1String("cartella"); }
    bool operator==(const Voce &) const = default;

    // An entry of the file; fails on a missing or non-numeric "v", "d" or "m", a path that is not
    // a relative path below the root, or a kind other than "file" and "cartella".
    static Voce da(const Json &valore);
    Json json() const;
};

// A local copy set out of the way under an intermediate name until its item's turn: the item,
// the path the copy had and the path it was set at. Kept in the state file from before the copy
// moves until it is back in view, so that no way out of a pass, a crash included, leaves it hidden.
struct FuoriStrada {
    qint64 id = 0;
    QString da;
    QString via;

    bool operator==(const FuoriStrada &) const = default;
};

// An upload sent and not yet answered: the local file's path, the SHA-256 of its content, and its
// size and modification time then. Kept in the state file until the answer comes, so that an item
// the service made of it while the answer was lost (a connection cut, the engine killed) is taken
// for that file, never for a new one of somebody else's.
struct CaricamentoAperto {
    QString p;
    QString s;
    qint64 d = 0;
    qint64 m = 0;

    bool operator==(const CaricamentoAperto &) const = default;
};

// A map of the state that remembers which of its keys changed since it was last saved, so that a
// save writes what changed and not the whole map. Every change made through it is seen: those by
// key mark their key, the others (a mutable walk, a whole new content) mark the whole map.
template<typename K, typename V>
class MappaTracciata : public QMap<K, V>
{
public:
    using Base = QMap<K, V>;
    using typename Base::const_iterator;
    using typename Base::iterator;
    using Base::begin;
    using Base::end;
    using Base::find;

    MappaTracciata() = default;
    MappaTracciata(const Base &altra) : Base(altra) { segnaTutta(); }
    MappaTracciata &operator=(const Base &altra)
    {
        Base::operator=(altra);
        segnaTutta();
        return *this;
    }

    iterator insert(const K &k, const V &v)
    {
        // Put back as it was (a feed page repeating an item, an entry rewritten the same): nothing to save.
        if constexpr (std::equality_comparable<V>) {
            if (const auto c = Base::constFind(k); c != Base::cend() && *c == v)
                return Base::find(k);
        }
        segna(k);
        return Base::insert(k, v);
    }
    qsizetype remove(const K &k)
    {
        const qsizetype n = Base::remove(k);
        if (n)
            segna(k);
        return n;
    }
    V take(const K &k)
    {
        segna(k);
        return Base::take(k);
    }
    template<typename Predicato>
    qsizetype removeIf(Predicato p)
    {
        const qsizetype n = Base::removeIf(p);
        if (n)
            segnaTutta();
        return n;
    }
    void clear()
    {
        if (!Base::isEmpty())
            segnaTutta();
        Base::clear();
    }
    V &operator[](const K &k)
    {
        segna(k);
        return Base::operator[](k);
    }
    iterator find(const K &k)
    {
        segna(k);
        return Base::find(k);
    }
    iterator erase(const_iterator it)
    {
        segna(it.key());
        return Base::erase(it);
    }
    iterator begin()
    {
        segnaTutta();
        return Base::begin();
    }
    iterator end()
    {
        segnaTutta();
        return Base::end();
    }

    // The keys changed since `salvata`, when the whole map did not change.
    const QSet<K> &cambiate() const { return _cambiate; }
    bool tuttaCambiata() const { return _tutta; }
    // What the map holds now is what the file holds.
    void salvata()
    {
        _cambiate.clear();
        _tutta = false;
    }

    // The same record for an index kept beside the map (see MotoreSync's entries by path).
    const QSet<K> &daIndicizzare() const { return _daIndicizzare; }
    bool tuttaDaIndicizzare() const { return _tuttaDaIndicizzare; }
    void indicizzata()
    {
        _daIndicizzare.clear();
        _tuttaDaIndicizzare = false;
    }

private:
    void segna(const K &k)
    {
        if (!_tutta)
            _cambiate.insert(k);
        if (!_tuttaDaIndicizzare)
            _daIndicizzare.insert(k);
    }
    void segnaTutta()
    {
        _tutta = _tuttaDaIndicizzare = true;
        _cambiate.clear();
        _daIndicizzare.clear();
    }

    QSet<K> _cambiate;
    bool _tutta = false;
    QSet<K> _daIndicizzare;
    bool _tuttaDaIndicizzare = false;
};

struct StatoSalvato {
    qint64 seq = 0;
    QMap<qint64, NodoSalvato> nodi;
    QMap<qint64, Voce> voci;
    QList<FuoriStrada> fuoriStrada;
    QList<CaricamentoAperto> caricamenti;
    // The device the root folder was on when the state was written.
    std::optional<qint64> dispositivo;
    // The file was written for the root folder asked for.
    bool perLaRadice = false;
    // The fingerprint of the state file as it is on disk (see improntaStato), and its size; empty
    // when there is none. The changes journal names the file it follows by it.
    QByteArray base;
    qint64 byte = 0;
};

// The file's name for an account: "sync_stato_" + kind + "_" + id + ".json". The kind comes
// from the service and is reduced to letters, digits, "-" and "_" before it names a file.
QString nomeFileStato(const Utente &utente);

// The fields of an item that the file keeps, in the file's order.
Json jsonNodoSalvato(const NodoSalvato &nodo);

// The copies out of the way and the open uploads as the file keeps them.
Json jsonFuoriStrada(const QList<FuoriStrada> &fuoriStrada);
Json jsonCaricamenti(const QList<CaricamentoAperto> &caricamenti);

// The whole file for the root folder `radice`.
Json jsonStato(const QString &radice, qint64 seq, const QMap<qint64, NodoSalvato> &nodi, const QMap<qint64, Voce> &voci,
               const QList<FuoriStrada> &fuoriStrada = {}, const QList<CaricamentoAperto> &caricamenti = {},
               std::optional<qint64> dispositivo = std::nullopt);

// The same file as compact text, written record by record: its bytes are those of `jsonStato`
// printed compact, without the whole tree held beside them.
QByteArray testoStato(const QString &radice, qint64 seq, const QMap<qint64, NodoSalvato> &nodi, const QMap<qint64, Voce> &voci,
                      const QList<FuoriStrada> &fuoriStrada = {}, const QList<CaricamentoAperto> &caricamenti = {},
                      std::optional<qint64> dispositivo = std::nullopt);
// The same text handed to `uscita` in pieces of a few hundred kilobytes.
void testoStatoAPezzi(const std::function<void(QByteArrayView)> &uscita, const QString &radice, qint64 seq,
                      const QMap<qint64, NodoSalvato> &nodi, const QMap<qint64, Voce> &voci,
                      const QList<FuoriStrada> &fuoriStrada = {}, const QList<CaricamentoAperto> &caricamenti = {},
                      std::optional<qint64> dispositivo = std::nullopt);

// The same text written into `destinazione` (not yet put in place) as it is made: its fingerprint
// (see improntaStato) and size. Fails with ErroreFile.
struct StatoScritto {
    QByteArray impronta;
    qint64 byte = 0;
};
StatoScritto scriviTestoStato(FilePrivatoNuovo &destinazione, const QString &radice, qint64 seq,
                              const QMap<qint64, NodoSalvato> &nodi, const QMap<qint64, Voce> &voci,
                              const QList<FuoriStrada> &fuoriStrada = {}, const QList<CaricamentoAperto> &caricamenti = {},
                              std::optional<qint64> dispositivo = std::nullopt);

// The state in `file`. Never fails: a missing, unreadable or malformed file, or one written for
// another root folder, gives an empty state.
StatoSalvato leggiFileStato(const QString &file, const QString &radice);

// ---- the changes journal ----
// Between two writes of the whole file, each save appends one line to a journal beside it, written
// and flushed to disk before the save returns: what changed since the line before (entries and
// items set or gone, and the sequence, the copies out of the way, the open uploads and the device
// when they changed). Its first line names the state file it follows by that file's fingerprint; a
// journal that follows another content (the file was written whole since) is stale and ignored.
// Reading replays its lines onto the file, a torn last line (a crash during its write) left out.

// The journal beside the state file `file`.
QString fileGiornale(const QString &file);
// A state file's fingerprint: the SHA-256 of its bytes, in hexadecimal.
QByteArray improntaStato(const QByteArray &dati);
// The journal's first line for a state file of fingerprint `base`.
QByteArray testataGiornale(const QByteArray &base);
// Applies one line of the journal; fails (ErroreTipo) on a line that is not one.
void applicaRigaGiornale(StatoSalvato &stato, const Json &riga);
// The state in `file` with its journal replayed. When the journal held changes, they are folded
// into the file (written whole, then the journal removed), so that the engine starts from a file
// that holds everything; `base` is then the new file's. Never fails: a fold that cannot be written
// leaves file and journal as they were and gives the state with an empty `base`.
StatoSalvato leggiStatoEGiornale(const QString &file, const QString &radice);

} // namespace om
