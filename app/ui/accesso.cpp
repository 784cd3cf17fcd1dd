#include "app/ui/accesso.h"

#include "app/api_extra.h"
#include "app/asincrono.h"
#include "app/portale.h"
#include "app/rete.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRawFont>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

PassoAccesso StatoAccesso::passo() const
{
    if (sfidaCliente)
        return PassoAccesso::codiceCliente;
    if (sfidaPortale)
        return PassoAccesso::codicePortale;
    return PassoAccesso::primo;
}

TestiAccesso testiAccesso(const StatoAccesso &stato)
{
    TestiAccesso t;
    const PassoAccesso passo = stato.passo();
    const bool codice = passo != PassoAccesso::primo;
    t.titolo = codice ? QStringLiteral("Verifica in due passaggi") : QStringLiteral("Accedi a Drive");
    switch (passo) {
    case PassoAccesso::codiceCliente:
        t.sottotitolo = QStringLiteral("Ti abbiamo mandato un codice di 6 cifre a ")
                      + stato.indirizzoAvvisato.value_or(stato.emailCliente.value_or(QStringLiteral("la tua email")))
                      + QStringLiteral(". Vale 10 minuti.");
        break;
    case PassoAccesso::codicePortale:
        t.sottotitolo = QStringLiteral("Scrivi il codice a 6 cifre dell'app di autenticazione (o un codice di recupero).");
        break;
    case PassoAccesso::primo:
        t.sottotitolo = QStringLiteral("Usa l'account della Console, di Sodalis o del portale clienti Ombrivex.");
        break;
    }
    if (stato.occupato)
        t.pulsante = QStringLiteral("Attendi…");
    else
        t.pulsante = codice ? QStringLiteral("Verifica") : QStringLiteral("Accedi");
    return t;
}

QString cifreCodice(const QString &testo)
{
    QString cifre;
    for (const QChar c : testo)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            cifre.append(c);
    return cifre;
}

bool rifiutoDelPortale(int stato) { return stato == 401 || stato == 403 || stato == 429; }

CampoAccesso campoDaCorreggere(PassoAccesso passo, const QString &email)
{
    if (passo != PassoAccesso::primo)
        return CampoAccesso::codice;
    return email.trimmed().isEmpty() ? CampoAccesso::email : CampoAccesso::password;
}

QString testoRecuperoNonAperto(const QUrl &indirizzo)
{
    return QStringLiteral("Impossibile aprire il browser. Per recuperare la password vai su %1.")
        .arg(indirizzo.toString());
}

std::exception_ptr erroreAccessoCliente(std::exception_ptr guastoCliente, const ErroreApi &rifiutoPortale)
{
    try {
        std::rethrow_exception(guastoCliente);
    } catch (const ErroreApi &e) {
        // Only a refusal by the service says the credentials are wrong. Without an answer, or with
        // a fault of the server, the credentials may well be right: the user reads what happened.
        if (e.stato == 429 || e.stato == 0 || e.stato >= 500)
            return guastoCliente;
        return std::make_exception_ptr(ErroreApi(rifiutoPortale.stato == 429
                                                     ? rifiutoPortale.messaggio
                                                     : QStringLiteral("Email o password non corrette."),
                                                 401));
    } catch (...) {
        return guastoCliente;
    }
}

