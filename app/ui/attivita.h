#pragma once

// The activity log: the account's events page by page, grouped by day, filtered by client, kind
// and days, and exported as the service's CSV file; and the client chooser that the settings
// screens share. The events live in a list model that grows one page at a time on request, drawn
// by one delegate: no widget per row.

#include "app/api_extra.h"
#include "app/modelli.h"
#include "app/modelli_extra.h"
#include "app/tema.h"
#include "app/ui/dialoghi.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class QLineEdit;
class QListView;
class QListWidget;
class QStackedLayout;
class QTimer;

namespace om {

class StatoApp;
class PulsanteOm;
class EtichettaOm;
class FlussoLayout;
class TastoTestata;
class TestataBlu;

// ---- decisions ---------------------------------------------------------------------------------

// One entry of the kind filter: the key sent as "tipo" (empty: every kind) and its label.
struct TipoAttivita {
    QString chiave;
    QString etichetta;
};
// The kind filter's entries, in menu order.
const QList<TipoAttivita> &tipiAttivita();
// The label of a kind of the filter; the raw kind when the table lacks it.
QString etichettaTipo(const QString &tipo);

// How a row shows an event of a kind: the verb, the symbol and the colour of the symbol.
struct AspettoEvento {
    QString verbo;
    QString icona;
    Ruolo colore = Ruolo::testo2;
};
AspettoEvento aspettoEvento(const QString &tipo);

// The day header of an event, before upper-casing: "—" without a time; "Oggi", "Ieri", or
// "5 marzo" / "5 marzo 2024". Days are counted on the calendar, so that a day of 23 or 25 hours
// (a change of the clock) still counts as one.
QString intestazioneGiorno(QDate oggi, const std::optional<QDateTime> &quando);

// The details a row shows: empty for nothing, "[]" and "{}".
QString dettagliVisibili(const QString &dettagli);

// "attivita-drive-2026-03-05.csv".
QString nomeCsvAttivita(QDate oggi);

// The user's Downloads folder, else the application's documents folder.
QString cartellaDownload();

// What the log is bound to, and what the title and subtitle say.
struct LegameRegistro {
    std::optional<qint64> cliente;
    std::optional<Nodo> nodo;
};
QString titoloRegistro(const LegameRegistro &legame);
QString sottotitoloRegistro(const LegameRegistro &legame, const std::optional<ClienteBreve> &scelto, bool staff);

// ---- the list model ----------------------------------------------------------------------------

// Gives one page of events for the filters; tests and benchmarks replace the service.
using CaricaPagina = std::function<QCoro::Task<PaginaAttivita>(qint64 pagina, FiltriAttivita filtri)>;

// The events loaded so far, plus one last row, the footer, once there is any. Every restart
// raises the generation, so that an answer for an older filter changes nothing.
class ModelloAttivita : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Ruoli {
        Evento = Qt::UserRole + 1, // the EventoDrive, as a pointer in a quintptr
        Intestazione,              // the day header shown above the row, empty for none
        Piede,                     // true on the footer row
    };

    explicit ModelloAttivita(CaricaPagina carica, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &indice, int ruolo) const override;
    // The view never loads by itself: a further page comes only on request ("Mostra altri").
    bool canFetchMore(const QModelIndex &) const override { return false; }
    // Loads the next page (the footer's button).
    void fetchMore(const QModelIndex &parent) override;

    // Empties the log and loads the first page for the filters.
    QCoro::Task<> ricarica(FiltriAttivita filtri);
    // The next page; nothing while one is loading or when everything is there.
    QCoro::Task<> altri();

    const QList<EventoDrive> &eventi() const { return _eventi; }
    qint64 totale() const { return _totale; }
    qint64 pagina() const { return _pagina; }
    bool caricamento() const { return _caricamento; }
    const std::optional<QString> &errore() const { return _errore; }
    quint64 generazione() const { return _generazione; }
    bool altriDaCaricare() const { return _eventi.size() < _totale; }
    // "Mostra altri (70)", "Carico…" or "120 attività".
    QString testoPiede() const;

