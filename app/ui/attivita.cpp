/*
 * Shows the activity log in a dialog that loads page by page, with filters, a CSV export and a
 * chooser for the client filter. A filter setter stores its value, rebuilds the chips and restarts
 * the model; the model fetches a page, gives the events their day headings and emits cambiato, on
 * which the dialog picks between the list, the spinner, the empty text and the retry button. The
 * delegate draws the events straight from the model's memory, and a footer row after the last
 * event asks for the next page. Loads, searches and exports are coroutines that may end after
 * their object is gone, so they test a QPointer before touching it again. Building the dialog
 * loads nothing: the caller starts the first load with ricarica, as mostraAttivita does.
 */
#include "app/ui/menu_sicuro.h"
#include "app/ui/attivita.h"

#include "app/ui/telefono_controlli.h"

#include "app/asincrono.h"
#include "app/errori.h"
#include "app/stato.h"
#include "app/ui/amm_comune.h"
#include "app/ui/componenti.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QAction>
#include <QTimer>
#include <QVBoxLayout>

namespace om {

using amm::etichetta;
using amm::simbolo;

// ---- decisions ---------------------------------------------------------------------------------

const QList<TipoAttivita> &tipiAttivita()
{
    // The keys are what the filter sends as the event type, the labels are what the menu and the
    // chip show. The empty key of the first entry stands for no type filter, and picking it is how
    // the user clears one.
    static const QList<TipoAttivita> tipi = {
        {QString(), QStringLiteral("Tutte le attività")},
        {QStringLiteral("caricato"), QStringLiteral("Caricamenti")},
        {QStringLiteral("nuova_versione"), QStringLiteral("Nuove versioni")},
        {QStringLiteral("visto"), QStringLiteral("Visualizzazioni")},
        {QStringLiteral("scaricato"), QStringLiteral("Download")},
        {QStringLiteral("scaricato_da_link"), QStringLiteral("Download da link")},
        {QStringLiteral("aperto_con_codice"), QStringLiteral("Aperture con codice")},
        {QStringLiteral("condiviso"), QStringLiteral("Condivisioni")},
        {QStringLiteral("link_creato"), QStringLiteral("Link creati")},
        {QStringLiteral("cestino"), QStringLiteral("Spostati nel cestino")},
        {QStringLiteral("nas_copiato"), QStringLiteral("Copie sul NAS")},
    };
    return tipi;
}

QString etichettaTipo(const QString &tipo)
{
    for (const TipoAttivita &t : tipiAttivita())
        if (t.chiave == tipo)
            return t.etichetta;
    // A key that is not in the list is shown as it came, so the chip still has a text.
    return tipo;
}

AspettoEvento aspettoEvento(const QString &tipo)
{
    struct Voce {
        const char *tipo;
        const char *verbo;
        const char *icona;
        Ruolo colore;
    };
    // This table holds more types than tipiAttivita: a "rinominato" event gets its sentence in the
    // list although the menu has no entry to filter on it.
    static const Voce voci[] = {
        {"caricato", "ha caricato", "carica", Ruolo::verdeTesto},
        {"nuova_versione", "ha caricato una nuova versione di", "carica_file", Ruolo::verdeTesto},
        {"creata", "ha creato la cartella", "nuova_cartella", Ruolo::testo2},
        {"visto", "ha visto", "occhio", Ruolo::testo2},
        {"scaricato", "ha scaricato", "scarica", Ruolo::accentoTesto},
        {"scaricato_da_link", "ha scaricato dal link pubblico", "link", Ruolo::accentoTesto},
        {"aperto_con_codice", "ha aperto il link con il codice via email", "nota", Ruolo::testo2},
        {"condiviso", "ha condiviso", "persona_piu", Ruolo::testo2},
        {"condivisione_tolta", "ha tolto una condivisione di", "persone", Ruolo::rossoTesto},
        {"link_creato", "ha creato un link pubblico per", "link", Ruolo::testo2},
        {"link_revocato", "ha disattivato il link di", "link", Ruolo::rossoTesto},
        {"rinominato", "ha rinominato", "rinomina", Ruolo::testo2},
        {"spostato", "ha spostato", "sposta", Ruolo::testo2},
        {"cestino", "ha spostato nel cestino", "cestino", Ruolo::rossoTesto},
        {"ripristinato", "ha ripristinato", "ripristina", Ruolo::verdeTesto},
        {"versione_ripristinata", "ha ripristinato una versione di", "cronologia", Ruolo::testo2},
        {"nas_copiato", "ha copiato sul NAS", "server", Ruolo::testo2},
    };
    for (const Voce &v : voci)
        if (tipo == QLatin1String(v.tipo))
            return {QString::fromUtf8(v.verbo), simbolo(v.icona), v.colore};
    // A type the table does not know still reads as words: "cartella_svuotata" would become
    // "cartella svuotata", with a neutral symbol and colour.
    QString verbo = tipo;
    verbo.replace(QLatin1Char('_'), QLatin1Char(' '));
    return {verbo, simbolo("equalizzatore"), Ruolo::testo2};
}

QString intestazioneGiorno(QDate oggi, const std::optional<QDateTime> &quando)
{
    if (!quando || !quando->isValid())
        return QStringLiteral("—");
    // The conversion comes before the date is taken, because the day is the user's: 22:30 UTC on 1
    // July is already 2 July where the clock is two hours ahead.
    const QDate giorno = quando->toLocalTime().date();
    // Calendar days, not elapsed hours over 24: across the change to summer time yesterday's
    // midnight lies 23 hours back, and dividing would make it "Oggi".
    const qint64 giorni = giorno.daysTo(oggi);
    // The count is positive for past days. A date after today gives a negative number, matches
    // neither case and is written out below.
    if (giorni == 0)
        return QStringLiteral("Oggi");
    if (giorni == 1)
        return QStringLiteral("Ieri");
    static const char *mesi[] = {"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                                 "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};
    // QDate counts months from 1, the table from 0. With today in 2024, 3 March 2024 gives "3
    // marzo" and 3 March 2023 gives "3 marzo 2023".
    QString t = QString::number(giorno.day()) + QLatin1Char(' ') + QLatin1String(mesi[giorno.month() - 1]);
    if (giorno.year() != oggi.year())
        t += QLatin1Char(' ') + QString::number(giorno.year());
    return t;
}

QString dettagliVisibili(const QString &dettagli)
{
    // An empty JSON array or object has nothing to tell. sizeHint and paint both pass the details
    // through here; if one of them did not, the measured height and the drawn card would disagree.
    if (dettagli == QLatin1String("[]") || dettagli == QLatin1String("{}"))
        return {};
    return dettagli;
}

// The name depends on the day alone, so a second export on the same day asks for the same file.
QString nomeCsvAttivita(QDate oggi) { return QStringLiteral("attivita-drive-") + giornoServizio(oggi) + QStringLiteral(".csv"); }

QString cartellaDownload()
{
    // QStandardPaths returns an empty string for a place it cannot determine, hence the second
    // choice.
    QString c = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (c.isEmpty())
        c = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return c;
}

QString titoloRegistro(const LegameRegistro &legame)
{
    if (legame.nodo)
        return QStringLiteral("Attività di «") + legame.nodo->nome + QStringLiteral("»");
    return QStringLiteral("Registro attività");
}

QString sottotitoloRegistro(const LegameRegistro &legame, const std::optional<ClienteBreve> &scelto, bool staff)
{
    // The order decides: a log bound to one element says so whoever reads it. The chosen client
    // comes before the staff test, because it is the staff who choose one and "Tutti gli spazi"
    // would otherwise hide the name.
    if (legame.nodo)
        return QStringLiteral("Tutto quello che è successo a questo elemento");
    if (scelto)
        return QStringLiteral("Spazio di ") + scelto->nome;
    if (staff)
        return QStringLiteral("Tutti gli spazi");
    return QStringLiteral("I tuoi file");
}

namespace {
QString giornoBreve(QDate d) { return d.toString(QStringLiteral("dd/MM/yyyy")); }
} // namespace

// ---- the list model ----------------------------------------------------------------------------

ModelloAttivita::ModelloAttivita(CaricaPagina carica, QObject *parent)
    : QAbstractListModel(parent), _carica(std::move(carica))
{
}

int ModelloAttivita::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || _eventi.isEmpty())
        return 0;
    // One row more than the events, for the footer: 50 events make 51 rows, and row 50 is the
    // footer. An empty list has no footer, so the dialog can show its own empty state.
    return int(_eventi.size()) + 1;
}

