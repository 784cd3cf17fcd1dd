#pragma once

// Items of a file-provider domain as the system sees them: identifiers, the properties it reads,
// capabilities, versions and content types.

#include <QByteArray>
#include <QDateTime>
#include <QFlags>
#include <QString>

#include <optional>

namespace om::piattaforma::fp {

// Every item is known by a text identifier. The system names three containers itself; the
// extension's own identifiers never take these forms.
using Identificatore = QString;
Identificatore radice();         // the top of the domain
Identificatore insiemeDiLavoro(); // the items whose changes the system follows; no item of its own
Identificatore cestino();        // the system's trash

// What the user may do with an item. For a folder, `lettura` also means listing it and `scrittura`
// adding items to it.
enum class Capacita : unsigned {
    lettura = 1,
    scrittura = 2,
    riassegnazione = 4, // move to another parent
    rinomina = 8,
    cestino = 16,
    eliminazione = 32,
};
Q_DECLARE_FLAGS(Capacitas, Capacita)
inline constexpr Capacitas tutteLeCapacita()
{
    return Capacitas(Capacita::lettura) | Capacita::scrittura | Capacita::riassegnazione | Capacita::rinomina
         | Capacita::cestino | Capacita::eliminazione;
}

// Two opaque byte strings: the contents' version changes when the bytes change, the metadata
// version when anything else of the item changes.
struct VersioneElemento {
    QByteArray contenuto;
    QByteArray metadati;
    bool operator==(const VersioneElemento &) const = default;
};

// The kind of an item's contents, named by its MIME type (the nearest this platform has to
// uniform type identifiers). A kind may conform to another: every file kind conforms to `dati`.
class TipoContenuto
{
public:
    TipoContenuto() : _nome(dati()._nome) {}
    explicit TipoContenuto(QString nomeMime) : _nome(std::move(nomeMime)) {}

    static TipoContenuto cartella();             // "inode/directory"
    static TipoContenuto dati();                 // "application/octet-stream"
    static TipoContenuto collegamentoSimbolico(); // "inode/symlink"
    static TipoContenuto alias();                // an alias file of the desktop
    // The kind the platform gives the name extension (without the dot) when that kind conforms to
    // `dati`; none for an empty or unknown extension.
    static std::optional<TipoContenuto> perEstensione(const QString &estensione);

    const QString &nome() const { return _nome; }
    bool conformeA(const TipoContenuto &altro) const;
    bool operator==(const TipoContenuto &) const = default;

private:
    QString _nome;
};

// One item. The system asks for these properties and nothing else; the optional ones answer none
// when the item does not provide them. Items are immutable once handed over and shared between
// the extension and the system.
class Elemento
{
public:
    virtual ~Elemento() = default;

    virtual Identificatore identificatore() const = 0;
    virtual Identificatore genitore() const = 0;
    virtual QString nomeFile() const = 0;
    virtual std::optional<TipoContenuto> tipoContenuto() const { return std::nullopt; }
    virtual std::optional<qint64> dimensioneDocumento() const { return std::nullopt; }
    virtual std::optional<QDateTime> dataCreazione() const { return std::nullopt; }
    virtual std::optional<QDateTime> dataModificaContenuto() const { return std::nullopt; }
    virtual std::optional<VersioneElemento> versione() const { return std::nullopt; }
    // None: the system's default, which allows everything.
    virtual std::optional<Capacitas> capacita() const { return std::nullopt; }
};

// The fields of an item that a creation fills or a modification changed.
enum class Campo : unsigned {
    contenuto = 1,
    nomeFile = 2,
    genitore = 4,
    dataCreazione = 8,
    dataModificaContenuto = 16,
    attributiEstesi = 32,
    etichette = 64,
    flag = 128,
    tipoECreatore = 256,
};
Q_DECLARE_FLAGS(Campi, Campo)

} // namespace om::piattaforma::fp

Q_DECLARE_OPERATORS_FOR_FLAGS(om::piattaforma::fp::Capacitas)
Q_DECLARE_OPERATORS_FOR_FLAGS(om::piattaforma::fp::Campi)