namespace {

ApriIndirizzo &apertura()
{
    static ApriIndirizzo f = [](const QUrl &indirizzo) { return QDesktopServices::openUrl(indirizzo); };
    return f;
}

// The HTTP client of the short-lived service clients of this screen. Kept for the life of the
// application, so that a request still running when the screen goes away never loses its client.
QNetworkAccessManager *clienteAccesso()
{
    static QPointer<QNetworkAccessManager> c;
    if (!c)
        c = nuovoClientHttp(QCoreApplication::instance());
    return c;
}

// A service client without token and without renewal: a 401 of the client sign-in is a refusal.
std::shared_ptr<DriveApi> apiAccesso() { return std::make_shared<DriveApi>(clienteAccesso()); }

const QString esempioEmail = QStringLiteral("nome@studio.it");

// ---- small pieces of this screen ----

// A picture of the assets at a given width, keeping its proportions.
class Figura : public QWidget
{
public:
    Figura(const QString &asset, int larghezza, QWidget *parent = nullptr)
        : QWidget(parent)
        , _asset(asset)
    {
        QSize naturale = QImageReader(QStringLiteral(":/") + asset).size();
        if (!naturale.isValid() || naturale.isEmpty())
            naturale = QSize(1, 1);
        setFixedSize(larghezza, qRound(qreal(larghezza) * naturale.height() / naturale.width()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawPixmap(0, 0, immagineAsset(_asset, size(), devicePixelRatioF()));
    }

private:
    QString _asset;
};

// The code field. A centred field puts its caret in the middle of the centred hint, and Qt hides
// the hint of a centred field while it has the focus, which this one takes as soon as its step
// appears. So the text is laid out from the left edge of where the centred hint stands: the caret
// waits before the hint's first digit, the hint shows while the field has the focus, and typed
// digits take the hint's places. A text longer than the hint is centred instead.
class CampoCodice : public QLineEdit
{
public:
    CampoCodice()
    {
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        connect(this, &QLineEdit::textChanged, this, [this] { disponi(); });
    }

protected:
    void resizeEvent(QResizeEvent *evento) override
    {
        QLineEdit::resizeEvent(evento);
        misura();
        disponi();
    }
    void changeEvent(QEvent *evento) override
    {
        QLineEdit::changeEvent(evento);
        if (evento->type() == QEvent::FontChange || evento->type() == QEvent::StyleChange) {
            misura();
            disponi();
        }
    }
    void actionEvent(QActionEvent *evento) override
    {
        QLineEdit::actionEvent(evento);
        misura();
        disponi();
    }

private:
    // Where the text area starts, where an empty left-aligned line puts its caret (after the
    // icon before the text); measured while the field is empty and kept.
    void misura()
    {
        if (!text().isEmpty())
            return;
        const QMargins margini = textMargins();
        setTextMargins(0, 0, 0, 0);
        _sinistra = cursorRect().center().x();
        setTextMargins(margini);
    }

    void disponi()
    {
        if (_sinistra < 0)
            return;
        // The area runs from where the caret of an empty line stands to the right edge of the
        // contents (the field has nothing after its text).
        QStyleOptionFrame opzione;
        initStyleOption(&opzione);
        const int destra = style()->subElementRect(QStyle::SE_LineEditContents, &opzione, this).right();
        const int area = destra - _sinistra;
        const QFontMetrics fm(font());
        const int suggerimento = fm.horizontalAdvance(placeholderText());
        const int contenuto = std::max(suggerimento, fm.horizontalAdvance(text()));
        // Spaced digits carry their spacing after the last one too: half of it is left out, so
        // that the digits themselves stand in the middle.
        const int spaziatura = font().letterSpacingType() == QFont::AbsoluteSpacing ? qRound(font().letterSpacing() / 2) : 0;
        const int margine = std::max(0, (area - contenuto) / 2 + spaziatura);
        if (textMargins().left() != margine)
            setTextMargins(margine, 0, 0, 0);
    }

    int _sinistra = -1;
};

// A text link in the accent colour; greyed when disabled.
class Collegamento : public QAbstractButton
{
public:
    Collegamento(const QString &testo, std::function<void()> azione, QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        setText(testo);
        setFont(fontOm(13, 600));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, this, std::move(azione));
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 8, fm.height() + 10};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QFont f = font();
        f.setUnderline(isEnabled() && underMouse());
        p.setFont(f);
        p.setPen(isEnabled() ? OmColori::accentoTesto(this) : OmColori::tenue2(this));
        p.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            QColor c = marca::blu;
            c.setAlphaF(0.6);
            p.setPen(QPen(c, 1.5));
            p.setRenderHint(QPainter::Antialiasing);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }
};

// The brand gradient, from the top left to the bottom right.
QLinearGradient gradienteMarca(const QRectF &r)
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, marca::gradienteInizio);
    g.setColorAt(1, marca::gradienteFine);
    return g;
}

// The blue left panel of the wide layout.
class PannelloBlu : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), gradienteMarca(rect()));
    }
};

// The narrow layout's column: the blue header, and the card that rises over its lower edge.
class ColonnaStretta : public QWidget
{
public:
    ColonnaStretta(QWidget *testata, QWidget *parent = nullptr)
        : QWidget(parent)
        , _testata(testata)
    {
    }

    static constexpr int sovrapposizione = 30;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal fondo = _testata->geometry().bottom() + 1;
        const QRectF testata(0, 0, width(), fondo);
        p.fillRect(testata, gradienteMarca(testata));
        const qreal raggio = 28;
        const QRectF carta(0, fondo - sovrapposizione, width(), height() - fondo + sovrapposizione + raggio);
        QPainterPath forma;
        forma.addRoundedRect(carta, raggio, raggio);
        p.fillPath(forma, OmColori::card(this));
    }

private:
    QWidget *_testata;
};

