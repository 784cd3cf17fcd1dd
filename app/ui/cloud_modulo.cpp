/*
 * Holds two dialogs: one links a cloud or edits a link, the other decides which clients see it.
 * The form goes from a wait to the grid of kinds, then to the fields of the chosen kind and the
 * save, and `aggiorna` derives what is visible from the loaded kinds, the choice, the error and
 * the saving flag. A save stores the link first and then authorises it in the browser or tests it,
 * keeping the id so that a retry updates the same link. The clients' dialog reads the assignments
 * again after an addition or a removal. The two entry coroutines at the end of each part create
 * the dialog, start its loading, wait for it to close and delete it.
 */
#include "app/ui/cloud_modulo.h"

#include "app/api_extra.h"
#include "app/asincrono.h"
#include "app/errori.h"
#include "app/stato.h"
#include "app/ui/amm_comune.h"
#include "app/ui/componenti.h"
#include "app/ui/condivisione_logica.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#ifndef OM_NAS_HOST
// The build can set another host. Only the host name belongs here, because `indirizzoNasCasa` adds
// the scheme and the port around it.
#define OM_NAS_HOST "nas.ombrivex.it"
#endif

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

QString indirizzoNasCasa() { return QStringLiteral("https://%1:5006").arg(QLatin1String(OM_NAS_HOST)); }

// The texts speak of "the address below": `costruisciModulo` puts the redirect address right under
// this paragraph, so the two must stay in that order. For another kind the result is empty and the
// paragraph is left out, while the address is still shown.
QString aiutoOauth(const QString &tipo)
{
    if (tipo == QLatin1String("google"))
        return QStringLiteral("Google Cloud Console → API e servizi → abilita «Google Drive API» → Credenziali → «ID client "
                              "OAuth» di tipo Applicazione web. In «URI di reindirizzamento autorizzati» incolla l'indirizzo qui sotto.");
    if (tipo == QLatin1String("onedrive"))
        return QStringLiteral("portal.azure.com → Registrazioni app → Nuova registrazione (account di qualsiasi organizzazione e "
                              "personali). Piattaforma «Web» con l'indirizzo qui sotto; in «Certificati e segreti» crea un segreto client.");
    if (tipo == QLatin1String("dropbox"))
        return QStringLiteral("www.dropbox.com/developers/apps → Create app → Scoped access, «Full Dropbox». Permessi: "
                              "files.content.read/write. In «Redirect URIs» incolla l'indirizzo qui sotto.");
    return {};
}

void apriNelBrowser(const QString &indirizzo)
{
    // The address comes from the service: only a web page may reach the desktop this way, never
    // a local file, a program's own scheme or anything else the desktop would run.
    const QUrl url(indirizzo, QUrl::StrictMode);
    const QString schema = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (schema != QLatin1String("http") && schema != QLatin1String("https")))
        throw ErroreApi(QStringLiteral("Il server ha dato un indirizzo di autorizzazione non valido: non lo apro."));
    if (!QDesktopServices::openUrl(url))
        throw ErroreApi(QStringLiteral("Non riesco ad aprire il browser per l'autorizzazione."));
}

std::optional<qint64> idDaSalvare(const std::optional<CloudCollegato> &esistente,
                                  const std::optional<CloudSalvatoQui> &salvato, const QString &tipo, bool nasCasa)
{
    // An edited link keeps its own id, whatever was saved in this dialog before.
    if (esistente)
        return esistente->id;
    // The plain form of the same kind is another link than the home NAS made with the preset.
    if (salvato && salvato->tipo == tipo && salvato->nasCasa == nasCasa)
        return salvato->id;
    // Without an id the data describe a new link. Example: a Dropbox link was saved as 7 and its
    // test failed. Saving Dropbox again gives 7 and updates it; going back and choosing OneDrive
    // ends here, so link 7 is not overwritten.
    return std::nullopt;
}

QString rigaAssegnazione(const AssegnazioneCloud &a)
{
    // An empty folder means the whole cloud. A permission other than "modificare" reads as "può
    // vedere", the lesser right. The folder "Documenti" with "modificare" gives "Documenti · può
    // modificare".
    return (a.cartella.isEmpty() ? QStringLiteral("Tutto il cloud") : a.cartella) + QStringLiteral(" · ")
           + (a.permesso == QLatin1String("modificare") ? QStringLiteral("può modificare") : QStringLiteral("può vedere"));
}

namespace {

using amm::etichetta;
using amm::paragrafo;
using amm::simbolo;

// The width of a dialog: at most `massima`, and 40 less than the window it opens over. For a
// maximum of 620, a window 1000 wide gives 620 and one 500 wide gives 460. A window 300 wide would
// give 260, and the outer `max` raises that to 280, so the floor wins over the window.
int larghezzaDialogo(QWidget *contesto, int massima)
{
    if (!contesto)
        return massima;
    return std::max(280, std::min(massima, contesto->window()->width() - 40));
}

int altezzaDisponibile(QWidget *contesto, int massima)
{
    if (!contesto)
        return massima;
    // The same rule for heights, with a floor of 200: for a maximum of 720, a window 700 high
    // gives 660.
    return std::max(200, std::min(massima, contesto->window()->height() - 40));
}

// A rounded box: bordered, or filled with a role's colour.
class Riquadro : public QWidget
{
public:
    explicit Riquadro(std::optional<Ruolo> fondo = std::nullopt, qreal raggio = 12) : _fondo(fondo), _raggio(raggio) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _raggio, _raggio);
        // The colour is looked up from its role at paint time, so the box follows a change of
        // theme without being rebuilt.
        if (_fondo)
            p.fillPath(forma, OmColori::colore(*_fondo, this));
        else
            p.strokePath(forma, QPen(OmColori::bordo(this), 1));
    }