QVariant ModelloAttivita::data(const QModelIndex &indice, int ruolo) const
{
    if (!indice.isValid() || indice.row() < 0 || indice.row() >= rowCount())
        return {};
    const int r = indice.row();
    const bool piede = r == _eventi.size();
    switch (ruolo) {
    case Piede:
        return piede;
    case Evento:
        // Hands out the address of the element inside `_eventi`. It holds until the list is reset
        // or grows, so a reader uses it at once and does not keep it. The footer gives an empty
        // variant, which the delegate reads as a null pointer.
        return piede ? QVariant() : QVariant::fromValue(quintptr(&_eventi[r]));
    case Intestazione:
        // `_intestazioni` runs parallel to `_eventi`. An empty string means that the event falls
        // under the same day as the one above it.
        return piede ? QString() : _intestazioni.value(r);
    case Qt::DisplayRole:
        if (piede)
            return testoPiede();
        return _eventi[r].chi + QLatin1Char(' ') + aspettoEvento(_eventi[r].tipo).verbo + QLatin1Char(' ') + _eventi[r].nome;
    default:
        return {};
    }
}

QString ModelloAttivita::testoPiede() const
{
    // The number is what is still to come: with 120 in total and 50 loaded it reads "Mostra altri
    // (70)". Once nothing is left the footer counts the loaded events instead.
    if (altriDaCaricare())
        return _caricamento ? QStringLiteral("Carico…") : QStringLiteral("Mostra altri (%1)").arg(_totale - _eventi.size());
    return QStringLiteral("%1 attività").arg(_eventi.size());
}

void ModelloAttivita::fetchMore(const QModelIndex &parent)
{
    // Starts the load without waiting for it. altri turns the call down while another load is
    // running, so the view need not keep count.
    if (!parent.isValid())
        avvia(altri());
}

QCoro::Task<> ModelloAttivita::ricarica(FiltriAttivita filtri)
{
    // Raising the generation first disowns a load still under way: if it began as 3 and this
    // restart makes it 4, its answer finds the mismatch and is dropped. That is also why
    // `_caricamento` can be cleared below without waiting for the old load.
    ++_generazione;
    beginResetModel();
    _filtri = std::move(filtri);
    _pagina = 1;
    _eventi.clear();
    _intestazioni.clear();
    _totale = 0;
    _caricamento = false;
    endResetModel();
    emit cambiato();
    // With the list empty and `_caricamento` false the guard in altri lets this call through, and
    // the error of the previous load is cleared there.
    co_await altri();
}

QCoro::Task<> ModelloAttivita::altri()
{
    // An empty list goes on even though the total is still 0, since the first page is what brings
    // the total. Otherwise a load needs something left to fetch.
    if (_caricamento || (!_eventi.isEmpty() && !altriDaCaricare()))
        co_return;
    const QPointer<ModelloAttivita> io(this);
    // Copied before the wait, to be compared with the member when the answer arrives.
    const quint64 generazione = _generazione;
    _caricamento = true;
    _errore.reset();
    if (!_eventi.isEmpty()) {
        // The footer's row number equals the number of events. It is repainted so that its text
        // turns into "Carico…".
        const QModelIndex p = index(int(_eventi.size()));
        emit dataChanged(p, p);
    }
    emit cambiato();
    std::optional<PaginaAttivita> pagina;
    std::optional<QString> errore;
    try {
        // A failure becomes a message here and does not leave the coroutine, so the code that
        // clears `_caricamento` is reached after it too.
        pagina = co_await _carica(_pagina, _filtri);
    } catch (...) {
        errore = messaggioErrore(std::current_exception());
    }
    // Another restart owns the state now: the older answer leaves everything untouched.
    if (!io || _generazione != generazione)
        co_return;
    if (pagina && !pagina->eventi.isEmpty()) {
        // Rows as announced to the view: a first page of 50 events inserts rows 0 to 50, footer
        // included, and a second one of 50 inserts rows 50 to 99, pushing the existing footer
        // down. A wrong range here would leave the view out of step with rowCount.
        const int primo = int(_eventi.size());
        const bool vuoto = _eventi.isEmpty();
        // The footer row goes with the first events; later pages go in before it.
        beginInsertRows({}, primo, primo + int(pagina->eventi.size()) - (vuoto ? 0 : 1));
        const QDate oggi = this->oggi();
        // Starts from the day of the last loaded event, so that a page which continues that day
        // does not repeat its heading.
        QString precedente = _eventi.isEmpty() ? QString() : intestazioneGiorno(oggi, _eventi.last().quando);
        for (EventoDrive &e : pagina->eventi) {
            const QString t = intestazioneGiorno(oggi, e.quando);
            // The first event of the list gets a heading whatever its day. This line has to come
            // before the append, because it asks whether `_eventi` is still empty, and the event
            // is moved away there.
            _intestazioni.append(_eventi.isEmpty() || t != precedente ? t : QString());
            precedente = t;
            _eventi.append(std::move(e));
        }
        endInsertRows();
    }
    // The page number advances only after an answer, so a retry after a failure asks for the same
    // page. An empty page inserts no rows but still updates the total.
    if (pagina) {
        _totale = pagina->totale;
        ++_pagina;
    }
    if (errore)
        _errore = errore;
    _caricamento = false;
    // The footer again, now to show the new remaining number, or the button once more after a
    // failure.
    if (!_eventi.isEmpty()) {
        const QModelIndex p = index(int(_eventi.size()));
        emit dataChanged(p, p);
    }
    emit cambiato();
}

