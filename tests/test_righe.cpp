// Rows and tiles of the home screen's listing: the status badge, what a drag carries and which
// folders take it, which items get a thumbnail, as tables; the pointer on rows and tiles offscreen
// (secondary button, long press, the row's menu button, a press on a selection, drops); and the
// shared picture loader against the test service (one request per address, a new version a new
// request, failures kept, sign-out forgets everything, a late answer never lands on another item).

#include "aiuti.h"
#include "drive_modello.h"

#include "app/caricatore_immagini.h"
#include "app/credenziali.h"
#include "app/preferenze.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/contenuto.h"
#include "app/ui/home.h"
#include "app/ui/modello_elenco.h"
#include "app/ui/viste_elenco.h"

#include <QApplication>
#include <QBuffer>
#include <QCoroFuture>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace om;
using namespace om::prova;

namespace {

Nodo nodo(qint64 id, const QString &nome, bool cartella = false)
{
    Nodo n;
    n.id = id;
    n.nome = nome;
    n.tipo = cartella ? QStringLiteral("cartella") : QStringLiteral("file");
    n.permesso = QStringLiteral("modificare");
    n.versione = 1;
    return n;
}

QCoro::Task<QImage> attendi(QFuture<QImage> futuro) { co_return co_await futuro; }

QString nomi(const QList<Nodo> &l)
{
    QStringList r;
    for (const Nodo &n : l)
        r << n.nome;
    return r.join(QLatin1Char(','));
}

QByteArray png(const QColor &colore, QSize lato = {800, 600})
{
    QImage i(lato, QImage::Format_RGB32);
    i.fill(colore);
    QByteArray b;
    QBuffer buffer(&b);
    buffer.open(QIODevice::WriteOnly);
    i.save(&buffer, "PNG");
    return b;
}

// A file at the root of the staff space; gives its id.
qint64 aggiungiFile(Servizio &s, const std::string &nome, const QByteArray &contenuto)
{
    std::lock_guard blocco(s.mutex());
    return drive(s).creaFile(nome, std::nullopt, std::nullopt, contenuto.toStdString(), s.adesso(), "Giulia Ferri").id;
}

std::vector<Richiesta> richiesteImmagine(Servizio &s, qint64 id)
{
    std::vector<Richiesta> r;
    for (const Richiesta &q : s.registro("drive/scarica")) {
        const auto it = q.query.find("id");
        if (it != q.query.end() && it->second == std::to_string(id))
            r.push_back(q);
    }
    return r;
}

// The listing's rows over a state made by hand, with hooks that note what is asked.
struct Banco {
    StatoApp app;
    AzioniHome azioni;
    QWidget finestra;
    CorpoContenuto *corpo = nullptr;
    QStringList eventi;
    QList<QPoint> punti;

    Banco()
    {
        app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
        app.vista.cartella = 50;
        Nodo sola = nodo(4, QStringLiteral("Sola lettura"), true);
        sola.permesso = QStringLiteral("vedere");
        app.elenco = Elenco{.cartella = nodo(50, QStringLiteral("Progetti"), true),
                            .antenati = {},
                            .elementi = {nodo(1, QStringLiteral("Archivio"), true), nodo(2, QStringLiteral("beta.pdf")),
                                         nodo(3, QStringLiteral("gamma.txt")), sola, nodo(5, QStringLiteral("delta.xlsx"))}};
        azioni.menu = [this](const Nodo &n, QPoint p) {
            eventi << QStringLiteral("menu:") + n.nome;
            punti << p;
        };
        azioni.spostaIn = [this](QList<Nodo> l, Nodo c) { eventi << QStringLiteral("sposta:") + nomi(l) + QStringLiteral("->") + c.nome; };
        azioni.apri = [this](const Nodo &n) { eventi << QStringLiteral("apri:") + n.nome; };
        corpo = new CorpoContenuto(app, azioni, &finestra);
        finestra.resize(1000, 700);
        corpo->setGeometry(finestra.rect());
        finestra.show();
        QApplication::processEvents();
    }

