// The application as a person drives it: the whole program (the host's start-up and the
// application's entry point) in a real window on a virtual X screen, against the test service,
// driven only by input that goes through the X server (xdotool's XTest events at the on-screen
// place of a field, a row, a button or a menu entry) and checked on the service and on screen.
// One journey per kind of account, and one of the keyboard: each key that should act acts with no
// click before it. Each leaves a screenshot of its last screen in OM_SCHERMATE (or the working
// folder).
//
//   test_percorsi staff | cliente | sodalis | tastiera | correzioni | blocco | impostazioni
//   (under tests/con_xvfb.sh; blocco under pam_wrapper, as ctest runs it)

#include "aiuti.h"
#include "campioni_lettore.h"
#include "drive_modello.h"
#include "raccolta_url.h"

#include "app/blocco.h"
#include "app/stato.h"
#include "app/ui/amm_comune.h"
#include "app/ui/condivisione_ui.h"
#include "app/ui/dettagli.h"
#include "app/ui/dialoghi.h"
#include "app/ui/home.h"
#include "app/ui/impostazioni.h"
#include "app/ui/lettore_viste.h"
#include "app/ui/modello_elenco.h"
#include "app/ui/sposta.h"
#include "app/ui/telefono.h"
#include "app/ui/telefono_pagine.h"
#include "app/ui/viste_elenco.h"
#include "host/ospite.h"
#include "app/main.h"
#include "piattaforma/autenticazione.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <functional>

using namespace om;

// One step of a journey: the journey stops at the first step that failed.
#define PASSO(...)                                                                                                    \
    do {                                                                                                               \
        __VA_ARGS__;                                                                                                   \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

namespace {

constexpr int attesa = om::prova::attesaMassimaMs;

// ---- input through the X server --------------------------------------------------------------

void xdotool(const QStringList &argomenti)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), argomenti);
    QVERIFY2(p.waitForFinished(10000) && p.exitCode() == 0, qPrintable(QStringLiteral("xdotool ") + argomenti.join(' ')));
}

void porta(QPoint globale)
{
    xdotool({QStringLiteral("mousemove"), QString::number(globale.x()), QString::number(globale.y())});
    QTest::qWait(80);
}

void clic(QPoint globale, int tasto = 1)
{
    porta(globale);
    xdotool({QStringLiteral("click"), QString::number(tasto)});
    QTest::qWait(120);
}

void doppioClic(QPoint globale)
{
    porta(globale);
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
             QStringLiteral("80"), QStringLiteral("1")});
    QTest::qWait(120);
}

void tasto(const QString &nome)
{
    xdotool({QStringLiteral("key"), nome});
    QTest::qWait(120);
}

void scrivi(const QString &testo)
{
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), testo});
    QTest::qWait(120);
}

QPoint centro(const QWidget *w) { return w->mapToGlobal(w->rect().center()); }

// ---- what is on screen ------------------------------------------------------------------------

QWidget *finestra()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QMainWindow"))
            return w;
    return nullptr;
}

template<typename T>
T *mostrato(const QString &nome = {})
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto *t = qobject_cast<T *>(top); t && (nome.isEmpty() || t->objectName() == nome))
            return t;
        for (T *w : top->findChildren<T *>(nome))
            if (w->isVisible())
                return w;
    }
    return nullptr;
}

// The visible button or label whose text is `testo`.
template<typename T>
T *conTesto(const QString &testo, QWidget *dove = nullptr)
{
    const QList<QWidget *> radici = dove ? QList<QWidget *>{dove} : QApplication::topLevelWidgets();
    for (QWidget *r : radici) {
        if (!r->isVisible())
            continue;
        for (T *w : r->findChildren<T *>())
            if (w->isVisible() && w->text().remove(QLatin1Char('&')).trimmed() == testo)
                return w;
    }
    return nullptr;
}

QString barra()
{
    QString r;
    for (BarraAvviso *b : finestra()->findChildren<BarraAvviso *>())
        if (b->isVisible())
            r = b->testo();
    return r;
}

VistaRighe *elenco() { return mostrato<VistaRighe>(QStringLiteral("elenco")); }

// The row of the item named `nome` in the listing on screen, in global coordinates.
QRect riga(const QString &nome)
{
    VistaRighe *v = elenco();
    if (!v)
        return {};
    auto *m = qobject_cast<ModelloElenco *>(v->model());
    for (int k = 0; k < m->rowCount(); ++k)
        if (const Nodo *n = m->nodo(k); n && n->nome == nome) {
            const QRect r = v->visualRect(m->index(k, 0)).united(v->visualRect(m->index(k, m->columnCount() - 1)));
            return QRect(v->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
    return {};
}

QPoint puntoNome(const QString &nome)
{
    const QRect r = riga(nome);
    return QPoint(r.left() + 90, r.center().y());
}

bool inElenco(const QString &nome) { return riga(nome).isValid(); }

// The open pop-up menu's entry `etichetta`, chosen with the mouse or with the arrow keys and Enter.
void voce(const QString &etichetta, bool tastiera = false)
{
    QMenu *m = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((m = qobject_cast<QMenu *>(QApplication::activePopupWidget())) && m->isVisible(), attesa);
    QAction *scelta = nullptr;
    for (QAction *a : m->actions())
        if (a->text() == etichetta)
            scelta = a;
    QVERIFY2(scelta, qPrintable(QStringLiteral("nel menu manca ") + etichetta));
    if (!tastiera) {
        clic(m->mapToGlobal(m->actionGeometry(scelta).center()));
        return;
    }
    // Each step is seen by the menu before the next is pressed, however late the X server's
    // event reaches it: a step taken too early would go past the entry.
    for (int k = 0; k < m->actions().size() && m->activeAction() != scelta; ++k) {
        QAction *prima = m->activeAction();
        tasto(QStringLiteral("Down"));
        QTRY_VERIFY_WITH_TIMEOUT(m->activeAction() != prima, attesa);
    }
    QCOMPARE(m->activeAction(), scelta);
    tasto(QStringLiteral("Return"));
}

// Right-click on the row of `nome`, then its menu entry.
void menuDi(const QString &nome, const QString &etichetta, bool tastiera = false)
{
    QTRY_VERIFY_WITH_TIMEOUT(inElenco(nome), attesa);
    clic(puntoNome(nome), 3);
    voce(etichetta, tastiera);
}

// A click on the "⋯" button of the row of `nome`.
void clicTreDi(const QString &nome)
{
    QTRY_VERIFY_WITH_TIMEOUT(inElenco(nome), attesa);
    VistaRighe *v = elenco();
    auto *m = qobject_cast<ModelloElenco *>(v->model());
    int k = -1;
    for (int i = 0; i < m->rowCount(); ++i)
        if (m->nodo(i)->nome == nome)
            k = i;
    clic(v->viewport()->mapToGlobal(v->pulsanteMenu(k).center()));
}

// The "⋯" button of the row of `nome`, then its menu entry.
void treDi(const QString &nome, const QString &etichetta)
{
    clicTreDi(nome);
    if (QTest::currentTestFailed())
        return;
    voce(etichetta);
}

// The "⋯" of the row of `nome`, at the listing's right end, opens its menu inside the window
// (the screen may go on past the window's edge); Esc closes it.
void menuNellaFinestra(const QString &nome)
{
    clicTreDi(nome);
    if (QTest::currentTestFailed())
        return;
    QMenu *menu = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) && menu->isVisible(), attesa);
    const QRect area(finestra()->mapToGlobal(QPoint(0, 0)), finestra()->size());
    QVERIFY2(area.left() <= menu->geometry().left() && menu->geometry().right() <= area.right(),
             qPrintable(QStringLiteral("menu %1-%2, finestra %3-%4")
                            .arg(menu->geometry().left()).arg(menu->geometry().right()).arg(area.left()).arg(area.right())));
    tasto(QStringLiteral("Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), attesa);
}

DialogoOm *dialogo()
{
    for (DialogoOm *d : finestra()->findChildren<DialogoOm *>())
        if (d->isVisible())
            return d;
    return nullptr;
}

void premi(const QString &testo, QWidget *dove = nullptr)
{
    QAbstractButton *b = nullptr;
    QTRY_VERIFY2_WITH_TIMEOUT((b = conTesto<QAbstractButton>(testo, dove)), qPrintable(QStringLiteral("manca il pulsante ") + testo),
                              attesa);
    clic(centro(b));
}

void salvaSchermata(const QString &nome)
{
    // What is on the screen is what Qt has painted: the last changes first reach it.
    QTest::qWait(400);
    const QString cartella = qEnvironmentVariable("OM_SCHERMATE", QDir::currentPath());
    QDir().mkpath(cartella);
    const QString file = QDir(cartella).filePath(nome);
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(file));
    qInfo().noquote() << "schermata:" << file;
}

} // namespace