// A pill with a symbol and a label, its colours resolved at paint time.
class PillolaAccesso : public QWidget
{
public:
    using Colore = std::function<QColor(const QWidget *)>;
    PillolaAccesso(const QString &testo, const QString &simbolo, Colore fondo, Colore inchiostro,
                   QWidget *parent = nullptr)
        : QWidget(parent)
        , _testo(testo)
        , _simbolo(simbolo)
        , _fondo(std::move(fondo))
        , _inchiostro(std::move(inchiostro))
    {
        setFont(fontOm(12, 600));
        setObjectName(QStringLiteral("pillola"));
        setAccessibleName(testo);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {10 + 14 + 6 + fm.horizontalAdvance(_testo) + 12, 28};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor inchiostro = _inchiostro(this);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(forma, _fondo(this));
        p.drawPixmap(10, (height() - 14) / 2, immagineAsset(_simbolo, QSize(14, 14), devicePixelRatioF(), inchiostro));
        p.setPen(inchiostro);
        p.setFont(font());
        p.drawText(QRect(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, _testo);
    }

private:
    QString _testo;
    QString _simbolo;
    Colore _fondo;
    Colore _inchiostro;
};

// One line of the wide panel: a symbol in a small translucent square, then the text.
QWidget *rigaVantaggio(const QString &simbolo, const QString &testo)
{
    class Quadretto : public QWidget
    {
    public:
        explicit Quadretto(const QString &simbolo)
            : _simbolo(simbolo)
        {
            setFixedSize(34, 34);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath forma;
            forma.addRoundedRect(QRectF(rect()), 9, 9);
            p.fillPath(forma, QColor(255, 255, 255, 46));
            p.drawPixmap(8, 8, immagineAsset(_simbolo, QSize(18, 18), devicePixelRatioF(), QColor(Qt::white)));
        }

    private:
        QString _simbolo;
    };

    auto *riga = new QWidget;
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(new Quadretto(simbolo));
    auto *etichetta = new QLabel(testo);
    etichetta->setFont(fontOm(14, 600));
    etichetta->setWordWrap(true);
    etichetta->setStyleSheet(QStringLiteral("color: #FFFFFF; background: transparent;"));
    h->addWidget(etichetta, 1);
    return riga;
}

QLabel *testoBianco(const QString &testo, const QFont &font, int alfa = 255)
{
    auto *l = new QLabel(testo);
    l->setFont(font);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, %1); background: transparent;").arg(alfa));
    return l;
}

const QString titoloLungo = QStringLiteral("I file dei tuoi clienti,\nsempre con te.");

// The headline in white, drawn tighter before its punctuation: at this size and weight the
// typeface's comma and full stop keep a left margin wide enough to read as a space before them
// ("clienti ,"), so the letter before each is drawn that much closer to it.
QLabel *titoloBianco(const QString &testo, const QFont &font)
{
    const QRawFont grezzo = QRawFont::fromFont(font);
    QString html;
    for (qsizetype i = 0; i < testo.size(); ++i) {
        const QString c(testo[i]);
        const QChar dopo = i + 1 < testo.size() ? testo[i + 1] : QChar();
        qreal margine = 0;
        if (testo[i].isLetter() && (dopo == QLatin1Char(',') || dopo == QLatin1Char('.'))) {
            const QList<quint32> glifo = grezzo.glyphIndexesForString(QString(dopo));
            if (!glifo.isEmpty())
                margine = std::max<qreal>(0, grezzo.boundingRect(glifo.first()).left());
        }
        if (c == QLatin1String("\n"))
            html += QStringLiteral("<br>");
        else if (margine >= 1)
            html += QStringLiteral("<span style=\"letter-spacing:-%1px\">%2</span>").arg(qRound(margine)).arg(c.toHtmlEscaped());
        else
            html += c.toHtmlEscaped();
    }
    QLabel *l = testoBianco(QString(), font);
    l->setTextFormat(Qt::RichText);
    l->setText(html);
    l->setAccessibleName(QString(testo).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return l;
}

} // namespace

ApriIndirizzo impostaApriIndirizzo(ApriIndirizzo nuovo)
{
    ApriIndirizzo vecchio = std::move(apertura());
    apertura() = std::move(nuovo);
    return vecchio;
}

QUrl indirizzoRecuperoPassword() { return QUrl(indirizzoAccount() + QStringLiteral("/recupera-password.php")); }

// ---- the screen --------------------------------------------------------------------------------

