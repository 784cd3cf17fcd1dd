// The compact layout: its controls (header, content panel, card of rows, item cards, section
// title) and their decisions.

#include "aiuti.h"

#include "app/credenziali.h"
#include "app/stato.h"
#include "app/ui/telefono_controlli.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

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
    return n;
}

} // namespace

class TestTelefono : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        qputenv("XDG_DATA_HOME", casa.filePath("dati").toUtf8());
        qputenv("XDG_CONFIG_HOME", casa.filePath("config").toUtf8());
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
    }

    // ---- controls -----------------------------------------------------------------------------

    // Without a back label there is no back control, even with a back action; the top row keeps
    // its height for the actions. With one, the control runs the action and never grows past
    // 190 for its label.
    void testataIndietro()
    {
        int indietro = 0;
        TestataBlu senza(OpzioniTestata{.titolo = QStringLiteral("Recenti"), .onIndietro = [&] { ++indietro; }});
        senza.resize(420, senza.sizeHint().height());
        QVERIFY(!senza.indietro());
        QCOMPARE(senza.rigaAlta()->height(), 44);

        const QString lunga = QStringLiteral("Una cartella dal nome davvero molto lungo che non finisce mai");
        TestataBlu con(OpzioniTestata{.titolo = QStringLiteral("Contratti"),
                                      .etichettaIndietro = lunga,
                                      .onIndietro = [&] { ++indietro; },
                                      .azioni = {new TastoTestata(QStringLiteral("assets/simboli/lente.svg"), {},
                                                                  QStringLiteral("Cerca"))}});
        con.resize(420, con.sizeHint().height());
        con.show();
        QVERIFY(con.indietro());
        QVERIFY(con.indietro()->sizeHint().width() <= 26 + 2 + 190 + 8);
        QCOMPARE(con.azioni().size(), 1);
        QCOMPARE(con.azioni().first()->toolTip(), QStringLiteral("Cerca"));
        QTest::mouseClick(con.indietro(), Qt::LeftButton);
        QCOMPARE(indietro, 1);
    }

    // A title longer than two lines is cut with an ellipsis on the second.
    void titoloDueRighe()
    {
        TestataBlu t(OpzioniTestata{.titolo = QStringLiteral("Preventivi e contratti firmati dai clienti del secondo "
                                                             "semestre duemilaventisei ancora da archiviare"),
                                    .sopra = QStringLiteral("Buongiorno, Giulia"),
                                    .sottotitolo = QStringLiteral("3 elementi")});
        t.resize(360, t.heightForWidth(360) > 0 ? t.heightForWidth(360) : t.sizeHint().height());
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        const QStringList righe = t.titolo()->righeMostrate();
        QCOMPARE(righe.size(), 2);
        QVERIFY2(righe.last().endsWith(QStringLiteral("…")), qPrintable(righe.last()));
        QCOMPARE(t.sopra()->testo(), QStringLiteral("Buongiorno, Giulia"));
        QCOMPARE(t.sottotitolo()->testo(), QStringLiteral("3 elementi"));
    }

    void cartaRighe_data()
    {
        QTest::addColumn<int>("righe");
        QTest::addColumn<int>("divisori");
        QTest::newRow("nessuna") << 0 << 0;
        QTest::newRow("una") << 1 << 0;
        QTest::newRow("tre") << 3 << 2;
    }
    void cartaRighe()
    {
        QFETCH(int, righe);
        QList<QWidget *> w;
        for (int i = 0; i < righe; ++i)
            w << new QLabel(QStringLiteral("riga"));
        CartaRighe c(w);
        QTEST(c.divisori(), "divisori");
        QTEST(int(c.findChildren<QWidget *>(QStringLiteral("divisoreRiga")).size()), "divisori");
    }

    // The panel overlaps the header's blank lower edge by 28.
    void foglioSovrapposto()
    {
        auto *t = new TestataBlu(OpzioniTestata{.titolo = QStringLiteral("Drive")});
        auto *f = new FoglioContenuto({new QLabel(QStringLiteral("contenuto"))});
        std::unique_ptr<QWidget> pagina(paginaBlu(t, f));
        pagina->resize(420, pagina->heightForWidth(420));
        pagina->show();
        QVERIFY(QTest::qWaitForWindowExposed(pagina.get()));
        QCOMPARE(f->geometry().top(), t->geometry().bottom() + 1 - 28);
        QCOMPARE(pagina->height(), t->height() + f->height() - 28);
    }

    void dettaglioTessera_data()
    {
        QTest::addColumn<Nodo>("n");
        QTest::addColumn<QString>("atteso");
        const QDateTime ora(QDate(2026, 3, 5), QTime(10, 0));
        Nodo senzaConteggio = nodo(1, QStringLiteral("Foto"), true);
        Nodo condivisa = nodo(2, QStringLiteral("Clienti"), true);
        condivisa.condiviso = true;
        condivisa.elementi = 3;
        Nodo file = nodo(3, QStringLiteral("Nota.txt"));
        file.dimensione = 1536;
        file.modificatoIl = ora.addSecs(-300);
        QTest::newRow("cartella senza conteggio") << senzaConteggio << "0 file";
        QTest::newRow("cartella condivisa") << condivisa << "Condivisa · 3 file";
        QTest::newRow("file") << file << "1,5 KB · 5 min fa";
    }
    void dettaglioTessera()
    {
        QFETCH(Nodo, n);
        QTEST(om::dettaglioTessera(n, QDateTime(QDate(2026, 3, 5), QTime(10, 0))), "atteso");
    }

    // A tap on a trashed item's grid card opens its actions sheet; a long press and the secondary
    // button do too.
    void tesseraNelCestino()
    {
        StatoApp app;
        Nodo n = nodo(5, QStringLiteral("Vecchio.pdf"));
        n.nelCestino = true;
        QCOMPARE(toccoTessera(n), EsitoTocco::menu);
        QCOMPARE(toccoTessera(nodo(6, QStringLiteral("Nuovo.pdf"))), EsitoTocco::apri);
        int menu = 0;
        TesseraTelefono t(app, n, [&] { ++menu; });
        t.resize(180, 196);
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        QTest::mouseClick(&t, Qt::LeftButton, {}, QPoint(60, 60));
        QCOMPARE(menu, 1);
        QTest::mouseClick(t.pulsanteMenu(), Qt::LeftButton);
        QCOMPARE(menu, 2);
        QTest::mouseClick(&t, Qt::RightButton, {}, QPoint(60, 60));
        QCOMPARE(menu, 3);
        t.pressioneLunga()->setInterval(10);
        QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(60, 60));
        QTRY_COMPARE(menu, 4);
        QTest::mouseRelease(&t, Qt::LeftButton, {}, QPoint(60, 60));
        QCOMPARE(menu, 4); // the release after a long press is no tap
    }

    // The action text runs its action; without one it is a plain label.
    void titoloSezione()
    {
        int tocchi = 0;
        std::unique_ptr<QWidget> con(om::titoloSezione(nullptr, QStringLiteral("Suggeriti"), QStringLiteral("Vedi tutti"),
                                                       [&] { ++tocchi; }));
        auto *azione = con->findChild<QAbstractButton *>(QStringLiteral("azione"));
        QVERIFY(azione);
        QCOMPARE(azione->text(), QStringLiteral("Vedi tutti"));
        con->show();
        QTest::mouseClick(azione, Qt::LeftButton);
        QCOMPARE(tocchi, 1);

        std::unique_ptr<QWidget> etichetta(om::titoloSezione(nullptr, QStringLiteral("Nel nome"), QStringLiteral("4")));
        QVERIFY(!etichetta->findChild<QAbstractButton *>(QStringLiteral("azione"))->isEnabled());
        std::unique_ptr<QWidget> senza(om::titoloSezione(nullptr, QStringLiteral("Cartelle e file")));
        QVERIFY(!senza->findChild<QAbstractButton *>(QStringLiteral("azione")));
    }
};

QTEST_MAIN(TestTelefono)
#include "test_telefono.moc"
