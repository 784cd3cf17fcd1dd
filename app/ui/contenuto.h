#pragma once

// The content area of the home screen under the toolbar: the title of the view with the actions
// that fit it, the filter chips and the list/grid switch, the slot of the quota banner, the Finder
// notice, the selection bar, the loading bar and the body (the list, the grid, or the empty or
// error state of the view). Everything is drawn from StatoApp and updated in place on its change
// signal; every action goes to StatoApp or to the screen's hooks (AzioniHome).

#include "app/stato.h"
#include "app/ui/modello_elenco.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractItemView;
class QHBoxLayout;
class QMimeData;
class QStackedWidget;

namespace om {

class BarraCaricamento;
class ChipFiltro;
class EtichettaOm;
class FlussoLayout;
class PulsanteIcona;
class PulsanteOm;
class Simbolo;
class VistaRighe;
class VistaTessere;
struct AzioniHome;

// ---- decisions ---------------------------------------------------------------------------------

// The symbol of the current view beside its title (an asset path).
QString iconaVista(const StatoApp &app);

// A button beside the title, by its key: "svuota", "nuovaCartella", "condividi", "carica".
struct AzioneTitolo {
    QString chiave;
    QString etichetta;
    QString icona;
    QString variante;
    bool operator==(const AzioneTitolo &) const = default;
};
QList<AzioneTitolo> azioniTitolo(const StatoApp &app);
// Whether the buttons beside the title show their icons only: when with their labels (widths
// `pulsanti`, 10 apart) they would leave a title that needs `titolo` pixels less than that, or
// less than 160, of the row's `disponibile` pixels.
bool azioniSoloIcona(int disponibile, int titolo, const QList<int> &pulsanti);
// Where those buttons go in a row `riga` pixels wide: beside the title while they leave it its
// room; else on a line of their own under it, with their labels, where they fit the row; only
// else beside it with their icons alone.
enum class FormaAzioniTitolo { accanto, sotto, soloIcona };
FormaAzioniTitolo formaAzioniTitolo(int riga, int disponibile, int titolo, const QList<int> &pulsanti);

// The filter chips; only "Tutti" carries a count.
struct ChipVista {
    QString chiave;
    QString etichetta;
    std::optional<QColor> colore;
};
const QList<ChipVista> &chipFiltri();
// The count of the "Tutti" chip: the items of the unfiltered listing, none without a listing.
std::optional<int> conteggioTutti(const StatoApp &app);

// Whether the Finder notice shows: Finder mode on, the extension not switched on.
bool mostraAvvisoFinder(const StatoApp &app);

// A button of the selection bar, by its key: "scarica", "zip", "nas", "sposta", "cestino".
struct PulsanteScelti {
    QString chiave;
    QString etichetta;
    QString icona;
    bool pericolo = false;
    bool operator==(const PulsanteScelti &) const = default;
};
// The bar shows from two selected ids; with one the details panel shows the item instead.
bool mostraBarraScelti(const StatoApp &app);
QList<PulsanteScelti> pulsantiScelti(const QList<Nodo> &scelti, bool staff);
QString testoScelti(int quanti);

// An empty or error state: a symbol (or, instead, a picture), a title, a text and the button
// under them, none or "carica" ("Carica file") or "riprova" ("Riprova").
struct StatoVuoto {
    QString icona;
    QString immagine;
    QString titolo;
    QString testo;
    QString pulsante;
    bool operator==(const StatoVuoto &) const = default;
};
StatoVuoto statoVuoto(const StatoApp &app);
StatoVuoto statoErrore(const QString &errore);

// What the body shows.
enum class Corpo { errore, elenco, griglia, vuoto };
Corpo corpoDa(const StatoApp &app, const QList<Nodo> &filtrati);

// The thumbnail of a tile: the picture when the shared loader has it, else a null image (the
// file-type picture), starting its load when it was never asked for.
QImage anteprimaNodo(StatoApp &app, const Nodo &nodo);

// The small card that follows the pointer while items are dragged.
QPixmap cartaTrascinamento(const QList<Nodo> &nodi, const QWidget *contesto);

// ---- the area ----------------------------------------------------------------------------------

class CorpoContenuto : public QWidget
{
    Q_OBJECT
public:
    CorpoContenuto(StatoApp &app, AzioniHome &azioni, QWidget *parent = nullptr);

    ModelloElenco *modello() const { return _modello; }
    VistaRighe *vistaRighe() const { return _righe; }
    VistaTessere *vistaTessere() const { return _tessere; }
    Corpo corpo() const { return _corpo; }
    // The place of the quota banner; it takes no space while empty.
    QWidget *slotAvvisoSpazio() const { return _slotAvvisoSpazio; }
    // The body: the list, the grid, or the empty or error state.
    QWidget *pilaCorpo() const;

    // A drag of the item in `riga` of `vista`: what it carries is marked in the listing and the
    // views take drops until fineTrascinamento; gives the drag's data (none when the item cannot
    // be dragged). trascina runs the whole drag.
    QMimeData *preparaTrascinamento(int riga);
    void fineTrascinamento();
    void trascina(int riga, QAbstractItemView *vista);

private:
    QWidget *rigaTitolo();
    QWidget *rigaFiltri();
    QWidget *avvisoFinder();
    QWidget *barraScelti();
    QWidget *pannelloVuoto();

    void aggiorna();
    void aggiornaTitolo();
    void dimensionaTitolo();
    void aggiornaScelti(const QList<Nodo> &filtrati);
    void aggiornaCorpo(const QList<Nodo> &filtrati);
    void esegui(const QString &chiave);
    void tocca(int riga, Qt::KeyboardModifiers modificatori);
    void apri(int riga);
    void menu(int riga, QPoint globale, bool seleziona);
    void rilascia(int riga);

    StatoApp &_app;
    AzioniHome &_azioni;
    ElencoMostrato _mostrato;
    QList<Nodo> _scelti;

    Simbolo *_iconaVista = nullptr;
    EtichettaOm *_titolo = nullptr;
    QWidget *_rigaTitolo = nullptr;
    QHBoxLayout *_lineaTitolo = nullptr;
    QHBoxLayout *_lineaAzioni = nullptr;
    QWidget *_contenitoreAzioni = nullptr;
    QHBoxLayout *_azioniTitolo = nullptr;
    bool _azioniSotto = false;
    QList<AzioneTitolo> _chiaviTitolo;
    QList<PulsanteOm *> _pulsantiTitolo;
    QList<ChipFiltro *> _chip;
    PulsanteIcona *_elenco = nullptr;
    PulsanteIcona *_griglia = nullptr;
    QWidget *_slotAvvisoSpazio = nullptr;
    QWidget *_avvisoFinder = nullptr;
    QWidget *_barraScelti = nullptr;
    EtichettaOm *_contoScelti = nullptr;
    FlussoLayout *_pulsantiScelti = nullptr;
    QList<PulsanteScelti> _chiaviScelti;
    BarraCaricamento *_caricamento = nullptr;
    QStackedWidget *_pila = nullptr;
    ModelloElenco *_modello = nullptr;
    VistaRighe *_righe = nullptr;
    VistaTessere *_tessere = nullptr;
    QWidget *_vuoto = nullptr;
    StatoVuoto _statoVuoto;
    Corpo _corpo = Corpo::vuoto;
    std::optional<Vista> _vistaMostrata;
};

// A thin bar that runs from side to side while something loads.
class BarraCaricamento : public QWidget
{
    Q_OBJECT
public:
    explicit BarraCaricamento(int altezza = 2, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    int _timer = 0;
    qreal _fase = 0;
};

} // namespace om