SchermataAccesso::SchermataAccesso(StatoApp &app, QWidget *parent)
    : QWidget(parent)
    , _app(app)
{
    _modulo = _costruisciModulo();

    // The two layouts are children laid over the whole screen, one shown at a time; not a stacked
    // layout, whose minimum size would be the wide page's even while the narrow one is shown.
    _paginaLarga = new QWidget(this);
    auto *larga = new QHBoxLayout(_paginaLarga);
    larga->setContentsMargins(0, 0, 0, 0);
    larga->setSpacing(0);
    larga->addWidget(_costruisciPannelloLargo());
    auto *destra = new QWidget;
    auto *colonnaDestra = new QVBoxLayout(destra);
    colonnaDestra->setContentsMargins(48, 40, 48, 40);
    colonnaDestra->addStretch(1);
    _postoLargo = new QHBoxLayout;
    _postoLargo->addStretch(1);
    _postoLargo->addStretch(1);
    colonnaDestra->addLayout(_postoLargo);
    colonnaDestra->addStretch(1);
    larga->addWidget(destra, 1);
    _paginaStretta = _costruisciStretto();
    _paginaStretta->setParent(this);

    _aggiornaIcone();
    _aggiorna();
    _scegliDisposizione();
}

SchermataAccesso::~SchermataAccesso() = default;

QWidget *SchermataAccesso::_etichettaCampo(const QString &testo)
{
    return new EtichettaOm(testo, Ruolo::testo2, fontOm(13, 600));
}

QWidget *SchermataAccesso::_costruisciModulo()
{
    auto *modulo = new QWidget;
    modulo->setObjectName(QStringLiteral("modulo"));
    modulo->setMaximumWidth(400);
    modulo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *v = new QVBoxLayout(modulo);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    v->addWidget(new Figura(QStringLiteral("assets/logo.png"), 72), 0, Qt::AlignLeft);
    v->addSpacing(22);
    _titolo = new EtichettaOm(QString(), Ruolo::testo, fontOm(26, 800));
    _titolo->setObjectName(QStringLiteral("titolo"));
    v->addWidget(_titolo);
    v->addSpacing(6);
    _sottotitolo = new EtichettaOm(QString(), Ruolo::tenue, fontOm(14));
    _sottotitolo->setObjectName(QStringLiteral("sottotitolo"));
    _sottotitolo->setWordWrap(true);
    v->addWidget(_sottotitolo);
    v->addSpacing(26);

    auto avvia = [this] { _avviaAccesso(); };

    // First step: e-mail and password.
    _campiPrimo = new QWidget;
    auto *primo = new QVBoxLayout(_campiPrimo);
    primo->setContentsMargins(0, 0, 0, 0);
    primo->setSpacing(6);
    primo->addWidget(_etichettaCampo(QStringLiteral("Email")));
    _email = new QLineEdit;
    _email->setObjectName(QStringLiteral("email"));
    _email->setPlaceholderText(esempioEmail);
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    _email->setAccessibleName(QStringLiteral("Email"));
    _iconaEmail = _email->addAction(QIcon(), QLineEdit::LeadingPosition);
    connect(_email, &QLineEdit::returnPressed, this, avvia);
    primo->addWidget(_email);
    primo->addSpacing(10);
    primo->addWidget(_etichettaCampo(QStringLiteral("Password")));
    _password = new QLineEdit;
    _password->setObjectName(QStringLiteral("password"));
    _password->setEchoMode(QLineEdit::Password);
    _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                   | Qt::ImhNoAutoUppercase);
    _password->setAccessibleName(QStringLiteral("Password"));
    _iconaPassword = _password->addAction(QIcon(), QLineEdit::LeadingPosition);
    _occhio = _password->addAction(QIcon(), QLineEdit::TrailingPosition);
    _occhio->setObjectName(QStringLiteral("occhio"));
    connect(_occhio, &QAction::triggered, this, [this] {
        _stato.passwordVisibile = !_stato.passwordVisibile;
        _aggiorna();
    });
    connect(_password, &QLineEdit::returnPressed, this, avvia);
    primo->addWidget(_password);
    v->addWidget(_campiPrimo);

    // Code steps.
    _campiCodice = new QWidget;
    auto *codice = new QVBoxLayout(_campiCodice);
    codice->setContentsMargins(0, 0, 0, 0);
    codice->setSpacing(6);
    codice->addWidget(_etichettaCampo(QStringLiteral("Codice")));
    _codice = new CampoCodice;
    _codice->setObjectName(QStringLiteral("codice"));
    _codice->setPlaceholderText(QStringLiteral("000000"));
    _codice->setAccessibleName(QStringLiteral("Codice"));
    QFont cifre = fontOm(22, 700);
    cifre.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    _codice->setFont(cifre);
    _iconaCodice = _codice->addAction(QIcon(), QLineEdit::LeadingPosition);
    connect(_codice, &QLineEdit::returnPressed, this, avvia);
    connect(_codice, &QLineEdit::textChanged, this, [this](const QString &t) { _codiceCambiato(t); });
    codice->addWidget(_codice);
    auto *altro = new Collegamento(QStringLiteral("Non è arrivato? Mandane un altro"), [this] { _altroCodice(); });
    altro->setObjectName(QStringLiteral("altroCodice"));
    _altro = altro;
    codice->addWidget(_altro, 0, Qt::AlignLeft);
    v->addWidget(_campiCodice);

    v->addSpacing(14);
    _errore = new EtichettaOm(QString(), Ruolo::rossoTesto, fontOm(13, 600));
    _errore->setObjectName(QStringLiteral("errore"));
    _errore->setWordWrap(true);
    // One line is kept for it even when empty, so the form stands still when an error comes
    // and goes.
    _errore->setMinimumHeight(QFontMetrics(_errore->font())
                                  .boundingRect(0, 0, 400, 400, Qt::AlignLeft | Qt::TextWordWrap, QStringLiteral("Ag"))
                                  .height());
    v->addWidget(_errore);
    v->addSpacing(14);

    _pulsante = new PulsanteOm(QStringLiteral("Accedi"), QStringLiteral("prim"));
    _pulsante->setObjectName(QStringLiteral("accedi"));
    _pulsante->setLargo(true);
    _pulsante->setFixedHeight(48);
    v->addWidget(_pulsante);
    v->addSpacing(12);

    auto *indietro = new Collegamento(QStringLiteral("Torna indietro"), [this] { _tornaIndietro(); });
    indietro->setObjectName(QStringLiteral("indietro"));
    _indietro = indietro;
    v->addWidget(_indietro, 0, Qt::AlignHCenter);
    auto *dimenticata = new Collegamento(QStringLiteral("Password dimenticata?"), [this] { _passwordDimenticata(); });
    dimenticata->setObjectName(QStringLiteral("dimenticata"));
    _dimenticata = dimenticata;
    v->addWidget(_dimenticata, 0, Qt::AlignHCenter);
    return modulo;
}

