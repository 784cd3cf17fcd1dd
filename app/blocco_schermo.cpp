// The screens of the app lock: the lock screen, the privacy cover, the veil that lays either of
// them over one window, the wrapper of the home screen, the covering of the other windows, and
// the prompt that confirms switching the lock on.

#include "app/blocco.h"
#include "app/blocco_schermo.h"

#include "app/asincrono.h"
#include "app/tema.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include "piattaforma/autenticazione.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <string.h>

namespace om {

namespace {

const QColor bluTesto(0x13, 0x68, 0xB2);

void dipingiMarca(QWidget *w)
{
    QPainter p(w);
    QLinearGradient g(QPointF(0, 0), QPointF(w->width(), w->height()));
    g.setColorAt(0, marca::gradienteInizio);
    g.setColorAt(1, marca::gradienteFine);
    p.fillRect(w->rect(), g);
}

// What the system asks, as a field's hint: "Password: " shows as "Password".
QString suggerimento(const std::optional<QString> &domanda)
{
    QString s = domanda.value_or(QString()).trimmed();
    while (s.endsWith(QLatin1Char(':')))
        s.chop(1);
    s = s.trimmed();
    return s.isEmpty() ? QStringLiteral("Password") : s;
}

// What was typed in a secret field, as bytes; the field is emptied and the text's own buffer
// overwritten, so the password does not linger in freed memory. Once the field has let go of its
// text (emptying it also drops its undo history) this copy is the buffer's only holder.
QByteArray prendiSegreto(QLineEdit *campo)
{
    QString testo = campo->text();
    campo->setText(QString());
    QByteArray risposta = testo.toUtf8();
    if (!testo.isEmpty() && testo.isDetached())
        explicit_bzero(testo.data(), static_cast<size_t>(testo.size()) * sizeof(QChar));
    return risposta;
}

// A white square with rounded corners and the logo in it.
class RiquadroLogo : public QWidget
{
public:
    explicit RiquadroLogo(QWidget *genitore) : QWidget(genitore)
    {
        setFixedSize(104, 104);
        auto *ombra = new QGraphicsDropShadowEffect(this);
        ombra->setBlurRadius(36);
        ombra->setOffset(0, 10);
        ombra->setColor(QColor(0, 0, 0, 60));
        setGraphicsEffect(ombra);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(rect(), 28, 28);
        const int lato = 72;
        const QRect r((width() - lato) / 2, (height() - lato) / 2, lato, lato);
        p.drawPixmap(r, immagineAsset(QStringLiteral("assets/logo.png"), r.size(), devicePixelRatioF()));
    }
};

// The full-width white button of the lock screen: an open lock and "Sblocca".
class PulsanteSblocca : public QAbstractButton
{
public:
    explicit PulsanteSblocca(QWidget *genitore) : QAbstractButton(genitore)
    {
        setObjectName(QStringLiteral("sblocca"));
        setText(QStringLiteral("Sblocca"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(56);
        setMaximumWidth(360);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {360, 56}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.6);
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? QColor(0xE8, 0xF1, 0xFA) : QColor(Qt::white));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        if (hasFocus()) {
            p.setPen(QPen(QColor(255, 255, 255, 200), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
        }
        const QFont f = fontOm(17, 700);
        const int larghezzaTesto = QFontMetrics(f).horizontalAdvance(text());
        const int icona = 22, spazio = 10;
        const int x = (width() - icona - spazio - larghezzaTesto) / 2;
        p.drawPixmap(QRect(x, (height() - icona) / 2, icona, icona),
                     immagineAsset(QStringLiteral("assets/simboli/lucchetto_aperto.svg"), QSize(icona, icona),
                                   devicePixelRatioF(), bluTesto));
        p.setFont(f);
        p.setPen(bluTesto);
        p.drawText(QRect(x + icona + spazio, 0, larghezzaTesto + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }
};

// The lock screen: the brand gradient, the logo, the title and the way to unlock. On Linux the
// system's conversation is ours to carry, so the screen also holds the answer field and what the
// system says. When it has been drawn for the first time after appearing it asks to unlock by
// itself, so the person meets the question without a click.
class SchermataBloccata : public QWidget
{
public:
    SchermataBloccata(BloccoApp &blocco, QWidget *genitore) : QWidget(genitore), _blocco(blocco)
    {
        setObjectName(QStringLiteral("schermataBloccata"));
        auto *esterno = new QVBoxLayout(this);
        esterno->setContentsMargins(24, 24, 24, 24);
        auto *colonna = new QWidget(this);
        auto *v = new QVBoxLayout(colonna);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);

        _logo = new RiquadroLogo(colonna);
        v->addWidget(_logo, 0, Qt::AlignHCenter);
        v->addSpacing(32);
        auto *titolo = new QLabel(QStringLiteral("Ombrivex Drive è bloccata"), colonna);
        titolo->setObjectName(QStringLiteral("titoloBlocco"));
        titolo->setFont(fontOm(26, 800));
        titolo->setAlignment(Qt::AlignCenter);
        titolo->setWordWrap(true);
        colora(titolo, QColor(Qt::white));
        v->addWidget(titolo);
        v->addSpacing(10);
        _spiegazione = new QLabel(QStringLiteral("Sblocca con la password, l'impronta o il volto di questo dispositivo."), colonna);
        _spiegazione->setFont(fontOm(15.5));
        _spiegazione->setAlignment(Qt::AlignCenter);
        _spiegazione->setWordWrap(true);
        colora(_spiegazione, QColor(255, 255, 255, 217));
        v->addWidget(_spiegazione);
        v->addSpacing(36);

        // What the system says (a fingerprint reader asks for a finger), or why it refused.
        _avviso = new QLabel(colonna);
        _avviso->setObjectName(QStringLiteral("avvisoBlocco"));
        _avviso->setTextFormat(Qt::PlainText);
        _avviso->setFont(fontOm(14, 600));
        _avviso->setAlignment(Qt::AlignCenter);
        _avviso->setWordWrap(true);
        v->addWidget(_avviso);
        v->addSpacing(12);

        _campo = new QLineEdit(colonna);
        _campo->setObjectName(QStringLiteral("passwordBlocco"));
        _campo->setEchoMode(QLineEdit::Password);
        _campo->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
        _campo->setFont(fontOm(16));
        _campo->setFixedHeight(48);
        _campo->setMaximumWidth(360);
        _campo->setAlignment(Qt::AlignCenter);
        _campo->setStyleSheet(QStringLiteral(
            "QLineEdit { background: rgba(255,255,255,46); border: 1px solid rgba(255,255,255,140);"
            " border-radius: 14px; color: white; padding: 0 14px; }"
            "QLineEdit:focus { border: 2px solid white; }"
            "QLineEdit:disabled { background: rgba(255,255,255,20); border-color: rgba(255,255,255,70); }"));
        QPalette pal = _campo->palette();
        pal.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 150));
        pal.setColor(QPalette::Text, Qt::white);
        _campo->setPalette(pal);
        // The answer and the button, at most 360 wide, in the middle of the column.
        auto *azioni = new QWidget(colonna);
        azioni->setMaximumWidth(360);
        auto *va = new QVBoxLayout(azioni);
        va->setContentsMargins(0, 0, 0, 0);
        va->setSpacing(14);
        _campo->setParent(azioni);
        va->addWidget(_campo);
        _pulsante = new PulsanteSblocca(azioni);
        va->addWidget(_pulsante);
        auto *riga = new QHBoxLayout;
        riga->addStretch(1);
        riga->addWidget(azioni, 100);
        riga->addStretch(1);
        v->addLayout(riga);

        esterno->addStretch(1);
        esterno->addWidget(colonna, 0, Qt::AlignHCenter);
        esterno->addStretch(1);
        _colonna = colonna;

        connect(_campo, &QLineEdit::returnPressed, this, [this] { invia(); });
        connect(_pulsante, &QAbstractButton::clicked, this, [this] { invia(); });
        connect(&_blocco, &BloccoApp::cambiato, this, [this] { aggiorna(); });
        aggiorna();
    }

    QLineEdit *campo() const { return _campo; }
    QAbstractButton *pulsante() const { return _pulsante; }

    void aggiorna()
    {
        const bool accetta = _blocco.accettaRisposta();
        QString testo = _blocco.avviso;
        bool errore = _blocco.avvisoErrore;
        if (testo.isEmpty() && _blocco.inVerifica && !_blocco.domanda) {
            testo = QStringLiteral("Verifica in corso…");
            errore = false;
        }
        _avviso->setText(testo);
        _avviso->setVisible(!testo.isEmpty());
        misura();
        colora(_avviso, errore ? QColor(0xFF, 0xE4, 0xE6) : QColor(Qt::white));
        _campo->setEnabled(accetta);
        _pulsante->setEnabled(accetta);
        _campo->setEchoMode(_blocco.domanda && _blocco.domandaVisibile ? QLineEdit::Normal : QLineEdit::Password);
        _campo->setPlaceholderText(suggerimento(_blocco.domanda));
        if (accetta && isVisible() && window()->isActiveWindow() && !_campo->hasFocus())
            _campo->setFocus(Qt::OtherFocusReason);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        dipingiMarca(this);
        if (!_chiesto) {
            _chiesto = true;
            // After this frame, not inside it.
            QTimer::singleShot(0, this, [this] { avvia(_blocco.sblocca()); });
        }
    }

    void hideEvent(QHideEvent *evento) override
    {
        QWidget::hideEvent(evento);
        // The next time the lock screen appears it asks again by itself.
        _chiesto = false;
        _campo->setText(QString());
    }

    void showEvent(QShowEvent *evento) override
    {
        QWidget::showEvent(evento);
        aggiorna();
    }

    void resizeEvent(QResizeEvent *evento) override
    {
        QWidget::resizeEvent(evento);
        // A small dialog under the lock keeps the way to unlock and drops the rest.
        const bool compatta = height() < 520;
        _logo->setVisible(!compatta);
        _spiegazione->setVisible(!compatta && height() >= 420);
        misura();
    }

    // The column as wide as it may be and as tall as its wrapped texts need at that width.
    void misura()
    {
        const int larghezza = qMax(160, qMin(460, width() - 48));
        _colonna->setFixedWidth(larghezza);
        const int altezza = _colonna->layout()->heightForWidth(larghezza);
        if (altezza > 0)
            _colonna->setFixedHeight(altezza);
    }

private:
    static void colora(QLabel *l, const QColor &c)
    {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
    }

    void invia()
    {
        if (!_blocco.accettaRisposta())
            return;
        // An empty answer to a waiting question would only count as a failed attempt.
        if (_blocco.domanda && _campo->text().isEmpty()) {
            _campo->setFocus(Qt::OtherFocusReason);
            return;
        }
        QByteArray risposta = prendiSegreto(_campo);
        _blocco.invia(risposta);
    }

    BloccoApp &_blocco;
    QWidget *_colonna = nullptr;
    QWidget *_logo;
    QLabel *_spiegazione;
    QLabel *_avviso;
    QLineEdit *_campo;
    PulsanteSblocca *_pulsante;
    bool _chiesto = false;
};

// The privacy cover: the brand gradient with the logo in the middle.
class Copertura : public QWidget
{
public:
    explicit Copertura(QWidget *genitore) : QWidget(genitore) { setObjectName(QStringLiteral("coperturaPrivata")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        dipingiMarca(this);
        QPainter p(this);
        const int lato = 88;
        const QRect r((width() - lato) / 2, (height() - lato) / 2, lato, lato);
        p.drawPixmap(r, immagineAsset(QStringLiteral("assets/logo.png"), r.size(), devicePixelRatioF()));
    }
};

} // namespace

// ---- the veil over one window -----------------------------------------------------------------

// Lies over the whole of one window, above everything else in it (dialogs that lie over the window
// and message bars included), while the lock screen or the privacy cover must show. Meanwhile the
// rest of the window can take neither the focus nor a key, and no shortcut fires.
class VeloFinestra : public QWidget
{
public:
    VeloFinestra(BloccoApp &blocco, QWidget *finestra, bool trattieniChiusura)
        : QWidget(finestra), _blocco(&blocco), _trattieniChiusura(trattieniChiusura)
    {
        setObjectName(QStringLiteral("veloBlocco"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
        _pila = new QStackedLayout(this);
        _pila->setContentsMargins(0, 0, 0, 0);
        hide();
        finestra->installEventFilter(this);
    }

    ~VeloFinestra() override { ripristina(); }

    BloccoApp *blocco() const { return _blocco; }
    Velo velo() const { return _velo; }

    void applica(Velo v)
    {
        if (v == Velo::nessuno) {
            if (_velo != Velo::nessuno) {
                _velo = v;
                hide();
                ripristina();
            }
            return;
        }
        QWidget *pagina;
        if (v == Velo::blocco) {
            if (!_schermata) {
                _schermata = new SchermataBloccata(*_blocco, this);
                _pila->addWidget(_schermata);
            }
            pagina = _schermata;
        } else {
            if (!_copertura) {
                _copertura = new Copertura(this);
                _pila->addWidget(_copertura);
            }
            pagina = _copertura;
        }
        const bool prima = _velo == Velo::nessuno;
        _velo = v;
        _pila->setCurrentWidget(pagina);
        setGeometry(parentWidget()->rect());
        if (prima) {
            QWidget *fuoco = parentWidget()->focusWidget();
            if (fuoco && !isAncestorOf(fuoco))
                _fuocoPrima = fuoco;
            show();
        }
        rinforza();
    }

    // Stays on top, keeps whatever appeared in the window since from the keyboard, and holds the
    // focus.
    void rinforza()
    {
        if (_velo == Velo::nessuno)
            return;
        raise();
        for (QObject *o : parentWidget()->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (!w || w == this || w->isWindow() || w->testAttribute(Qt::WA_ForceDisabled))
                continue;
            w->setEnabled(false);
            _spenti.append(w);
        }
        QWidget *fuoco = QApplication::focusWidget();
        if (!fuoco || fuoco->window() != window() || !isAncestorOf(fuoco)) {
            if (_velo == Velo::blocco && _schermata && _schermata->campo()->isEnabled())
                _schermata->campo()->setFocus(Qt::OtherFocusReason);
            else
                setFocus(Qt::OtherFocusReason);
        }
    }

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        if (oggetto == parentWidget() && _velo != Velo::nessuno) {
            switch (evento->type()) {
            case QEvent::Resize:
                setGeometry(parentWidget()->rect());
                break;
            case QEvent::ChildAdded:
                QTimer::singleShot(0, this, [this] { rinforza(); });
                break;
            case QEvent::Close:
                // A covered dialog closed unseen would lose what it held.
                if (_trattieniChiusura) {
                    evento->ignore();
                    return true;
                }
                break;
            default:
                break;
            }
        }
        return QWidget::eventFilter(oggetto, evento);
    }

    // A click on the lock screen's background, its logo or its texts lands here (nothing else on
    // it takes a click's focus), and so does Tab past the last control: the keys go back to the
    // answer field, where the password is typed. Shift+Tab from the field goes on to the button.
    void focusInEvent(QFocusEvent *evento) override
    {
        QWidget::focusInEvent(evento);
        if (_velo != Velo::blocco || !_schermata)
            return;
        QWidget *verso = _schermata->campo();
        if (evento->reason() == Qt::BacktabFocusReason && _schermata->pulsante()->isEnabled())
            verso = _schermata->pulsante();
        if (verso->isEnabled())
            verso->setFocus(evento->reason());
    }

    bool event(QEvent *evento) override
    {
        switch (evento->type()) {
        case QEvent::ShortcutOverride:
            // No shortcut of the window beneath fires while the veil has the keyboard.
            evento->accept();
            return true;
        case QEvent::KeyPress: {
            const int tasto = static_cast<QKeyEvent *>(evento)->key();
            if (tasto == Qt::Key_Tab || tasto == Qt::Key_Backtab)
                break;
            evento->accept();
            return true;
        }
        case QEvent::KeyRelease:
            evento->accept();
            return true;
        default:
            break;
        }
        return QWidget::event(evento);
    }

private:
    void ripristina()
    {
        for (const QPointer<QWidget> &w : std::as_const(_spenti)) {
            if (w)
                w->setEnabled(true);
        }
        _spenti.clear();
        if (_fuocoPrima && _fuocoPrima->isEnabled() && _fuocoPrima->isVisible())
            _fuocoPrima->setFocus(Qt::OtherFocusReason);
        _fuocoPrima.clear();
    }

    BloccoApp *_blocco;
    bool _trattieniChiusura;
    QStackedLayout *_pila;
    SchermataBloccata *_schermata = nullptr;
    Copertura *_copertura = nullptr;
    Velo _velo = Velo::nessuno;
    QList<QPointer<QWidget>> _spenti;
    QPointer<QWidget> _fuocoPrima;
};

namespace {

VeloFinestra *veloDi(QWidget *finestra, const BloccoApp *blocco)
{
    for (QObject *o : finestra->children()) {
        auto *v = dynamic_cast<VeloFinestra *>(o);
        if (v && v->blocco() == blocco)
            return v;
    }
    return nullptr;
}

// A window of the application as the person sees it: not a menu, a tooltip or the tray's own.
bool finestraVera(const QWidget *w)
{
    if (!w || !w->isWindow())
        return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        break;
    }
    return !w->inherits("QSystemTrayIconSys");
}

// The root view's window decides its own cover.
bool finestraRadice(const QWidget *w)
{
    if (w->property(proprietaRadiceBlocco).toBool())
        return true;
    const auto figli = w->findChildren<QWidget *>();
    return std::any_of(figli.begin(), figli.end(),
                       [](const QWidget *f) { return f->property(proprietaRadiceBlocco).toBool(); });
}

// The covering of the application's windows and the life cycle read from them.
class GuardiaFinestre : public QObject
{
public:
    explicit GuardiaFinestre(BloccoApp &blocco) : QObject(&blocco), _blocco(blocco)
    {
        qApp->installEventFilter(this);
        connect(&blocco, &BloccoApp::cambiato, this, [this] { copri(); });
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { pianificaCiclo(); });
        pianificaCiclo();
    }