// ---- the delegate ------------------------------------------------------------------------------

namespace {
// sizeHint and paint share these heights and have to add them up alike. An event with a day
// heading and one line of details takes 34 + 60 + 6 + 8 = 108; the last 8 are the gap under the
// card.
constexpr int altoIntestazione = 34;
constexpr int altoRiga = 60;
constexpr int altoDettagli1 = 6;  // one line of details, beside the symbol
constexpr int altoDettagli2 = 22; // two lines
constexpr int spazio = 8;
constexpr int altoPiede = 56;
} // namespace

namespace {
// The room the details take: one line when they fit on one, else two. Measured by advance, not
// by laying the text out, so that measuring many rows stays cheap.
int altoDettagli(const QString &dettagli, int largoRiga)
{
    if (dettagli.isEmpty())
        return 0;
    // The details start after the margin, the symbol and its gap, and stop 14 from the right: of a
    // row 800 wide, 726 remain.
    const int largo = largoRiga - (13 + 34 + 13) - 14;
    return QFontMetrics(fontOm(12)).horizontalAdvance(dettagli) <= largo ? altoDettagli1 : altoDettagli2;
}

int largoRiga(const QStyleOptionViewItem &opzione)
{
    // The viewport comes first, so that a row is measured at the width the list gives it. The
    // option's own rectangle, and then 400, serve where there is no view.
    if (const auto *vista = qobject_cast<const QAbstractItemView *>(opzione.widget))
        return vista->viewport()->width();
    return opzione.rect.width() > 0 ? opzione.rect.width() : 400;
}
} // namespace

QSize DelegatoAttivita::sizeHint(const QStyleOptionViewItem &opzione, const QModelIndex &indice) const
{
    const int largo = largoRiga(opzione);
    if (indice.data(ModelloAttivita::Piede).toBool())
        return {largo, altoPiede};
    // Turns the number from the Evento role back into a pointer. It is null when the model had no
    // event for the row, which is why the details are added under a test.
    const auto *e = reinterpret_cast<const EventoDrive *>(indice.data(ModelloAttivita::Evento).value<quintptr>());
    int alto = altoRiga + spazio;
    if (!indice.data(ModelloAttivita::Intestazione).toString().isEmpty())
        alto += altoIntestazione;
    if (e)
        alto += altoDettagli(dettagliVisibili(e->dettagli), largo);
    return {largo, alto};
}

QRect DelegatoAttivita::rettangoloPiede(const QRect &riga, const QString &testo)
{
    // paint draws the button here and the view tests clicks against the same rectangle, so both
    // have to pass the same text. A text 120 wide gives a button of 156 by 36, with 10 above and
    // 10 below in the 56 of the footer.
    const int largo = QFontMetrics(fontOm(13, 600)).horizontalAdvance(testo) + 36;
    return QRect(riga.center().x() - largo / 2, riga.top() + 10, largo, 36);
}