class TestPercorsi : public QObject
{
    Q_OBJECT

    QTemporaryDir _casa;
    std::unique_ptr<prova::ServizioDiProva> _servizio;
    std::unique_ptr<FinestraPrincipale> _finestra;
    prova::RaccoltaUrl _aperti;

    prova::Servizio &s() { return **_servizio; }

    // The service's item named `nome` in a space (none: the team's), wherever it lies.
    std::optional<prova::NodoProva> nodo(const std::string &nome)
    {
        std::lock_guard blocco(s().mutex());
        for (const auto &[id, n] : prova::drive(s()).nodi)
            if (n.nome == nome && !n.cancellato)
                return n;
        return std::nullopt;
    }
    std::optional<long long> idDi(const std::string &nome)
    {
        const auto n = nodo(nome);
        return n ? std::optional<long long>(n->id) : std::nullopt;
    }
    bool preferito(const std::string &nome, long long account)
    {
        const auto n = nodo(nome);
        return n && n->preferitoDa.count(account);
    }
    bool conLink(long long id)
    {
        std::lock_guard blocco(s().mutex());
        for (const auto &[k, l] : prova::drive(s()).link)
            if (l.nodo == id)
                return true;
        return false;
    }

    void accedi(const QString &email, const QString &password)
    {
        QLineEdit *campo = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((campo = mostrato<QLineEdit>(QStringLiteral("email"))), attesa);
        clic(centro(campo));
        scrivi(email);
        clic(centro(mostrato<QLineEdit>(QStringLiteral("password"))));
        scrivi(password);
        tasto(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(mostrato<SchermataHome>() && elenco(), attesa);
    }

    // The sidebar's entry with this text.
    void laterale(const QString &testo)
    {
        QAbstractButton *b = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((b = conTesto<QAbstractButton>(testo, mostrato<QWidget>(QStringLiteral("barraLaterale")))),
                                 attesa);
        clic(centro(b));
    }

    void rinomina(const QString &da, const QString &a, bool tastiera)
    {
        menuDi(da, QStringLiteral("Rinomina"), tastiera);
        QLineEdit *campo = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(dialogo() && (campo = dialogo()->findChild<QLineEdit *>()) && campo->hasFocus(), attesa);
        tasto(QStringLiteral("ctrl+a"));
        scrivi(a);
        tasto(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(nodo(a.toStdString()).has_value(), attesa);
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Rinominato."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(a) && !inElenco(da), attesa);
    }

    // "Sposta in…" into the folder `cartella` of the same place.
    void sposta(const QString &nome, const QString &cartella)
    {
        menuDi(nome, QStringLiteral("Sposta in…"));
        DialogoSposta *d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = mostrato<DialogoSposta>()), attesa);
        QListWidget *l = d->findChild<QListWidget *>(QStringLiteral("cartelleSposta"));
        QListWidgetItem *voceCartella = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(!l->findItems(cartella, Qt::MatchExactly).isEmpty() && l->isVisible(), attesa);
        voceCartella = l->findItems(cartella, Qt::MatchExactly).first();
        clic(l->viewport()->mapToGlobal(l->visualItemRect(voceCartella).center()));
        QAbstractButton *qui = d->findChild<QAbstractButton *>(QStringLiteral("spostaQui"));
        QTRY_VERIFY_WITH_TIMEOUT(qui->isEnabled(), attesa);
        clic(centro(qui));
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Spostato."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(!inElenco(nome), attesa);
        const auto n = nodo(nome.toStdString());
        QVERIFY(n && n->parentId == idDi(cartella.toStdString()));
    }