private:
    std::optional<Ruolo> _fondo;
    qreal _raggio;
};

// A tile of the kinds' grid: 3.2 times wider than high, a logo and a label of up to two lines.
class Tessera : public QAbstractButton
{
public:
    Tessera(const QString &tipo, const QString &testo, bool nas, std::function<void()> azione)
        : _tipo(tipo), _nas(nas)
    {
        setText(testo);
        setCursor(Qt::PointingHandCursor);
        QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Layouts ask for `heightForWidth` only when the size policy says so. Without this flag
        // the tiles would not keep their proportions as the dialog's width changes.
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
        setFont(fontOm(13.5, 600));
        // The logo of a kind is a child widget, whereas the NAS tile has none and paints its
        // symbol in `paintEvent`. The child lets mouse events through, otherwise a click on the
        // logo would not reach the button.
        if (!nas) {
            _logo = new IconaCloud(tipo, 34, this);
            _logo->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        connect(this, &QAbstractButton::clicked, this, std::move(azione));
    }
    bool hasHeightForWidth() const override { return true; }
    // A tile 240 wide is 75 high. At a width of 100 the ratio would give 31, so the floor of 48
    // applies, which leaves room for the 34-pixel logo.
    int heightForWidth(int w) const override { return std::max(48, qRound(w / 3.2)); }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }
    QSize minimumSizeHint() const override { return {120, 48}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath forma;
        forma.addRoundedRect(r, 14, 14);
        // The NAS tile keeps its accent fill under the mouse as well; the hover colour is for the
        // other tiles.
        if (_nas)
            p.fillPath(forma, OmColori::accentoFondo(this));
        else if (underMouse())
            p.fillPath(forma, OmColori::card2(this));
        p.strokePath(forma, QPen(OmColori::bordo(this), 1));
        const qreal lato = 34;
        const QRectF logo(12, (height() - lato) / 2, lato, lato);
        if (_nas) {
            QPainterPath quadro;
            quadro.addRoundedRect(logo, 0.28 * lato, 0.28 * lato);
            QLinearGradient g(logo.topLeft(), logo.bottomRight());
            g.setColorAt(0, QColor(0x3BA7E8));
            g.setColorAt(1, QColor(0x0B5FA5));
            p.fillPath(quadro, g);
            // A symbol of 20 in a square of 34 leaves 14, hence the offset of 7 on each side.
            const QSize dentro(20, 20);
            p.drawPixmap(QPointF(logo.x() + 7, logo.y() + 7),
                         immagineAsset(simbolo("server"), dentro, devicePixelRatioF(), QColor(Qt::white)));
        }
        p.setPen(OmColori::testo(this));
        p.setFont(font());
        // The logo ends at 46, so the text starts at 58. Its width is the tile's less 70, which
        // leaves 12 free at the right edge.
        const QRectF testo(logo.right() + 12, 4, width() - logo.right() - 24, height() - 8);
        QFontMetricsF m(font());
        // The text is measured wrapped at the real width, and the extra pixel in the test absorbs
        // rounding. When it is too tall, it is cut to two line widths less two average characters,
        // because wrapping between words leaves some of the first line unused.
        QString t = text();
        // At most two lines: the rest is cut with an ellipsis.
        if (m.boundingRect(testo, Qt::TextWordWrap, t).height() > 2 * m.lineSpacing() + 1)
            t = m.elidedText(t, Qt::ElideRight, testo.width() * 2 - m.averageCharWidth() * 2);
        p.drawText(testo, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, t);
    }
    void resizeEvent(QResizeEvent *) override
    {
        if (_logo)
            _logo->move(12, (height() - _logo->height()) / 2);
    }
    // `paintEvent` reads `underMouse`, so the tile has to be painted again when the pointer enters
    // or leaves.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    QString _tipo;
    bool _nas;
    IconaCloud *_logo = nullptr;
};

QLineEdit *campoTesto(const QString &oggetto, bool segreto)
{
    auto *e = new QLineEdit;
    e->setObjectName(oggetto);
    e->setFont(fontOm(14));
    // Never squeezed below what the theme's padding needs.
    e->setMinimumHeight(std::max(38, e->sizeHint().height()));
    // No suggestions or corrections: these are addresses, names and keys, typed exactly.
    Qt::InputMethodHints h = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    // A secret is masked on screen, and the extra hints ask input methods not to show it or store
    // it.
    if (segreto) {
        e->setEchoMode(QLineEdit::Password);
        h |= Qt::ImhSensitiveData | Qt::ImhHiddenText;
    }
    e->setInputMethodHints(h);
    return e;
}

// The header shared by both dialogs. The caller supplies the closing action because the two
// differ: the form reports whether something was saved, while the clients' dialog simply rejects.
QWidget *testata(QWidget *icona, EtichettaOm *titolo, DialogoOm *dialogo, Azione chiudi)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    if (icona)
        l->addWidget(icona, 0, Qt::AlignVCenter);
    titolo->setWordWrap(true);
    l->addWidget(titolo, 1);
    auto *x = new PulsanteIcona(simbolo("chiudi"), QStringLiteral("Chiudi"), std::move(chiudi), dialogo);
    x->setObjectName(QStringLiteral("chiudi"));
    l->addWidget(x, 0, Qt::AlignTop);
    return w;
}