void DelegatoAttivita::paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const
{
    const QWidget *w = opzione.widget;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QRect r = opzione.rect;
    if (indice.data(ModelloAttivita::Piede).toBool()) {
        // The cast yields null for another kind of model, such as a proxy, and the footer is then
        // drawn as plain text without the button.
        const auto *m = qobject_cast<const ModelloAttivita *>(indice.model());
        const QString testo = indice.data(Qt::DisplayRole).toString();
        if (m && m->altriDaCaricare()) {
            const QRect b = rettangoloPiede(r, testo);
            const ColoriPulsante c = coloriPulsante(QStringLiteral("normale"), OmColori::scuro(w), !m->caricamento());
            QPainterPath forma;
            forma.addRoundedRect(QRectF(b).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            p->setOpacity(m->caricamento() ? 0.5 : 1.0);
            p->fillPath(forma, c.fondo);
            p->strokePath(forma, QPen(c.bordo, 1));
            p->setPen(c.testo);
            p->setFont(fontOm(13, 600));
            p->drawText(b, Qt::AlignCenter, testo);
        } else {
            p->setPen(OmColori::tenue(w));
            p->setFont(fontOm(12));
            p->drawText(r.adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop, testo);
        }
        // Each early exit has to restore the painter, which the view shares among its rows.
        p->restore();
        return;
    }
    const auto *e = reinterpret_cast<const EventoDrive *>(indice.data(ModelloAttivita::Evento).value<quintptr>());
    if (!e) {
        p->restore();
        return;
    }
    const QString intestazione = indice.data(ModelloAttivita::Intestazione).toString();
    if (!intestazione.isEmpty()) {
        QFont f = fontOm(11, 700);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        p->setFont(f);
        p->setPen(OmColori::tenue(w));
        p->drawText(QRect(r.left() + 4, r.top() + 10, r.width() - 8, altoIntestazione - 14),
                    Qt::AlignLeft | Qt::AlignVCenter, intestazione.toUpper());
        // From here on `r` begins under the heading, so the card below is placed the same way with
        // or without one.
        r.setTop(r.top() + altoIntestazione);
    }
    const QString dettagli = dettagliVisibili(e->dettagli);
    // The height is the one sizeHint adds up, less `spazio`: those 8 pixels stay unpainted and
    // separate the cards.
    const QRect carta(r.left(), r.top(), r.width(), altoRiga + altoDettagli(dettagli, r.width()));
    QPainterPath forma;
    forma.addRoundedRect(QRectF(carta).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p->fillPath(forma, OmColori::card(w));
    p->strokePath(forma, QPen(OmColori::bordo(w), 1));

    const AspettoEvento aspetto = aspettoEvento(e->tipo);
    const QRect box(carta.left() + 13, carta.top() + 13, 34, 34);
    QPainterPath fb;
    fb.addRoundedRect(QRectF(box), 9, 9);
    p->fillPath(fb, OmColori::campo(w));
    const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
    p->drawPixmap(box.left() + 8, box.top() + 8,
                  immagineAsset(aspetto.icona, QSize(18, 18), dpr, OmColori::colore(aspetto.colore, w)));

    // The time at the right, then the sentence in what is left.
    int destra = carta.right() - 14;
    // An event without a valid time draws none, and `destra` stays where it is, so the sentence
    // gets that room as well.
    if (e->quando && e->quando->isValid()) {
        const QString ora = e->quando->toLocalTime().toString(QStringLiteral("HH:mm"));
        p->setFont(fontOm(12));
        p->setPen(OmColori::tenue(w));
        const int l = p->fontMetrics().horizontalAdvance(ora);
        p->drawText(QRect(destra - l, carta.top() + 12, l, 22), Qt::AlignRight | Qt::AlignVCenter, ora);
        destra -= l + 12;
    }
    int x = box.right() + 13;
    const int y = carta.top() + 12;
    // Draws a piece of the sentence and moves `x` past it, so the calls below must follow the
    // order of the words. If the name starts at 100, is 80 wide and `destra` is 700, the verb
    // starts at 180 and has 520 left. A piece too long for its room is elided.
    const auto pezzo = [&](const QString &testo, const QFont &font, Ruolo ruolo, bool ultimo) {
        p->setFont(font);
        p->setPen(OmColori::colore(ruolo, w));
        const QFontMetrics fm(font);
        const int libero = std::max(0, destra - x);
        const QString t = fm.elidedText(testo, Qt::ElideRight, libero);
        p->drawText(QRect(x, y, libero, 22), Qt::AlignLeft | Qt::AlignVCenter, t);
        x += fm.horizontalAdvance(t);
        Q_UNUSED(ultimo);
    };
    pezzo(e->chi.isEmpty() ? QStringLiteral("Qualcuno") : e->chi, fontOm(14, 700), Ruolo::testo, false);
    pezzo(QLatin1Char(' ') + aspetto.verbo + QLatin1Char(' '), fontOm(14), Ruolo::testo2, false);
    pezzo(e->nome, fontOm(14, 600), Ruolo::testo, true);
    if (!dettagli.isEmpty()) {
        p->setFont(fontOm(12));
        p->setPen(OmColori::tenue(w));
        const QFontMetrics fm(p->font());
        // The same room altoDettagli reckoned with; a change to one margin has to be made in both
        // places.
        const int largo = std::max(0, carta.right() - 14 - (box.right() + 13));
        // Two lines at most: what does not fit ends in "…".
        QString t = dettagli;
        // The wrapped text is measured first, and is shortened only if it is taller than two
        // lines. The budget is two widths less four average characters, for the room lost where
        // the first line breaks: 300 wide with characters of 6 gives 576. simplified() takes out
        // line breaks, which would otherwise force further lines.
        if (fm.boundingRect(QRect(0, 0, largo, 1000), Qt::TextWordWrap, t).height() > fm.lineSpacing() * 2)
            t = fm.elidedText(dettagli.simplified(), Qt::ElideRight, largo * 2 - fm.averageCharWidth() * 4);
        p->drawText(QRect(box.right() + 13, y + 24, largo, fm.lineSpacing() * 2 + 2), Qt::TextWordWrap, t);
    }
    p->restore();
}

// ---- the dialog --------------------------------------------------------------------------------

namespace {

// The list of events. It draws no widgets for its rows, so the footer's button exists only as
// painted pixels and its clicks are recognised in mouseReleaseEvent.
class VistaAttivita : public QListView
{
public:
    explicit VistaAttivita(ModelloAttivita *modello)
    {
        setModel(modello);
        setItemDelegate(new DelegatoAttivita(this));
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::NoSelection);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Rows are laid out in groups of 200, with the event loop running in between, so a long
        // log does not hold up the window while its rows are measured.
        setLayoutMode(QListView::Batched);
        setBatchSize(200);
        setMouseTracking(true);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        BarraScorrimento::sovrapponi(this);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *evento) override
    {
        const QModelIndex i = indexAt(evento->position().toPoint());
        // The cast is unchecked and relies on the constructor's model staying in place: this view
        // must not be given another kind of model.
        auto *m = static_cast<ModelloAttivita *>(model());
        // A release counts when it falls inside the drawn button, not anywhere on the footer row,
        // and while there is more to load and no load is running. Everything else goes to the base
        // class.
        if (i.isValid() && i.data(ModelloAttivita::Piede).toBool() && m->altriDaCaricare() && !m->caricamento()
            && DelegatoAttivita::rettangoloPiede(visualRect(i), m->testoPiede()).contains(evento->position().toPoint())) {
            m->fetchMore({});
            return;
        }
        QListView::mouseReleaseEvent(evento);
    }
    void resizeEvent(QResizeEvent *evento) override
    {
        // The width also decides a row's height, because details that fit one line in a wide
        // window need two in a narrow one.
        QListView::resizeEvent(evento);
        // Rows take the whole width: let the view measure them again.
        scheduleDelayedItemsLayout();
    }
};

// A filter chip: a symbol, a label, highlighted when active, and a small clear button.
class ChipRegistro : public QWidget
{
public:
    ChipRegistro(const QString &icona, const QString &testo, bool attivo, Azione tocca, Azione togli)
    {
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
        auto *chip = new ChipFiltro(testo, attivo, std::move(tocca));
        chip->setObjectName(QStringLiteral("chip"));
        chip->setToolTip(testo);
        chip->setIcona(icona);
        l->addWidget(chip);
        // An empty `togli` means the filter is not set or has no separate way to clear it, and the
        // × is left out.
        if (togli) {
            auto *x = new PulsanteIcona(simbolo("chiudi"), QStringLiteral("Togli"), std::move(togli));
            x->setObjectName(QStringLiteral("togli"));
            x->setFixedSize(26, 26);
            l->addWidget(x);
        }
    }
};

// A free coroutine with its arguments by value, so that they live in the coroutine's frame during
// the request. A capturing lambda that awaited by itself would read its captures from the lambda
// object, which may be gone by then. `api` is a plain pointer and has to outlive the load.
QCoro::Task<PaginaAttivita> paginaDalServizio(DriveApi *api, qint64 pagina, FiltriAttivita filtri)
{
    co_return co_await ApiExtra::attivita(*api, pagina, std::move(filtri));
}

} // namespace

namespace {

// The page's rounded top edge over the last 28 pixels of the blue header, as the compact pages'
// content sheet lies over theirs; it follows the header wherever the page puts it.
class BordoFoglio : public QWidget
{
public:
    BordoFoglio(QWidget *testata, QWidget *parent) : QWidget(parent), _testata(testata)
    {
        setObjectName(QStringLiteral("bordoFoglio"));
        // The strip covers the lower part of the header, so presses there have to pass through to
        // it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        testata->installEventFilter(this);
        posiziona();
        show();
    }

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        // Watches the header's moves and resizes without consuming them: the event continues
        // through the base class.
        if (oggetto == _testata && (evento->type() == QEvent::Move || evento->type() == QEvent::Resize))
            posiziona();
        return QWidget::eventFilter(oggetto, evento);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(formaAngoliAlti(QRectF(rect()), FoglioContenuto::sovrapposizione), OmColori::pagina(this));
    }

private:
    void posiziona()
    {
        if (!_testata)
            return;
        const int alto = FoglioContenuto::sovrapposizione;
        // Header and strip have to share their parent, as these are the parent's coordinates.
        // QRect::bottom() is the last row inside, hence the + 1: a header 120 high at the top has
        // its bottom at 119, and a strip of 28 then covers rows 92 to 119.
        setGeometry(_testata->x(), _testata->geometry().bottom() + 1 - alto, _testata->width(), alto);
        raise();
    }
    // The header is deleted on its own schedule, so the pointer has to notice when it goes.
    QPointer<QWidget> _testata;
};

} // namespace

