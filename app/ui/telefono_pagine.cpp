/*
 * Turns the application state into the phone layout's pages. Free functions first reduce StatoApp
 * to plain values (header, empty-place text, detail lines, menu entries), and the widgets then
 * display those values. SchermataTelefono::_pagina puts together header, notices and listing;
 * ElencoTelefono keeps the items as data and holds row or tile widgets only for those near the
 * viewport, handing widgets that scroll out to the items that scroll in. Rows and listing share
 * one set of metrics, so the height computed for an item without a widget is the height its row
 * paints. The sort menu returns its choice through a callback, and applicaMenuVista turns it into
 * a state change.
 */
#include "app/ui/telefono_pagine.h"

#include "app/asincrono.h"
#include "app/ui/azioni.h"
#include "app/ui/contenuto.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home_barra.h"
#include "app/ui/home_posti.h"
#include "app/ui/telefono.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

namespace {

// The root carries its leading space and lacks its last vowel, which is chosen by number: 1 with "
// risultat" gives "1 risultato", while 0 and 5 give "0 risultati" and "5 risultati".
QString conteggio(qsizetype n, const QString &radice)
{
    return QString::number(n) + radice + (n == 1 ? QStringLiteral("o") : QStringLiteral("i"));
}

// The views that never offer a step back; intestazionePagina applies this after all its branches.
bool schedaPagina(const QString &tipo)
{
    return tipo == QLatin1String("recenti") || tipo == QLatin1String("condivisi") || tipo == QLatin1String("preferiti");
}

// The parent's name in the breadcrumb (whose last step is the folder shown), none above two steps.
std::optional<QString> penultimo(const StatoApp &app)
{
    // Two steps are the least for which size() - 2 is a valid index: with A, B, C the result is B,
    // with A alone there is none and the callers choose their own fallback.
    if (!app.elenco || app.elenco->antenati.size() < 2)
        return std::nullopt;
    return app.elenco->antenati[app.elenco->antenati.size() - 2].nome;
}

// The items of the listing before the kind filter.
qsizetype tuttiGliElementi(const StatoApp &app) { return app.elenco ? app.elenco->elementi.size() : 0; }

} // namespace

// Computes the header as data only, creating no widget. The strings put in azioni and accanto are
// codes that _pagina translates into buttons and a badge, so a new code needs its branch there
// too.
IntestazionePagina intestazionePagina(const StatoApp &app)
{
    IntestazionePagina r;
    const Vista &v = app.vista;
    // The subtitles count the items shown, whereas the trash button goes by the unfiltered
    // listing: a filter can bring this count to zero with the button still present.
    const qsizetype n = app.elementiMostrati().size();
    r.titolo = app.titoloVista();
    if (v.tipo == QLatin1String("cestino")) {
        // The trash is emptied whole: the button shows while it holds anything, whatever the
        // kind filter lets through.
        if (tuttiGliElementi(app) >= 1)
            r.azioni << QStringLiteral("svuota");
    } else {
        // _pagina creates the buttons in the order of this list, search first.
        r.azioni << QStringLiteral("cerca") << QStringLiteral("ordina");
    }

    if (v.tipo == QLatin1String("recenti")) {
        r.sottotitolo = QStringLiteral("Quello che hai aperto o modificato");
    } else if (v.tipo == QLatin1String("condivisi")) {
        r.sottotitolo = app.staff() ? QStringLiteral("Cartelle condivise con i clienti")
                                    : QStringLiteral("Quello che Ombrivex ha condiviso con te");
    } else if (v.tipo == QLatin1String("preferiti")) {
        r.sottotitolo = QStringLiteral("I file che usi di più, a portata di mano");
    } else if (v.tipo == QLatin1String("cestino")) {
        r.sottotitolo = QStringLiteral("I file eliminati restano qui finché non lo svuoti");
        r.etichettaIndietro = QStringLiteral("Drive");
    } else if (v.tipo == QLatin1String("cerca")) {
        r.sottotitolo = conteggio(n, QStringLiteral(" risultat"));
        r.etichettaIndietro = QStringLiteral("Drive");
    } else if (v.tipo == QLatin1String("cloud")) {
        // The state may know no open cloud; the label, the back label and the badge below each
        // allow for that.
        const auto cloud = app.cloudAperto();
        r.sottotitolo = (cloud ? cloud->etichetta : QStringLiteral("Cloud collegato")) + QStringLiteral(" · ")
                        + conteggio(n, QStringLiteral(" element"));
        // The back label takes the first name available: the parent in the breadcrumb; then,
        // inside a folder whose breadcrumb has fewer than two steps or has no listing yet, the
        // cloud itself; at the cloud's root, the Drive page.
        if (const auto p = penultimo(app))
            r.etichettaIndietro = *p;
        else if (!v.percorso.isEmpty())
            r.etichettaIndietro = cloud ? cloud->nome : QStringLiteral("Cloud");
        else
            r.etichettaIndietro = QStringLiteral("Drive");
        // Only the root of a cloud gets the badge, and only when the cloud is known, since its
        // type is what the icon is built from.
        if (v.percorso.isEmpty() && cloud) {
            r.accanto = QStringLiteral("cloud");
            r.accantoTesto = cloud->tipo;
        }
    } else if (v.tipo == QLatin1String("word")) {
        r.sottotitolo = conteggio(n, QStringLiteral(" element"));
        r.etichettaIndietro = penultimo(app).value_or(QStringLiteral("Drive"));
    } else if (v.tipo == QLatin1String("cartella")) {
        // The space is looked up by client and copied. None may match, and a match may still have
        // no client, so the branches below test both spazio and its clienteId.
        const std::optional<qint64> cliente = spazioDellaCartella(app);
        std::optional<Spazio> spazio;
        for (const Spazio &s : app.spazi)
            if (s.clienteId == cliente) {
                spazio = s;
                break;
            }
        // Without a folder the view is the root of a space and the step back leads to Drive. In a
        // folder it leads to the parent, or to the space by name when the breadcrumb has no parent
        // to give.
        if (!v.cartella)
            r.etichettaIndietro = QStringLiteral("Drive");
        else if (const auto p = penultimo(app))
            r.etichettaIndietro = *p;
        else
            r.etichettaIndietro = spazio ? spazio->nome : QStringLiteral("Drive");
        // The else branch is thus reached only at the root of a client's space, where spazio is
        // certain to hold a value. Everywhere else the subtitle is built from parts, such as
        // "Condivisa · 3 elementi · " and the client space's name.
        if (v.cartella || !spazio || !spazio->clienteId) {
            QStringList parti;
            if (app.elenco && app.elenco->cartella && app.elenco->cartella->condiviso)
                parti << QStringLiteral("Condivisa");
            parti << conteggio(n, QStringLiteral(" element"));
            if (spazio && spazio->clienteId)
                parti << spazio->nome;
            r.sottotitolo = parti.join(QStringLiteral(" · "));
        } else {
            // An unknown usage is shown as zero bytes.
            r.sottotitolo = QStringLiteral("Spazio cliente · ") + peso(spazio->usato.value_or(0));
            r.accanto = QStringLiteral("iniziali");
            r.accantoTesto = spazio->nome;
        }
    }
    // Runs last so that the tab pages end without a back label whatever the branches above have
    // set.
    if (schedaPagina(v.tipo))
        r.etichettaIndietro.reset();
    return r;
}