// A scrolling column as tall as its content, up to `massimo`, then it scrolls.
class Colonna : public QScrollArea
{
public:
    explicit Colonna(int massimo) : _massimo(massimo) {}
    QSize sizeHint() const override
    {
        const int alto = widget() ? widget()->sizeHint().height() : 0;
        // The content's own height counts within the limits: with a maximum of 490, content 300
        // high gives 300 and content 900 high gives 490, the rest being reached by scrolling.
        return {QScrollArea::sizeHint().width(), std::clamp(alto, 60, _massimo)};
    }
    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), std::min(sizeHint().height(), 160)}; }

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        // The content posts this event when its layout has changed, for example after rows were
        // added. `updateGeometry` makes the outer layout ask for `sizeHint` again; without it the
        // column would keep its former height.
        if (oggetto == widget() && evento->type() == QEvent::LayoutRequest)
            updateGeometry();
        // The base class must still see the event, because `QScrollArea` watches its content
        // through this same filter to keep the scroll bars right.
        return QScrollArea::eventFilter(oggetto, evento);
    }

private:
    int _massimo;
};

QScrollArea *scorrimento(QWidget *contenuto, int massimo = 10000)
{
    auto *a = new Colonna(massimo);
    contenuto->installEventFilter(a);
    a->setFrameShape(QFrame::NoFrame);
    a->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields it holds
    a->setWidgetResizable(true);
    // With a resizable content the column follows the viewport's width, so long texts wrap and no
    // sideways scrolling is needed.
    a->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    a->setWidget(contenuto);
    a->viewport()->setAutoFillBackground(false);
    // This has to come after `setWidget`, which switches the content's background filling on. Done
    // earlier, it would be undone and the content would cover the card with its own background.
    contenuto->setAutoFillBackground(false);
    BarraScorrimento::sovrapponi(a);
    return a;
}

// Loads the kinds for a form; what it learns reaches the form only while it is shown.
QCoro::Task<> caricaTipi(QPointer<DialogoNuovoCloud> io, DriveApi *api,
                         std::function<void(std::optional<CatalogoCloud>, std::optional<QString>)> fatto)
{
    try {
        CatalogoCloud c = co_await api->cloudTipi();
        // `fatto` gets either the catalogue or an error text, and the other argument is empty.
        if (io)
            fatto(std::move(c), std::nullopt);
    } catch (...) {
        const QString testo = messaggioErrore(std::current_exception());
        if (io)
            fatto(std::nullopt, testo);
    }
}

} // namespace

// ================================================================================================
// The form

DialogoNuovoCloud::DialogoNuovoCloud(QWidget *contesto, StatoApp &app, OpzioniNuovoCloud opzioni)
    : DialogoOm(contesto, larghezzaDialogo(contesto, 620))
    , _app(app)
    , _opzioni(std::move(opzioni))
{
    // The parts of all the steps are created here once. Later steps show, hide or refill them, so
    // the pointers to the containers stay valid for the dialog's life.
    setObjectName(QStringLiteral("nuovoCloud"));
    carta()->setMaximumHeight(altezzaDisponibile(contesto, 720));
    _icona = new IconaCloud(QString(), 40);
    _titolo = etichetta(QString(), Ruolo::testo, 19, 700);
    _titolo->setObjectName(QStringLiteral("titolo"));
    // Closing gives the id of what was saved, so that the caller reloads the clouds.
    corpo()->addWidget(testata(_icona, _titolo, this, [this] { done(_salvato ? Accepted : Rejected); }));

    _attesa = amm::attesa();
    corpo()->addWidget(_attesa);

    _griglia = new QWidget;
    _griglia->setObjectName(QStringLiteral("griglia"));
    auto *g = new QGridLayout(_griglia);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(10);
    corpo()->addWidget(_griglia);

    _modulo = new QWidget;
    _colonnaModulo = new QVBoxLayout(_modulo);
    _colonnaModulo->setContentsMargins(0, 0, 10, 0);
    _colonnaModulo->setSpacing(8);
    // The header and the buttons take about 170 of the card's height.
    _scorri = scorrimento(_modulo, altezzaDisponibile(contesto, 720) - 170);
    corpo()->addWidget(_scorri, 1);

    _etichettaErrore = paragrafo(QString(), Ruolo::rossoTesto, 13);
    _etichettaErrore->setObjectName(QStringLiteral("errore"));
    corpo()->addWidget(_etichettaErrore);

    _indietro = new PulsanteOm(QStringLiteral("Indietro"), QStringLiteral("normale"), [this] { indietro(); });
    _indietro->setObjectName(QStringLiteral("indietro"));
    azioni()->addWidget(_indietro);
    _principale = new PulsanteOm(QString(), QStringLiteral("prim"), [this] { avvia(salva()); });
    _principale->setObjectName(QStringLiteral("salva"));
    azioni()->addWidget(_principale);
    // Last, because it touches the widgets created above. With no kinds and no error yet, it
    // leaves the wait visible.
    aggiorna();
}

std::optional<qint64> DialogoNuovoCloud::idSalvato() const
{
    // An id here means the save itself succeeded. The later authorisation or test may still have
    // failed.
    if (!_salvato)
        return std::nullopt;
    return _salvato->id;
}

QString DialogoNuovoCloud::titolo() const
{
    // Editing is tested first because an edited link also has a chosen kind once the catalogue is
    // loaded. The title thus shows the link's name from the start, even while the kinds are still
    // loading.
    if (_opzioni.esistente)
        return QStringLiteral("Modifica «") + _opzioni.esistente->nome + QStringLiteral("»");
    if (!_scelto)
        return QStringLiteral("Aggiungi un cloud");
    return QStringLiteral("Collega ") + _scelto->etichetta;
}

