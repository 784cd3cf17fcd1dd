#pragma once

// The sidebar of the home screen: who is signed in, the "Nuovo" menu, the places the user can
// open (their space or the staff space, the fixed views, the Word-drive folders, the linked
// clouds and, for staff, the clients' spaces with a picker to open one more), the slot of the
// update card and the box of used storage and sync state. Every entry opens a view through
// StatoApp; the entry that matches the current view is marked.

#include "app/stato.h"
#include "app/sync/motore_sync.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home_posti.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QListView;
class QMenu;
class QTimer;
class QVBoxLayout;

namespace om {

class BarraCaricamento;
class EtichettaOm;
class PulsanteNuovo;
class RiquadroSpazio;
struct AzioniHome;

// ---- decisions ---------------------------------------------------------------------------------

// The muted line under the product name: the user's name for a client; "Sodalis · " or
// "Console · " and the name otherwise.
QString sottotitoloLaterale(const StatoApp &app);

// The space of the view, for marking entries: the space of a view of kind "cartella" (none for
// the staff's space); for any other kind, a value that matches no space at all (the outer none).
std::optional<std::optional<qint64>> spazioDellaVista(const StatoApp &app);

// One entry: a symbol (or, without one, a dot of a colour), a label, whether it is marked, the
// view it opens and, for a client space without files, the client id its remove button takes
// off the list.
struct VoceLaterale {
    QString etichetta;
    QString icona;
    std::optional<QColor> punto;
    bool scelta = false;
    Vista apre;
    std::optional<qint64> togli;

    // The same entry, marked or not.
    bool stessaVoce(const VoceLaterale &altra) const;
};

// A group of entries under a heading (none for the first group). The clients' heading carries
// the button that opens one more space, and a muted line while it has no entry.
struct SezioneLaterale {
    QString titolo;
    bool apriCliente = false;
    QString vuota;
    QList<VoceLaterale> voci;
};
QList<SezioneLaterale> sezioniLaterali(const StatoApp &app);

// The symbol of a Word-drive folder by its name.
QString iconaCartellaWord(const QString &nome);

// The storage part of the bottom box: the storage reading the quota banner shows too, else (until
// it comes, or when the service gives none) the first space with a quota; its used fraction (at
// least 1 % so that an empty space still shows a sliver, 0 without a usable quota) and its text.
struct QuotaLaterale {
    qreal frazione = 0;
    QString testo;
};
std::optional<QuotaLaterale> quotaLaterale(const std::optional<InfoSpazio> &lettura, const QList<Spazio> &spazi);

// The picture and the colour of the sync state's row.
QString figuraStato(StatoSync stato);
QColor coloreStato(StatoSync stato, bool scuro);

// ---- the client picker -------------------------------------------------------------------------

// The clients a search found, for the picker's list.
class ModelloClienti : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void imposta(const QList<ClienteBreve> &clienti);
    const QList<ClienteBreve> &clienti() const { return _clienti; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &indice, int ruolo) const override;

private:
    QList<ClienteBreve> _clienti;
};

// The dialog that picks a client whose space to open. It searches as the user types, 250 ms
// after the last change; only the answer to the latest search is shown, and nothing is searched
// or changed once the dialog has closed.
class SceltaSpazioCliente : public DialogoOm
{
    Q_OBJECT
public:
    SceltaSpazioCliente(QWidget *contesto, StatoApp &app);

    // Opens the picker and gives the chosen client, none when it was dismissed.
    static QCoro::Task<std::optional<ClienteBreve>> scegli(QWidget *contesto, QPointer<StatoApp> app);

    // Restarts the wait before searching for `testo`.
    void cerca(const QString &testo);

    QTimer *orologio() const { return _orologio; }
    bool cercando() const { return _cercando; }
    const QList<ClienteBreve> &risultati() const { return _modello->clienti(); }
    QListView *elenco() const { return _elenco; }
    const std::optional<ClienteBreve> &scelto() const { return _scelto; }

private:
    static QCoro::Task<> esegui(QPointer<SceltaSpazioCliente> dialogo, QPointer<StatoApp> app, QString testo,
                                quint64 numero);
    void avviaRicerca();
    void impostaCercando(bool cercando);

    QPointer<StatoApp> _app;
    QTimer *_orologio;
    QString _testo;
    quint64 _numero = 0;
    bool _aperto = true;
    bool _cercando = false;
    ModelloClienti *_modello;
    QListView *_elenco;
    BarraCaricamento *_barra;
    std::optional<ClienteBreve> _scelto;
};

// ---- the column --------------------------------------------------------------------------------

class BarraLaterale : public Superficie
{
    Q_OBJECT
public:
    BarraLaterale(StatoApp &app, AzioniHome &azioni, QWidget *parent = nullptr);

    // The place of the update card; it takes no space while empty.
    QWidget *slotAggiornamento() const { return _slotAggiornamento; }
    const QList<SezioneLaterale> &sezioni() const { return _sezioni; }

    // Shows the client picker and opens the chosen client's space.
    void apriCliente();

private:
    void aggiorna();
    void costruisciVoci();
    void nuovo(const QString &valore);

    StatoApp &_app;
    AzioniHome &_azioni;
    EtichettaOm *_chi;
    PulsanteNuovo *_nuovo;
    QWidget *_voci;
    QVBoxLayout *_colonnaVoci;
    QList<SezioneLaterale> _sezioni;
    QWidget *_slotAggiornamento;
    RiquadroSpazio *_riquadro;
};

} // namespace om