    ~GuardiaFinestre() override
    {
        for (const QPointer<VeloFinestra> &v : std::as_const(_veli))
            delete v.data();
    }

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override
    {
        const QEvent::Type t = evento->type();
        if (t != QEvent::Show && t != QEvent::Hide && t != QEvent::WindowStateChange)
            return false;
        auto *w = qobject_cast<QWidget *>(oggetto);
        if (!w)
            return false;
        if (w->isWindow()) {
            if (finestraVera(w)) {
                pianificaCiclo();
                if (t == QEvent::Show)
                    copriFinestra(w);
            }
        } else if (t == QEvent::Show && w->parentWidget() && w->parentWidget()->isWindow()) {
            // Something new in a covered window (a dialog lying over it raises itself when shown).
            if (VeloFinestra *v = veloDi(w->parentWidget(), &_blocco); v && v != w && v->velo() != Velo::nessuno)
                QTimer::singleShot(0, v, [v] { v->rinforza(); });
        }
        return false;
    }

private:
    void copri()
    {
        if (veloPer(_blocco.bloccata, _blocco.coperta, _blocco.attivo) != Velo::nessuno) {
            // A context menu left open would float over the cover, and its entries would still act
            // on what lies beneath. The tray's own menu stays: it opens the window or quits.
            while (QWidget *p = QApplication::activePopupWidget()) {
                if (p->objectName() == QLatin1String("menuBarra"))
                    break;
                p->close();
                if (QApplication::activePopupWidget() == p)
                    break;
            }
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (finestraVera(w) && !w->isHidden())
                copriFinestra(w);
        }
    }