QCoro::Task<> DialogoNuovoCloud::carica()
{
    QPointer<DialogoNuovoCloud> io(this);
    // A plain callback, not a coroutine, so it may capture. It holds the guarded pointer instead
    // of `this` because it runs after the wait for the service.
    auto fatto = [io](std::optional<CatalogoCloud> c, std::optional<QString> errore) {
        if (!io)
            return;
        if (!c) {
            io->_errore = errore;
            io->aggiorna();
            return;
        }
        // Stored before anything is chosen: `scegliNasCasa` looks for its kind in `_tipi`, and the
        // form of an authorised kind shows `_redirect`.
        io->_tipi = c->tipi;
        io->_redirect = c->redirect;
        io->costruisciGriglia();
        if (io->_opzioni.esistente) {
            const QString tipo = io->_opzioni.esistente->tipo;
            // The link stores just the name of its kind, while the form needs the full description
            // with its fields, so the kind is looked up in the catalogue.
            const auto it = std::find_if(c->tipi.begin(), c->tipi.end(), [&tipo](const TipoCloud &t) { return t.tipo == tipo; });
            if (it != c->tipi.end())
                io->scegli(*it);
            else
                io->_errore = QStringLiteral("Il server non offre più il tipo di questo collegamento: non si può modificare.");
        } else if (io->_opzioni.nasCasa) {
            io->scegliNasCasa();
        }
        io->aggiorna();
    };
    co_await caricaTipi(io, &_app.api, fatto);
}

void DialogoNuovoCloud::scegli(const TipoCloud &tipo)
{
    // Cleared before the form is built, since `costruisciModulo` reads it. Otherwise a kind chosen
    // after the preset would still show the NAS note and be saved as the home NAS.
    _presetNas = false;
    _scelto = tipo;
    _errore.reset();
    // This creates `_nome` and the empty inputs anew, so the name can be filled in only
    // afterwards.
    costruisciModulo();
    // Editing never shows stored values: every field starts empty.
    _nome->setText(_opzioni.esistente ? _opzioni.esistente->nome : tipo.etichetta);
    aggiorna();
}

void DialogoNuovoCloud::scegliNasCasa()
{
    const TipoCloud *webdav = nullptr;
    if (_tipi) {
        for (const TipoCloud &t : *_tipi) {
            if (t.tipo == QLatin1String("webdav")) {
                webdav = &t;
                break;
            }
        }
    }
    // Without a WebDAV kind there is no form to fill in. The choice is left as it was and only the
    // error is shown.
    if (!webdav) {
        _errore = QStringLiteral("Il server non offre il collegamento WebDAV.");
        aggiorna();
        return;
    }
    // `scegli` turns the preset off and builds the plain form. The flag is therefore set after it
    // and the form built a second time, now with the NAS note. In the opposite order the flag
    // would be lost and the link saved as an ordinary WebDAV one.
    scegli(*webdav);
    _presetNas = true;
    costruisciModulo();
    _nome->setText(QStringLiteral("NAS Synology di casa"));
    // The fields come from the service's description, so one of them may be absent; it is then
    // simply not filled in.
    if (QLineEdit *e = campo(QStringLiteral("url")))
        e->setText(indirizzoNasCasa());
    if (QLineEdit *e = campo(QStringLiteral("user")))
        e->setText(QStringLiteral("ombrivex"));
    aggiorna();
}

void DialogoNuovoCloud::indietro()
{
    // A save in progress must finish on the form it started from, and an edited link has no grid
    // to go back to.
    if (_salvando || _opzioni.esistente)
        return;
    _scelto.reset();
    _presetNas = false;
    _errore.reset();
    // The inputs and the pointers to them go together, so that nothing reaches a deleted field.
    // `_salvato` is kept on purpose: choosing the same kind again updates the link already saved.
    svuotaLayout(_colonnaModulo);
    _campi.clear();
    _nome = nullptr;
    aggiorna();
}

QCoro::Task<> DialogoNuovoCloud::salva()
{
    // `_salvando` is set before the first wait, so a second click returns here instead of saving
    // twice.
    if (!_scelto || _salvando)
        co_return;
    QPointer<DialogoNuovoCloud> io(this);
    _salvando = true;
    _errore.reset();
    aggiorna();

    // The kind, the preset flag and the typed name are copied before the first wait, because the
    // dialog may be closed and destroyed before the service answers.
    const TipoCloud tipo = *_scelto;
    const bool nas = _presetNas;
    const QString testoNome = _nome->text();
    CloudDaSalvare dati;
    dati.tipo = tipo.tipo;
    // A name made only of spaces counts as empty, and the kind's label takes its place.
    dati.nome = testoNome.trimmed().isEmpty() ? tipo.etichetta : testoNome.trimmed();
    // The fields of the kind are sent even when empty. For an existing link that is how a secret
    // stays as it is, as the label "vuoto = non cambia" tells the user.
    for (const CampoCloud &c : tipo.campi) {
        const QLineEdit *e = campo(c.nome);
        dati.campi.append({c.nome, e ? e->text().trimmed() : QString()});
    }
    dati.id = idDaSalvare(_opzioni.esistente, _salvato, tipo.tipo, nas);
    DriveApi *api = &_app.api;

    try {
        CloudSalvato salvato;
        // The home NAS is saved by a call of its own that yields just the id, so `salvato.oauth`
        // keeps its default and is not set by the answer.
        if (nas)
            salvato.id = co_await ApiExtra::cloudSalvaNas(*api, dati);
        else
            salvato = co_await api->cloudSalva(dati);
        // Noted as soon as the link is stored, before the authorisation or the test. If one of
        // those throws, the form stays open and the next attempt finds this id through
        // `idDaSalvare`, instead of creating a second link.
        if (io)
            io->_salvato = CloudSalvatoQui{.id = salvato.id, .tipo = tipo.tipo, .nasCasa = nas};
        // This part goes on even if the dialog has been closed: the link exists and still has to
        // be authorised or tested. Just the notices and the form depend on `io`.
        if (salvato.oauth) {
            const QString url = co_await api->cloudOauth(salvato.id);
            apriNelBrowser(url);
            if (io)
                avviso(io, QStringLiteral("Autorizza l'accesso nel browser: il collegamento diventa attivo appena torni."));
        } else {
            const qint64 elementi = co_await api->cloudProva(salvato.id);
            if (io)
                avviso(io, QStringLiteral("«") + testoNome + QStringLiteral("» collegato: ") + QString::number(elementi)
                               + QStringLiteral(" elementi nella cartella principale."));
        }
        if (io) {
            // Reset before `done`, which closes the dialog and lets `mostraNuovoCloud` continue.
            io->_salvando = false;
            io->done(Accepted);
        }
        co_return;
    } catch (...) {
        // A failed save, a refused address and a failed test end up here alike. The dialog stays
        // open with the text in red and, through `aggiorna`, with its buttons working again.
        const QString testo = messaggioErrore(std::current_exception());
        if (io)
            io->_errore = testo;
    }
    if (io) {
        io->_salvando = false;
        io->aggiorna();
    }
}