DialogoAttivita::DialogoAttivita(QWidget *contesto, StatoApp &app, LegameRegistro legame, CaricaPagina carica)
    : DialogoOm(contesto, 860), _app(app), _legame(std::move(legame))
{
    setObjectName(QStringLiteral("registroAttivita"));
    // Without a loader from the caller the pages come from the service.
    if (!carica) {
        DriveApi *api = &app.api;
        carica = [api](qint64 pagina, FiltriAttivita filtri) { return paginaDalServizio(api, pagina, std::move(filtri)); };
    }
    _modello = new ModelloAttivita(std::move(carica), this);
    // The headings take today from the application's clock, as the date chooser and the export's
    // file name do, so they agree on what day it is.
    _modello->oggi = [a = &app] { return a->ora().date(); };

    corpo()->setSpacing(14);
    _filtri = new QWidget;
    _flusso = new FlussoLayout(_filtri, 8);
    corpo()->addWidget(_filtri);

    auto *area = new QWidget;
    _pila = new QStackedLayout(area);
    _vista = new VistaAttivita(_modello);
    _pila->addWidget(_vista);
    _statoVuoto = new QWidget;
    auto *sv = new QVBoxLayout(_statoVuoto);
    sv->addStretch(1);
    _rotella = amm::attesa();
    sv->addWidget(_rotella);
    _testoStato = etichetta(QString(), Ruolo::tenue, 14);
    _testoStato->setAlignment(Qt::AlignCenter);
    _testoStato->setWordWrap(true);
    _testoStato->setObjectName(QStringLiteral("statoElenco"));
    sv->addWidget(_testoStato);
    _riprova = new PulsanteOm(QStringLiteral("Riprova"), QStringLiteral("normale"));
    _riprova->setObjectName(QStringLiteral("riprova"));
    _riprova->setIcona(simbolo("aggiorna"));
    // Retrying restarts from page 1 with the current filters. The button shows while the list is
    // empty, so no loaded events are lost.
    _riprova->setAzione([this] { avvia(ricarica()); });
    sv->addWidget(_riprova, 0, Qt::AlignHCenter);
    sv->addStretch(2);
    _pila->addWidget(_statoVuoto);
    corpo()->addWidget(area, 1);

    connect(_modello, &ModelloAttivita::cambiato, this, &DialogoAttivita::aggiorna);
    // The form follows the window's width whenever it changes, not only the one at the opening.
    connect(this, &DialogoOm::finestraRidimensionata, this, &DialogoAttivita::applicaForma);
    // Comes after the model, the list and the state labels exist, because applicaForma ends in
    // aggiorna, which reads them.
    applicaForma();
    costruisciFiltri();
    aggiorna();
}

bool DialogoAttivita::stretta() const { return amm::stretto(finestra()); }

// Switches between the full page and the dialog with a wide header. It runs at each change of the
// window's size, so it sets margins and sizes anew but returns early when the header of that form
// is already there. Only the header is swapped: filters, list and loaded events stay in the body.
void DialogoAttivita::applicaForma()
{
    const bool pagina = stretta();
    // The cast relies on the card's layout being a box layout, which is needed to insert the blue
    // header at its top.
    auto *colonna = static_cast<QBoxLayout *>(carta()->layout());
    if (pagina) {
        // A page filling the window under the blue header, with the way back and, for staff, the
        // export as a header action; filters and list below it in the page's column, whose
        // rounded top edge lies over the header's lower edge.
        comePagina(true);
        colonna->setContentsMargins(0, 0, 0, 0);
        corpo()->setContentsMargins(16, 0, 16, 40);
        if (_testataBlu)
            return;
        if (_testataLarga) {
            // Later: a control of the old header may be what is being handled.
            _testataLarga->hide();
            _testataLarga->deleteLater();
            // The label and the export button belong to the header and go with it. aggiorna tests
            // these pointers, so they have to be null before it runs again.
            _testataLarga = nullptr;
            _sottotitolo = nullptr;
            _esporta = nullptr;
        }
        QList<QWidget *> azioni;
        if (_app.staff()) {
            // One of the two export controls exists at a time, for staff; aggiorna updates
            // whichever pointer is set.
            _esportaTestata = new TastoTestata(QStringLiteral("assets/simboli/condividi.svg"), [this] {
                if (!_esporto)
                    avvia(esportaCsv());
            }, QStringLiteral("Esporta CSV"));
            _esportaTestata->setObjectName(QStringLiteral("esporta"));
            azioni << _esportaTestata;
        }
        _testataBlu = new TestataBlu({.titolo = _legame.nodo ? QStringLiteral("Attività") : QStringLiteral("Registro attività"),
                                      .sopra = std::nullopt,
                                      .sottotitolo = sottotitoloRegistro(_legame, _cliente, _app.staff()),
                                      .etichettaIndietro = QStringLiteral("Indietro"),
                                      .onIndietro = [this] { reject(); },
                                      .azioni = azioni});
        _testataBlu->setObjectName(QStringLiteral("testataRegistro"));
        // Placed in the card's own column, whose margins are 0, so the header reaches the edges
        // while the body keeps 16 at its sides. The wide header goes inside the body instead.
        colonna->insertWidget(0, _testataBlu);
        _bordoFoglio = new BordoFoglio(_testataBlu, carta());
    } else {
        if (finestra()) {
            comePagina(false);
            // The height is fixed, so the dialog does not jump as the list fills or empties: 760
            // in a window 900 high, 660 in one 700 high.
            carta()->setFixedHeight(amm::altezzaDialogo(finestra(), 760));
        }
        colonna->setContentsMargins(24, 24, 24, 20);
        corpo()->setContentsMargins(0, 0, 0, 0);
        if (_testataLarga)
            return;
        if (_testataBlu) {
            _testataBlu->hide();
            _testataBlu->deleteLater();
            _testataBlu = nullptr;
            _esportaTestata = nullptr;
            // The edge takes no presses, so none can be under way in it and it can go at once,
            // unlike the header.
            delete _bordoFoglio;
            _bordoFoglio = nullptr;
        }
        _testataLarga = new QWidget;
        _testataLarga->setObjectName(QStringLiteral("testataLarga"));
        auto *testata = new QHBoxLayout(_testataLarga);
        testata->setContentsMargins(0, 0, 0, 0);
        testata->setSpacing(12);
        testata->addWidget(new amm::Simbolo(simbolo("cronologia"), Ruolo::accentoTesto, 26), 0, Qt::AlignTop);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        auto *titolo = etichetta(titoloRegistro(_legame), Ruolo::testo, 19, 700);
        titolo->setElidi(true);
        testi->addWidget(titolo);
        _sottotitolo = etichetta(QString(), Ruolo::tenue, 13);
        testi->addWidget(_sottotitolo);
        testata->addLayout(testi, 1);
        if (_app.staff()) {
            _esporta = new PulsanteOm(QStringLiteral("Esporta CSV"), QStringLiteral("normale"));
            _esporta->setObjectName(QStringLiteral("esporta"));
            _esporta->setIcona(simbolo("scarica"));
            testata->addWidget(_esporta, 0, Qt::AlignTop);
        }
        testata->addWidget(amm::chiudi(this), 0, Qt::AlignTop);
        corpo()->insertWidget(0, _testataLarga);
    }
    aggiorna();
}