    void copriFinestra(QWidget *w)
    {
        if (finestraRadice(w))
            return;
        const Velo v = veloPer(_blocco.bloccata, _blocco.coperta, _blocco.attivo);
        VeloFinestra *velo = veloDi(w, &_blocco);
        if (!velo) {
            if (v == Velo::nessuno)
                return;
            velo = new VeloFinestra(_blocco, w, true);
            _veli.append(velo);
        }
        velo->applica(v);
    }

    void pianificaCiclo()
    {
        if (_pianificato)
            return;
        _pianificato = true;
        QTimer::singleShot(0, this, [this] {
            _pianificato = false;
            bool visibile = false;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (finestraVera(w) && w->isVisible() && !w->isMinimized())
                    visibile = true;
            }
            const CicloVita c = cicloDa(visibile, QGuiApplication::applicationState());
            if (_ultimo == c)
                return;
            _ultimo = c;
            _blocco.cicloDiVita(c);
        });
    }

    BloccoApp &_blocco;
    QList<QPointer<VeloFinestra>> _veli;
    std::optional<CicloVita> _ultimo;
    bool _pianificato = false;
};

// The prompt of switching the lock on, while the authentication runs.
QCoro::Task<> richiesta(QPointer<BloccoApp> blocco, QPointer<QWidget> contesto)
{
    QWidget *dove = contesto ? contesto->window() : QApplication::activeWindow();
    auto *d = new DialogoOm(dove, 420);
    d->setObjectName(QStringLiteral("richiestaVerifica"));
    QPointer<DialogoOm> dialogo(d);
    d->corpo()->addWidget(new EtichettaOm(QStringLiteral("Conferma la tua identità"), Ruolo::testo, fontOm(18, 700)));
    auto *testo = new EtichettaOm(QStringLiteral("Per %1 usa la password, l'impronta o il volto di questo dispositivo.")
                                      .arg(blocco->motivo),
                                  Ruolo::tenue, fontOm(14));
    testo->setWordWrap(true);
    d->corpo()->addWidget(testo);
    auto *nota = new EtichettaOm(QString(), Ruolo::tenue, fontOm(13.5, 600));
    nota->setObjectName(QStringLiteral("avvisoVerifica"));
    nota->setWordWrap(true);
    d->corpo()->addWidget(nota);
    auto *campo = new QLineEdit;
    campo->setObjectName(QStringLiteral("passwordVerifica"));
    campo->setFont(fontOm(14));
    campo->setEchoMode(QLineEdit::Password);
    campo->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    d->corpo()->addWidget(campo);
    d->setPrimoFuoco(campo);

    auto invia = [blocco, campo] {
        if (!blocco || !blocco->domanda || campo->text().isEmpty())
            return;
        QByteArray r = prendiSegreto(campo);
        blocco->invia(r);
    };
    auto *conferma = new PulsanteOm(QStringLiteral("Conferma"), QStringLiteral("prim"), invia);
    conferma->setObjectName(QStringLiteral("confermaVerifica"));
    QObject::connect(campo, &QLineEdit::returnPressed, d, invia);
    d->azioni()->addWidget(new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [d] { d->reject(); }));
    d->azioni()->addWidget(conferma);