QWidget *SchermataAccesso::_costruisciPannelloLargo()
{
    auto *pannello = new PannelloBlu;
    pannello->setObjectName(QStringLiteral("pannelloBlu"));
    pannello->setFixedWidth(440);
    auto *v = new QVBoxLayout(pannello);
    v->setContentsMargins(48, 56, 48, 48);
    v->setSpacing(0);
    v->addWidget(new Figura(QStringLiteral("assets/nuvola.png"), 190), 0, Qt::AlignLeft);
    v->addSpacing(28);
    v->addWidget(titoloBianco(titoloLungo, fontOm(32, 800)));
    v->addSpacing(14);
    v->addWidget(testoBianco(
        QStringLiteral("Ombrivex Drive tiene sincronizzati Mac, PC e telefono con lo spazio sicuro di Ombrivex."),
        fontOm(15), 225));
    v->addStretch(1);
    v->addSpacing(24);
    v->addWidget(rigaVantaggio(QStringLiteral("assets/accesso/sincronizza.svg"), QStringLiteral("Sincronizzazione automatica")));
    v->addSpacing(12);
    v->addWidget(rigaVantaggio(QStringLiteral("assets/simboli/lucchetto.svg"), QStringLiteral("File cifrati sui server in Italia")));
    v->addSpacing(12);
    v->addWidget(rigaVantaggio(QStringLiteral("assets/accesso/persone.svg"), QStringLiteral("Condivisione semplice con clienti e partner")));
    return pannello;
}

