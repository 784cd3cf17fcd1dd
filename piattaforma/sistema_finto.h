#pragma once

// A stand-in of the operating system's file-provider service, for tests. It loads an extension
// module with QPluginLoader (or takes an extension object), and drives it as the system would:
// looks items up and climbs to their parents, lists containers page by page, follows changes
// from the anchor it stored while the extension says more are coming, fetches contents when a
// file is opened, creates, modifies and deletes items handing over a private copy of the
// contents, repeats what failed once the host reports the error resolved, re-imports, and
// removes the domain. It keeps what it learnt of the items, as the system's own database.
//
// Each call waits (on a local event loop) until the extension has answered. Every answer is
// checked against the protocol's promises (see piattaforma/file_provider/estensione.h); each
// broken promise is recorded in `violazioni` and written as a warning. Operations the user could
// not do in the Finder (the item's capabilities do not allow them) are refused by the system
// itself with a 513 error, without reaching the extension.

#include "piattaforma/file_provider/estensione.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QPluginLoader;

namespace om::piattaforma::fp {

// An item as the system describes it to the extension: the template of a creation, or an item
// in the state the user gave it.
class ElementoDelSistema : public Elemento
{
public:
    Identificatore id;
    Identificatore idGenitore;
    QString nome;
    std::optional<TipoContenuto> tipo;
    std::optional<qint64> dimensione;
    std::optional<QDateTime> creato;
    std::optional<QDateTime> modificato;
    std::optional<VersioneElemento> versioneElemento;
    std::optional<Capacitas> capacitaElemento;

    Identificatore identificatore() const override { return id; }
    Identificatore genitore() const override { return idGenitore; }
    QString nomeFile() const override { return nome; }
    std::optional<TipoContenuto> tipoContenuto() const override { return tipo; }
    std::optional<qint64> dimensioneDocumento() const override { return dimensione; }
    std::optional<QDateTime> dataCreazione() const override { return creato; }
    std::optional<QDateTime> dataModificaContenuto() const override { return modificato; }
    std::optional<VersioneElemento> versione() const override { return versioneElemento; }
    std::optional<Capacitas> capacita() const override { return capacitaElemento; }

    // A copy of an item's properties.
    static std::shared_ptr<ElementoDelSistema> da(const Elemento &e);
};

struct OpzioniSistema {
    Dominio dominio{QStringLiteral("drive"), QStringLiteral("Ombrivex Drive")};
    // How long the system waits for one answer before it records a broken promise.
    std::chrono::milliseconds attesaMassima{120000};
};

class SistemaFinto
{
public:
    // Loads the module and makes its principal class for the domain. Throws std::runtime_error
    // with the reason when the module cannot be loaded, is no file-provider extension, or makes
    // no object.
    explicit SistemaFinto(const QString &percorsoModulo, OpzioniSistema opzioni = {});
    // An extension object made by the caller (tests of the system itself).
    explicit SistemaFinto(std::unique_ptr<EstensioneReplicata> estensione, OpzioniSistema opzioni = {});
    ~SistemaFinto();
    SistemaFinto(const SistemaFinto &) = delete;
    SistemaFinto &operator=(const SistemaFinto &) = delete;

    // The module's information ("tipo", "classePrincipale", "versioneBreve"); empty for an object.
    const QVariantMap &infoModulo() const { return _info; }

    struct Esito {
        ElementoPtr elemento;
        std::optional<Errore> errore;
    };
    struct EsitoElenco {
        Elementi elementi;
        int pagine = 0;
        std::optional<Errore> errore;
    };
    struct EsitoCambiamenti {
        Elementi aggiornati;
        QStringList eliminati;
        std::optional<AncoraSync> ancora; // the anchor stored at the end
        int giri = 0;                     // enumerations asked (one more per "more coming")
        std::optional<Errore> errore;
    };
    struct EsitoContenuto {
        QByteArray contenuto;
        ElementoPtr elemento;
        std::optional<Errore> errore;
    };
    struct EsitoScrittura {
        ElementoPtr elemento;
        Campi daInviare;
        bool recuperaContenuto = false;
        std::optional<Errore> errore;
    };
    struct Modifica {
        std::optional<QString> nome;
        std::optional<Identificatore> genitore;
        std::optional<QByteArray> contenuto;
        Campi altri; // fields that changed without a value here (dates, tags, ...)
    };
    struct Ripetizione {
        QString operazione;
        std::optional<Errore> errore;
    };