void DialogoNuovoCloud::costruisciGriglia()
{
    // The cast holds because the constructor gives `_griglia` a `QGridLayout`.
    auto *g = static_cast<QGridLayout *>(_griglia->layout());
    svuotaLayout(g);
    int n = 0;
    // Fills two columns from left to right: the first tile has n = 0 and goes to row 0, column 0;
    // the third has n = 2 and goes to row 1, column 0.
    auto metti = [g, &n](QWidget *w) {
        g->addWidget(w, n / 2, n % 2);
        ++n;
    };
    auto *nas = new Tessera(QString(), QStringLiteral("NAS Synology di casa"), true, [this] { scegliNasCasa(); });
    nas->setObjectName(QStringLiteral("tessera_nas"));
    metti(nas);
    for (const TipoCloud &t : _tipi.value_or(QList<TipoCloud>{})) {
        // The kind is captured by value: `t` refers to a temporary list that is gone when the loop
        // ends, long before a click.
        auto *b = new Tessera(t.tipo, t.etichetta, false, [this, t] { scegli(t); });
        b->setObjectName(QStringLiteral("tessera_") + t.tipo);
        metti(b);
    }
    // Equal stretches give both columns the same width, and so the tiles the same height.
    g->setColumnStretch(0, 1);
    g->setColumnStretch(1, 1);
}

void DialogoNuovoCloud::costruisciModulo()
{
    svuotaLayout(_colonnaModulo);
    // The old inputs have just been removed, so the pointers to them are dropped before the early
    // return below can leave them behind.
    _campi.clear();
    _nome = nullptr;
    if (!_scelto)
        return;
    const TipoCloud &tipo = *_scelto;
    auto *l = _colonnaModulo;
    l->addWidget(etichetta(QStringLiteral("Nome da mostrare in Drive"), Ruolo::testo2, 13, 600));
    _nome = campoTesto(QStringLiteral("nome"), false);
    l->addWidget(_nome);

    if (_presetNas) {
        auto *nota = new Riquadro(Ruolo::accentoFondo);
        auto *nl = new QVBoxLayout(nota);
        nl->setContentsMargins(14, 10, 14, 10);
        auto *t = paragrafo(QStringLiteral("NAS di casa: Drive lo usa per «Copia sul NAS» e per il backup completo. Indirizzo e "
                                           "utente sono già scritti: inserisci la password dell'utente ombrivex del Synology."),
                            Ruolo::accentoTesto, 13);
        t->setObjectName(QStringLiteral("notaNas"));
        nl->addWidget(t);
        l->addSpacing(6);
        l->addWidget(nota);
    }

    // Kinds authorised in the browser need an app registered by the user, so its instructions and
    // the redirect address come before the fields that take the app's data.
    if (tipo.oauth) {
        auto *box = new Riquadro(Ruolo::card2);
        box->setObjectName(QStringLiteral("registraApp"));
        auto *bl = new QVBoxLayout(box);
        bl->setContentsMargins(14, 12, 14, 12);
        bl->setSpacing(6);
        bl->addWidget(etichetta(QStringLiteral("Una volta sola: registra l'app"), Ruolo::testo, 14, 700));
        const QString aiuto = aiutoOauth(tipo.tipo);
        if (!aiuto.isEmpty()) {
            auto *a = paragrafo(aiuto, Ruolo::testo2, 12.5);
            a->setObjectName(QStringLiteral("aiutoOauth"));
            bl->addWidget(a);
        }
        auto *riga = new QHBoxLayout;
        auto *indirizzo = etichetta(_redirect, Ruolo::testo, 12.5, 600);
        indirizzo->setObjectName(QStringLiteral("redirect"));
        indirizzo->setTextInteractionFlags(Qt::TextSelectableByMouse);
        indirizzo->setWordWrap(true);
        riga->addWidget(indirizzo, 1);
        // The button copies the address as it was when the form was built, the same one that is
        // shown beside it.
        const QString redirect = _redirect;
        auto *copia = new PulsanteIcona(simbolo("appunti"), QStringLiteral("Copia"), [this, redirect] {
            if (copiaNegliAppunti(redirect))
                avviso(this, QStringLiteral("Indirizzo copiato."));
            else
                avviso(this, QStringLiteral("Non è stato possibile copiare l'indirizzo negli appunti."), {.errore = true});
        });
        copia->setObjectName(QStringLiteral("copiaRedirect"));
        riga->addWidget(copia);
        bl->addLayout(riga);
        l->addSpacing(6);
        l->addWidget(box);
    }

    for (const CampoCloud &c : tipo.campi) {
        QString testo = c.etichetta;
        // Stored secrets are not shown, so without this hint an empty field on an existing link
        // would look like a missing password.
        if (c.segreto && _opzioni.esistente)
            testo += QStringLiteral(" (vuoto = non cambia)");
        l->addSpacing(4);
        auto *e = etichetta(testo, Ruolo::testo2, 13, 600);
        e->setObjectName(QStringLiteral("etichetta_") + c.nome);
        l->addWidget(e);
        auto *f = campoTesto(QStringLiteral("campo_") + c.nome, c.segreto);
        // Indexed by the service's name for the field, the same one that `salva` and the NAS
        // preset ask for.
        _campi.insert(c.nome, f);
        l->addWidget(f);
    }

    auto *piede = new QHBoxLayout;
    piede->setSpacing(6);
    auto *lucchetto = new QLabel;
    lucchetto->setPixmap(immagineAsset(simbolo("lucchetto"), QSize(14, 14), devicePixelRatioF(), OmColori::tenue(this)));
    piede->addWidget(lucchetto);
    piede->addWidget(etichetta(QStringLiteral("Credenziali e token restano cifrati sul server di Ombrivex."), Ruolo::tenue, 12), 1);
    l->addSpacing(8);
    l->addLayout(piede);
    l->addStretch(1);
}