// The first matching case wins. The filter case asks for items in the unfiltered listing, so a
// place that is truly empty falls through to its own text even with a filter on. Views without a
// case of their own reach the last two returns.
VuotoTelefono vuotoTelefono(const StatoApp &app)
{
    const QString &tipo = app.vista.tipo;
    // A kind filter that hides every item must not pass for an empty place: it says so, and the
    // filter notice above offers to clear it.
    if (const auto f = etichettaFiltro(app.filtro); f && tuttiGliElementi(app) > 0)
        return {QStringLiteral("assets/telefono/filtro.svg"), QStringLiteral("Nessun elemento con questo filtro"),
                QStringLiteral("Il filtro «%1» nasconde gli altri elementi: toglilo per vederli tutti.").arg(*f)};
    if (tipo == QLatin1String("cestino"))
        return {QStringLiteral("assets/simboli/cestino.svg"), QStringLiteral("Il cestino è vuoto"),
                QStringLiteral("Qui finiscono i file eliminati, finché non lo svuoti.")};
    if (tipo == QLatin1String("preferiti"))
        return {QStringLiteral("assets/simboli/stella.svg"), QStringLiteral("Ancora nessun preferito"),
                QStringLiteral("Tocca ⋯ su un file e scegli «Preferito» per ritrovarlo qui.")};
    if (tipo == QLatin1String("condivisi"))
        return {QStringLiteral("assets/simboli/persone.svg"), QStringLiteral("Niente di condiviso"),
                app.staff() ? QStringLiteral("Le cartelle condivise con i clienti compaiono qui.")
                            : QStringLiteral("Quando Ombrivex ti condivide qualcosa, lo trovi qui.")};
    if (tipo == QLatin1String("recenti"))
        return {QStringLiteral("assets/simboli/orologio.svg"), QStringLiteral("Nessun file recente"),
                QStringLiteral("I file aperti o modificati di recente compaiono qui.")};
    if (tipo == QLatin1String("cerca"))
        return {QStringLiteral("assets/simboli/lente_barrata.svg"), QStringLiteral("Nessun risultato"),
                QStringLiteral("Prova con un'altra parola: si cerca anche dentro PDF e documenti.")};
    // The error's own text takes the place of the description, so that a folder that failed to
    // load is not presented as an empty one.
    if (app.errore)
        return {QStringLiteral("assets/simboli/nuvola_barrata.svg"), QStringLiteral("Non riesco a caricare"), *app.errore};
    return {QStringLiteral("assets/telefono/nuvola_su.svg"), QStringLiteral("La cartella è vuota"),
            app.puoCaricare() ? QStringLiteral("Tocca + per caricare foto e file o creare una cartella.")
                              : QStringLiteral("Qui non ci sono ancora file.")};
}

// Builds the second line of a row. The time is a parameter so that a whole listing can be
// described against one moment; ElencoTelefono passes the same one for every item.
QString dettaglioRiga(const Nodo &nodo, const QDateTime &ora)
{
    // An excerpt replaces everything else, even for a folder. Rows drop the people icon in that
    // case too, since it belongs to the sharing information.
    if (nodo.estratto)
        return *nodo.estratto;
    // A folder reads like "Condivisa · 4 elementi · aggiornata …"; parts that do not apply are
    // left out together with their separator, and a missing count is given as 0.
    if (nodo.cartella()) {
        QStringList parti;
        if (nodo.condiviso)
            parti << QStringLiteral("Condivisa");
        parti << QString::number(nodo.elementi.value_or(0)) + QStringLiteral(" elementi");
        if (nodo.modificatoIl)
            parti << QStringLiteral("aggiornata ") + quando(nodo.modificatoIl, ora);
        return parti.join(QStringLiteral(" · "));
    }
    return peso(nodo.dimensione) + QStringLiteral(" · ") + quando(nodo.modificatoIl, ora);
}

// Any key other than the two tested reads as the name order.
QString etichettaOrdine(const QString &ordine)
{
    if (ordine == QLatin1String("modificato"))
        return QStringLiteral("Ultima modifica");
    if (ordine == QLatin1String("dimensione"))
        return QStringLiteral("Dimensione");
    return QStringLiteral("Nome");
}

// Each entry's key is what comes back from the menu. The first three are sort keys; "griglia" is
// not one, and both the sheet and applicaMenuVista single it out by its key.
QList<VoceMenuVista> vociMenuVista(const StatoApp &app)
{
    QList<VoceMenuVista> r;
    for (const QString &k : {QStringLiteral("nome"), QStringLiteral("modificato"), QStringLiteral("dimensione")}) {
        // Only the key in use shows an arrow, up when ascending and down when descending; the
        // others carry the neutral sort icon.
        const bool corrente = app.ordine == k;
        const QString icona = !corrente ? QStringLiteral("assets/telefono/ordina.svg")
                              : app.crescente ? QStringLiteral("assets/telefono/freccia_su_lunga.svg")
                                              : QStringLiteral("assets/telefono/freccia_giu_lunga.svg");
        r << VoceMenuVista{k, QStringLiteral("Ordina per ") + etichettaOrdine(k).toLower(), icona, corrente};
    }
    // The text names the mode a tap leads to, not the present one, and the entry is never marked
    // as current.
    r << (app.griglia ? VoceMenuVista{QStringLiteral("griglia"), QStringLiteral("Mostra come elenco"),
                                      QStringLiteral("assets/simboli/lista.svg"), false}
                      : VoceMenuVista{QStringLiteral("griglia"), QStringLiteral("Mostra come griglia"),
                                      QStringLiteral("assets/simboli/griglia.svg"), false});
    return r;
}

// No choice means the menu was dismissed, and the state stays untouched. The grid entry flips the
// mode found when the choice arrives, not the one the menu was opened with.
void applicaMenuVista(StatoApp &app, const std::optional<QString> &scelta)
{
    if (!scelta)
        return;
    if (*scelta == QLatin1String("griglia"))
        app.impostaGriglia(!app.griglia);
    else
        app.impostaOrdine(*scelta);
}