    // ---- what the system asks of the extension ----

    Esito elemento(const Identificatore &id);
    // The parents of an item up to the root (the root last), each looked up anew.
    QList<Identificatore> risali(const Identificatore &id, std::optional<Errore> *errore = nullptr);
    // The whole listing of a container, every page.
    EsitoElenco elenca(const Identificatore &contenitore);
    std::optional<AncoraSync> ancoraCorrente(const Identificatore &contenitore);
    // The changes of a container from its stored anchor (asked first when none is stored), round
    // after round while more are coming.
    EsitoCambiamenti segui(const Identificatore &contenitore);
    // Opening a file: its current contents (or `versione`).
    EsitoContenuto apri(const Identificatore &id, std::optional<VersioneElemento> versione = std::nullopt);
    // A new item in `genitore`: a file with `contenuto`, a folder without; `tipo` overrides the
    // kind the system would give it.
    EsitoScrittura crea(const Identificatore &genitore, const QString &nome, std::optional<QByteArray> contenuto,
                        std::optional<TipoContenuto> tipo = std::nullopt, OpzioniCreazione opzioni = {});
    EsitoScrittura modifica(const Identificatore &id, Modifica modifica);
    std::optional<Errore> elimina(const Identificatore &id, OpzioniEliminazione opzioni = {});

    // ---- what the host asks of the system ----

    // Repeats, in their order, the operations that failed with this kind of error since it was
    // last resolved.
    QList<Ripetizione> erroreRisolto(const Errore &errore);
    // The service has changes: the working set's changes are followed.
    EsitoCambiamenti segnalaInsiemeDiLavoro();
    // Everything below `sotto` is listed again: the container and each container below it that
    // was listed before.
    QList<std::pair<Identificatore, std::optional<Errore>>> reimporta(const Identificatore &sotto = radice());
    // The extension is invalidated and dropped with everything the system knew; later requests
    // fail.
    void rimuoviDominio();

    // ---- what the system knows ----

    ElementoPtr noto(const Identificatore &id) const;
    // The known children of a container, ordered by identifier.
    Elementi figliNoti(const Identificatore &contenitore) const;
    std::optional<AncoraSync> ancoraSalvata(const Identificatore &contenitore) const;
    int sospese() const { return static_cast<int>(_sospese.size()); }
    QStringList violazioni() const;
    void dimenticaViolazioni();

    struct Registro;
    struct Chiamata;

private:
    bool aspetta(const std::function<bool()> &pronto, const std::shared_ptr<Chiamata> &chiamata);
    bool esegui(const std::shared_ptr<Chiamata> &c, const std::function<ProgressoPtr()> &ingresso);
    std::shared_ptr<Chiamata> nuovaChiamata(QString nome);
    std::shared_ptr<Elencatore> elencatorePer(const Identificatore &contenitore, std::optional<Errore> &errore);
    // The item as known, else looked up.
    Esito conosci(const Identificatore &id);
    void controlla(const QString &chi, const ElementoPtr &e);
    void registra(const ElementoPtr &e);
    void togli(const Identificatore &id);
    void sospendi(const std::optional<Errore> &errore, QString operazione, std::function<std::optional<Errore>()> ripeti);
    std::optional<QString> istantanea(const std::optional<QByteArray> &contenuto);
    Richiesta richiesta() { return Richiesta{++_richieste}; }

    OpzioniSistema _opzioni;
    std::unique_ptr<QPluginLoader> _modulo;
    QVariantMap _info;
    std::unique_ptr<EstensioneReplicata> _estensione;
    std::shared_ptr<Registro> _registro;
    QTemporaryDir _cartella;
    quint64 _richieste = 0;

    QHash<Identificatore, ElementoPtr> _noti;
    QHash<Identificatore, QSet<Identificatore>> _figli;
    QSet<Identificatore> _elencati;
    QHash<Identificatore, AncoraSync> _ancore;
    struct Sospesa {
        Errore errore;
        QString operazione;
        std::function<std::optional<Errore>()> ripeti;
    };
    QList<Sospesa> _sospese;
};

} // namespace om::piattaforma::fp