QWidget *SchermataAccesso::_costruisciStretto()
{
    auto *testata = new QWidget;
    auto *t = new QVBoxLayout(testata);
    t->setContentsMargins(28, 28, 28, ColonnaStretta::sovrapposizione + 24);
    t->setSpacing(0);
    t->addWidget(new Figura(QStringLiteral("assets/nuvola.png"), 110), 0, Qt::AlignHCenter);
    t->addSpacing(12);
    auto *titolo = titoloBianco(titoloLungo, fontOm(24, 800));
    titolo->setAlignment(Qt::AlignHCenter);
    t->addWidget(titolo);
    t->addSpacing(8);
    auto *sotto = testoBianco(QStringLiteral("Un solo accesso per Console, Sodalis e area clienti."), fontOm(14), 225);
    sotto->setAlignment(Qt::AlignHCenter);
    t->addWidget(sotto);

    auto *colonna = new ColonnaStretta(testata);
    colonna->setObjectName(QStringLiteral("colonnaStretta"));
    auto *v = new QVBoxLayout(colonna);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(testata);

    auto *corpo = new QWidget;
    auto *c = new QVBoxLayout(corpo);
    c->setContentsMargins(24, 4, 24, 24);
    c->setSpacing(0);
    _postoStretto = new QHBoxLayout;
    _postoStretto->addStretch(1);
    _postoStretto->addStretch(1);
    c->addLayout(_postoStretto);
    c->addSpacing(26);
    auto *riconosciamo = new EtichettaOm(QStringLiteral("riconosciamo da soli il tuo accesso"), Ruolo::tenue, fontOm(12));
    riconosciamo->setAlignment(Qt::AlignHCenter);
    c->addWidget(riconosciamo);
    c->addSpacing(10);
    auto *pillole = new QHBoxLayout;
    pillole->setSpacing(8);
    pillole->addStretch(1);
    pillole->addWidget(new PillolaAccesso(QStringLiteral("Console"), QStringLiteral("assets/accesso/edificio.svg"),
                                          OmColori::accentoFondo, OmColori::accentoTesto));
    pillole->addWidget(new PillolaAccesso(QStringLiteral("Sodalis"), QStringLiteral("assets/accesso/gruppo.svg"),
                                          OmColori::violaFondo, [](const QWidget *) { return QColor(0x7C, 0x3A, 0xED); }));
    pillole->addWidget(new PillolaAccesso(QStringLiteral("Cliente"), QStringLiteral("assets/accesso/persona.svg"),
                                          OmColori::verdeFondo, OmColori::verdeTesto));
    pillole->addStretch(1);
    c->addLayout(pillole);
    c->addStretch(1);
    v->addWidget(corpo, 1);

    auto *scorri = new QScrollArea;
    scorri->setObjectName(QStringLiteral("scorrimentoStretto"));
    scorri->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields it holds
    scorri->setWidgetResizable(true);
    scorri->setFrameShape(QFrame::NoFrame);
    scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scorri->viewport()->setAutoFillBackground(false);
    scorri->setWidget(colonna);
    colonna->setAutoFillBackground(false);
    // The header's blue and the card run on to the window's edge, under a bar of the theme.
    BarraScorrimento::sovrapponi(scorri);
    return scorri;
}

void SchermataAccesso::_aggiornaIcone()
{
    const QColor tinta = OmColori::tenue(this);
    const qreal dpr = devicePixelRatioF();
    auto icona = [&](const QString &asset) { return QIcon(immagineAsset(asset, QSize(18, 18), dpr, tinta)); };
    _iconaEmail->setIcon(icona(QStringLiteral("assets/accesso/posta.svg")));
    _iconaPassword->setIcon(icona(QStringLiteral("assets/simboli/lucchetto.svg")));
    _occhio->setIcon(icona(_stato.passwordVisibile ? QStringLiteral("assets/simboli/occhio_barrato.svg")
                                                   : QStringLiteral("assets/simboli/occhio.svg")));
    _iconaCodice->setIcon(icona(_stato.passo() == PassoAccesso::codicePortale ? QStringLiteral("assets/accesso/scudo.svg")
                                                                             : QStringLiteral("assets/accesso/busta.svg")));
}

void SchermataAccesso::_aggiorna()
{
    const PassoAccesso passo = _stato.passo();
    const TestiAccesso testi = testiAccesso(_stato);
    const bool codice = passo != PassoAccesso::primo;

    _titolo->setText(testi.titolo);
    _sottotitolo->setText(testi.sottotitolo);
    _campiPrimo->setVisible(!codice);
    _campiCodice->setVisible(codice);
    _altro->setVisible(passo == PassoAccesso::codiceCliente);
    _altro->setEnabled(!_stato.occupato);
    _indietro->setVisible(codice);
    _dimenticata->setVisible(!codice);

    _password->setEchoMode(_stato.passwordVisibile ? QLineEdit::Normal : QLineEdit::Password);
    _occhio->setToolTip(_stato.passwordVisibile ? QStringLiteral("Nascondi la password")
                                                : QStringLiteral("Mostra la password"));

    if (passo != _passoMostrato) {
        // The client's code is six digits and nothing else; a portal code may be a recovery code.
        if (passo == PassoAccesso::codiceCliente) {
            _codice->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), _codice));
            _codice->setMaxLength(6);
            _codice->setInputMethodHints(Qt::ImhDigitsOnly);
        } else {
            if (const QValidator *vecchio = _codice->validator()) {
                _codice->setValidator(nullptr);
                delete vecchio;
            }
            _codice->setMaxLength(32767);
            _codice->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        }
        const bool entrato = codice && (!_passoMostrato || *_passoMostrato != passo);
        _passoMostrato = passo;
        if (entrato)
            _codice->setFocus(Qt::OtherFocusReason);
    }

    _errore->setText(_stato.errore.value_or(QString()));

    _pulsante->setText(testi.pulsante);
    if (_stato.occupato)
        _pulsante->setAzione({});
    else
        _pulsante->setAzione([this] { _avviaAccesso(); });
    _aggiornaIcone();
}