// ---- controls ----------------------------------------------------------------------------------

namespace {

// Fixed-colour label on one line, cut with "…".
EtichettaOm *etichetta(const QString &testo, Ruolo ruolo, const QFont &f)
{
    auto *e = new EtichettaOm(testo, ruolo, f);
    e->setElidi(true);
    return e;
}

} // namespace

// A row can outlive the item it was created for: imposta gives it another. For this reason the
// handlers set here capture the row and read _nodo and _onMenu when they run, rather than copying
// them.
RigaTelefono::RigaTelefono(StatoApp &app, const Nodo &nodo, Azione onMenu, QWidget *parent)
    : Toccabile(parent)
    , _app(app)
    , _nodo(nodo)
    , _dettaglio(dettaglioRiga(nodo))
    , _onMenu(std::move(onMenu))
{
    setObjectName(QStringLiteral("rigaTelefono"));
    setCursor(Qt::PointingHandCursor);
    // The height follows from the width, because a narrower row may need a second detail line; the
    // policy makes layouts ask heightForWidth.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    // The actions reach the item shown at the moment: the listing hands rows on to other items.
    const Azione menu = [this] {
        if (_onMenu)
            _onMenu();
    };
    _menu = new TastoSimbolo(QStringLiteral("assets/telefono/tre_punti_verticali.svg"), 20, Ruolo::tenue2, menu, this);
    _menu->setObjectName(QStringLiteral("menu"));
    _menu->setFixedSize(40, 40);
    // Nothing in the compact page keeps the keyboard focus: a focused row that scrolls away would
    // have the page scroll back to the next one.
    _menu->setFocusPolicy(Qt::NoFocus);

    // toccoTessera decides which items answer a plain tap with the menu instead of opening. The
    // long press and the three-dot button lead to the same menu.
    onTocco = [this, menu] {
        if (toccoTessera(_nodo) == EsitoTocco::menu) {
            menu();
            return;
        }
        // The window outlives the row, which goes with the next rebuild of the page.
        om::avvia(Azioni::apri(window(), _app, _nodo));
    };
    onLungo = menu;
}

// Gives a recycled row another item. The press is cancelled before the item changes, so that one
// begun on the old item does not act on the new one. No new layout is requested: the listing sets
// the geometry itself.
void RigaTelefono::imposta(const Nodo &nodo, const QString &dettaglio, Azione onMenu)
{
    annullaPressione();
    _nodo = nodo;
    _dettaglio = dettaglio;
    _onMenu = std::move(onMenu);
    // Drops the cached lines, which are keyed by width alone: the new text may meet the same
    // width. Available widths are at least 10, so -1 matches none.
    _larghezzaRighe = -1;
    update();
}

namespace {
// Margin, icon and gap, 72 in all; the listing's dividers start at the same 72, in line with the
// text.
constexpr int sinistraTesto = 14 + 44 + 14;
// The room kept for the menu button and its margin, 44, as placed by resizeEvent.
constexpr int destraTesto = 40 + 4;
QFont fontNomeRiga() { return fontOm(16, 600); }
QFont fontDettaglioRiga() { return fontOm(13.5); }
// The line step is 17.55 and does not depend on the font's metrics. Measuring and painting both
// use it, so they have to change together.
qreal rigaDettaglio() { return 13.5 * 1.3; }
} // namespace

// Static, so that the listing can measure items that have no row. At 360 wide the text gets 360 -
// 72 - 44 = 244, or 225 with the people icon, which takes 15 plus a gap of 4. The condition for
// the icon must stay equal to the one in paintEvent.
int RigaTelefono::larghezzaDettaglio(const Nodo &nodo, int larghezza)
{
    const bool persone = nodo.condiviso && !nodo.estratto;
    return qMax(10, larghezza - sinistraTesto - destraTesto - (persone ? 19 : 0));
}

// The icon sets a minimum: with a text block of 44 or less the row is 12 + 44 + 12 = 68 high.
// Larger blocks are rounded up to whole pixels.
int RigaTelefono::altezza(int righe)
{
    const qreal testo = QFontMetricsF(fontNomeRiga()).height() + 2 + righe * rigaDettaglio();
    return 12 + qCeil(qMax<qreal>(44, testo)) + 12;
}

// Wraps the detail to two lines at most and keeps the result until the available width changes.
// heightForWidth and paintEvent both come through here, so the lines measured are the lines drawn.
QStringList RigaTelefono::righeDettaglio(int larghezza) const
{
    const int largo = larghezzaDettaglio(_nodo, larghezza);
    if (largo != _larghezzaRighe) {
        _larghezzaRighe = largo;
        _righe = righeTesto(_dettaglio, fontDettaglioRiga(), 2, largo);
    }
    return _righe;
}

int RigaTelefono::heightForWidth(int larghezza) const { return altezza(int(righeDettaglio(larghezza).size())); }

QSize RigaTelefono::sizeHint() const { return {360, heightForWidth(360)}; }

void RigaTelefono::resizeEvent(QResizeEvent *)
{
    // Ends 4 from the right edge, inside the room that destraTesto keeps free of text.
    _menu->move(width() - 4 - _menu->width(), (height() - _menu->height()) / 2);
}

void RigaTelefono::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal dpr = devicePixelRatioF();
    p.drawPixmap(QPointF(14, (height() - 44) / 2.0), immagineAsset(assetNodo(_nodo), QSize(44, 44), dpr));

    const QStringList righe = righeDettaglio(width());
    const QFontMetricsF fn(fontNomeRiga());
    // The same sum as in altezza. Centring it shares out whatever height the icon's minimum leaves
    // over.
    const qreal alto = fn.height() + 2 + righe.size() * rigaDettaglio();
    qreal y = (height() - alto) / 2;
    const qreal largo = width() - sinistraTesto - destraTesto;

    // The name, and 6 further a star for a favourite.
    const qreal stella = _nodo.preferito ? 6 + 16 : 0;
    // The star's 22 is taken off before the name is cut, so that the star after a shortened name
    // still stops short of the menu button.
    const QString nome = fn.elidedText(_nodo.nome, Qt::ElideRight, largo - stella);
    p.setFont(fontNomeRiga());
    p.setPen(OmColori::testo(this));
    p.drawText(QRectF(sinistraTesto, y, largo, fn.height()), Qt::AlignLeft | Qt::AlignVCenter, nome);
    if (_nodo.preferito)
        p.drawPixmap(QPointF(sinistraTesto + fn.horizontalAdvance(nome) + 6, y + (fn.height() - 16) / 2),
                     immagineAsset(QStringLiteral("assets/simboli/stella_piena.svg"), QSize(16, 16), dpr, marca::ambra));
    y += fn.height() + 2;

    qreal x = sinistraTesto;
    const QColor tenue = OmColori::tenue(this);
    // The icon is drawn beside the first line only, but the shift of x holds for both lines, which
    // leaves them the width larghezzaDettaglio had reckoned.
    if (_nodo.condiviso && !_nodo.estratto) {
        p.drawPixmap(QPointF(x, y + (rigaDettaglio() - 15) / 2),
                     immagineAsset(QStringLiteral("assets/simboli/persone.svg"), QSize(15, 15), dpr, tenue));
        x += 15 + 4;
    }
    p.setFont(fontDettaglioRiga());
    p.setPen(tenue);
    for (const QString &r : righe) {
        p.drawText(QRectF(x, y, width() - x - destraTesto, rigaDettaglio()), Qt::AlignLeft | Qt::AlignVCenter, r);
        y += rigaDettaglio();
    }
}