    auto aggiorna = [blocco, d, nota, campo, conferma] {
        if (!blocco)
            return;
        if (!blocco->inVerifica) {
            d->accept();
            return;
        }
        nota->setText(blocco->avviso);
        nota->setRuolo(blocco->avvisoErrore ? Ruolo::rossoTesto : Ruolo::tenue);
        nota->setVisible(!blocco->avviso.isEmpty());
        const bool chiede = blocco->domanda.has_value();
        campo->setEnabled(chiede);
        conferma->setEnabled(chiede);
        campo->setEchoMode(chiede && blocco->domandaVisibile ? QLineEdit::Normal : QLineEdit::Password);
        campo->setPlaceholderText(suggerimento(blocco->domanda));
        if (chiede && d->isVisible() && !campo->hasFocus())
            campo->setFocus(Qt::OtherFocusReason);
    };
    QObject::connect(blocco.data(), &BloccoApp::cambiato, d, aggiorna);
    aggiorna();

    const int esito = co_await DialogoOm::attendi(d);
    if (dialogo) {
        dialogo->hide();
        dialogo->deleteLater();
    }
    if (!blocco)
        co_return;
    if (blocco->inVerifica) {
        // Closed by the person: the authentication is given up.
        blocco->annullaVerifica();
    } else if (esito == QDialog::Accepted && blocco->avvisoErrore && dove) {
        avviso(dove, blocco->avviso, {.errore = true});
    }
}

} // namespace