    // Today as the headers count it; tests replace it.
    std::function<QDate()> oggi = [] { return QDate::currentDate(); };

signals:
    void cambiato();

private:
    CaricaPagina _carica;
    FiltriAttivita _filtri;
    QList<EventoDrive> _eventi;
    QStringList _intestazioni; // per event: its header when it differs from the previous one's
    qint64 _totale = 0;
    qint64 _pagina = 1;
    bool _caricamento = false;
    std::optional<QString> _errore;
    quint64 _generazione = 0;
};

// Draws an event row (with its day header) or the footer.
class DelegatoAttivita : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
    QSize sizeHint(const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override;
    // The footer's button within its row.
    static QRect rettangoloPiede(const QRect &riga, const QString &testo);
};

// ---- the dialog --------------------------------------------------------------------------------

class DialogoAttivita : public DialogoOm
{
    Q_OBJECT
public:
    DialogoAttivita(QWidget *contesto, StatoApp &app, LegameRegistro legame, CaricaPagina carica = {});

    ModelloAttivita *modello() const { return _modello; }
    FiltriAttivita filtri() const;
    QCoro::Task<> ricarica();

    // The filters; each change restarts the log.
    void setCliente(std::optional<ClienteBreve> cliente);
    void setTipo(const QString &tipo);
    void setDal(std::optional<QDate> giorno);
    void setAl(std::optional<QDate> giorno);
    const std::optional<ClienteBreve> &cliente() const { return _cliente; }

    QCoro::Task<> esportaCsv();
    bool esporto() const { return _esporto; }
    QListView *vista() const { return _vista; }

    // Under 600 the log is a page under the blue header, else a dialog; it changes form when the
    // window crosses that width while the log is open.
    bool stretta() const;

private:
    void applicaForma();
    void costruisciFiltri();
    void aggiorna();
    QCoro::Task<> scegliClienteFiltro();
    QCoro::Task<> scegliData(bool inizio);

    StatoApp &_app;
    LegameRegistro _legame;
    std::optional<ClienteBreve> _cliente;
    QString _tipo;
    std::optional<QDate> _dal;
    std::optional<QDate> _al;
    bool _esporto = false;

    ModelloAttivita *_modello;
    QListView *_vista = nullptr;
    // The wide form's header with its subtitle and export button; none on a narrow window.
    QWidget *_testataLarga = nullptr;
    EtichettaOm *_sottotitolo = nullptr;
    PulsanteOm *_esporta = nullptr;
    // The narrow form's header and its export action; none on a wide window.
    TestataBlu *_testataBlu = nullptr;
    TastoTestata *_esportaTestata = nullptr;
    QWidget *_bordoFoglio = nullptr;
    QWidget *_filtri = nullptr;
    FlussoLayout *_flusso = nullptr;
    QStackedLayout *_pila = nullptr;
    QWidget *_statoVuoto = nullptr;
    EtichettaOm *_testoStato = nullptr;
    PulsanteOm *_riprova = nullptr;
    QWidget *_rotella = nullptr;
};

// Opens the log: for the whole account, for one client (`cliente`) or for one item (`nodo`);
// completes when it closes.
QCoro::Task<> mostraAttivita(QWidget *contesto, StatoApp &app, std::optional<qint64> cliente = std::nullopt,
                             std::optional<Nodo> nodo = std::nullopt);

// ---- the client chooser ------------------------------------------------------------------------

class DialogoSceltaCliente : public DialogoOm
{
    Q_OBJECT
public:
    DialogoSceltaCliente(QWidget *contesto, StatoApp &app);

    QLineEdit *campo() const { return _campo; }
    QTimer *attesa() const { return _attesa; }
    const QList<ClienteBreve> &risultati() const { return _risultati; }
    bool cerco() const { return _cerco; }
    std::optional<ClienteBreve> scelto() const { return _scelto; }
    void scegli(int riga);

private:
    QCoro::Task<> cerca(QString testo);
    void aggiorna();

    StatoApp &_app;
    QList<ClienteBreve> _risultati;
    bool _cerco = false;
    std::optional<ClienteBreve> _scelto;
    QLineEdit *_campo;
    QTimer *_attesa;
    QListWidget *_elenco;
    EtichettaOm *_vuoto;
    QWidget *_rotella;
};

// The chosen client, or none when the chooser was closed without a choice.
QCoro::Task<std::optional<ClienteBreve>> scegliCliente(QWidget *contesto, StatoApp &app);

} // namespace om