// ---- ElencoTelefono ----------------------------------------------------------------------------

namespace {
// The grid has two columns. At 360 wide a cell is (360 - 12) / 2 = 174 wide and 174 / 0.92, about
// 189, high.
constexpr int gapGriglia = 12;
constexpr qreal proporzioneCella = 0.92;
qreal latoCella(int larghezza) { return (larghezza - gapGriglia) / 2.0; }
// How far beyond the screen's edges rows are kept ready, so that a scroll finds them there.
constexpr int margineVisibile = 160;
} // namespace

// No row is created here: aggiorna makes them when the listing is shown, moved or resized. No
// method below changes _nodi or _griglia, and the cached texts and the pool of free widgets rest
// on that.
ElencoTelefono::ElencoTelefono(StatoApp &app, QList<Nodo> nodi, bool griglia, std::function<void(const Nodo &)> onMenu,
                               QWidget *parent)
    : QWidget(parent)
    , _app(app)
    , _nodi(std::move(nodi))
    , _griglia(griglia)
    , _onMenu(std::move(onMenu))
{
    setObjectName(griglia ? QStringLiteral("grigliaTelefono") : QStringLiteral("cartaRighe"));
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

ElencoTelefono::~ElencoTelefono() = default;

// Fills _cime with the top of each row plus one last entry, the total height. Two rows of 68 give
// 0, 69, 137: every row is followed by a divider of 1 except the last. The grid is computed by
// formula and skips this, as does a width already measured.
void ElencoTelefono::_misura(int larghezza) const
{
    if (_griglia || larghezza == _larghezza)
        return;
    const qsizetype n = _nodi.size();
    if (_dettagli.size() != n) {
        // One clock for the whole listing, and each text's width on one line measured once:
        // a new width then only compares numbers.
        const QDateTime ora = QDateTime::currentDateTime();
        const QFontMetricsF fm(fontDettaglioRiga());
        _dettagli.clear();
        _dettagli.reserve(n);
        _avanzamenti.clear();
        _avanzamenti.reserve(n);
        for (const Nodo &nodo : _nodi) {
            QString d = dettaglioRiga(nodo, ora);
            const bool spezza = d.contains(QLatin1Char('\n')) || d.contains(QChar::LineSeparator);
            // A text with its own line breaks gets -1, because its width on one line says nothing
            // about how many lines it takes.
            _avanzamenti << (spezza ? -1 : fm.horizontalAdvance(d));
            _dettagli << std::move(d);
        }
    }
    // A row has at most two detail lines, so these three heights cover every case and are computed
    // once per pass.
    const int una = RigaTelefono::altezza(1), due = RigaTelefono::altezza(2), nessuna = RigaTelefono::altezza(0);
    _larghezza = larghezza;
    _cime.resize(n + 1);
    int y = 0;
    for (qsizetype i = 0; i < n; ++i) {
        _cime[i] = y;
        const int largo = RigaTelefono::larghezzaDettaglio(_nodi[i], larghezza);
        const qreal a = _avanzamenti[i];
        // The costly text layout runs only for texts with breaks or within 2 of the limit, where
        // rounding could tip the result. With 244 available, up to 242 is one line, above 246 is
        // two, and between them righeTesto decides as it will in the row.
        int righe;
        if (_dettagli[i].isEmpty())
            righe = 0;
        else if (a >= 0 && a <= largo - 2)
            righe = 1;
        else if (a >= 0 && a > largo + 2)
            righe = 2; // wrapped anywhere, and cut after the second line
        else
            righe = int(righeTesto(_dettagli[i], fontDettaglioRiga(), 2, largo).size());
        y += (righe == 0 ? nessuna : righe == 1 ? una : due) + 1; // and the divider under it
    }
    // Takes back the divider counted after the last row; an empty listing is 0 high.
    _cime[n] = n > 0 ? y - 1 : 0;
}

int ElencoTelefono::heightForWidth(int larghezza) const
{
    if (_griglia) {
        // Rounds up, so that an odd item has a row of its own: 5 items take 3 rows, which at 360
        // wide makes 592 with the two gaps.
        const qsizetype righe = (_nodi.size() + 1) / 2;
        // Without this return the formula would give -12 for an empty grid, as it counts one gap
        // fewer than rows.
        if (righe == 0)
            return 0;
        return qCeil(righe * latoCella(larghezza) / proporzioneCella + (righe - 1) * gapGriglia);
    }
    _misura(larghezza);
    return _cime.value(_nodi.size(), 0);
}

// The place of an item, whether or not it has a widget. An index out of range gives a null
// rectangle, which mostra tests for. In a grid 360 wide, item 3 is in the second column at x 186
// and in the second row at y 201.
QRect ElencoTelefono::rettangolo(qsizetype indice) const
{
    if (indice < 0 || indice >= _nodi.size())
        return {};
    if (_griglia) {
        const qreal larga = latoCella(width());
        const qreal alta = larga / proporzioneCella;
        return QRectF((indice % 2) * (larga + gapGriglia), (indice / 2) * (alta + gapGriglia), larga, alta).toRect();
    }
    _misura(width());
    // The difference between two tops includes the divider, which is taken off for every row but
    // the last.
    return QRect(0, _cime[indice], width(), _cime[indice + 1] - _cime[indice] - (indice + 1 < _nodi.size() ? 1 : 0));
}

// Looks for the scrolling page on demand, since the listing is constructed before it is placed in
// one. The result is kept, and the connections are made only in the branch that finds it, so
// repeated calls do not add more.
QAbstractScrollArea *ElencoTelefono::_area()
{
    if (!_scorrimento) {
        // The scrolling page this listing lies in: the area whose viewport holds it.
        for (QWidget *w = parentWidget(); w && w->parentWidget(); w = w->parentWidget()) {
            // Being a child of the area is not enough, as its scroll bars are children too: the
            // widget has to be the viewport itself.
            auto *a = qobject_cast<QAbstractScrollArea *>(w->parentWidget());
            if (a && a->viewport() == w) {
                _scorrimento = a;
                connect(a->verticalScrollBar(), &QScrollBar::valueChanged, this, &ElencoTelefono::aggiorna);
                connect(a->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ElencoTelefono::aggiorna);
                a->viewport()->installEventFilter(this);
                break;
            }
        }
    }
    return _scorrimento;
}

// Returns a half-open range, first item included and last excluded. It only reads _scorrimento, so
// aggiorna calls _area first.
std::pair<qsizetype, qsizetype> ElencoTelefono::_daMostrare() const
{
    // The part of the listing on screen, and a little more: every item when it lies in no
    // scrolling page.
    QRect visibile = rect();
    if (_scorrimento) {
        const QWidget *v = _scorrimento->viewport();
        // The viewport in the listing's own coordinates, widened and then cut to the listing. With
        // 500 of a long listing scrolled past the top of a viewport 800 high, it runs from 340 to
        // 1459.
        visibile = QRect(mapFrom(v, QPoint(0, 0)), v->size()).adjusted(0, -margineVisibile, 0, margineVisibile) & rect();
    }
    const qsizetype n = _nodi.size();
    if (visibile.isEmpty() || n == 0)
        return {0, 0};
    if (_griglia) {
        // A row of cells repeats every 201 or so at 360 wide. A band from 340 to 1459 then covers
        // rows 1 to 7, that is items 2 to 15, and the limit n trims a last row that is not full.
        const qreal passo = latoCella(width()) / proporzioneCella + gapGriglia;
        const qsizetype primaRiga = qsizetype(visibile.top() / passo);
        const qsizetype ultimaRiga = qsizetype(visibile.bottom() / passo);
        return {std::min(n, primaRiga * 2), std::min(n, (ultimaRiga + 1) * 2)};
    }
    _misura(width());
    // The first row is the last whose top is not below the band's top, so a row cut by the edge
    // counts. With tops 0, 69, 138, a band from 100 to 137 gives {1, 2}. The search stops at n
    // because the entry there is the total height, not a row.
    const auto da = std::upper_bound(_cime.begin(), _cime.begin() + n, visibile.top()) - _cime.begin() - 1;
    const auto a = std::upper_bound(_cime.begin(), _cime.begin() + n, visibile.bottom()) - _cime.begin();
    return {std::max<qsizetype>(0, da), a};
}

// Free widgets are used before new ones are created. A new one receives the first item only
// because its constructor needs one; aggiorna calls imposta at once. The pool holds a single type,
// as _griglia does not change, and the casts in aggiorna depend on it. The listing is the parent
// and so destroys them.
Toccabile *ElencoTelefono::_prendi()
{
    if (!_liberi.isEmpty())
        return _liberi.takeLast();
    if (_griglia)
        return new TesseraTelefono(_app, _nodi.first(), {}, this);
    return new RigaTelefono(_app, _nodi.first(), {}, this);
}

// Brings the widgets in line with the visible range: those outside it go to the pool, missing ones
// are taken from it, and all are put in place. Scrolling, resizing, moving and showing all end up
// here, and calling it with nothing changed only sets the same geometry again.
void ElencoTelefono::aggiorna()
{
    // Hiding and showing rows can reach back here (a scroll that follows the focus): the call
    // within is done again once this one has ended.
    if (_aggiornando) {
        _ancora = true;
        return;
    }
    _aggiornando = true;
    do {
        _ancora = false;
        _area();
        const auto [da, a] = _daMostrare();
        // Kept for paintEvent, which compares it with the range valid when it paints.
        _fatti = {da, a};
        // Those that left the screen are kept aside for the items that come.
        QList<Toccabile *> usciti;
        for (auto it = _mostrati.begin(); it != _mostrati.end();) {
            if (it.key() < da || it.key() >= a) {
                usciti << it.value();
                it = _mostrati.erase(it);
            } else {
                ++it;
            }
        }
        // Hidden only once they are out of _mostrati, so that widgetDi cannot return one that is
        // leaving. A press still held on them is cancelled, since they will come back as other
        // items.
        for (Toccabile *w : usciti) {
            w->annullaPressione();
            w->hide();
            _liberi << w;
        }
        for (qsizetype i = da; i < a; ++i) {
            Toccabile *w = _mostrati.value(i);
            const bool nuovo = !w;
            if (nuovo) {
                w = _prendi();
                const Nodo &nodo = _nodi[i];
                // Holds a copy of the item, so the menu stays tied to it and not to the index or
                // the widget.
                auto menu = [this, nodo] {
                    if (_onMenu)
                        _onMenu(nodo);
                };
                // For a list, _dettagli has been filled by _misura, which _daMostrare calls before
                // it returns a range that is not empty.
                if (_griglia)
                    static_cast<TesseraTelefono *>(w)->imposta(nodo, menu);
                else
                    static_cast<RigaTelefono *>(w)->imposta(nodo, _dettagli[i], menu);
                _mostrati.insert(i, w);
            }
            // Rows that were already there are placed again too, as the width may have changed.
            // New and recycled ones are hidden at this point and are shown after they have their
            // place, so they do not appear elsewhere first.
            w->setGeometry(rettangolo(i));
            if (nuovo)
                w->show();
        }
    } while (_ancora);
    _aggiornando = false;
}

// Null for an item outside the range kept ready; mostra brings it in first.
Toccabile *ElencoTelefono::widgetDi(qsizetype indice) const { return _mostrati.value(indice); }

// Scrolls by the least that brings the item into view and returns its widget, or null for an
// invalid index.
Toccabile *ElencoTelefono::mostra(qsizetype indice)
{
    const QRect r = rettangolo(indice);
    if (r.isNull())
        return nullptr;
    if (QAbstractScrollArea *a = _area()) {
        const QWidget *v = a->viewport();
        // In the viewport's coordinates, a negative y is the distance to scroll back. At the
        // bottom it is the part sticking out: a row of 68 at y 780 in a viewport 800 high scrolls
        // by 48.
        const QPoint inVista = mapTo(v, r.topLeft());
        QScrollBar *b = a->verticalScrollBar();
        if (inVista.y() < 0)
            b->setValue(b->value() + inVista.y());
        else if (inVista.y() + r.height() > v->height())
            b->setValue(b->value() + inVista.y() + r.height() - v->height());
    }
    // Needed when the scroll bar did not change, because the item was already in view or there is
    // no scrolling page: no signal has come then.
    aggiorna();
    return widgetDi(indice);
}

void ElencoTelefono::resizeEvent(QResizeEvent *)
{
    aggiorna();
}

// A new position in the parent changes which items the viewport covers, even at the same size.
void ElencoTelefono::moveEvent(QMoveEvent *)
{
    aggiorna();
}

void ElencoTelefono::showEvent(QShowEvent *)
{
    aggiorna();
}

bool ElencoTelefono::eventFilter(QObject *oggetto, QEvent *evento)
{
    // A viewport that only grows in height uncovers more items without resizing the listing. The
    // event is observed and passed on, not consumed.
    if (_scorrimento && oggetto == _scorrimento->viewport() && evento->type() == QEvent::Resize)
        aggiorna();
    return QWidget::eventFilter(oggetto, evento);
}

// Compares the range but leaves the update to the event loop, because showing and hiding children
// does not belong in painting. In list mode the card and dividers are drawn here, behind the rows;
// the grid's tiles have no common background.
void ElencoTelefono::paintEvent(QPaintEvent *evento)
{
    // Something above the listing moved it on the page without a scroll: the rows follow at the
    // next turn.
    if (_daMostrare() != _fatti)
        QTimer::singleShot(0, this, &ElencoTelefono::aggiorna);
    if (_griglia)
        return;
    QPainter p(this);
    disegnaCarta(p, this, 20);
    // The dividers, indented 72, between the rows in the part being painted.
    _misura(width());
    const qsizetype n = _nodi.size();
    const QRect zona = evento->rect();
    const auto da = std::upper_bound(_cime.begin(), _cime.begin() + n, zona.top()) - _cime.begin();
    const QColor divisore = coloreDivisore(this);
    // The divider above row i is at _cime[i] - 1, so row 0 has none and the loop starts from 1 at
    // the earliest. It stops at the first divider below the painted part; starting one row early
    // costs at most one line that is clipped away.
    for (qsizetype i = std::max<qsizetype>(1, da - 1); i < n && _cime[i] - 1 <= zona.bottom(); ++i)
        p.fillRect(QRect(72, _cime[i] - 1, width() - 72, 1), divisore);
}

namespace {

// The sheet of the sort and view menu over the context's window: a dim veil (a click on it
// dismisses) and the card at the bottom.
class FoglioMenuVista : public QWidget
{
public:
    // The sheet is a child of the window, covers all of it and shows itself. It lasts until
    // chiudi, which every way out goes through: an entry, a click on the veil or Escape.
    FoglioMenuVista(QWidget *finestra, const QList<VoceMenuVista> &voci, std::function<void(std::optional<QString>)> fine)
        : QWidget(finestra)
        , _fine(std::move(fine))
    {
        setObjectName(QStringLiteral("menuVista"));
        setGeometry(finestra->rect());
        // The sheet is in no layout of the window, so it follows the window's size through this
        // filter.
        finestra->installEventFilter(this);
        auto *esterna = new QVBoxLayout(this);
        esterna->setContentsMargins(0, 0, 0, 0);
        esterna->addStretch(1);
        _carta = new QWidget;
        auto *colonna = new QVBoxLayout(_carta);
        colonna->setContentsMargins(18, 20, 18, 12);
        colonna->setSpacing(0);
        for (const VoceMenuVista &v : voci) {
            // A line sets the view mode apart from the sort keys above it.
            if (v.chiave == QLatin1String("griglia")) {
                auto *d = new Superficie(Ruolo::bordo);
                d->setFixedHeight(1);
                colonna->addSpacing(6);
                colonna->addWidget(d);
                colonna->addSpacing(6);
            }
            auto *riga = new Toccabile;
            riga->setObjectName(QStringLiteral("voce_") + v.chiave);
            riga->setCursor(Qt::PointingHandCursor);
            riga->setFixedHeight(52);
            auto *h = new QHBoxLayout(riga);
            h->setContentsMargins(8, 0, 8, 0);
            h->setSpacing(14);
            Simbolo *icona = v.corrente ? new Simbolo(v.icona, 22, marca::blu)
                                        : new Simbolo(v.icona, 22, OmColori::scuro(finestra) ? QColor(0x94, 0xA3, 0xB8)
                                                                                             : QColor(0x64, 0x74, 0x8B));
            icona->setFixedSize(22, 22);
            h->addWidget(icona);
            auto *t = etichetta(v.testo, Ruolo::testo, fontOm(16, v.corrente ? 700 : 500));
            t->setObjectName(QStringLiteral("testo"));
            h->addWidget(t, 1);
            // Copied for the handler, since v refers to a list that does not outlast the caller's
            // expression.
            const QString chiave = v.chiave;
            riga->onTocco = [this, chiave] { chiudi(chiave); };
            colonna->addWidget(riga);
        }
        esterna->addWidget(_carta);
        // Done before mostraMenuVista moves the focus onto the sheet; chiudi calls the counterpart
        // before hiding it.
        _ritorno.ricorda(this);
        // A child added to a window already on screen stays hidden until shown, and raise puts it
        // above the page.
        show();
        raise();
    }

    // The flag lets the callback run at most once, even if a second tap or Escape arrives before
    // the sheet is deleted. Deletion is deferred because a call may come from the handler of one
    // of the sheet's own rows.
    void chiudi(std::optional<QString> scelta)
    {
        if (_chiuso)
            return;
        _chiuso = true;
        _ritorno.restituisci(this);
        hide();
        // Moved to a local so that the callback no longer depends on the sheet, whatever it does
        // to the widgets around it.
        auto fine = std::move(_fine);
        deleteLater();
        if (fine)
            fine(std::move(scelta));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0, 0, 0, 90));
        // The card widget paints no background of its own; drawing it here leaves the veil visible
        // around its rounded corners.
        p.fillPath(formaAngoliAlti(_carta->geometry(), 28), OmColori::card(this));
    }
    void mousePressEvent(QMouseEvent *evento) override
    {
        // A click in the card's margins, between the edge and the entries, leaves the menu open.
        if (!_carta->geometry().contains(evento->position().toPoint()))
            chiudi(std::nullopt);
    }
    void keyPressEvent(QKeyEvent *evento) override
    {
        // Escape reaches the sheet because mostraMenuVista gives it the focus; other keys keep
        // their usual handling.
        if (evento->key() == Qt::Key_Escape)
            chiudi(std::nullopt);
        else
            QWidget::keyPressEvent(evento);
    }
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        if (oggetto == parentWidget() && evento->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(oggetto, evento);
    }

private:
    QWidget *_carta;
    std::function<void(std::optional<QString>)> _fine;
    bool _chiuso = false;
    RitornoFuoco _ritorno;
};