void SchermataAccesso::_scegliDisposizione()
{
    const bool due = width() >= larghezzaDueColonne;
    if (_modulo->parentWidget() && due == _dueColonne)
        return;
    // The same form moves between the two layouts, so typed text and the step survive; so does
    // the focus, which a move would otherwise drop.
    QPointer<QWidget> fuoco = QApplication::focusWidget();
    if (fuoco && !_modulo->isAncestorOf(fuoco))
        fuoco = nullptr;
    _dueColonne = due;
    _postoLargo->removeWidget(_modulo);
    _postoStretto->removeWidget(_modulo);
    // Between two stretches; its own large stretch lets it grow to its maximum width first.
    (due ? _postoLargo : _postoStretto)->insertWidget(1, _modulo, 1000);
    _modulo->show();
    _paginaLarga->setVisible(due);
    _paginaStretta->setVisible(!due);
    if (fuoco)
        fuoco->setFocus(Qt::OtherFocusReason);
}

void SchermataAccesso::resizeEvent(QResizeEvent *evento)
{
    QWidget::resizeEvent(evento);
    _paginaLarga->setGeometry(rect());
    _paginaStretta->setGeometry(rect());
    _scegliDisposizione();
}

void SchermataAccesso::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OmColori::card(this));
}

void SchermataAccesso::changeEvent(QEvent *evento)
{
    QWidget::changeEvent(evento);
    if (evento->type() == QEvent::PaletteChange && _iconaEmail)
        _aggiornaIcone();
}

void SchermataAccesso::showEvent(QShowEvent *evento)
{
    QWidget::showEvent(evento);
    // Typing goes somewhere from the first moment, also after a sign-out, which leaves the
    // keyboard wherever the last sign-in had it.
    if (!evento->spontaneous())
        _fuocoAlCampo(true);
}

void SchermataAccesso::_avviaAccesso() { om::avvia(_accedi()); }

void SchermataAccesso::_codiceCambiato(const QString &testo)
{
    if (_stato.passo() == PassoAccesso::codiceCliente && !_stato.occupato && cifreCodice(testo).size() == 6)
        _avviaAccesso();
}

void SchermataAccesso::_tornaIndietro()
{
    // The error belonged to the code step; so does any failure of an attempt still running.
    ++_ritorni;
    _stato.sfidaPortale.reset();
    _stato.sfidaCliente.reset();
    _stato.emailCliente.reset();
    _stato.indirizzoAvvisato.reset();
    _stato.errore.reset();
    _codice->clear();
    _aggiorna();
    // What had the keyboard (the code field, this link) is gone with the step.
    _fuocoAlCampo(true);
}

void SchermataAccesso::_passwordDimenticata()
{
    const QUrl indirizzo = indirizzoRecuperoPassword();
    if (!apertura()(indirizzo))
        avviso(this, testoRecuperoNonAperto(indirizzo), {.errore = true});
}

QLineEdit *SchermataAccesso::_campo(CampoAccesso quale) const
{
    switch (quale) {
    case CampoAccesso::email:
        return _email;
    case CampoAccesso::password:
        return _password;
    case CampoAccesso::codice:
        break;
    }
    return _codice;
}

void SchermataAccesso::_fuocoAlCampo(bool sempre)
{
    // A field the user is already typing in keeps the keyboard.
    if (!sempre)
        for (QLineEdit *campo : {_email, _password, _codice})
            if (campo->hasFocus() && campo->isVisible())
                return;
    QLineEdit *campo = _campo(campoDaCorreggere(_stato.passo(), _email->text()));
    campo->setFocus(Qt::OtherFocusReason);
    campo->selectAll();
}

void SchermataAccesso::_altroCodice()
{
    if (_stato.occupato)
        return;
    _stato.sfidaCliente.reset();
    _aggiorna();
    // The link had the keyboard and left with the code step; should this attempt fail, the
    // first step's field is where to fix it.
    _fuocoAlCampo(true);
    _avviaAccesso();
}

void SchermataAccesso::_azzera()
{
    // Signed in: nothing typed here (the password above all) outlives the sign-in, even when the
    // root view keeps this screen for the next time.
    _stato = StatoAccesso{};
    _email->clear();
    _password->clear();
    _codice->clear();
    _aggiorna();
}