FiltriAttivita DialogoAttivita::filtri() const
{
    FiltriAttivita f;
    // A client the log was opened for takes precedence over one chosen in the filter. The list and
    // the CSV export both get their filters here, so the file covers what the list is asking for.
    if (_legame.cliente)
        f.cliente = _legame.cliente;
    else if (_cliente)
        f.cliente = _cliente->id;
    if (_legame.nodo)
        f.nodo = _legame.nodo->id;
    f.tipo = _tipo;
    f.dal = _dal;
    f.al = _al;
    return f;
}

QCoro::Task<> DialogoAttivita::ricarica() { return _modello->ricarica(filtri()); }

void DialogoAttivita::setCliente(std::optional<ClienteBreve> cliente)
{
    // The value is stored first, because both costruisciFiltri and filtri() read the member. The
    // subtitle names the client, hence the aggiorna, which the setters for type and dates do
    // without.
    _cliente = std::move(cliente);
    costruisciFiltri();
    aggiorna();
    avvia(ricarica());
}

void DialogoAttivita::setTipo(const QString &tipo)
{
    _tipo = tipo;
    costruisciFiltri();
    avvia(ricarica());
}

void DialogoAttivita::setDal(std::optional<QDate> giorno)
{
    _dal = giorno;
    costruisciFiltri();
    avvia(ricarica());
}

void DialogoAttivita::setAl(std::optional<QDate> giorno)
{
    _al = giorno;
    costruisciFiltri();
    avvia(ricarica());
}

void DialogoAttivita::costruisciFiltri()
{
    // Later, not at once: the × of a chip being rebuilt may be what led here.
    svuotaLayout(_flusso);
    // The client filter makes sense where the log spans several spaces: for staff, and when it was
    // opened for neither a client nor an element.
    if (_app.staff() && !_legame.cliente && !_legame.nodo) {
        Azione togli;
        if (_cliente)
            togli = [this] { setCliente(std::nullopt); };
        auto *c = new ChipRegistro(simbolo("persone"), _cliente ? _cliente->nome : QStringLiteral("Tutti i clienti"),
                                   _cliente.has_value(), [this] { avvia(scegliClienteFiltro()); }, togli);
        c->setObjectName(QStringLiteral("filtroCliente"));
        _flusso->addWidget(c);
    }
    // This chip gets no ×, since the menu's first entry already removes the filter.
    auto *tipo = new ChipRegistro(simbolo("equalizzatore"), etichettaTipo(_tipo), !_tipo.isEmpty(), {}, {});
    tipo->setObjectName(QStringLiteral("filtroTipo"));
    if (auto *chip = tipo->findChild<ChipFiltro *>()) {
        chip->setToolTip(QStringLiteral("Tipo di attività"));
        QPointer<ChipFiltro> pc(chip);
        // Set after construction because the menu opens under the chip and needs a pointer to it.
        // The pointer is guarded, and the cursor's position serves if the chip has been rebuilt
        // meanwhile.
        chip->setAzione([this, pc] {
            auto *menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            for (const TipoAttivita &t : tipiAttivita()) {
                QAction *a = menu->addAction(t.etichetta);
                a->setCheckable(true);
                a->setChecked(t.chiave == _tipo);
                // The key travels with the menu entry and comes back as the choice, so the shown
                // label can change without touching the filter.
                a->setData(t.chiave);
            }
            // The menu answers later, and the dialog may have been closed by then.
            const QPointer<DialogoAttivita> io(this);
            om::apriMenu(menu, pc ? pc->mapToGlobal(QPoint(0, pc->height())) : QCursor::pos(), [io](const QVariant &scelta) {
                if (io)
                    io->setTipo(scelta.toString());
            });
        });
    }
    _flusso->addWidget(tipo);
    Azione togliDal, togliAl;
    if (_dal)
        togliDal = [this] { setDal(std::nullopt); };
    if (_al)
        togliAl = [this] { setAl(std::nullopt); };
    auto *dal = new ChipRegistro(simbolo("calendario"), _dal ? QStringLiteral("Dal ") + giornoBreve(*_dal) : QStringLiteral("Dal…"),
                                 _dal.has_value(), [this] { avvia(scegliData(true)); }, togliDal);
    dal->setObjectName(QStringLiteral("filtroDal"));
    _flusso->addWidget(dal);
    auto *al = new ChipRegistro(simbolo("intervallo_date"), _al ? QStringLiteral("Al ") + giornoBreve(*_al) : QStringLiteral("Al…"),
                                _al.has_value(), [this] { avvia(scegliData(false)); }, togliAl);
    al->setObjectName(QStringLiteral("filtroAl"));
    _flusso->addWidget(al);
}

// Brings the header and the body in line with the model and the export flag. It is safe to repeat,
// as it sets states and creates nothing, and whatever changes `_cliente`, `_esporto` or the header
// has to lead here.
void DialogoAttivita::aggiorna()
{
    if (!_pila)
        return; // still being built
    const QString sottotitolo = sottotitoloRegistro(_legame, _cliente, _app.staff());
    if (_sottotitolo)
        _sottotitolo->setText(sottotitolo);
    if (_testataBlu)
        _testataBlu->sottotitolo()->setTesto(sottotitolo);
    if (_esportaTestata)
        _esportaTestata->setEnabled(!_esporto);
    if (_esporta) {
        // While an export runs the wide header's button stays enabled but loses its action and
        // says so in its text; the page header's button has no text to change and is disabled.
        _esporta->setText(_esporto ? QStringLiteral("Esporto…") : QStringLiteral("Esporta CSV"));
        if (_esporto)
            _esporta->setAzione({});
        else
            _esporta->setAzione([this] { avvia(esportaCsv()); });
    }
    // The state page stands in for the list only while there are no events. If a later page fails,
    // the loaded events therefore stay in view and the footer offers that page again.
    const bool vuoto = _modello->eventi().isEmpty();
    _pila->setCurrentWidget(vuoto ? _statoVuoto : static_cast<QWidget *>(_vista));
    if (vuoto) {
        // Three cases for an empty list: loading shows the spinner alone, a failure shows its
        // message in red with the retry button, and otherwise the text says that nothing matches.
        const bool errore = _modello->errore().has_value() && !_modello->caricamento();
        _rotella->setVisible(_modello->caricamento());
        _riprova->setVisible(errore);
        _testoStato->setRuolo(errore ? Ruolo::rossoTesto : Ruolo::tenue);
        _testoStato->setVisible(!_modello->caricamento());
        _testoStato->setText(errore ? *_modello->errore() : QStringLiteral("Nessuna attività con questi filtri."));
    }
}