// The white disc with a client's initials beside the title of a client space's root.
class DiscoIniziali : public QWidget
{
public:
    explicit DiscoIniziali(const QString &nome)
        : _nome(nome)
    {
        setObjectName(QStringLiteral("discoIniziali"));
        setFixedSize(50, 50);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // White in both themes: unlike the other controls, the disc does not ask OmColori for its
        // background.
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()));
        p.setFont(fontOm(17, 800));
        p.setPen(coloreDaNome(_nome));
        p.drawText(rect(), Qt::AlignCenter, inizialiBadge(_nome));
    }

private:
    QString _nome;
};

// The thin indeterminate bar of a load in progress.
class BarraSottile : public QWidget
{
public:
    BarraSottile()
        : _moto(new QTimer(this))
    {
        setObjectName(QStringLiteral("barraCaricamento"));
        setFixedHeight(2);
        _moto->setInterval(30);
        connect(_moto, &QTimer::timeout, this, [this] {
            // One run takes 1.4 / 0.02 = 70 ticks of 30 ms, about 2.1 seconds.
            _fase = std::fmod(_fase + 0.02, 1.4);
            update();
        });
        _moto->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor fondo = marca::blu;
        fondo.setAlphaF(0.2);
        p.fillRect(rect(), fondo);
        // The moving part is 0.4 of the width. At 300 wide it goes from x -120, fully out on the
        // left, to 300, fully out on the right, so the restart is not seen.
        const qreal x = (_fase - 0.4) * width();
        p.fillRect(QRectF(x, 0, 0.4 * width(), height()), marca::blu);
    }

private:
    QTimer *_moto;
    qreal _fase = 0;
};