QCoro::Task<> SchermataAccesso::_accedi()
{
    if (_stato.occupato)
        co_return;
    // The main button is about to be disabled; the keyboard stays on the form, not on whatever
    // control follows the button.
    if (_pulsante->hasFocus())
        _fuocoAlCampo();
    const quint64 ritorni = _ritorni;
    _stato.occupato = true;
    _stato.errore.reset();
    _aggiorna();

    // Every wait below may outlive the screen (the root view removes it once signed in) or the
    // state; after each one nothing is touched unless both are still there.
    QPointer<SchermataAccesso> io(this);
    QPointer<StatoApp> app(&_app);
    std::exception_ptr guasto;
    bool collegato = false;
    try {
        const PassoAccesso passo = _stato.passo();
        const QString email = _email->text().trimmed();
        std::optional<EsitoAccesso> esito;

        if (passo == PassoAccesso::codiceCliente) {
            const QString cifre = cifreCodice(_codice->text());
            if (cifre.size() != 6)
                throw ErroreApi(QStringLiteral("Scrivi le 6 cifre del codice ricevuto via email."));
            const QString sfida = *_stato.sfidaCliente;
            const QString chi = _stato.emailCliente.value_or(email);
            const auto api = apiAccesso();
            const QString token = co_await ApiExtra::codiceCliente(*api, sfida, cifre);
            if (!io || !app)
                co_return;
            const std::optional<QString> drive = token;
            const QString tipo = QStringLiteral("cliente");
            co_await app->collega(chi, tipo, drive);
            collegato = true;
        } else if (passo == PassoAccesso::codicePortale) {
            const QString sfida = *_stato.sfidaPortale;
            const QString codice = _codice->text().trimmed();
            EsitoAccesso r = co_await PortaleOm::codice(sfida, codice);
            if (!io || !app)
                co_return;
            esito = std::move(r);
        } else {
            const QString password = _password->text();
            std::optional<ErroreApi> rifiuto;
            try {
                EsitoAccesso r = co_await PortaleOm::accedi(email, password);
                esito = std::move(r);
            } catch (const ErroreApi &e) {
                if (!rifiutoDelPortale(e.stato))
                    throw;
                rifiuto = e;
            }
            if (!io || !app)
                co_return;
            if (rifiuto) {
                EsitoAccessoCliente cliente;
                try {
                    const auto api = apiAccesso();
                    cliente = co_await ApiExtra::accediClienteDuePassaggi(*api, email, password);
                } catch (...) {
                    std::rethrow_exception(erroreAccessoCliente(std::current_exception(), *rifiuto));
                }
                if (!io || !app)
                    co_return;
                if (cliente.token) {
                    const std::optional<QString> drive = cliente.token;
                    const QString tipo = QStringLiteral("cliente");
                    co_await app->collega(email, tipo, drive);
                    collegato = true;
                } else {
                    _stato.sfidaCliente = cliente.sfida;
                    _stato.emailCliente = email;
                    _stato.indirizzoAvvisato = cliente.email;
                    _codice->clear();
                    _stato.occupato = false;
                    _aggiorna();
                }
            }
        }

        if (esito && esito->sfida) {
            // The portal wants (again) the code of the authenticator.
            _stato.sfidaPortale = esito->sfida;
            _codice->clear();
            _stato.occupato = false;
            _aggiorna();
        } else if (esito) {
            const EsitoAccesso e = *esito;
            const QString portale = e.token.value_or(QString());
            std::optional<QString> drive;
            if (e.tipo == QLatin1String("console")) {
                const QString t = co_await PortaleOm::jwtV2(portale);
                if (!io || !app)
                    co_return;
                drive = t;
            }
            const QString chi = e.email.isEmpty() ? email : e.email;
            const QString tipo = e.tipo.value_or(QString());
            const OpzioniCollega opzioni{.nome = e.nome, .portale = e.token};
            co_await app->collega(chi, tipo, drive, opzioni);
            collegato = true;
        }
    } catch (...) {
        guasto = std::current_exception();
    }
    if (!io)
        co_return;
    if (collegato) {
        _azzera();
        co_return;
    }
    // A failure is shown on the step it came from; the user who went back meanwhile left it.
    const bool mostra = guasto && ritorni == _ritorni;
    if (mostra)
        _stato.errore = messaggioErrore(guasto);
    _stato.occupato = false;
    _aggiorna();
    // However the attempt was sent (the button, Enter, a code's sixth digit), the field to fix
    // has the keyboard with its text selected: what is typed next replaces the refused text, and
    // Enter retries at once.
    if (mostra)
        _fuocoAlCampo(true);
}

} // namespace om