// ---- the wrapper of the home screen -----------------------------------------------------------

CoperturaBlocco::CoperturaBlocco(QWidget *contenuto, QWidget *genitore, BloccoApp *blocco)
    : QWidget(genitore), _blocco(blocco ? *blocco : BloccoApp::comune()), _contenuto(contenuto)
{
    setProperty(proprietaRadiceBlocco, true);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(contenuto);
    qApp->installEventFilter(this);
    connect(&_blocco, &BloccoApp::cambiato, this, &CoperturaBlocco::aggiorna);
    aggiorna();
}

CoperturaBlocco::~CoperturaBlocco()
{
    if (qApp)
        qApp->removeEventFilter(this);
    if (auto *v = static_cast<VeloFinestra *>(_velo.data())) {
        v->applica(Velo::nessuno);
        v->deleteLater();
    }
}

QWidget *CoperturaBlocco::velo() const
{
    auto *v = static_cast<VeloFinestra *>(_velo.data());
    return v && v->velo() != Velo::nessuno ? v : nullptr;
}

bool CoperturaBlocco::eventFilter(QObject *oggetto, QEvent *evento)
{
    switch (evento->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::NativeGesture:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Any input to the application is activity; the event itself goes on untouched.
        _blocco.attivita();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(oggetto, evento);
}

bool CoperturaBlocco::event(QEvent *evento)
{
    const bool r = QWidget::event(evento);
    if (evento->type() == QEvent::Show || evento->type() == QEvent::ParentChange)
        aggiorna();
    return r;
}

void CoperturaBlocco::aggiorna()
{
    const Velo v = veloPer(_blocco.bloccata, _blocco.coperta, _blocco.attivo);
    auto *velo = static_cast<VeloFinestra *>(_velo.data());
    QWidget *finestra = window();
    if (velo && velo->parentWidget() != finestra) {
        // Later, not now: this runs while Qt shows the new window's children, and the old veil
        // may be among the widgets it is walking.
        velo->applica(Velo::nessuno);
        velo->deleteLater();
        _velo.clear();
        velo = nullptr;
    }
    if (!velo) {
        if (v == Velo::nessuno)
            return;
        velo = new VeloFinestra(_blocco, finestra, false);
        _velo = velo;
    }
    velo->applica(v);
}

namespace dettaglio {

void seguiFinestre(BloccoApp &blocco)
{
    new GuardiaFinestre(blocco);
}

void apriRichiestaVerifica(BloccoApp &blocco, QWidget *contesto)
{
    avvia(richiesta(&blocco, contesto));
}

} // namespace dettaglio

} // namespace om