// A two-button switch of the sort bar: grid, then list.
class TastoModo : public QAbstractButton
{
public:
    // The active look is fixed at construction: after a change of mode it is right again once the
    // sort bar has been rebuilt.
    TastoModo(const QString &icona, bool attivo)
        : _icona(icona)
        , _attivo(attivo)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        // An icon of 19 with 9 on each side and 5 above and below, 37 by 29; paintEvent draws it
        // at (9, 5) accordingly.
        setFixedSize(19 + 18, 19 + 10);
    }
    bool attivo() const { return _attivo; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool scuro = OmColori::scuro(this);
        if (_attivo) {
            p.setPen(Qt::NoPen);
            p.setBrush(scuro ? QColor(0x1B, 0x24, 0x36) : QColor(Qt::white));
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QColor c = _attivo ? (scuro ? QColor(0xE2, 0xE8, 0xF0) : QColor(0x0F, 0x17, 0x2A))
                                 : (scuro ? QColor(0x94, 0xA3, 0xB8) : QColor(0x64, 0x74, 0x8B));
        p.drawPixmap(9, 5, immagineAsset(_icona, QSize(19, 19), devicePixelRatioF(), c));
    }

private:
    QString _icona;
    bool _attivo;
};

// The sort key's tap target of the sort bar.
class TastoOrdine : public QAbstractButton
{
public:
    explicit TastoOrdine(const QString &testo)
    {
        setObjectName(QStringLiteral("ordine"));
        setText(testo);
        setFont(fontOm(14, 600));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override
    {
        // Margin, icon, gap, text and margin, in the order paintEvent lays them out. The text's
        // width is rounded up so that its last letter is not cut.
        return {8 + 19 + 6 + qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 8, 34};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(OmColori::campo(this));
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QColor c = OmColori::testo2(this);
        p.drawPixmap(8, (height() - 19) / 2, immagineAsset(QStringLiteral("assets/telefono/ordina.svg"), QSize(19, 19), devicePixelRatioF(), c));
        p.setFont(font());
        p.setPen(c);
        p.drawText(QRectF(8 + 19 + 6, 0, width() - 8 - 19 - 6, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

} // namespace

// Opens the sheet over the whole window of contesto. The callback receives the chosen key, or
// nothing when the menu is dismissed. The sheet deletes itself, so a caller that keeps the pointer
// must expect it to go.
QWidget *mostraMenuVista(QWidget *contesto, const StatoApp &app, std::function<void(std::optional<QString>)> fine)
{
    auto *foglio = new FoglioMenuVista(contesto->window(), vociMenuVista(app), std::move(fine));
    foglio->setFocus();
    return foglio;
}

// ---- the pages of SchermataTelefono ------------------------------------------------------------

QWidget *SchermataTelefono::_pagina()
{
    const IntestazionePagina t = intestazionePagina(_app);
    OpzioniTestata o;
    o.titolo = t.titolo;
    o.sottotitolo = t.sottotitolo;
    o.etichettaIndietro = t.etichettaIndietro;
    // The step back is worked out when the button is tapped, not when the page is built.
    o.onIndietro = [this] { _esegui(_app.indietro()); };
    for (const QString &a : t.azioni) {
        if (a == QLatin1String("cerca"))
            o.azioni << new TastoTestata(QStringLiteral("assets/simboli/lente.svg"), [this] { _cerca(); }, QStringLiteral("Cerca"));
        else if (a == QLatin1String("ordina"))
            o.azioni << new TastoTestata(QStringLiteral("assets/simboli/tre_punti.svg"), [this] { _menuVista(); },
                                         QStringLiteral("Ordina e mostra"));
        else if (a == QLatin1String("svuota"))
            o.azioni << new TastoTestata(QStringLiteral("assets/simboli/scopa.svg"),
                                         [this] { _esegui(Azioni::svuotaCestino(this, _app)); },
                                         QStringLiteral("Svuota il cestino"));
        // Names the button just added, so each code in azioni must have had its branch above; a
        // new one without a branch would rename the previous button or find the list empty.
        o.azioni.last()->setObjectName(QStringLiteral("tasto_") + a);
    }
    if (t.accanto == QLatin1String("cloud"))
        o.accanto = new IconaCloud(t.accantoTesto, 44);
    else if (t.accanto == QLatin1String("iniziali"))
        o.accanto = new DiscoIniziali(t.accantoTesto);

    auto *foglio = new FoglioContenuto;
    // The thin bar sits above whatever _elementi shows, so a reload leaves the items already there
    // in view.
    if (_app.caricamento) {
        foglio->aggiungi(new BarraSottile);
        foglio->colonna()->addSpacing(10);
    }
    if (!_app.trasferimenti.isEmpty()) {
        foglio->aggiungi(_riquadroTrasferimenti());
        foglio->colonna()->addSpacing(12);
    }
    if (QWidget *f = _avvisoFiltro())
        foglio->aggiungi(f);
    // With no items there is nothing to sort, though the header's menu still offers both order and
    // mode.
    if (!_elementiMostrati.isEmpty())
        foglio->aggiungi(_barraOrdine());
    foglio->aggiungi(_elementi());
    return paginaBlu(new TestataBlu(std::move(o)), foglio);
}

// Items come before the waiting sign, and that before the empty text: a place is called empty only
// when no load is in progress.
QWidget *SchermataTelefono::_elementi()
{
    if (!_elementiMostrati.isEmpty())
        return new ElencoTelefono(_app, _elementiMostrati, _app.griglia, [this](const Nodo &n) { _azioniNodo(n); });
    if (_app.caricamento) {
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("attesaElenco"));
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(40, 40, 40, 40);
        auto *giro = new IndicatoreTiro;
        giro->imposta(1, true);
        v->addWidget(giro, 0, Qt::AlignCenter);
        return w;
    }
    return _vuoto();
}

// Lays out the icon, title and text chosen by vuotoTelefono, which also covers a failed load and a
// filter that hides everything.
QWidget *SchermataTelefono::_vuoto()
{
    const VuotoTelefono v = vuotoTelefono(_app);
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("vuotoTelefono"));
    auto *c = new QVBoxLayout(w);
    c->setContentsMargins(24, 40, 24, 40);
    c->setSpacing(0);
    auto *disco = new Riquadro(Ruolo::selezione, std::nullopt, 48);
    disco->setFixedSize(96, 96);
    auto *dentro = new QVBoxLayout(disco);
    // 26 + 44 + 26 fills the 96 of the disc, which puts the icon exactly in the middle.
    dentro->setContentsMargins(26, 26, 26, 26);
    auto *icona = new Simbolo(v.icona, 44, marca::blu);
    icona->setObjectName(QStringLiteral("icona"));
    icona->setFixedSize(44, 44);
    dentro->addWidget(icona);
    c->addWidget(disco, 0, Qt::AlignHCenter);
    c->addSpacing(18);
    auto *titolo = new TestoRighe(v.titolo, fontOm(19, 700), 0);
    titolo->setObjectName(QStringLiteral("titolo"));
    titolo->setAllineamento(Qt::AlignHCenter);
    c->addWidget(titolo);
    c->addSpacing(6);
    auto *testo = new TestoRighe(v.testo, fontOm(14.5), 0);
    testo->setObjectName(QStringLiteral("testo"));
    testo->setRuolo(Ruolo::tenue);
    testo->setAllineamento(Qt::AlignHCenter);
    testo->setInterlinea(1.4);
    c->addWidget(testo);
    return w;
}

QWidget *SchermataTelefono::_barraOrdine()
{
    auto *riga = new QWidget;
    riga->setObjectName(QStringLiteral("barraOrdine"));
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(4, 0, 0, 10);
    h->setSpacing(0);
    auto *ordine = new TastoOrdine(etichettaOrdine(_app.ordine));
    // Opens the same menu as the header's button.
    connect(ordine, &QAbstractButton::clicked, this, [this] { _menuVista(); });
    h->addWidget(ordine);
    h->addStretch(1);
    // The box in the field colour that holds the two mode buttons.
    auto *scatola = new RiquadroCampo(11);
    auto *s = new QHBoxLayout(scatola);
    s->setContentsMargins(3, 3, 3, 3);
    s->setSpacing(0);
    // The two buttons set a definite mode, unlike the menu's entry, which flips it: tapping the
    // one already active asks for the same mode again.
    auto *griglia = new TastoModo(QStringLiteral("assets/simboli/griglia.svg"), _app.griglia);
    griglia->setObjectName(QStringLiteral("modoGriglia"));
    griglia->setToolTip(QStringLiteral("Griglia"));
    connect(griglia, &QAbstractButton::clicked, this, [this] { _app.impostaGriglia(true); });
    auto *lista = new TastoModo(QStringLiteral("assets/simboli/lista.svg"), !_app.griglia);
    lista->setObjectName(QStringLiteral("modoElenco"));
    lista->setToolTip(QStringLiteral("Elenco"));
    connect(lista, &QAbstractButton::clicked, this, [this] { _app.impostaGriglia(false); });
    s->addWidget(griglia);
    s->addWidget(lista);
    h->addWidget(scatola);
    return riga;
}

QWidget *SchermataTelefono::_avvisoFiltro()
{
    // The kind filter chosen in the desktop layout still applies here, where no chip shows it:
    // it is named, and can be cleared, so that a filtered listing is not taken for the whole.
    const auto f = etichettaFiltro(_app.filtro);
    if (!f)
        return nullptr;
    auto *riga = new Riquadro(Ruolo::accentoFondo, std::nullopt, 14);
    riga->setObjectName(QStringLiteral("avvisoFiltro"));
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(12, 8, 8, 8);
    h->setSpacing(8);
    auto *icona = new Simbolo(QStringLiteral("assets/telefono/filtro.svg"), 18, Ruolo::accentoTesto);
    icona->setFixedSize(18, 18);
    h->addWidget(icona);
    auto *testo = etichetta(QStringLiteral("Filtro: ") + *f, Ruolo::accentoTesto, fontOm(14, 600));
    testo->setObjectName(QStringLiteral("testo"));
    h->addWidget(testo, 1);
    auto *togli = new PulsanteOm(QStringLiteral("Togli filtro"), QStringLiteral("normale"),
                                 [this] { _app.impostaFiltro(QStringLiteral("tutti")); });
    togli->setObjectName(QStringLiteral("togliFiltro"));
    h->addWidget(togli);
    // The outer widget adds the space of 10 below the notice, so the gap goes away with it and
    // _pagina adds none.
    auto *fuori = new QWidget;
    auto *v = new QVBoxLayout(fuori);
    v->setContentsMargins(0, 0, 0, 10);
    v->addWidget(riga);
    return fuori;
}

void SchermataTelefono::_menuVista()
{
    // The sheet belongs to the window, not to this screen, and can still be open when the screen
    // has been destroyed; the choice is then dropped.
    QPointer<SchermataTelefono> io(this);
    mostraMenuVista(this, _app, [io](std::optional<QString> scelta) {
        if (io)
            applicaMenuVista(io->_app, scelta);
    });
}

} // namespace om