    void entraIn(const QString &cartella)
    {
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(cartella), attesa);
        doppioClic(puntoNome(cartella));
        QTRY_COMPARE_WITH_TIMEOUT(mostrato<QLabel>(QStringLiteral("titoloVista"))->text(), cartella, attesa);
    }

    void preferitoDa(const QString &nome, long long account)
    {
        const bool prima = preferito(nome.toStdString(), account);
        treDi(nome, prima ? QStringLiteral("Togli dai preferiti") : QStringLiteral("Aggiungi ai preferiti"));
        QTRY_COMPARE_WITH_TIMEOUT(preferito(nome.toStdString(), account), !prima, attesa);
        QTRY_COMPARE_WITH_TIMEOUT(barra(), prima ? QStringLiteral("Tolto dai preferiti.") : QStringLiteral("Aggiunto ai preferiti."),
                                  attesa);
    }

    void copiaLink(const QString &nome)
    {
        QGuiApplication::clipboard()->clear();
        menuDi(nome, QStringLiteral("Copia link"));
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Link copiato negli appunti."), attesa);
        QVERIFY(conLink(*idDi(nome.toStdString())));
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("http")));
    }

    void dettagli(const QString &nome)
    {
        menuDi(nome, QStringLiteral("Dettagli"));
        QLabel *n = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((n = mostrato<QLabel>(QStringLiteral("nomeDettagli"))) && n->text() == nome, attesa);
    }

    // "Condividi…" opens the sharing dialog, which Esc closes.
    void condividi(const QString &nome)
    {
        menuDi(nome, QStringLiteral("Condividi…"));
        QTRY_VERIFY_WITH_TIMEOUT(mostrato<DialogoCondivisione>(), attesa);
        tasto(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!mostrato<DialogoCondivisione>(), attesa);
    }

    void cestina(const QString &nome)
    {
        menuDi(nome, QStringLiteral("Sposta nel cestino"));
        QTRY_VERIFY_WITH_TIMEOUT(dialogo(), attesa);
        premi(QStringLiteral("Sposta nel cestino"), dialogo());
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Spostato nel cestino."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(!inElenco(nome), attesa);
        QVERIFY(nodo(nome.toStdString())->nelCestino);
    }

    void ripristinaDalCestino(const QString &nome)
    {
        laterale(QStringLiteral("Cestino"));
        QTRY_COMPARE_WITH_TIMEOUT(mostrato<QLabel>(QStringLiteral("titoloVista"))->text(), QStringLiteral("Cestino"), attesa);
        menuDi(nome, QStringLiteral("Ripristina"));
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Ripristinato."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(!nodo(nome.toStdString())->nelCestino, attesa);
        QTRY_VERIFY_WITH_TIMEOUT(!inElenco(nome), attesa);
    }

    // "Apri / scarica" of a file: saved in the Downloads folder and handed to the desktop.
    void scarica(const QString &nome)
    {
        _aperti.aperti.clear();
        menuDi(nome, QStringLiteral("Apri / scarica"));
        const QString atteso = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath(nome);
        QTRY_VERIFY_WITH_TIMEOUT(!_aperti.aperti.isEmpty(), attesa);
        QCOMPARE(_aperti.aperti.first().toLocalFile(), atteso);
        QFile f(atteso);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().toStdString(), nodo(nome.toStdString())->corrente()->contenuto);
    }

    // "Carica file", then the file chooser: the path typed in its name field and Enter.
    void carica(const QString &locale)
    {
        premi(QStringLiteral("Carica file"));
        QFileDialog *d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = mostrato<QFileDialog>()), attesa);
        QCOMPARE(d->directory().absolutePath(), QDir::homePath());
        // In Italian, like the rest: the kind of a folder, and the date in the Italian form.
        QTreeView *vista = d->findChild<QTreeView *>();
        QVERIFY(vista);
        QAbstractItemModel *m = vista->model();
        QTRY_VERIFY_WITH_TIMEOUT(m->rowCount(vista->rootIndex()) > 0, attesa);
        bool cartella = false;
        for (int k = 0; k < m->rowCount(vista->rootIndex()); ++k)
            if (m->index(k, 0, vista->rootIndex()).data().toString() == QLatin1String("Downloads"))
                cartella = m->index(k, 2, vista->rootIndex()).data().toString() == QLatin1String("Cartella");
        QVERIFY(cartella);
        // Every column title shows whole ("Dimensione", not "Dimensio").
        for (int k = 0; k < vista->header()->count(); ++k) {
            const QString titolo = m->headerData(k, Qt::Horizontal).toString();
            QVERIFY2(vista->header()->sectionSize(k) > vista->header()->fontMetrics().horizontalAdvance(titolo), qPrintable(titolo));
        }
        QTest::qWait(300);
        salvaSchermata(QStringLiteral("scelta_file.png"));
        QLineEdit *nome = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nome);
        clic(centro(nome));
        scrivi(locale);
        tasto(QStringLiteral("Return"));
        const QString base = QFileInfo(locale).fileName();
        QTRY_VERIFY_WITH_TIMEOUT(nodo(base.toStdString()).has_value(), attesa);
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Caricamento completato."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(base), attesa);
    }

    // The compact layout (under 900 pixels; the window's least width is 760): the "⋯" of a row opens
    // the actions sheet, whose entries act like the menu's. The listing holds rows only for the
    // items on screen; the row of `nome` is brought into view with the wheel, as a person scrolls,
    // once the page has stopped rebuilding.
    QAbstractButton *mostraRiga(const QString &nome)
    {
        QElapsedTimer t;
        t.start();
        QRect prima;
        while (t.elapsed() < attesa) {
            QTest::qWait(200);
            ElencoTelefono *e = nullptr;
            for (ElencoTelefono *x : finestra()->findChildren<ElencoTelefono *>())
                if (x->isVisible())
                    e = x;
            qsizetype i = -1;
            for (qsizetype k = 0; e && k < e->quanti(); ++k)
                if (e->nodi()[k].nome == nome)
                    i = k;
            if (i < 0)
                continue;
            const QRect dove(e->mapToGlobal(e->rettangolo(i).topLeft()), e->rettangolo(i).size());
            if (dove != prima) {
                prima = dove;
                continue;
            }
            if (auto *r = qobject_cast<RigaTelefono *>(e->widgetDi(i))) {
                QAbstractButton *tre = r->pulsanteMenu();
                if (tre->isVisible() && tre->visibleRegion().boundingRect() == tre->rect())
                    return tre;
            }
            const QPoint mezzo = centro(finestra());
            porta(mezzo);
            xdotool({QStringLiteral("click"), dove.center().y() > mezzo.y() ? QStringLiteral("5") : QStringLiteral("4")});
        }
        return nullptr;
    }

    void azioneCompatta(const QString &nome, const QString &chiave)
    {
        // The pointer goes to the row's "⋯" and clicks once the application sees it over that
        // button: an answer that adds something above the listing after the row's place was read
        // leaves the pointer over something else, and the row is looked for again.
        QPointer<QAbstractButton> tre;
        QElapsedTimer t;
        t.start();
        while (!tre && t.elapsed() < attesa) {
            tre = mostraRiga(nome);
            QVERIFY2(tre, qPrintable(QStringLiteral("la riga non si mostra: ") + nome));
            porta(centro(tre));
            if (!QTest::qWaitFor([&tre] { return !tre || tre->underMouse(); }, 1000) || !tre || !tre->underMouse())
                tre = nullptr;
        }
        QVERIFY2(tre, qPrintable(QStringLiteral("il puntatore non resta sul ⋯ della riga: ") + nome));
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        QWidget *foglio = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((foglio = mostrato<QWidget>(QStringLiteral("foglioAzioni"))), attesa);
        QWidget *voce = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QWidget *w : foglio->findChildren<QWidget *>())
                    if (w->isVisible() && w->property("chiave").toString() == chiave)
                        return (voce = w) != nullptr;
                return false;
            }(),
            attesa);
        clic(centro(voce));
    }

    void compatto(const QString &nome)
    {
        finestra()->resize(800, 860);
        // The card of the transfers made earlier comes with the compact home and pushes the
        // listing down: a row's place is read once it has come.
        QTRY_VERIFY_WITH_TIMEOUT(mostrato<QWidget>(QStringLiteral("riquadroTrasferimenti")), attesa);
        // So do the suggestions, which the compact page asks for as it is made: their strip
        // comes above the listing and pushes it down.
        QTRY_VERIFY_WITH_TIMEOUT(mostrato<QWidget>(QStringLiteral("strisciaSuggeriti")), attesa);
        const bool prima = preferito(nome.toStdString(), 2);
        PASSO(azioneCompatta(nome, QStringLiteral("preferito")));
        QTRY_COMPARE_WITH_TIMEOUT(preferito(nome.toStdString(), 2), !prima, attesa);
        const QString nuovo = QStringLiteral("Ricevuta 2026.txt");
        PASSO(azioneCompatta(nome, QStringLiteral("rinomina")));
        QLineEdit *campo = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(dialogo() && (campo = dialogo()->findChild<QLineEdit *>()) && campo->hasFocus(), attesa);
        tasto(QStringLiteral("ctrl+a"));
        scrivi(nuovo);
        tasto(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(nodo(nuovo.toStdString()).has_value(), attesa);
        QVERIFY(mostraRiga(nuovo));
    }

    // Two rows chosen with a click and a Ctrl+click, then the selection bar's "Sposta".
    void spostaScelti(const QString &uno, const QString &due, const QString &cartella)
    {
        clic(puntoNome(uno));
        porta(puntoNome(due));
        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"), QStringLiteral("1"),
                 QStringLiteral("keyup"), QStringLiteral("ctrl")});
        QLabel *conto = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((conto = mostrato<QLabel>(QStringLiteral("contoScelti"))) && conto->text() == QStringLiteral("2 elementi scelti"),
                                 attesa);
        QAbstractButton *sposta = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sposta = mostrato<QAbstractButton>(QStringLiteral("scelti_sposta"))), attesa);
        clic(centro(sposta));
        DialogoSposta *d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = mostrato<DialogoSposta>()), attesa);
        QListWidget *l = d->findChild<QListWidget *>(QStringLiteral("cartelleSposta"));
        QTRY_VERIFY_WITH_TIMEOUT(l->isVisible() && !l->findItems(cartella, Qt::MatchExactly).isEmpty(), attesa);
        clic(l->viewport()->mapToGlobal(l->visualItemRect(l->findItems(cartella, Qt::MatchExactly).first()).center()));
        QAbstractButton *qui = d->findChild<QAbstractButton *>(QStringLiteral("spostaQui"));
        QTRY_VERIFY_WITH_TIMEOUT(qui->isEnabled(), attesa);
        clic(centro(qui));
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("2 elementi spostati."), attesa);
        for (const QString &n : {uno, due})
            QCOMPARE(nodo(n.toStdString())->parentId, idDi(cartella.toStdString()));
    }

    // "Nuovo" in the sidebar, "Nuova cartella", a name and Enter.
    void nuovaCartella(const QString &nome)
    {
        QAbstractButton *nuovo = mostrato<QAbstractButton>(QStringLiteral("nuovo"));
        QVERIFY(nuovo);
        clic(centro(nuovo));
        voce(QStringLiteral("Nuova cartella"));
        QLineEdit *campo = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(dialogo() && (campo = dialogo()->findChild<QLineEdit *>()) && campo->hasFocus(), attesa);
        scrivi(nome);
        tasto(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Cartella creata."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(nome) && nodo(nome.toStdString()) && nodo(nome.toStdString())->cartella(), attesa);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_casa.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "manca xdotool (scripts/setup)");
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "serve uno schermo X (tests/con_xvfb.sh)");
        _servizio = std::make_unique<prova::ServizioDiProva>();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &_aperti, "apri");
        _finestra = avviaOspite(QCoreApplication::arguments().mid(0, 1), &om::main);
        QTRY_VERIFY_WITH_TIMEOUT(finestra() && finestra()->isActiveWindow(), attesa);
    }

    // Each journey starts from a fresh program: one per process (ctest runs them so); the rows of
    // a journey's table run on, one after the other, in the same program.
    void init()
    {
        static const QString primo = QString::fromLatin1(QTest::currentTestFunction());
        if (primo != QLatin1String(QTest::currentTestFunction()))
            QSKIP("un percorso per processo: passa il suo nome (staff, cliente, sodalis, tastiera, correzioni, blocco o impostazioni)");
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            salvaSchermata(QStringLiteral("percorso_%1_fallito.png").arg(QString::fromLatin1(QTest::currentTestFunction())));
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        prova::aspetta(StatoApp::comune().ferma());
        _finestra.reset();
    }

    // Staff: a file and a folder through every entry of the item menu, with the mouse and with
    // the keyboard, the trash and back, and an upload through the file chooser.
    void staff()
    {
        PASSO(accedi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff")));
        PASSO(menuNellaFinestra(QStringLiteral("Contratti")));
        PASSO(entraIn(QStringLiteral("Contratti")));

        // A file.
        PASSO(rinomina(QStringLiteral("Accordo di riservatezza.docx"), QStringLiteral("NDA fornitori.docx"), false));
        PASSO(preferitoDa(QStringLiteral("NDA fornitori.docx"), 1));
        PASSO(copiaLink(QStringLiteral("NDA fornitori.docx")));
        PASSO(dettagli(QStringLiteral("NDA fornitori.docx")));
        PASSO(scarica(QStringLiteral("Contratto quadro 2026.pdf")));

        PASSO(condividi(QStringLiteral("NDA fornitori.docx")));

        // A folder, from the keyboard.
        PASSO(laterale(QStringLiteral("Spazio di Ombrivex")));
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Foto")), attesa);
        PASSO(rinomina(QStringLiteral("Foto"), QStringLiteral("Foto cantieri"), true));
        PASSO(preferitoDa(QStringLiteral("Foto cantieri"), 1));
        PASSO(copiaLink(QStringLiteral("Foto cantieri")));
        PASSO(dettagli(QStringLiteral("Foto cantieri")));
        PASSO(condividi(QStringLiteral("Foto cantieri")));
        PASSO(menuDi(QStringLiteral("Foto cantieri"), QStringLiteral("Scarica come zip")));
        QTRY_VERIFY_WITH_TIMEOUT(barra().startsWith(QStringLiteral("Zip salvato in ")), attesa);
        QVERIFY(QFileInfo::exists(QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                                      .filePath(QStringLiteral("Foto cantieri.zip"))));
        PASSO(sposta(QStringLiteral("Foto cantieri"), QStringLiteral("Contratti")));

        // Trash and back.
        PASSO(cestina(QStringLiteral("Note.txt")));
        PASSO(ripristinaDalCestino(QStringLiteral("Note.txt")));

        // An upload through the file chooser.
        PASSO(laterale(QStringLiteral("Spazio di Ombrivex")));
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Note.txt")), attesa);
        PASSO(carica(prova::fileLocale(_casa, QStringLiteral("Verbale cantiere.txt"), "Verbale del sopralluogo di martedì.\n")));
        PASSO(nuovaCartella(QStringLiteral("Verbali 2026")));
        PASSO(spostaScelti(QStringLiteral("Note.txt"), QStringLiteral("Verbale cantiere.txt"), QStringLiteral("Verbali 2026")));
        PASSO(salvaSchermata(QStringLiteral("percorso_staff.png")));
    }

    // A client: its own space, the same entries a client has, and the compact layout's sheet.
    void cliente()
    {
        PASSO(accedi(QStringLiteral("cliente@ombrivex.test"), QStringLiteral("prova-cliente")));
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Preventivo 2026.pdf")), attesa);
        PASSO(rinomina(QStringLiteral("Preventivo 2026.pdf"), QStringLiteral("Preventivo firmato.pdf"), true));
        PASSO(preferitoDa(QStringLiteral("Preventivo firmato.pdf"), 2));
        PASSO(copiaLink(QStringLiteral("Preventivo firmato.pdf")));
        PASSO(dettagli(QStringLiteral("Preventivo firmato.pdf")));
        PASSO(scarica(QStringLiteral("Preventivo firmato.pdf")));
        PASSO(sposta(QStringLiteral("Preventivo firmato.pdf"), QStringLiteral("Documenti")));
        PASSO(entraIn(QStringLiteral("Documenti")));
        PASSO(cestina(QStringLiteral("Visura camerale.txt")));
        PASSO(ripristinaDalCestino(QStringLiteral("Visura camerale.txt")));
        PASSO(laterale(QStringLiteral("I miei file")));
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Documenti")), attesa);
        PASSO(carica(prova::fileLocale(_casa, QStringLiteral("Ricevuta.txt"), "Ricevuta di pagamento.\n")));
        PASSO(compatto(QStringLiteral("Ricevuta.txt")));
        PASSO(salvaSchermata(QStringLiteral("percorso_cliente.png")));
    }

    // A Sodalis member in the compact layout: the tab bar offers the Word drive alone, and the
    // places of the views the member has no right to (Recenti, Con me, Preferiti) do nothing when
    // touched; the member stays signed in.
    void sodalis()
    {
        PASSO(accedi(QStringLiteral("sodalis@ombrivex.test"), QStringLiteral("prova-sodalis")));
        finestra()->resize(800, 860);
        QWidget *barra = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((barra = mostrato<QWidget>(QStringLiteral("barraSchede"))), attesa);
        auto *telefono = mostrato<SchermataTelefono>();
        QVERIFY(telefono);
        QTRY_VERIFY_WITH_TIMEOUT(telefono->barraSchede()->scheda(0)->isVisible(), attesa);
        for (int i : {1, 2, 3})
            QVERIFY2(!telefono->barraSchede()->scheda(i)->isVisible(), qPrintable(QString::number(i)));
        s().svuotaRegistro();
        // Where the other tabs stand for everybody else: slots 1, 3 and 4 of five.
        for (int posto : {1, 3, 4})
            PASSO(clic(barra->mapToGlobal(QPoint(barra->width() * (2 * posto + 1) / 10, barra->height() / 2))));
        QTest::qWait(1000);
        QVERIFY(StatoApp::comune().utente);
        QCOMPARE(StatoApp::comune().vista.tipo, QStringLiteral("word"));
        QVERIFY(mostrato<SchermataHome>());
        for (const char *azione : {"drive/elenco", "drive/io"})
            QCOMPARE(s().conta(azione), 0);
        // The Drive tab still leads home from a folder of the Word drive.
        QVERIFY(telefono->barraSchede()->scheda(0)->isChecked());
        PASSO(salvaSchermata(QStringLiteral("percorso_sodalis.png")));
    }

    // Mends typed at once and texts kept as typed: a wrong password and then the right one, each
    // sent with Enter; the e-mail code's recipients, refused with what to mend and then changed
    // with «Cambia» by typing a new address; a folder whose name has a dot renamed by typing over
    // it; after Esci, a wrong e-mailed code and then the right one typed with no click between.
    void correzioni()
    {
        PASSO(accessoDopoUnErrore(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-stafff"),
                                  QStringLiteral("prova-staff")));
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Note.txt")), attesa);
        PASSO(destinatariDelCodice(QStringLiteral("Note.txt")));
        PASSO(nuovaCartella(QStringLiteral("Verbali 2026.03")));
        PASSO(rinominaCartellaScrivendo(QStringLiteral("Verbali 2026.03"), QStringLiteral("Verbali di marzo")));
        PASSO(uscita());
        PASSO(codiceDopoUnErrore(QStringLiteral("anna.bianchi@ombrivex.test"), QStringLiteral("prova-anna"),
                                 QStringLiteral("135791"), QStringLiteral("246810")));
        PASSO(salvaSchermata(QStringLiteral("percorso_correzioni.png")));
    }

    // The app lock switched on in the settings (the system's password, through PAM), then the
    // lock screen after idleness: a click on its background, the password typed and Enter unlock.
    void blocco();

    // The keyboard, as a person uses it after the mouse: each case brings the window to a state
    // by real input, then one key acts with no click in between. In order, on one staff session.
    void tastiera_data();
    void tastiera();

    // The settings panel by keys and by mouse: the lock's delay chosen from its list leaves the
    // keys on the list's field, so Esc closes the panel; then Tab goes round the panel and every
    // stop shows that it has the keys (a screenshot of each).
    void impostazioni();

private:
    // ---- the keyboard's cases -----------------------------------------------------------------

    struct CasoTastiera {
        const char *nome;
        void (TestPercorsi::*prepara)();
        const char *tasto; // an xdotool key name, or "scrivi " and a text typed
        bool (TestPercorsi::*agito)();
        void (TestPercorsi::*dopo)();
    };
    static const CasoTastiera casiTastiera[];

    QLineEdit *campoAccesso(const char *nome) { return mostrato<QLineEdit>(QString::fromLatin1(nome)); }

    void schermataAccesso() { QTRY_VERIFY_WITH_TIMEOUT(campoAccesso("email") && campoAccesso("email")->isVisible(), attesa); }
    bool emailScritta()
    {
        QLineEdit *email = campoAccesso("email");
        return email && email->text() == QLatin1String("staff@ombrivex.test") && campoAccesso("password")->text().isEmpty();
    }
    void entraDaTastiera()
    {
        tasto(QStringLiteral("Tab"));
        scrivi(QStringLiteral("prova-staff"));
        tasto(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(mostrato<SchermataHome>() && elenco(), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Note.txt")), attesa);
    }

    QWidget *fuoco() { return QApplication::focusWidget(); }
    QString testoFuoco()
    {
        auto *b = qobject_cast<QAbstractButton *>(fuoco());
        return b ? b->text() : QString();
    }

    void scegliNote() { clic(puntoNome(QStringLiteral("Note.txt"))); }
    bool confermaSuAnnulla()
    {
        DialogoOm *d = dialogo();
        return d && d->objectName() == QLatin1String("conferma") && d->isAncestorOf(fuoco())
               && testoFuoco() == QLatin1String("Annulla");
    }
    void schermataConferma() { salvaSchermata(QStringLiteral("fuoco_annulla.png")); }
    bool annullato() { return !dialogo() && inElenco(QStringLiteral("Note.txt")) && !nodo("Note.txt")->nelCestino; }
    void sulPulsanteRosso()
    {
        tasto(QStringLiteral("Delete"));
        QTRY_VERIFY_WITH_TIMEOUT(confermaSuAnnulla(), attesa);
        tasto(QStringLiteral("Tab"));
        QTRY_COMPARE_WITH_TIMEOUT(testoFuoco(), QStringLiteral("Sposta nel cestino"), attesa);
        salvaSchermata(QStringLiteral("fuoco_pulsante_rosso.png"));
    }
    bool cestinato() { return !dialogo() && nodo("Note.txt")->nelCestino && !inElenco(QStringLiteral("Note.txt")); }

    PaginaLettore *lettore()
    {
        PaginaLettore *ultimo = nullptr;
        for (PaginaLettore *p : finestra()->findChildren<PaginaLettore *>())
            if (p->isVisible())
                ultimo = p;
        return ultimo;
    }
    int lettoriAperti()
    {
        int n = 0;
        for (PaginaLettore *p : finestra()->findChildren<PaginaLettore *>())
            n += p->isVisible();
        return n;
    }
    // The view-only PDF of the sample data, twelve real pages, opened with a double click.
    void apriBilancio()
    {
        {
            std::lock_guard blocco(s().mutex());
            auto &d = prova::drive(s());
            for (auto &[id, n] : d.nodi)
                if (n.nome == "Bilancio riservato.pdf" && n.corrente()->contenuto.size() < 1000) {
                    const QByteArray pdf = prova::creaPdf(12);
                    d.nuovaVersione(n, pdf.toStdString(), s().adesso(), "Giulia Ferri");
                }
        }
        if (!inElenco(QStringLiteral("Bilancio riservato.pdf")))
            PASSO(entraIn(QStringLiteral("Contratti")));
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Bilancio riservato.pdf")), attesa);
        doppioClic(puntoNome(QStringLiteral("Bilancio riservato.pdf")));
        QTRY_VERIFY_WITH_TIMEOUT(lettore() && lettore()->sottotitolo().startsWith(QLatin1String("Pagina 1 di 12")), attesa);
    }
    void altroDelLettore(const QString &voceMenu)
    {
        clic(centro(lettore()->findChild<QWidget *>(QStringLiteral("altro"))));
        voce(voceMenu);
    }
    // The favourite toggled from the viewer's menu (added or taken away, whichever it is now),
    // then the viewer closed with its button.
    void preferitoEChiudi()
    {
        const bool prima = preferito("Bilancio riservato.pdf", 1);
        PASSO(apriBilancio());
        PASSO(altroDelLettore(prima ? QStringLiteral("Togli dai preferiti") : QStringLiteral("Aggiungi ai preferiti")));
        QTRY_COMPARE_WITH_TIMEOUT(preferito("Bilancio riservato.pdf", 1), !prima, attesa);
        QTRY_COMPARE_WITH_TIMEOUT(barra(), prima ? QStringLiteral("Tolto dai preferiti.") : QStringLiteral("Aggiunto ai preferiti."),
                                  attesa);
        clic(centro(lettore()->findChild<QWidget *>(QStringLiteral("chiudiLettore"))));
        QTRY_VERIFY_WITH_TIMEOUT(!lettore(), attesa);
    }
    bool bilancioNelCestino()
    {
        const auto n = nodo("Bilancio riservato.pdf");
        return n && n->nelCestino;
    }
    // The trash confirmation names the row chosen, and nothing has gone yet.
    bool confermaPerBilancio()
    {
        if (!confermaSuAnnulla() || bilancioNelCestino())
            return false;
        for (QLabel *l : dialogo()->findChildren<QLabel *>())
            if (l->isVisible() && l->text().contains(QLatin1String("Bilancio riservato.pdf")))
                return true;
        return false;
    }
    void escSenzaCestino()
    {
        PASSO(chiudiConEsc());
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Bilancio riservato.pdf")), attesa);
        QVERIFY(!bilancioNelCestino());
    }
    bool bilancioAperto()
    {
        return lettore() && lettore()->sottotitolo().startsWith(QLatin1String("Pagina 1 di 12"));
    }
    bool rinominaBilancio()
    {
        DialogoOm *d = dialogo();
        auto *campo = d ? d->findChild<QLineEdit *>() : nullptr;
        return d && d->objectName() == QLatin1String("chiediTesto") && campo && campo->hasFocus()
               && campo->text() == QLatin1String("Bilancio riservato.pdf");
    }
    void chiudiConEsc()
    {
        tasto(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialogo(), attesa);
    }

    bool ultimaPagina() { return lettore() && lettore()->sottotitolo() == QLatin1String("Pagina 12 di 12"); }
    bool primaPagina() { return lettore() && lettore()->sottotitolo() == QLatin1String("Pagina 1 di 12"); }
    bool scesoDiUnaPagina()
    {
        return lettore() && lettore()->pdf() && lettore()->pdf()->verticalScrollBar()->value() > 0;
    }
    void cercaCapitolo()
    {
        tasto(QStringLiteral("ctrl+f"));
        QTRY_VERIFY_WITH_TIMEOUT(lettore()->campoRicerca()->hasFocus(), attesa);
        scrivi(QStringLiteral("Capitolo"));
        QTRY_COMPARE_WITH_TIMEOUT(lettore()->testoContatoreRicerca(), QStringLiteral("1/12"), attesa);
        tasto(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(lettore()->testoContatoreRicerca(), QStringLiteral("2/12"), attesa);
    }
    bool risultatoPrecedente() { return lettore()->testoContatoreRicerca() == QLatin1String("1/12"); }
    void fineRicerca()
    {
        tasto(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!lettore()->cercando(), attesa);
    }

    // Details from the viewer's menu, "Apri" there opens a second viewer, which is closed.
    void secondoLettore()
    {
        PASSO(altroDelLettore(QStringLiteral("Dettagli e versioni")));
        QWidget *foglio = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((foglio = mostrato<QWidget>(QStringLiteral("foglioDettagli"))), attesa);
        QWidget *apri = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((apri = foglio->findChild<QWidget *>(QStringLiteral("apriDettagli"))) && apri->isVisible(), attesa);
        clic(centro(apri));
        QTRY_VERIFY_WITH_TIMEOUT(lettoriAperti() == 2 && lettore()->sottotitolo().startsWith(QLatin1String("Pagina 1")), attesa);
        clic(centro(lettore()->findChild<QWidget *>(QStringLiteral("chiudiLettore"))));
        QTRY_COMPARE_WITH_TIMEOUT(lettoriAperti(), 1, attesa);
        QVERIFY(mostrato<QWidget>(QStringLiteral("foglioDettagli")));
    }
    bool dettagliChiusi() { return !mostrato<QWidget>(QStringLiteral("foglioDettagli")) && lettoriAperti() == 1; }
    void chiudiLettore()
    {
        tasto(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!lettore(), attesa);
    }

    // A row chosen, then a file uploaded through the chooser, which closes with Enter.
    void sceltaFileChiusa()
    {
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Contratto quadro 2026.pdf")), attesa);
        clic(puntoNome(QStringLiteral("Contratto quadro 2026.pdf")));
        QTRY_VERIFY_WITH_TIMEOUT(StatoApp::comune().scelti.size() == 1, attesa);
        premi(QStringLiteral("Carica file"));
        QFileDialog *d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = mostrato<QFileDialog>()), attesa);
        QLineEdit *nome = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nome);
        QTest::qWait(300);
        clic(centro(nome));
        scrivi(prova::fileLocale(_casa, QStringLiteral("Allegato.txt"), "Allegato al contratto.\n"));
        tasto(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Caricamento completato."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(QStringLiteral("Allegato.txt")), attesa);
    }
    bool rinominaContratto()
    {
        DialogoOm *d = dialogo();
        auto *campo = d ? d->findChild<QLineEdit *>() : nullptr;
        return finestra()->isActiveWindow() && d && d->objectName() == QLatin1String("chiediTesto") && campo
               && campo->hasFocus() && campo->text() == QLatin1String("Contratto quadro 2026.pdf");
    }

    void esci()
    {
        PASSO(uscita());
        salvaSchermata(QStringLiteral("percorso_tastiera.png"));
    }
    // "Esci" in the settings panel, confirmed: back to the sign-in screen.
    void uscita()
    {
        clic(centro(mostrato<QWidget>(QStringLiteral("impostazioni"))));
        // The launch-at-login entry answers late on a busy machine and makes the panel again: its
        // button is taken once it has, or the click lands where the old one was.
        PannelloImpostazioni *pannello = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((pannello = mostrato<PannelloImpostazioni>()) && pannello->avvioLetto(), attesa);
        // The panel is made again whenever something it shows changes (a new reading of the
        // space used, the folder sync's state): a click whose button went with the old panel
        // before it was released is made again on the new one.
        DialogoOm *conferma = nullptr;
        QElapsedTimer t;
        t.start();
        while (!conferma && t.elapsed() < attesa) {
            QPointer<QAbstractButton> b;
            QTRY_VERIFY_WITH_TIMEOUT((b = mostrato<QAbstractButton>(QStringLiteral("esci"))), attesa);
            clic(centro(b));
            QTRY_VERIFY_WITH_TIMEOUT((conferma = mostrato<DialogoOm>(QStringLiteral("conferma"))) || !b, attesa);
        }
        QVERIFY(conferma);
        premi(QStringLiteral("Esci"), conferma);
        QTRY_VERIFY_WITH_TIMEOUT(!StatoApp::comune().utente, attesa);
        PASSO(schermataAccesso());
    }
    PannelloImpostazioni *apriImpostazioni()
    {
        clic(centro(mostrato<QWidget>(QStringLiteral("impostazioni"))));
        PannelloImpostazioni *pannello = nullptr;
        [&] { QTRY_VERIFY_WITH_TIMEOUT((pannello = mostrato<PannelloImpostazioni>()) && pannello->avvioLetto(), attesa); }();
        return pannello;
    }

    // The delay picked with the mouse from the drop-down list of the lock's row.
    void ritardoDallaLista(const QString &scelta)
    {
        // The panel is made again whenever something it shows changes: a click whose field went
        // with the old panel is made again on the new one.
        QPointer<QComboBox> minuti;
        QElapsedTimer t;
        t.start();
        while (!(minuti && minuti->view()->isVisible()) && t.elapsed() < attesa) {
            QTRY_VERIFY_WITH_TIMEOUT((minuti = mostrato<QComboBox>(QStringLiteral("minutiBlocco"))), attesa);
            clic(centro(minuti));
            QTRY_VERIFY_WITH_TIMEOUT(!minuti || minuti->view()->isVisible(), attesa);
        }
        QVERIFY(minuti && minuti->view()->isVisible());
        const int k = minuti->findText(scelta);
        QVERIFY(k >= 0);
        QAbstractItemView *lista = minuti->view();
        clic(lista->viewport()->mapToGlobal(lista->visualRect(lista->model()->index(k, 0)).center()));
        QTRY_VERIFY_WITH_TIMEOUT(!minuti || !minuti->view()->isVisible(), attesa);
    }

    bool emailDopoEsci()
    {
        QLineEdit *email = campoAccesso("email");
        return email && email->hasFocus() && email->text() == QLatin1String("anna@studio.it")
               && campoAccesso("password")->text().isEmpty();
    }

    // ---- mends typed at once ------------------------------------------------------------------

    QString erroreAccesso()
    {
        auto *e = mostrato<QLabel>(QStringLiteral("errore"));
        return e ? e->text() : QString();
    }

    // The e-mail and a wrong password sent with Enter; refused, the password is selected where the
    // keys are: the right one typed over it and Enter sign in.
    void accessoDopoUnErrore(const QString &email, const QString &sbagliata, const QString &giusta)
    {
        PASSO(schermataAccesso());
        clic(centro(campoAccesso("email")));
        tasto(QStringLiteral("ctrl+a"));
        scrivi(email);
        clic(centro(campoAccesso("password")));
        scrivi(sbagliata);
        tasto(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(erroreAccesso(), QStringLiteral("Email o password non corrette."), attesa);
        QLineEdit *password = campoAccesso("password");
        QTRY_VERIFY_WITH_TIMEOUT(password->hasFocus() && password->selectedText() == sbagliata, attesa);
        PASSO(salvaSchermata(QStringLiteral("accesso_rifiutato.png")));
        scrivi(giusta);
        tasto(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(mostrato<SchermataHome>() && elenco(), attesa);
    }

    // A client whose sign-in asks for the e-mailed code: a wrong code sends itself at its sixth
    // digit and is refused; the right one typed at once, with no click, signs in.
    void codiceDopoUnErrore(const QString &email, const QString &password, const QString &sbagliato, const QString &giusto)
    {
        PASSO(schermataAccesso());
        clic(centro(campoAccesso("email")));
        tasto(QStringLiteral("ctrl+a"));
        scrivi(email);
        clic(centro(campoAccesso("password")));
        tasto(QStringLiteral("ctrl+a"));
        scrivi(password);
        tasto(QStringLiteral("Return"));
        QLineEdit *codice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((codice = campoAccesso("codice")) && codice->hasFocus(), attesa);
        scrivi(sbagliato);
        QTRY_COMPARE_WITH_TIMEOUT(erroreAccesso(), QStringLiteral("Codice non valido."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(codice->hasFocus() && codice->selectedText() == sbagliato, attesa);
        scrivi(giusto);
        QTRY_VERIFY_WITH_TIMEOUT(mostrato<SchermataHome>() && elenco(), attesa);
        QCOMPARE(StatoApp::comune().utente->email, email);
    }

    // Clicks what `trova` finds, found again before each click, until `fatto` holds: a panel or a
    // card made again (after a reload) may take the control away between the look and the click.
    void clicFinche(const std::function<QWidget *()> &trova, const std::function<bool()> &fatto)
    {
        QElapsedTimer t;
        t.start();
        while (!fatto() && t.elapsed() < attesa) {
            QPointer<QWidget> b;
            if (!QTest::qWaitFor([&] { return (b = trova()) != nullptr; }, attesa))
                break;
            clic(centro(b));
            (void)QTest::qWaitFor([&] { return fatto() || !b || !b->isVisible(); }, 5000);
        }
        QVERIFY(fatto());
    }

    DialogoOm *dialogoTesto()
    {
        for (DialogoOm *d : finestra()->findChildren<DialogoOm *>(QStringLiteral("chiediTesto")))
            if (d->isVisible())
                return d;
        return nullptr;
    }

    QStringList destinatariSalvati(const std::string &nome)
    {
        const auto n = nodo(nome);
        QStringList r;
        std::lock_guard blocco(s().mutex());
        for (const auto &[k, l] : prova::drive(s()).link)
            if (n && l.nodo == n->id)
                for (const std::string &e : l.otpEmail)
                    r << QString::fromStdString(e);
        return r;
    }

    // The sharing dialog's public link with the e-mail code: a list with ";" between two
    // recipients keeps the dialog open with the text and says what to mend; mended, it is saved
    // as typed. «Cambia» then opens with the whole list selected: an address typed over it is
    // saved as typed.
    void destinatariDelCodice(const QString &nome)
    {
        PASSO(menuDi(nome, QStringLiteral("Condividi…")));
        DialogoCondivisione *d = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((d = mostrato<DialogoCondivisione>()), attesa);
        const auto visibile = [&d](const QString &nomeOggetto) -> QWidget * {
            for (QWidget *w : d->findChildren<QWidget *>(nomeOggetto))
                if (w->isVisible() && w->isEnabled())
                    return w;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(visibile(QStringLiteral("creaLink")) || visibile(QStringLiteral("switch_otp")), attesa);
        if (visibile(QStringLiteral("creaLink")))
            PASSO(clicFinche([&] { return visibile(QStringLiteral("creaLink")); },
                             [&] { return visibile(QStringLiteral("switch_otp")) != nullptr; }));
        PASSO(clicFinche([&] { return visibile(QStringLiteral("switch_otp")); }, [this] { return dialogoTesto() != nullptr; }));
        DialogoOm *t = nullptr;
        QLineEdit *campo = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((t = dialogoTesto()) && (campo = t->findChild<QLineEdit *>()) && campo->hasFocus(), attesa);
        const QString sbagliato = QStringLiteral("Mario Rossi <m@x.it>; b@y.it");
        scrivi(sbagliato);
        tasto(QStringLiteral("Return"));
        EtichettaOm *perche = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((perche = t->findChild<EtichettaOm *>(QStringLiteral("erroreTesto"))) && perche->isVisible(), attesa);
        QCOMPARE(perche->text(), QStringLiteral("«Mario Rossi <m@x.it>; b@y.it» non è un indirizzo email né un dominio "
                                                "come @studio.it. Separa i destinatari con una virgola."));
        QVERIFY(t->isVisible());
        QCOMPARE(campo->text(), sbagliato);
        QVERIFY(campo->hasFocus());
        PASSO(salvaSchermata(QStringLiteral("destinatari_rifiutati.png")));
        tasto(QStringLiteral("ctrl+a"));
        scrivi(QStringLiteral("Mario Rossi <m@x.it>, b@y.it"));
        tasto(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(destinatariSalvati(nome.toStdString()),
                                  (QStringList{QStringLiteral("Mario Rossi <m@x.it>"), QStringLiteral("b@y.it")}), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(!dialogoTesto(), attesa);
        // The link's row is laid out again once the service has answered: a click aimed at
        // «Cambia» before that lands on what the new layout puts there (the switch itself).
        QTRY_COMPARE_WITH_TIMEOUT(barra(), QStringLiteral("Chi apre il link riceverà un codice via email."), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(visibile(QStringLiteral("switch_otp"))
                                     && static_cast<amm::Interruttore *>(visibile(QStringLiteral("switch_otp")))->acceso()
                                     && visibile(QStringLiteral("cambia")),
                                 attesa);

        PASSO(clicFinche([&] { return visibile(QStringLiteral("cambia")); }, [this] { return dialogoTesto() != nullptr; }));
        QTRY_VERIFY_WITH_TIMEOUT((t = dialogoTesto()) && (campo = t->findChild<QLineEdit *>()) && campo->hasFocus(), attesa);
        QCOMPARE(campo->selectedText(), QStringLiteral("Mario Rossi <m@x.it>, b@y.it"));
        PASSO(salvaSchermata(QStringLiteral("destinatari_cambia.png")));
        scrivi(QStringLiteral("anna@studio.it"));
        tasto(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(destinatariSalvati(nome.toStdString()), QStringList{QStringLiteral("anna@studio.it")}, attesa);
        QTRY_VERIFY_WITH_TIMEOUT(visibile(QStringLiteral("destinatari"))
                                     && static_cast<EtichettaOm *>(visibile(QStringLiteral("destinatari")))->text()
                                            == QLatin1String("Solo: anna@studio.it"),
                                 attesa);
        PASSO(salvaSchermata(QStringLiteral("destinatari_cambiati.png")));
        tasto(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!mostrato<DialogoCondivisione>(), attesa);
    }

    // A folder's name has no extension: "Rinomina" opens with all of it selected, and the name
    // typed at once replaces it whole.
    void rinominaCartellaScrivendo(const QString &da, const QString &a)
    {
        PASSO(menuDi(da, QStringLiteral("Rinomina")));
        DialogoOm *t = nullptr;
        QLineEdit *campo = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((t = dialogoTesto()) && (campo = t->findChild<QLineEdit *>()) && campo->hasFocus(), attesa);
        QCOMPARE(campo->selectedText(), da);
        PASSO(salvaSchermata(QStringLiteral("rinomina_cartella.png")));
        scrivi(a);
        tasto(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(nodo(a.toStdString()).has_value(), attesa);
        QTRY_VERIFY_WITH_TIMEOUT(inElenco(a) && !inElenco(da), attesa);
    }
};

void TestPercorsi::blocco()
{
    // Idleness is read on the lock's clock, which this journey moves on instead of waiting.
    static std::chrono::microseconds avanti{0};
    BloccoApp &b = BloccoApp::comune();
    b.ora = [] { return oraConSonno() + avanti; };
    b.periodo = std::chrono::milliseconds(200);
    {
        const std::optional<QString> io = piattaforma::AutenticazionePam::utente();
        QVERIFY(io);
        QFile f(_casa.filePath(QStringLiteral("passdb")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(io->toLocal8Bit() + ":prova-blocco:ombrivex-drive\n");
        f.close();
        qputenv("PAM_MATRIX_PASSWD", f.fileName().toLocal8Bit());
    }
    PASSO(accedi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff")));

    // "Blocca l'app" in the settings, confirmed with the system's password.
    clic(centro(mostrato<QWidget>(QStringLiteral("impostazioni"))));
    PannelloImpostazioni *pannello = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((pannello = mostrato<PannelloImpostazioni>()) && pannello->avvioLetto(), attesa);
    PASSO(clicFinche([] { return mostrato<QWidget>(QStringLiteral("blocco")); },
                     [] { return mostrato<QLineEdit>(QStringLiteral("passwordVerifica")) != nullptr; }));
    QLineEdit *verifica = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((verifica = mostrato<QLineEdit>(QStringLiteral("passwordVerifica"))) && verifica->isEnabled()
                                 && verifica->hasFocus(),
                             attesa);
    scrivi(QStringLiteral("prova-blocco"));
    tasto(QStringLiteral("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(b.attivo && !mostrato<QLineEdit>(QStringLiteral("passwordVerifica")), attesa);
    QPointer<QWidget> chiudi;
    QTRY_VERIFY_WITH_TIMEOUT((chiudi = pannello->findChild<QWidget *>(QStringLiteral("chiudi"))) && chiudi->isVisible(), attesa);
    clic(centro(chiudi));
    QTRY_VERIFY_WITH_TIMEOUT(!mostrato<PannelloImpostazioni>(), attesa);

    // Idle for longer than the lock's delay.
    avanti += std::chrono::minutes(b.minuti + 1);
    QWidget *schermata = nullptr;
    QLineEdit *campo = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((schermata = mostrato<QWidget>(QStringLiteral("schermataBloccata")))
                                 && (campo = mostrato<QLineEdit>(QStringLiteral("passwordBlocco"))) && campo->isEnabled()
                                 && campo->hasFocus(),
                             attesa);
    // A click on the background, away from the texts and the field.
    clic(schermata->mapToGlobal(QPoint(30, schermata->height() - 30)));
    QTRY_VERIFY_WITH_TIMEOUT(campo->hasFocus(), attesa);
    PASSO(salvaSchermata(QStringLiteral("blocco_dopo_il_clic.png")));
    scrivi(QStringLiteral("prova-blocco"));
    tasto(QStringLiteral("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(!b.bloccata && !mostrato<QWidget>(QStringLiteral("schermataBloccata")), attesa);
    QVERIFY(elenco());
    PASSO(salvaSchermata(QStringLiteral("percorso_blocco.png")));
}

const TestPercorsi::CasoTastiera TestPercorsi::casiTastiera[] = {
    {"accesso: all'avvio si scrive nell'email", &TestPercorsi::schermataAccesso, "scrivi staff@ombrivex.test",
     &TestPercorsi::emailScritta, &TestPercorsi::entraDaTastiera},
    {"Canc: la conferma parte da Annulla", &TestPercorsi::scegliNote, "Delete", &TestPercorsi::confermaSuAnnulla,
     &TestPercorsi::schermataConferma},
    {"Invio sul pulsante Annulla", nullptr, "Return", &TestPercorsi::annullato, nullptr},
    {"Tab e Invio sul pulsante rosso", &TestPercorsi::sulPulsanteRosso, "Return", &TestPercorsi::cestinato, nullptr},
    {"F2 dopo il preferito dal lettore chiuso", &TestPercorsi::preferitoEChiudi, "F2", &TestPercorsi::rinominaBilancio,
     &TestPercorsi::chiudiConEsc},
    {"Canc dopo il preferito dal lettore chiuso", &TestPercorsi::preferitoEChiudi, "Delete",
     &TestPercorsi::confermaPerBilancio, &TestPercorsi::escSenzaCestino},
    {"Invio dopo il preferito dal lettore chiuso", &TestPercorsi::preferitoEChiudi, "Return", &TestPercorsi::bilancioAperto,
     &TestPercorsi::chiudiLettore},
    {"Fine nel PDF appena aperto", &TestPercorsi::apriBilancio, "End", &TestPercorsi::ultimaPagina, nullptr},
    {"Inizio nel PDF", nullptr, "Home", &TestPercorsi::primaPagina, nullptr},
    {"Pagina giù nel PDF", nullptr, "Next", &TestPercorsi::scesoDiUnaPagina, nullptr},
    {"Maiusc+Invio: il risultato precedente", &TestPercorsi::cercaCapitolo, "shift+Return",
     &TestPercorsi::risultatoPrecedente, &TestPercorsi::fineRicerca},
    {"Esc chiude i dettagli dopo il secondo lettore", &TestPercorsi::secondoLettore, "Escape",
     &TestPercorsi::dettagliChiusi, &TestPercorsi::chiudiLettore},
    {"F2 dopo la scelta dei file", &TestPercorsi::sceltaFileChiusa, "F2", &TestPercorsi::rinominaContratto,
     &TestPercorsi::chiudiConEsc},
    {"dopo Esci si scrive nell'email", &TestPercorsi::esci, "scrivi anna@studio.it", &TestPercorsi::emailDopoEsci,
     nullptr},
};

void TestPercorsi::tastiera_data()
{
    QTest::addColumn<int>("caso");
    for (int k = 0; k < int(std::size(casiTastiera)); ++k)
        QTest::newRow(casiTastiera[k].nome) << k;
}

void TestPercorsi::tastiera()
{
    QFETCH(int, caso);
    const CasoTastiera &c = casiTastiera[caso];
    if (c.prepara)
        PASSO((this->*c.prepara)());
    const QString t = QString::fromUtf8(c.tasto);
    if (t.startsWith(QLatin1String("scrivi ")))
        scrivi(t.mid(7));
    else
        tasto(t);
    QTRY_VERIFY2_WITH_TIMEOUT((this->*c.agito)(), c.nome, attesa);
    if (c.dopo)
        PASSO((this->*c.dopo)());
}

void TestPercorsi::impostazioni()
{
    PASSO(accedi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff")));
    // The lock is on already: switching it on is the device's own check, not this journey's.
    BloccoApp::comune().attivo = true;
    BloccoApp::comune().minuti = 5;
    emit BloccoApp::comune().cambiato();

    PannelloImpostazioni *pannello = nullptr;
    PASSO(pannello = apriImpostazioni());
    PASSO(ritardoDallaLista(QStringLiteral("Dopo 15 min")));
    QTRY_COMPARE_WITH_TIMEOUT(BloccoApp::comune().minuti, 15, attesa);
    // The row is made again with the new choice, and its field has the keys.
    const auto chiHaITasti = [] {
        QWidget *w = QApplication::focusWidget();
        return w ? QStringLiteral("%1 «%2»").arg(QLatin1String(w->metaObject()->className()), w->objectName()) : QStringLiteral("nessuno");
    };
    QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QLatin1String("minutiBlocco")
                                  && static_cast<QComboBox *>(QApplication::focusWidget())->currentText() == QLatin1String("Dopo 15 min"),
                              qPrintable(chiHaITasti()), attesa);
    tasto(QStringLiteral("Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(!mostrato<PannelloImpostazioni>(), attesa);

    // Round the panel with Tab: each stop is a control on screen that shows it has the keys.
    PASSO(pannello = apriImpostazioni());
    const QPointer<PannelloImpostazioni> vivo(pannello);
    QStringList fermate;
    for (int k = 0; k < 60; ++k) {
        QWidget *prima = QApplication::focusWidget();
        tasto(QStringLiteral("Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != prima, attesa);
        QWidget *w = QApplication::focusWidget();
        QVERIFY(vivo && w && vivo->isAncestorOf(w));
        // The panel may be made again meanwhile (the sync's state line): the round ends at the
        // first stop's namesake.
        const QString chi = QStringLiteral("%1 «%2»").arg(QLatin1String(w->metaObject()->className()), w->objectName());
        if (!fermate.isEmpty() && chi == fermate.first())
            break;
        fermate << chi;
        QVERIFY2(w->isVisible() && !w->visibleRegion().isEmpty(), qPrintable(chi));
        const QImage con = w->grab().toImage();
        w->clearFocus();
        const QImage senza = w->grab().toImage();
        w->setFocus(Qt::TabFocusReason);
        QVERIFY2(con != senza, qPrintable(chi));
        PASSO(salvaSchermata(QStringLiteral("impostazioni_tab_%1.png").arg(fermate.size(), 2, 10, QLatin1Char('0'))));
    }
    qInfo().noquote() << "fermate:" << fermate.join(QStringLiteral(", "));
    QVERIFY(fermate.size() > 3 && fermate.first() == QStringLiteral("om::PulsanteOm «esci»"));
    tasto(QStringLiteral("Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(!mostrato<PannelloImpostazioni>(), attesa);
    BloccoApp::comune().attivo = false;
    emit BloccoApp::comune().cambiato();
}


int main(int argc, char **argv)
{
    // A home of its own: the synced folder, downloads, settings and keys never touch the user's.
    static QTemporaryDir casa;
    qputenv("HOME", casa.path().toUtf8());
    prova::usaCasa(casa);
    QApplication app(argc, argv);
    impostaApplicazione();
    TestPercorsi t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_percorsi.moc"