    VistaRighe *v() const { return corpo->vistaRighe(); }
    int riga(const QString &nome) const
    {
        const auto &r = corpo->modello()->righe();
        for (int k = 0; k < r.size(); ++k)
            if (r[k].nome == nome)
                return k;
        return -1;
    }
    QPoint punto(const QString &nome) const { return v()->visualRect(v()->model()->index(riga(nome), 0)).center(); }
    void scegli(const QList<qint64> &ids)
    {
        app.scelti = QSet<qint64>(ids.begin(), ids.end());
        emit app.cambiato();
    }
    // A drag of the listing's items over (or dropped on) the row of `nome`; whether it was taken.
    bool sopra(const QString &nome, bool lascia = false)
    {
        QMimeData dati;
        dati.setData(QLatin1String(mimeNodi), "1");
        const QPointF p = punto(nome);
        // Moves and the drop go where the drag entered and was taken.
        QDragEnterEvent entra(p.toPoint(), Qt::MoveAction, &dati, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v()->viewport(), &entra);
        if (lascia) {
            QDropEvent e(p, Qt::MoveAction, &dati, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(v()->viewport(), &e);
            return e.isAccepted();
        }
        QDragMoveEvent e(p.toPoint(), Qt::MoveAction, &dati, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v()->viewport(), &e);
        return e.isAccepted();
    }
};

} // namespace

class TestRighe : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        // Folder sync stays still, in a folder of the test's own: its downloads would meet the
        // picture requests that a test holds back, and a sign-out would wait for them.
        preferenze().setValue(chiaveAccount(QStringLiteral("sync_pausa"), QStringLiteral("admin"), 1), true);
        preferenze().setValue(QStringLiteral("cartella_drive"), casa.filePath("sync"));
    }

    // ---- decisions ----------------------------------------------------------------------------

    void statoNodo_data()
    {
        QTest::addColumn<Nodo>("n");
        QTest::addColumn<bool>("soloOnline");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<int>("tono");
        const auto word = [](const QString &formato, bool cartella = false, bool sistema = false) {
            Nodo n = nodo(1, QStringLiteral("x"), cartella);
            n.fonte = QStringLiteral("word");
            n.formato = formato;
            n.sistema = sistema;
            return n;
        };
        const auto con = [](Nodo n, auto &&cambia) {
            cambia(n);
            return n;
        };
        const int accento = int(TonoDistintivo::accento), tenue = int(TonoDistintivo::tenue), viola = int(TonoDistintivo::viola),
                  ambra = int(TonoDistintivo::ambra), verde = int(TonoDistintivo::verde);
        const Nodo file = nodo(1, QStringLiteral("a.pdf"));
        const Nodo cartella = nodo(2, QStringLiteral("A"), true);
        QTest::newRow("word documento") << word(QStringLiteral("word")) << false << "Documento Word" << accento;
        QTest::newRow("word foglio") << word(QStringLiteral("excel")) << false << "Foglio Excel" << accento;
        QTest::newRow("word binario") << word(QStringLiteral("binario")) << false << "File" << accento;
        QTest::newRow("word altro formato") << word(QStringLiteral("pdf")) << false << "pdf" << accento;
        QTest::newRow("word cartella di sistema") << word({}, true, true) << true << "Di sistema" << tenue;
        QTest::newRow("word cartella") << word({}, true) << true << "" << -1;
        QTest::newRow("cestino prima di condiviso")
            << con(file, [](Nodo &n) { n.nelCestino = true; n.condiviso = true; }) << false << "Nel cestino" << tenue;
        QTest::newRow("cartella condivisa, sola lettura")
            << con(cartella, [](Nodo &n) { n.condiviso = true; n.permesso = QStringLiteral("vedere"); }) << false << "Condivisa" << viola;
        QTest::newRow("file condiviso") << con(file, [](Nodo &n) { n.condiviso = true; }) << false << "Condiviso" << viola;
        QTest::newRow("sola lettura") << con(file, [](Nodo &n) { n.permesso = QStringLiteral("vedere"); }) << false << "Solo lettura" << ambra;
        QTest::newRow("permesso assente") << con(file, [](Nodo &n) { n.permesso.reset(); }) << false << "Solo lettura" << ambra;
        QTest::newRow("file") << file << false << "Nel cloud" << verde;
        QTest::newRow("cartella solo online") << cartella << true << "Solo online" << tenue;
        QTest::newRow("cartella") << cartella << false << "" << -1;
    }

    void statoNodo()
    {
        QFETCH(Nodo, n);
        QFETCH(bool, soloOnline);
        QFETCH(QString, testo);
        QFETCH(int, tono);
        const auto d = om::statoNodo(n, soloOnline);
        QCOMPARE(d.has_value(), tono >= 0);
        if (d) {
            QCOMPARE(d->testo, testo);
            QCOMPARE(int(d->tono), tono);
        }
    }

    void trascinati_data()
    {
        QTest::addColumn<qint64>("da");
        QTest::addColumn<QList<qint64>>("scelti");
        QTest::addColumn<QString>("attesi");
        QTest::addColumn<QString>("carta");
        QTest::newRow("uno dei tre scelti") << qint64(2) << QList<qint64>{1, 2, 3} << "A,B,C" << "3 elementi";
        QTest::newRow("non scelto, altri tre scelti") << qint64(4) << QList<qint64>{1, 2, 3} << "D" << "D";
        QTest::newRow("unico scelto") << qint64(2) << QList<qint64>{2} << "B" << "B";
        QTest::newRow("niente scelto") << qint64(1) << QList<qint64>{} << "A" << "A";
        QTest::newRow("nel cestino tra gli scelti resta fuori") << qint64(1) << QList<qint64>{1, 5} << "A" << "A";
    }

    void trascinati()
    {
        QFETCH(qint64, da);
        QFETCH(QList<qint64>, scelti);
        QFETCH(QString, attesi);
        QFETCH(QString, carta);
        QList<Nodo> tutti{nodo(1, QStringLiteral("A"), true), nodo(2, QStringLiteral("B")), nodo(3, QStringLiteral("C")),
                          nodo(4, QStringLiteral("D")), nodo(5, QStringLiteral("E"))};
        tutti[4].nelCestino = true;
        const QSet<qint64> insieme(scelti.begin(), scelti.end());
        const QList<Nodo> r = nodiTrascinati(tutti[int(da) - 1], insieme, sceltiIn(tutti, insieme));
        QCOMPARE(nomi(r), attesi);
        QCOMPARE(testoTrascinati(r), carta);
    }

    void rilascio_data()
    {
        QTest::addColumn<Nodo>("cartella");
        QTest::addColumn<QList<qint64>>("trascinati");
        QTest::addColumn<bool>("accetta");
        const Nodo c = nodo(10, QStringLiteral("C"), true);
        const auto con = [](Nodo n, auto &&cambia) {
            cambia(n);
            return n;
        };
        QTest::newRow("cartella scrivibile") << c << QList<qint64>{1, 2} << true;
        QTest::newRow("la cartella stessa tra i trascinati") << c << QList<qint64>{1, 10} << false;
        QTest::newRow("sola lettura") << con(c, [](Nodo &n) { n.permesso = QStringLiteral("vedere"); }) << QList<qint64>{1} << false;
        QTest::newRow("un file") << nodo(10, QStringLiteral("f.pdf")) << QList<qint64>{1} << false;
        QTest::newRow("nel cestino") << con(c, [](Nodo &n) { n.nelCestino = true; }) << QList<qint64>{1} << false;
        QTest::newRow("del drive Word") << con(c, [](Nodo &n) { n.fonte = QStringLiteral("word"); }) << QList<qint64>{1} << false;
        // Linked-cloud ids are made up here: a move by them would reach an unrelated drive item.
        QTest::newRow("di un cloud collegato") << con(c, [](Nodo &n) { n.fonte = QStringLiteral("cloud"); }) << QList<qint64>{1} << false;
        QTest::newRow("niente trascinato") << c << QList<qint64>{} << false;
    }

    void rilascio()
    {
        QFETCH(Nodo, cartella);
        QFETCH(QList<qint64>, trascinati);
        QFETCH(bool, accetta);
        QList<Nodo> l;
        for (qint64 id : trascinati)
            l << nodo(id, QString::number(id));
        QCOMPARE(accettaRilascio(cartella, l), accetta);
    }

    void vuoleAnteprima_data()
    {
        QTest::addColumn<Nodo>("n");
        QTest::addColumn<bool>("vuole");
        const auto file = [](const QString &nome, qint64 dimensione = 1000) {
            Nodo n = nodo(7, nome);
            n.dimensione = dimensione;
            return n;
        };
        for (const char *nome : {"a.png", "a.jpg", "a.JPEG", "a.gif", "a.webp"})
            QTest::newRow(nome) << file(QLatin1String(nome)) << true;
        for (const char *nome : {"a.pdf", "a.svg", "a.bmp", "png", "a.png.txt"})
            QTest::newRow(nome) << file(QLatin1String(nome)) << false;
        QTest::newRow("15 MiB esatti") << file(QStringLiteral("a.png"), 15728640) << true;
        QTest::newRow("un byte oltre") << file(QStringLiteral("a.png"), 15728641) << false;
        QTest::newRow("jpeg di 16 MiB") << file(QStringLiteral("a.jpg"), 16 * 1024 * 1024) << false;
        Nodo c = nodo(7, QStringLiteral("foto.png"), true);
        QTest::newRow("cartella") << c << false;
        Nodo w = file(QStringLiteral("a.png"));
        w.fonte = QStringLiteral("word");
        QTest::newRow("drive Word") << w << false;
        Nodo k = file(QStringLiteral("a.png"));
        k.fonte = QStringLiteral("cloud");
        QTest::newRow("cloud collegato") << k << false;
        Nodo v = file(QStringLiteral("a.png"));
        v.scaricabile = false;
        QTest::newRow("solo visione") << v << true;
    }

    void vuoleAnteprima()
    {
        QFETCH(Nodo, n);
        QFETCH(bool, vuole);
        QCOMPARE(om::vuoleAnteprima(n), vuole);
    }

    // The address: the version in "v", "anteprima" only for view-only items.
    void indirizzo_data()
    {
        QTest::addColumn<bool>("scaricabile");
        QTest::addColumn<QString>("query");
        QTest::newRow("scaricabile") << true << "path=drive/scarica&id=7&inline=1&v=3";
        QTest::newRow("solo visione") << false << "path=drive/scarica&id=7&inline=1&v=3&anteprima=1";
    }

    void indirizzo()
    {
        QFETCH(bool, scaricabile);
        QFETCH(QString, query);
        Nodo n = nodo(7, QStringLiteral("a.png"));
        n.versione = 3;
        n.scaricabile = scaricabile;
        const QUrl u = indirizzoImmagine(n);
        QCOMPARE(QUrlQuery(u).toString(QUrl::FullyDecoded), query);
        QCOMPARE(u.toString(QUrl::RemoveQuery), indirizzoAzione(QStringLiteral("x")).toString(QUrl::RemoveQuery));
    }

    // ---- pointer -----------------------------------------------------------------------------

    // The secondary button on an item outside the selection makes it the only selected item
    // before the menu opens; on a selected item it keeps the selection. The row's menu button
    // leaves the selection alone and opens the menu under the button.
    void menuDelleRighe()
    {
        Banco b;
        b.scegli({2, 3, 5});
        QTest::mousePress(b.v()->viewport(), Qt::RightButton, {}, b.punto(QStringLiteral("Archivio")));
        QCOMPARE(b.app.scelti, QSet<qint64>({1}));
        QTest::mousePress(b.v()->viewport(), Qt::LeftButton, Qt::ControlModifier, b.punto(QStringLiteral("beta.pdf")));
        QTest::mouseRelease(b.v()->viewport(), Qt::LeftButton, Qt::ControlModifier, b.punto(QStringLiteral("beta.pdf")));
        QCOMPARE(b.app.scelti, QSet<qint64>({1, 2}));
        QTest::mousePress(b.v()->viewport(), Qt::RightButton, {}, b.punto(QStringLiteral("beta.pdf")));
        QCOMPARE(b.app.scelti, QSet<qint64>({1, 2}));
        QCOMPARE(b.eventi, QStringList({"menu:Archivio", "menu:beta.pdf"}));
        QCOMPARE(b.punti.last(), b.v()->viewport()->mapToGlobal(b.punto(QStringLiteral("beta.pdf"))));

        const QRect pulsante = b.v()->pulsanteMenu(b.riga(QStringLiteral("gamma.txt")));
        QTest::mouseClick(b.v()->viewport(), Qt::LeftButton, {}, pulsante.center());
        QCOMPARE(b.eventi.last(), QStringLiteral("menu:gamma.txt"));
        QCOMPARE(b.punti.last(), b.v()->viewport()->mapToGlobal(pulsante.bottomLeft()));
        QCOMPARE(b.app.scelti, QSet<qint64>({1, 2}));
        // A double click there opens nothing.
        QTest::mouseDClick(b.v()->viewport(), Qt::LeftButton, {}, pulsante.center());
        QVERIFY(!b.eventi.contains(QStringLiteral("apri:gamma.txt")));
    }

    // Narrow (the details panel beside the list), the columns give way in order, each down to its
    // floor: the name first, then the client and the date; the size and the status, whose titles
    // and pills would end in "…", last. Wide, the shares alone decide. The row fills the width.
    void colonneCedonoInOrdine_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<bool>("cliente");
        for (const bool c : {false, true}) {
            const char *quale = c ? "con la colonna del cliente" : "senza";
            for (const int l : {1300, 700, 560, 496, 440, 300})
                QTest::addRow("%d, %s", l, quale) << l << c;
        }
    }
    void colonneCedonoInOrdine()
    {
        QFETCH(int, larghezza);
        QFETCH(bool, cliente);
        const QList<int> w = larghezzeColonne(larghezza, cliente);
        int somma = 0;
        for (int k = 0; k < w.size(); ++k) {
            QVERIFY(w[k] >= 0);
            somma += w[k];
        }
        QCOMPARE(somma, larghezza);
        QCOMPARE(w[int(ColonnaElenco::cliente)] > 0, cliente);
        QCOMPARE(w[int(ColonnaElenco::menu)], 36);
        const auto intera = [&](ColonnaElenco c) { return w[int(c)] >= larghezzaMinimaColonna(c); };
        const auto alFondo = [&](ColonnaElenco c) { return w[int(c)] <= fondoColonna(c); };
        QList<ColonnaElenco> prima{ColonnaElenco::nome, ColonnaElenco::modificato};
        if (cliente)
            prima << ColonnaElenco::cliente;
        // The size and the status are cut only once the others have given all they could.
        for (ColonnaElenco ultima : {ColonnaElenco::dimensione, ColonnaElenco::stato})
            if (!intera(ultima))
                for (ColonnaElenco c : prima)
                    QVERIFY2(alFondo(c), qPrintable(QString::number(int(c))));
        // The date is cut only once the name (and the client) are at their floors.
        if (!intera(ColonnaElenco::modificato)) {
            QVERIFY(alFondo(ColonnaElenco::nome));
            if (cliente)
                QVERIFY(alFondo(ColonnaElenco::cliente));
        }
        // Room for everything but the name's share: nothing else is cut.
        int servono = 36 + fondoColonna(ColonnaElenco::nome);
        for (ColonnaElenco c : {ColonnaElenco::cliente, ColonnaElenco::modificato, ColonnaElenco::dimensione, ColonnaElenco::stato})
            if (c != ColonnaElenco::cliente || cliente)
                servono += larghezzaMinimaColonna(c);
        if (larghezza >= servono)
            for (ColonnaElenco c : {ColonnaElenco::cliente, ColonnaElenco::modificato, ColonnaElenco::dimensione, ColonnaElenco::stato})
                QVERIFY(c == ColonnaElenco::cliente && !cliente ? true : intera(c));
        // Wide, the shares alone decide: six parts of what the fixed slot leaves for the name.
        if (larghezza >= 1300)
            QCOMPARE(w[int(ColonnaElenco::nome)], (larghezza - 36) * 6 / (cliente ? 16 : 13));
    }

    // The title of the column sorted by stays whole beside its arrow where the other columns can
    // give it the room (the details panel beside the list at 1,200 pixels leaves it 568): sorted,
    // it is never cut where it would be whole unsorted.
    void titoloOrdinatoIntero_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<QString>("ordine");
        for (const char *o : {"modificato", "dimensione", "nome"})
            for (const int l : {1300, 700, 568})
                QTest::addRow("%s, %d", o, l) << l << QString::fromLatin1(o);
    }
    void titoloOrdinatoIntero()
    {
        QFETCH(int, larghezza);
        QFETCH(QString, ordine);
        Banco b;
        b.finestra.resize(larghezza, 700);
        b.corpo->setGeometry(b.finestra.rect());
        b.app.impostaOrdine(ordine);
        QApplication::processEvents();
        IntestazioneElenco *h = b.v()->intestazione();
        QCOMPARE(h->ordine(), ordine);
        for (const Colonna &c : colonne())
            if (!c.chiave.isEmpty())
                QCOMPARE(titoloColonna(c.colonna, h->sectionSize(int(c.colonna)), c.chiave == ordine), c.titolo);
    }

    // In a narrow list (the details panel beside it) a badge ends in "…" inside its column: it
    // never runs over the row's menu button.
    void distintivoNellaColonna()
    {
        Banco b;
        b.finestra.resize(496, 700);
        b.corpo->setGeometry(b.finestra.rect());
        QApplication::processEvents();
        const int riga = b.riga(QStringLiteral("Sola lettura"));
        const QRect stato = b.v()->visualRect(b.v()->model()->index(riga, int(ColonnaElenco::stato)));
        const QRect menu = b.v()->visualRect(b.v()->model()->index(riga, int(ColonnaElenco::menu)));
        const QImage immagine = b.v()->viewport()->grab().toImage();
        const QRgb fondo = OmColori::ambraFondo(b.v()).rgb();
        const auto conFondo = [&](int da, int a) {
            for (int x = da; x <= a; ++x)
                if (immagine.pixel(x * immagine.width() / b.v()->viewport()->width(), stato.center().y() * immagine.height()
                                                                                     / b.v()->viewport()->height())
                    == fondo)
                    return true;
            return false;
        };
        QVERIFY(conFondo(stato.left(), stato.right())); // the badge is there
        QVERIFY(!conFondo(menu.left(), menu.center().x() - 10));
    }

    // A long press selects like the secondary button and opens the menu at the middle of the item,
    // in the list and in the grid.
    void pressioneLunga()
    {
        Banco b;
        b.scegli({2, 3});
        b.v()->puntatore()->pressioneLunga()->setInterval(20);
        const QPoint p = b.punto(QStringLiteral("delta.xlsx"));
        QTest::mousePress(b.v()->viewport(), Qt::LeftButton, {}, p);
        QTRY_COMPARE(b.eventi, QStringList({"menu:delta.xlsx"}));
        QTest::mouseRelease(b.v()->viewport(), Qt::LeftButton, {}, p);
        QCOMPARE(b.app.scelti, QSet<qint64>({5}));
        const QRect r = b.v()->visualRect(b.v()->model()->index(b.riga(QStringLiteral("delta.xlsx")), 0));
        QCOMPARE(b.punti.last(), b.v()->viewport()->mapToGlobal(QRect(0, r.top(), b.v()->viewport()->width(), r.height()).center()));

        b.app.impostaGriglia(true);
        QApplication::processEvents();
        VistaTessere *g = b.corpo->vistaTessere();
        g->puntatore()->pressioneLunga()->setInterval(20);
        const QRect tessera = DelegatoTessera::tessera(g->visualRect(g->model()->index(b.riga(QStringLiteral("beta.pdf")), 0)));
        QTest::mousePress(g->viewport(), Qt::LeftButton, {}, tessera.topLeft() + QPoint(5, 5));
        QTRY_COMPARE(b.eventi.size(), 2);
        QCOMPARE(b.eventi.last(), QStringLiteral("menu:beta.pdf"));
        QCOMPARE(b.punti.last(), g->viewport()->mapToGlobal(tessera.center()));
        QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, tessera.topLeft() + QPoint(5, 5));
    }

    // A plain press on one of several selected items keeps them all until the release, so a drag
    // from it carries them all; released without a drag, it selects that item alone.
    void pressioneSullaSelezione()
    {
        Banco b;
        b.scegli({2, 3, 5});
        const QPoint p = b.punto(QStringLiteral("gamma.txt"));
        QTest::mousePress(b.v()->viewport(), Qt::LeftButton, {}, p);
        QCOMPARE(b.app.scelti, QSet<qint64>({2, 3, 5}));
        std::unique_ptr<QMimeData> dati(b.corpo->preparaTrascinamento(b.riga(QStringLiteral("gamma.txt"))));
        QVERIFY(dati && dati->hasFormat(QLatin1String(mimeNodi)));
        QStringList portati = nomi(b.corpo->modello()->trascinati()).split(QLatin1Char(','));
        portati.sort();
        QCOMPARE(portati, QStringList({"beta.pdf", "delta.xlsx", "gamma.txt"}));
        QVERIFY(b.v()->model()->index(b.riga(QStringLiteral("beta.pdf")), 0).data(ModelloElenco::RuoloTrascinato).toBool());
        b.corpo->fineTrascinamento();
        QTest::mouseRelease(b.v()->viewport(), Qt::LeftButton, {}, p);
        QCOMPARE(b.app.scelti, QSet<qint64>({3}));
        QVERIFY(!b.v()->model()->index(b.riga(QStringLiteral("beta.pdf")), 0).data(ModelloElenco::RuoloTrascinato).toBool());
    }

    // Dropping: only a writable folder outside the dragged items lights up and takes the drop,
    // which goes to the move with every dragged item; an unselected item is dragged alone.
    void rilascioSulleCartelle()
    {
        Banco b;
        b.scegli({1, 2, 3});
        std::unique_ptr<QMimeData> dati(b.corpo->preparaTrascinamento(b.riga(QStringLiteral("beta.pdf"))));
        QVERIFY(dati);
        QVERIFY(b.v()->viewport()->acceptDrops());
        QVERIFY(!b.sopra(QStringLiteral("Archivio"))); // dragged itself
        QVERIFY(!b.sopra(QStringLiteral("Sola lettura")));
        QVERIFY(!b.sopra(QStringLiteral("delta.xlsx")));
        QVERIFY(!b.corpo->modello()->sopra());
        b.corpo->fineTrascinamento();
        QVERIFY(!b.v()->viewport()->acceptDrops());

        b.app.elenco->elementi.append(nodo(6, QStringLiteral("Destinazione"), true));
        emit b.app.cambiato();
        QApplication::processEvents();
        dati.reset(b.corpo->preparaTrascinamento(b.riga(QStringLiteral("delta.xlsx"))));
        QVERIFY(b.sopra(QStringLiteral("Destinazione")));
        QCOMPARE(b.corpo->modello()->sopra(), std::optional<qint64>(6));
        QVERIFY(b.sopra(QStringLiteral("Archivio"))); // not dragged now
        QVERIFY(b.sopra(QStringLiteral("Archivio"), true));
        QVERIFY(!b.corpo->modello()->sopra());
        QCOMPARE(b.eventi, QStringList({"sposta:delta.xlsx->Archivio"}));
        b.corpo->fineTrascinamento();

        // Without a drag of the listing's own, a drop of the same type is refused.
        b.v()->viewport()->setAcceptDrops(true);
        QVERIFY(!b.sopra(QStringLiteral("Archivio"), true));
        QCOMPARE(b.eventi.size(), 1);
    }

    // Items of the trash and of the Word drive are not dragged.
    void nonTrascinabili()
    {
        Banco b;
        b.app.elenco->elementi[1].nelCestino = true;
        b.app.elenco->elementi[2].fonte = QStringLiteral("word");
        emit b.app.cambiato();
        QVERIFY(!b.corpo->preparaTrascinamento(b.riga(QStringLiteral("beta.pdf"))));
        QVERIFY(!b.corpo->preparaTrascinamento(b.riga(QStringLiteral("gamma.txt"))));
        QVERIFY(b.corpo->modello()->trascinati().isEmpty());
        QVERIFY(!b.v()->viewport()->acceptDrops());
    }

    // ---- the move the screen offers by itself -------------------------------------------------

    void spostaNelDrive()
    {
        ServizioDiProva servizio;
        StatoApp app;
        app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
        app.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        aspetta(app.apri(Vista{}));
        std::optional<Nodo> foto, note, contratti;
        for (const Nodo &n : app.elenco->elementi) {
            if (n.nome == QLatin1String("Foto"))
                foto = n;
            if (n.nome == QLatin1String("Note.txt"))
                note = n;
            if (n.nome == QLatin1String("Contratti"))
                contratti = n;
        }
        QVERIFY(foto && note && contratti);
        const auto testo = aspetta(spostaInCartella(&app, {*note, *contratti}, *foto));
        QCOMPARE(testo, std::optional<QString>(QStringLiteral("2 elementi spostati in «Foto».")));
        // The listing was read again: both have gone from the root.
        for (const Nodo &n : app.elenco->elementi)
            QVERIFY(n.id != note->id && n.id != contratti->id);
        const Elenco dentro = aspetta(app.api.elenco({.cartella = foto->id}));
        QCOMPARE(dentro.elementi.size(), 3);
        QCOMPARE(testoSpostati({*note}, *foto), QStringLiteral("«Note.txt» spostato in «Foto»."));
        QTRY_VERIFY(app.api.client->findChildren<QNetworkReply *>().isEmpty());
    }

    // ---- the picture loader against the service -----------------------------------------------

    // However many ask for one address while it loads, and after, the service sees one request,
    // with the token and the version; a new version is a new request.
    void unaRichiestaPerIndirizzo()
    {
        ServizioDiProva servizio;
        StatoApp app;
        const QString token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        app.api.token = token;
        const qint64 id = aggiungiFile(*servizio, "cantiere.png", png(Qt::red));
        Nodo n = nodo(id, QStringLiteral("cantiere.png"));
        CaricatoreImmagini &c = CaricatoreImmagini::di(app);
        QCOMPARE(&CaricatoreImmagini::di(app), &c);
        const QUrl u = indirizzoImmagine(n);
        QVERIFY(!c.immagine(u));
        QVERIFY(!c.immagine(u));
        QCOMPARE(c.stato(u), CaricatoreImmagini::Stato::inCorso);
        QFuture<QImage> uno = c.carica(u);
        QFuture<QImage> due = c.carica(u);
        const QImage a = aspetta(attendi(uno));
        const QImage b = aspetta(attendi(due));
        QCOMPARE(a.size(), QSize(440, 330));
        QCOMPARE(b.size(), a.size());
        QCOMPARE(QColor(a.pixel(10, 10)), QColor(Qt::red));
        QCOMPARE(c.immagine(u)->size(), a.size());
        QCOMPARE(c.quanteInCache(), 1);
        QCOMPARE(c.byteInCache(), a.sizeInBytes());

        auto viste = richiesteImmagine(*servizio, id);
        QCOMPARE(viste.size(), size_t(1));
        QCOMPARE(viste[0].metodo, std::string("GET"));
        QCOMPARE(viste[0].intestazioni["Authorization"], "Bearer " + token.toStdString());
        QCOMPARE(viste[0].query.find("v")->second, std::string("1"));
        QCOMPARE(viste[0].query.find("inline")->second, std::string("1"));
        QVERIFY(viste[0].query.find("anteprima") == viste[0].query.end());

        n.versione = 2;
        const QImage nuova = aspetta(attendi(c.carica(indirizzoImmagine(n))));
        QVERIFY(!nuova.isNull());
        viste = richiesteImmagine(*servizio, id);
        QCOMPARE(viste.size(), size_t(2));
        QCOMPARE(viste[1].query.find("v")->second, std::string("2"));

        // A picture narrower than the width keeps its size; without a token nothing is asked.
        const qint64 piccola = aggiungiFile(*servizio, "icona.png", png(Qt::blue, {40, 30}));
        QCOMPARE(aspetta(attendi(c.carica(indirizzoImmagine(nodo(piccola, QStringLiteral("icona.png")))))).size(), QSize(40, 30));
        app.api.token.reset();
        const qint64 altra = aggiungiFile(*servizio, "altra.png", png(Qt::green));
        QVERIFY(aspetta(attendi(c.carica(indirizzoImmagine(nodo(altra, QStringLiteral("altra.png")))))).isNull());
        QVERIFY(richiesteImmagine(*servizio, altra).empty());
    }

    // Any failure gives the file-type picture for good: the address is not asked again.
    void fallimentoPerSempre_data()
    {
        QTest::addColumn<int>("stato");
        QTest::addColumn<QByteArray>("contenuto");
        QTest::newRow("errore del servizio") << 500 << png(Qt::red);
        QTest::newRow("rimando non seguito") << 302 << png(Qt::red);
        QTest::newRow("non un'immagine") << 0 << QByteArray("questo non è un PNG");
    }

    void fallimentoPerSempre()
    {
        QFETCH(int, stato);
        QFETCH(QByteArray, contenuto);
        ServizioDiProva servizio;
        StatoApp app;
        app.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        const qint64 id = aggiungiFile(*servizio, "rotta.png", contenuto);
        if (stato)
            servizio->guasto("drive/scarica", Guasto{.stato = stato, .corpo = std::string("{}"), .volte = 1});
        CaricatoreImmagini &c = CaricatoreImmagini::di(app);
        const QUrl u = indirizzoImmagine(nodo(id, QStringLiteral("rotta.png")));
        QVERIFY(aspetta(attendi(c.carica(u))).isNull());
        QCOMPARE(c.stato(u), CaricatoreImmagini::Stato::fallita);
        QVERIFY(!c.immagine(u));
        QVERIFY(aspetta(attendi(c.carica(u))).isNull());
        QCOMPARE(richiesteImmagine(*servizio, id).size(), size_t(1));
        QCOMPARE(c.quanteInVolo(), 0);
    }

    // Sign-out empties the cache and forgets failures; an answer still on its way then is not
    // kept.
    void uscitaSvuota()
    {
        ServizioDiProva servizio;
        StatoApp app;
        const QString token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        aspetta(app.collega(QStringLiteral("staff@ombrivex.test"), QStringLiteral("console"), token));
        const qint64 id = aggiungiFile(*servizio, "prima.png", png(Qt::red));
        const qint64 tardi = aggiungiFile(*servizio, "tardi.png", png(Qt::blue));
        CaricatoreImmagini &c = CaricatoreImmagini::di(app);
        // The held request outlives the sign-out whatever it takes: its own limit is not what
        // this test meets.
        c.impostaTempoMassimo(std::chrono::hours(1));
        QVERIFY(!aspetta(attendi(c.carica(indirizzoImmagine(nodo(id, QStringLiteral("prima.png")))))).isNull());
        QCOMPARE(c.quanteInCache(), 1);

        // Every request for the picture is held, not only the first: the HTTP client may send a
        // request again by itself when the connection it went out on closes under it.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        servizio->guasto("drive/scarica", Guasto{.volte = -1, .trattieni = trattieni});
        QFuture<QImage> inVolo = c.carica(indirizzoImmagine(nodo(tardi, QStringLiteral("tardi.png"))));
        QTRY_VERIFY(!richiesteImmagine(*servizio, tardi).empty());
        aspetta(app.esci());
        QCOMPARE(c.quanteInCache(), 0);
        QCOMPARE(c.quanteInVolo(), 0);
        *trattieni = true;
        const QImage arrivata = aspetta(attendi(inVolo));
        QVERIFY(!arrivata.isNull()); // its own waiter still gets it
        QCOMPARE(c.quanteInCache(), 0);
        QCOMPARE(c.byteInCache(), 0);
    }

    // The cache keeps to its bound in bytes.
    void limiteInByte()
    {
        ServizioDiProva servizio;
        StatoApp app;
        app.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        CaricatoreImmagini &c = CaricatoreImmagini::di(app);
        const qint64 una = 440 * 330 * 4;
        c.impostaLimite(2 * una + una / 2);
        for (int k = 0; k < 4; ++k) {
            // Appended piece by piece: GCC 12 takes "f" + a temporary string for an overlapping copy.
            std::string nome = "f";
            nome += std::to_string(k);
            nome += ".png";
            const qint64 id = aggiungiFile(*servizio, nome, png(Qt::red));
            QVERIFY(!aspetta(attendi(c.carica(indirizzoImmagine(nodo(id, QString::fromStdString(nome)))))).isNull());
        }
        QCOMPARE(c.quanteInCache(), 2);
        QVERIFY(c.byteInCache() <= 2 * una + una / 2);
    }

    // In the grid: however often tiles are drawn, one request per picture; the tile shows it once
    // it has come; an answer for the version the item had before is never drawn for the new one.
    void tessereConAnteprima()
    {
        ServizioDiProva servizio;
        StatoApp app;
        app.utente = Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
        app.api.token = QString::fromStdString(servizio->emettiToken(1, std::chrono::hours(8)));
        const qint64 id = aggiungiFile(*servizio, "cantiere.png", png(Qt::red));
        aspetta(app.apri(Vista{}));
        app.impostaGriglia(true);
        AzioniHome azioni;
        QWidget finestra;
        auto *corpo = new CorpoContenuto(app, azioni, &finestra);
        finestra.resize(1000, 700);
        corpo->setGeometry(finestra.rect());
        finestra.show();
        VistaTessere *g = corpo->vistaTessere();
        const int riga = corpo->modello()->riga(id);
        QVERIFY(riga >= 0);
        g->scrollTo(g->model()->index(riga, 0));
        QApplication::processEvents();
        const QRect tessera = DelegatoTessera::tessera(g->visualRect(g->model()->index(riga, 0)));
        const QPoint alto = tessera.topLeft() + QPoint(tessera.width() / 2, 40);
        const auto colore = [&] { return QColor(g->viewport()->grab().toImage().pixel(alto)); };
        for (int k = 0; k < 5; ++k) {
            g->viewport()->repaint();
            QApplication::processEvents();
        }
        QTRY_COMPARE(colore(), QColor(Qt::red));
        for (int k = 0; k < 3; ++k)
            g->viewport()->repaint();
        QCOMPARE(richiesteImmagine(*servizio, id).size(), size_t(1));

        // The item changes version while its old picture is held back on the way: the old answer
        // is never drawn for the new version, which asks for its own.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        servizio->guasto("drive/scarica", Guasto{.volte = 1, .trattieni = trattieni});
        Nodo vecchio = *corpo->modello()->nodo(riga);
        vecchio.versione = 5;
        QFuture<QImage> tardiva = CaricatoreImmagini::di(app).carica(indirizzoImmagine(vecchio));
        {
            std::lock_guard blocco(servizio->mutex());
            drive(*servizio).nuovaVersione(*drive(*servizio).trova(id), png(Qt::blue).toStdString(), servizio->adesso());
        }
        for (Nodo &n : app.elenco->elementi)
            if (n.id == id)
                n.versione = 6;
        emit app.cambiato();
        *trattieni = true;
        QVERIFY(!aspetta(attendi(tardiva)).isNull());
        QTRY_COMPARE(colore(), QColor(Qt::blue));
        // One request per address: the first version, the held one, the new one (the last two in
        // whichever order they reached the service).
        QStringList versioni;
        for (const Richiesta &r : richiesteImmagine(*servizio, id))
            versioni << QString::fromStdString(r.query.find("v")->second);
        versioni.sort();
        QCOMPARE(versioni, QStringList({"1", "5", "6"}));
        QTRY_VERIFY(app.api.client->findChildren<QNetworkReply *>().isEmpty());
    }
};

QTEST_MAIN(TestRighe)
#include "test_righe.moc"