// Turns the dialog's state into what is visible, so a method that changes the kinds, the choice,
// the error or the saving flag while the form stays open has to end by calling it.
void DialogoNuovoCloud::aggiorna()
{
    _titolo->setText(titolo());
    _icona->setVisible(_scelto.has_value());
    if (_scelto)
        _icona->setTipo(_scelto->tipo);
    // The wait ends with either the list or an error. The grid needs the list and no choice, the
    // form needs a choice, so grid and form are not visible together.
    _attesa->setVisible(!_tipi && !_errore);
    _griglia->setVisible(_tipi && !_scelto);
    _scorri->setVisible(_scelto.has_value());
    _etichettaErrore->setVisible(_errore.has_value());
    _etichettaErrore->setText(_errore.value_or(QString()));
    _indietro->setVisible(_scelto && !_opzioni.esistente);
    // While saving, both buttons lose their action, so a click does nothing. The checks in
    // `indietro` and `salva` cover a call that comes from elsewhere.
    _indietro->setAzione(_salvando ? Azione{} : Azione{[this] { indietro(); }});
    _principale->setVisible(_scelto.has_value());
    if (_salvando) {
        _principale->setText(QStringLiteral("Attendi…"));
        _principale->setAzione({});
    } else {
        _principale->setText(_scelto && _scelto->oauth ? QStringLiteral("Salva e collega l'account")
                                                       : QStringLiteral("Salva e prova"));
        _principale->setAzione([this] { avvia(salva()); });
    }
}

QCoro::Task<std::optional<qint64>> mostraNuovoCloud(QWidget *contesto, StatoApp &app, OpzioniNuovoCloud opzioni)
{
    // Guarded because the dialog can be destroyed while this coroutine waits, for example together
    // with the window it belongs to.
    QPointer<DialogoNuovoCloud> d = new DialogoNuovoCloud(contesto, app, std::move(opzioni));
    // Started without waiting, so the dialog appears at once with its wait sign and fills in when
    // the kinds arrive.
    avvia(d->carica());
    co_await DialogoOm::attendi(d);
    if (!d)
        co_return std::nullopt;
    // The id is read before the dialog is given up for deletion. It is empty when the dialog was
    // closed without a successful save.
    const std::optional<qint64> id = d->idSalvato();
    d->deleteLater();
    co_return id;
}

// ================================================================================================
// Client assignments

namespace {

QCoro::Task<std::optional<QString>> assegnaOp(DriveApi *api, qint64 cloudId, ClienteBreve cliente, QString cartella,
                                              QString permesso, QString nomeCloud)
{
    // The arguments are the coroutine's own copies, so they outlast the row and the dialog they
    // came from.
    const OpzioniAssegnaCloud opzioni{.cartella = cartella, .permesso = permesso, .togli = false};
    co_await api->cloudAssegna(cloudId, cliente.id, opzioni);
    co_return cliente.nome + QStringLiteral(" ora vede «") + nomeCloud + QStringLiteral("».");
}

QCoro::Task<std::optional<QString>> togliOp(DriveApi *api, qint64 cloudId, AssegnazioneCloud a)
{
    // Removing uses the same service call as adding, told apart by `togli`. The empty folder and
    // "vedere" are sent whatever the client had before.
    const OpzioniAssegnaCloud opzioni{.cartella = QString(), .permesso = QStringLiteral("vedere"), .togli = true};
    co_await api->cloudAssegna(cloudId, a.clienteId, opzioni);
    co_return a.nome + QStringLiteral(" non vede più questo cloud.");
}

// One row for a person, shared by the search results and the assignments. An empty `sotto` leaves
// out the second line and a null `coda` leaves out the widget at the end.
QWidget *rigaPersona(const QString &nome, qreal lato, const QString &sotto, QWidget *coda, const QString &oggetto)
{
    auto *w = new QWidget;
    w->setObjectName(oggetto);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 2, 0, 2);
    l->setSpacing(10);
    l->addWidget(new Avatar(iniziali(nome), lato, coloreDaNome(nome)));
    auto *testi = new QVBoxLayout;
    testi->setSpacing(1);
    auto *t = new EtichettaOm(nome, Ruolo::testo, fontOm(14, 600));
    t->setElidi(true);
    t->setObjectName(QStringLiteral("nomeRiga"));
    testi->addWidget(t);
    if (!sotto.isEmpty()) {
        auto *s = new EtichettaOm(sotto, Ruolo::tenue, fontOm(12));
        s->setElidi(true);
        s->setObjectName(QStringLiteral("sottoRiga"));
        testi->addWidget(s);
    }
    l->addLayout(testi, 1);
    if (coda)
        l->addWidget(coda);
    return w;
}