QCoro::Task<> DialogoAttivita::scegliClienteFiltro()
{
    const QPointer<DialogoAttivita> io(this);
    const std::optional<ClienteBreve> c = co_await om::scegliCliente(this, _app);
    // Closing the chooser without a choice leaves the filter as it was; it is the × that removes
    // it.
    if (io && c)
        setCliente(c);
}

QCoro::Task<> DialogoAttivita::scegliData(bool inizio)
{
    const QPointer<DialogoAttivita> io(this);
    const QDate oggi = _app.ora().date();
    const std::optional<QDate> attuale = inizio ? _dal : _al;
    // Shortcuts as offsets in days from today: on 15 March, -7 stands for 8 March. The end date
    // gets just "Oggi".
    QList<SceltaRapida> scelte = {{QStringLiteral("Oggi"), 0}};
    if (inizio)
        scelte << SceltaRapida{QStringLiteral("7 giorni fa"), -7} << SceltaRapida{QStringLiteral("30 giorni fa"), -30};
    const QString titolo = inizio ? QStringLiteral("Dal giorno") : QStringLiteral("Fino al giorno");
    // The calendar opens on the date already set, or on today when there is none.
    const std::optional<QDate> g = co_await scegliGiorno(this, attuale.value_or(oggi), scelte, titolo, oggi);
    if (!io || !g)
        co_return;
    if (inizio)
        setDal(g);
    else
        setAl(g);
}

QCoro::Task<> DialogoAttivita::esportaCsv()
{
    if (_esporto)
        co_return;
    const QPointer<DialogoAttivita> io(this);
    // Set before the first wait, so that a second press finds it and returns. The failure path
    // goes through the reset at the end as well; the flag is left set only if the dialog itself is
    // gone.
    _esporto = true;
    aggiorna();
    const QString cartella = cartellaDownload();
    const QString nome = nomeCsvAttivita(_app.ora().date());
    const QString file = QDir(cartella).filePath(nome);
    std::optional<QString> errore;
    try {
        QDir().mkpath(cartella);
        // The filters are taken at this moment, so changing them while the file is being written
        // does not affect it.
        const QString salvato = co_await ApiExtra::attivitaCsv(_app.api, file, filtri());
        try {
            co_await StatoApp::mostraNelFinder(salvato);
        } catch (...) {
            // The file is saved: a file manager that cannot show it is no failure of the export.
        }
    } catch (...) {
        errore = messaggioErrore(std::current_exception());
    }
    // The export finishes even if the dialog was closed meanwhile; there is just nobody left to
    // tell.
    if (!io)
        co_return;
    if (errore)
        avviso(this, *errore, {.errore = true});
    else
        avviso(this, QStringLiteral("Registro esportato in ") + QFileInfo(cartella).fileName() + QStringLiteral(": ") + nome);
    _esporto = false;
    aggiorna();
}

QCoro::Task<> mostraAttivita(QWidget *contesto, StatoApp &app, std::optional<qint64> cliente, std::optional<Nodo> nodo)
{
    // The guarded pointer is for a dialog destroyed together with its window during the wait
    // below; deleting it again would then be an error.
    QPointer<DialogoAttivita> d = new DialogoAttivita(contesto, app, LegameRegistro{cliente, std::move(nodo)});
    // Not awaited, so the dialog opens at once and shows its spinner while the first page is on
    // its way.
    avvia(d->ricarica());
    co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
}

// ---- the client chooser ------------------------------------------------------------------------

namespace {

// A small turning ring at the end of a field, inside it, shown while the field's search runs.
class RotellaCampo : public QWidget
{
public:
    explicit RotellaCampo(QLineEdit *campo) : QWidget(campo), _campo(campo), _giro(new QTimer(this))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(18, 18);
        _giro->setInterval(30);
        connect(_giro, &QTimer::timeout, this, [this] {
            // 15 degrees each 30 ms make 24 steps, a full turn in 720 ms.
            _angolo = (_angolo + 15) % 360;
            update();
        });
        campo->installEventFilter(this);
        hide();
    }

protected:
    void showEvent(QShowEvent *) override
    {
        posiziona();
        _giro->start();
        // Keeps the typed text from running under the ring: 18 for the ring and 6 of gap.
        // hideEvent gives the room back, and the timer runs only while the ring shows.
        _campo->setTextMargins(0, 0, width() + 6, 0);
    }
    void hideEvent(QHideEvent *) override
    {
        _giro->stop();
        _campo->setTextMargins(0, 0, 0, 0);
    }
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        if (oggetto == _campo && evento->type() == QEvent::Resize)
            posiziona();
        return QWidget::eventFilter(oggetto, evento);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen penna(marca::blu, 2);
        penna.setCapStyle(Qt::RoundCap);
        p.setPen(penna);
        // Qt counts arcs in sixteenths of a degree and counter-clockwise, so the negative start
        // makes the ring turn clockwise; 270 degrees leave a quarter open.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -_angolo * 16, 270 * 16);
    }

private:
    void posiziona() { move(_campo->width() - width() - 14, (_campo->height() - height()) / 2); }
    QLineEdit *_campo;
    QTimer *_giro;
    int _angolo = 0;
};

// A row of the chooser: the client's initials badge, the name in semi-bold and the e-mail under it.
class RigaCliente : public QStyledItemDelegate
{
public:
    // Roles of our own for the two texts, which aggiorna stores apart in the item so that they can
    // be drawn in different fonts.
    enum { nome = Qt::UserRole + 1, email };
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &indice) const override
    {
        const QWidget *w = opzione.widget;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (opzione.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
            p->setPen(Qt::NoPen);
            p->setBrush(OmColori::colore(Ruolo::card2, w));
            p->drawRoundedRect(QRectF(opzione.rect).adjusted(0, 1, 0, -1), 10, 10);
        }
        const QString n = indice.data(nome).toString();
        const QString e = indice.data(email).toString();
        const QRectF badge(opzione.rect.left() + 8, opzione.rect.center().y() - 15.5, 32, 32);
        p->setPen(Qt::NoPen);
        p->setBrush(coloreDaNome(n));
        p->drawEllipse(badge);
        p->setPen(Qt::white);
        p->setFont(fontOm(11.5, 700));
        p->drawText(badge, Qt::AlignCenter, inizialiBadge(n));
        const int x = int(badge.right()) + 12;
        const QRect testi(x, opzione.rect.top(), opzione.rect.right() - x - 8, opzione.rect.height());
        const QFont fNome = fontOm(14, 600);
        const QFont fEmail = fontOm(12.5);
        const int hNome = QFontMetrics(fNome).height();
        // Name and e-mail are centred as one block. In a row of 52, a name 19 high and an e-mail
        // of 16 + 1 start at 8; without an e-mail the name alone starts at 16.
        const int hEmail = e.isEmpty() ? 0 : QFontMetrics(fEmail).height() + 1;
        const int y = testi.top() + (testi.height() - hNome - hEmail) / 2;
        p->setFont(fNome);
        p->setPen(OmColori::testo(w));
        p->drawText(QRect(x, y, testi.width(), hNome), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(fNome).elidedText(n, Qt::ElideRight, testi.width()));
        if (!e.isEmpty()) {
            p->setFont(fEmail);
            p->setPen(OmColori::tenue(w));
            p->drawText(QRect(x, y + hNome + 1, testi.width(), hEmail), Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(fEmail).elidedText(e, Qt::ElideRight, testi.width()));
        }
        p->restore();
    }
};

} // namespace