// A result of the client search: the whole row adds the client.
class RigaRisultato : public QAbstractButton
{
public:
    RigaRisultato(const ClienteBreve &c, std::function<void()> azione)
    {
        setCursor(Qt::PointingHandCursor);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(8, 4, 8, 4);
        QWidget *aggiungi = new EtichettaOm(QStringLiteral("Aggiungi"), Ruolo::accentoTesto, fontOm(13, 600));
        auto *dentro = rigaPersona(c.nome, 30, c.email, aggiungi, QStringLiteral("rigaRisultato"));
        // The row's contents lie over the button. Letting the mouse through makes a click on the
        // name or the picture count as a click on the row.
        dentro->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(dentro);
        connect(this, &QAbstractButton::clicked, this, std::move(azione));
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The button paints nothing but the hover background; the text and the picture are child
        // widgets drawn on top of it.
        if (!underMouse())
            return;
        QPainter p(this);
        p.fillRect(rect(), OmColori::card2(this));
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
};

} // namespace

DialogoClientiCloud::DialogoClientiCloud(QWidget *contesto, StatoApp &app, CloudCollegato cloud)
    : DialogoOm(contesto, larghezzaDialogo(contesto, 580))
    , _app(app)
    , _cloud(std::move(cloud))
{
    setObjectName(QStringLiteral("clientiCloud"));
    carta()->setMaximumHeight(altezzaDisponibile(contesto, 640));
    _attesaRicerca = new QTimer(this);
    // The search starts 300 ms after the last change. Letters typed at 0, 100 and 200 ms lead to
    // one search at 500 ms, which reads the field at that moment and so uses the full text.
    _attesaRicerca->setSingleShot(true);
    _attesaRicerca->setInterval(300);
    connect(_attesaRicerca, &QTimer::timeout, this, [this] { avvia(cercaOra(_ricerca->text())); });

    auto *titolo = etichetta(QStringLiteral("Chi vede «") + _cloud.nome + QStringLiteral("»"), Ruolo::testo, 18, 700);
    titolo->setObjectName(QStringLiteral("titolo"));
    corpo()->addWidget(testata(new IconaCloud(_cloud.tipo, 40), titolo, this, [this] { reject(); }));
    corpo()->addWidget(paragrafo(QStringLiteral("Lo staff della Console lo vede sempre. I clienti solo se li aggiungi qui, e solo "
                                                "dentro la cartella che indichi."),
                                 Ruolo::tenue, 13));

    auto *riga = new QHBoxLayout;
    _ricerca = campoTesto(QStringLiteral("ricerca"), false);
    _ricerca->setPlaceholderText(QStringLiteral("Cerca un cliente"));
    _ricerca->addAction(QIcon(immagineAsset(simbolo("lente"), QSize(18, 18), devicePixelRatioF(), QColor(0x8A94A6))),
                        QLineEdit::LeadingPosition);
    // `textEdited` reports the user's typing but not `setText`, so `cerca` can fill the field
    // without calling itself again.
    connect(_ricerca, &QLineEdit::textEdited, this, [this](const QString &t) { cerca(t); });
    riga->addWidget(_ricerca, 1);
    _permesso = new TendinaOm;
    _permesso->setObjectName(QStringLiteral("permesso"));
    _permesso->setFont(fontOm(13.5));
    // The second argument is the word sent to the service, which `assegna` reads back with
    // `currentData`. The labels can change freely, those words cannot.
    _permesso->addItem(QStringLiteral("Può vedere"), QStringLiteral("vedere"));
    _permesso->addItem(QStringLiteral("Può modificare"), QStringLiteral("modificare"));
    _permesso->setMinimumHeight(_ricerca->minimumHeight());
    riga->addWidget(_permesso);
    corpo()->addLayout(riga);

    _cartella = campoTesto(QStringLiteral("cartella"), false);
    _cartella->setPlaceholderText(QStringLiteral("Cartella di partenza (vuoto = tutto il cloud), es. Clienti/Studio Rossi"));
    _cartella->addAction(QIcon(immagineAsset(simbolo("cartella"), QSize(18, 18), devicePixelRatioF(), QColor(0x8A94A6))),
                         QLineEdit::LeadingPosition);
    corpo()->addWidget(_cartella);

    _scatolaRisultati = new Riquadro(std::nullopt, 12);
    _scatolaRisultati->setObjectName(QStringLiteral("risultati"));
    auto *contenutoRisultati = new QWidget;
    _righeRisultati = new QVBoxLayout(contenutoRisultati);
    _righeRisultati->setContentsMargins(0, 4, 0, 4);
    _righeRisultati->setSpacing(0);
    auto *sr = new QVBoxLayout(_scatolaRisultati);
    sr->setContentsMargins(1, 1, 1, 1);
    sr->addWidget(scorrimento(contenutoRisultati, 176));
    _scatolaRisultati->setMaximumHeight(180);
    _scatolaRisultati->hide();
    corpo()->addWidget(_scatolaRisultati);

    auto *contenutoAssegnazioni = new QWidget;
    _righeAssegnazioni = new QVBoxLayout(contenutoAssegnazioni);
    _righeAssegnazioni->setContentsMargins(0, 0, 10, 0);
    _righeAssegnazioni->setSpacing(6);
    // About 330 of the height goes to the parts above. With 640 available the list may grow to
    // 310; with 400 the result would be 70, so the floor of 160 applies.
    auto *sa = scorrimento(contenutoAssegnazioni, std::max(160, altezzaDisponibile(contesto, 640) - 330));
    sa->setMinimumHeight(160);
    corpo()->addWidget(sa, 1);
    // `_assegnazioni` has no value yet, so this shows the wait until `carica` fills it.
    costruisciAssegnazioni();
}

void DialogoClientiCloud::cerca(const QString &testo)
{
    // A caller other than the field itself has its text copied into the field, because the timer
    // reads the field and not this argument.
    if (_ricerca->text() != testo)
        _ricerca->setText(testo);
    _attesaRicerca->start();
}

QCoro::Task<> DialogoClientiCloud::cercaOra(QString testo)
{
    QPointer<DialogoClientiCloud> io(this);
    const QString t = testo.trimmed();
    // Counted after trimming, so "a " is one character. Too short a text empties the results and
    // hides their box without asking the service.
    if (t.size() < 2) {
        _risultati.clear();
        costruisciRisultati();
        co_return;
    }
    try {
        QList<ClienteBreve> r = co_await _app.api.clienti(t);
        if (!io)
            co_return;
        io->_risultati = std::move(r);
        io->costruisciRisultati();
    } catch (...) {
        // A failed search is not reported: the previous results stay.
    }
}

QCoro::Task<> DialogoClientiCloud::carica()
{
    QPointer<DialogoClientiCloud> io(this);
    DriveApi *api = &_app.api;
    const qint64 id = _cloud.id;
    try {
        QList<AssegnazioneCloud> a = co_await api->cloudAssegnazioni(id);
        if (!io)
            co_return;
        io->_assegnazioni = std::move(a);
        io->costruisciAssegnazioni();
    } catch (...) {
        // The assignments shown so far are left as they are, and the failure appears as a notice
        // over the dialog.
        const QString testo = messaggioErrore(std::current_exception());
        if (io)
            avviso(io, testo, {.errore = true});
    }
}

QCoro::Task<> DialogoClientiCloud::assegna(ClienteBreve cliente)
{
    QPointer<DialogoClientiCloud> io(this);
    DriveApi *api = &_app.api;
    const qint64 id = _cloud.id;
    // The folder and the permission are read before the wait, so changing the fields while the
    // call runs does not affect this client.
    const QString cartella = _cartella->text().trimmed();
    // If the list gives no value, the client gets the lesser right.
    const QString permesso = _permesso->currentData().toString().isEmpty() ? QStringLiteral("vedere")
                                                                           : _permesso->currentData().toString();
    const QString nome = _cloud.nome;
    const Operazione op = [api, id, cliente, cartella, permesso, nome] {
        return assegnaOp(api, id, cliente, cartella, permesso, nome);
    };
    co_await conAvviso(this, op);
    if (!io)
        co_return;
    // The results close once the attempt has ended, then the assignments are read from the service
    // instead of being patched here, so the list shows what is really stored.
    io->_risultati.clear();
    io->costruisciRisultati();
    co_await io->carica();
}

QCoro::Task<> DialogoClientiCloud::togli(AssegnazioneCloud assegnazione)
{
    QPointer<DialogoClientiCloud> io(this);
    DriveApi *api = &_app.api;
    const qint64 id = _cloud.id;
    const Operazione op = [api, id, assegnazione] { return togliOp(api, id, assegnazione); };
    co_await conAvviso(this, op);
    if (io)
        co_await io->carica();
}

void DialogoClientiCloud::costruisciRisultati()
{
    svuotaLayout(_righeRisultati);
    // The client is captured by value, because `_risultati` is replaced by the next search while
    // the old rows may still exist.
    for (const ClienteBreve &c : _risultati)
        _righeRisultati->addWidget(new RigaRisultato(c, [this, c] { avvia(assegna(c)); }));
    _scatolaRisultati->setVisible(!_risultati.isEmpty());
}

void DialogoClientiCloud::costruisciAssegnazioni()
{
    svuotaLayout(_righeAssegnazioni);
    // No value means not loaded yet, which differs from a loaded but empty list: the first shows
    // the wait, the second the sentence that no client sees the cloud.
    if (!_assegnazioni) {
        _righeAssegnazioni->addWidget(amm::attesa());
        _righeAssegnazioni->addStretch(1);
        return;
    }
    if (_assegnazioni->isEmpty()) {
        auto *vuoto = etichetta(QStringLiteral("Nessun cliente vede ancora questo cloud."), Ruolo::tenue, 13.5);
        vuoto->setObjectName(QStringLiteral("nessunCliente"));
        vuoto->setAlignment(Qt::AlignCenter);
        _righeAssegnazioni->addStretch(1);
        _righeAssegnazioni->addWidget(vuoto);
        _righeAssegnazioni->addStretch(1);
        return;
    }
    for (const AssegnazioneCloud &a : *_assegnazioni) {
        auto *x = new PulsanteIcona(simbolo("chiudi"), QStringLiteral("Togli"), [this, a] { avvia(togli(a)); });
        x->setObjectName(QStringLiteral("togli"));
        _righeAssegnazioni->addWidget(rigaPersona(a.nome, 34, rigaAssegnazione(a), x, QStringLiteral("assegnazione")));
    }
    // Takes the spare height, so that a few rows stay together at the top.
    _righeAssegnazioni->addStretch(1);
}

// Gives no result: the dialog applies its changes as they are made, and the caller reloads the
// clouds after it has closed.
QCoro::Task<> mostraClientiCloud(QWidget *contesto, StatoApp &app, CloudCollegato cloud)
{
    QPointer<DialogoClientiCloud> d = new DialogoClientiCloud(contesto, app, std::move(cloud));
    avvia(d->carica());
    co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
}

} // namespace om