DialogoSceltaCliente::DialogoSceltaCliente(QWidget *contesto, StatoApp &app)
    : DialogoOm(contesto, 480), _app(app)
{
    setObjectName(QStringLiteral("sceltaCliente"));
    carta()->setMaximumHeight(amm::altezzaDialogo(contesto, 520));
    // The opening height came from the window as it was then, so the limit is worked out again
    // when the window changes.
    connect(this, &DialogoOm::finestraRidimensionata, this,
            [this] { carta()->setMaximumHeight(amm::altezzaDialogo(finestra(), 520)); });
    corpo()->setSpacing(12);
    auto *testata = new QHBoxLayout;
    testata->addWidget(etichetta(QStringLiteral("Scegli un cliente"), Ruolo::testo, 18, 700), 1);
    testata->addWidget(amm::chiudi(this));
    corpo()->addLayout(testata);

    // The person-search icon in front, inside the field; the spinner at its end while searching.
    _campo = new QLineEdit;
    _campo->setObjectName(QStringLiteral("cerca"));
    _campo->setPlaceholderText(QStringLiteral("Nome o email del cliente"));
    QAction *icona = _campo->addAction(QIcon(), QLineEdit::LeadingPosition);
    icona->setObjectName(QStringLiteral("iconaCerca"));
    // The icon is a pixmap already drawn in one colour, so it does not follow the theme by itself:
    // it is drawn now and again at each palette change.
    const auto colora = [this, icona] {
        icona->setIcon(QIcon(immagineAsset(simbolo("persona_cerca"), QSize(20, 20), devicePixelRatioF(), OmColori::tenue(this))));
    };
    colora();
    connect(this, &DialogoOm::paletteCambiata, this, colora);
    _rotella = new RotellaCampo(_campo);
    _rotella->setObjectName(QStringLiteral("rotellaCerca"));
    corpo()->addWidget(_campo);
    setPrimoFuoco(_campo);

    _vuoto = etichetta(QStringLiteral("Scrivi almeno 2 lettere."), Ruolo::tenue, 13);
    _vuoto->setAlignment(Qt::AlignCenter);
    corpo()->addWidget(_vuoto);
    _elenco = new QListWidget;
    _elenco->setObjectName(QStringLiteral("risultati"));
    _elenco->setFrameShape(QFrame::NoFrame);
    _elenco->setItemDelegate(new RigaCliente(_elenco));
    _elenco->setMouseTracking(true);
    _elenco->viewport()->setAutoFillBackground(false);
    _elenco->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; outline: 0; }"));
    _elenco->setMinimumHeight(240);
    corpo()->addWidget(_elenco, 1);
    connect(_elenco, &QListWidget::itemClicked, this, [this](QListWidgetItem *i) { scegli(_elenco->row(i)); });

    _attesa = new QTimer(this);
    _attesa->setSingleShot(true);
    _attesa->setInterval(300);
    // Every change restarts the 300 ms, so a search starts when the typing pauses: keys at 0, 120
    // and 250 ms lead to one search at 550.
    connect(_campo, &QLineEdit::textChanged, this, [this] { _attesa->start(); });
    connect(_attesa, &QTimer::timeout, this, [this] { avvia(cerca(_campo->text().trimmed())); });
    aggiorna();
}

void DialogoSceltaCliente::scegli(int riga)
{
    // The rows are built from `_risultati` in the same order, so the row number is the index. The
    // choice is stored before accept(), because scegliCliente reads it once the dialog has ended.
    if (riga < 0 || riga >= _risultati.size())
        return;
    _scelto = _risultati[riga];
    accept();
}

QCoro::Task<> DialogoSceltaCliente::cerca(QString testo)
{
    // Under two letters there is no request and the old results go, which brings the hint back.
    // The text arrives already trimmed, so blanks do not count.
    if (testo.size() < 2) {
        _risultati.clear();
        aggiorna();
        co_return;
    }
    const QPointer<DialogoSceltaCliente> io(this);
    _cerco = true;
    aggiorna();
    // Optional, to tell an answer without clients, which empties the list, from a failed search,
    // which does not touch it.
    std::optional<QList<ClienteBreve>> trovati;
    try {
        trovati = co_await _app.api.clienti(testo);
    } catch (...) {
        // A failed search leaves the list as it was.
    }
    if (!io)
        co_return;
    if (trovati)
        _risultati = *trovati;
    _cerco = false;
    aggiorna();
}

void DialogoSceltaCliente::aggiorna()
{
    _rotella->setVisible(_cerco);
    _vuoto->setVisible(_risultati.isEmpty());
    _elenco->setVisible(!_risultati.isEmpty());
    // Rebuilt from scratch, which keeps rows and `_risultati` in step for scegli.
    _elenco->clear();
    for (const ClienteBreve &c : _risultati) {
        // The text is the name and the e-mail, for whoever reads the list; the delegate draws them.
        auto *i = new QListWidgetItem(c.email.isEmpty() ? c.nome : c.nome + QLatin1Char('\n') + c.email);
        i->setData(RigaCliente::nome, c.nome);
        i->setData(RigaCliente::email, c.email);
        // RigaCliente has no sizeHint of its own and the standard one returns this value. The
        // height of 52 holds the badge of 32 and the two lines of text.
        i->setSizeHint(QSize(0, 52));
        _elenco->addItem(i);
    }
}

QCoro::Task<std::optional<ClienteBreve>> scegliCliente(QWidget *contesto, StatoApp &app)
{
    QPointer<DialogoSceltaCliente> d = new DialogoSceltaCliente(contesto, app);
    co_await DialogoOm::attendi(d);
    std::optional<ClienteBreve> r;
    if (d) {
        // The choice is copied out before the dialog is scheduled for deletion. If the dialog was
        // destroyed during the wait the result stays empty, which callers treat as no choice.
        r = d->scelto();
        d->deleteLater();
    }
    co_return r;
}

} // namespace om
