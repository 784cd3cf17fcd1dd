// The viewer's views on local files: the text bound and its cut character, HTML shown as text,
// photos with their orientation and at the size shown (HEIC through libheif), the double tap,
// audio and video with their durations, the card, and the office view's notice, sheets and failure
// panel.

#include "aiuti.h"
#include "campioni_lettore.h"

#include "app/ui/lettore.h"
#include "app/ui/lettore_viste.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMediaPlayer>
#include <QSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextEdit>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>

#include <libheif/heif.h>

#include <ctime>

using namespace om;
using namespace om::prova;

namespace {

// A missing label gives a marker text instead of a null pointer, so the comparison fails with a
// readable difference rather than a crash. The search goes through all descendants by object name,
// so the names the views give their labels are part of what these tests rely on.
QString testoDi(QWidget *dove, const char *nome)
{
    auto *l = dove->findChild<QLabel *>(QString::fromLatin1(nome));
    return l ? l->text() : QStringLiteral("<nessuno>");
}

// Matches the exact visible text, so a reworded button is reported as absent. The null result has
// a use of its own: scheda checks with it that the button is not there.
template<typename T>
T *conTesto(QWidget *dove, const QString &testo)
{
    for (T *w : dove->findChildren<T *>())
        if (w->text() == testo)
            return w;
    return nullptr;
}

// A HEIC photo made with libheif's own encoder.
bool scriviHeic(const QString &file, int larghezza, int altezza)
{
    // Each step runs only if the ones before it succeeded, and the function has a single exit, so
    // the releases at the end run on failure too. The first call also tells whether this libheif
    // can encode HEVC at all, which depends on how it was built.
    heif_context *ctx = heif_context_alloc();
    heif_encoder *enc = nullptr;
    bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code == heif_error_Ok;
    heif_image *img = nullptr;
    ok = ok && heif_image_create(larghezza, altezza, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code == heif_error_Ok;
    ok = ok && heif_image_add_plane(img, heif_channel_interleaved, larghezza, altezza, 8).code == heif_error_Ok;
    if (ok) {
        // The row stride in bytes, filled in by libheif. Rows may be padded, so a pixel is found
        // at y * passo + 3 * x, not at 3 * (y * larghezza + x).
        int passo = 0;
        uint8_t *p = heif_image_get_plane(img, heif_channel_interleaved, &passo);
        for (int y = 0; y < altezza; ++y)
            for (int x = 0; x < larghezza; ++x) {
                // Red grows with x and blue with y, so the picture is not flat: at a width of 320,
                // x = 160 gives 160 * 255 / 320 = 127. The product comes before the division, or
                // the integer result would be 0 everywhere.
                p[y * passo + 3 * x] = uint8_t(x * 255 / larghezza);
                p[y * passo + 3 * x + 1] = 120;
                p[y * passo + 3 * x + 2] = uint8_t(y * 255 / altezza);
            }
        ok = heif_context_encode_image(ctx, img, enc, nullptr, nullptr).code == heif_error_Ok
             && heif_context_write_to_file(ctx, QFile::encodeName(file).constData()).code == heif_error_Ok;
    }
    // A step that failed or was skipped leaves its pointer null, hence the two checks. The context
    // goes last, after what was obtained with it.
    if (img)
        heif_image_release(img);
    if (enc)
        heif_encoder_release(enc);
    heif_context_free(ctx);
    return ok;
}

// The longest the event loop went without a turn, from creation on: a timer that fires as often
// as it can notes the largest gap between two of its ticks, as the time this thread worked in it
// and as the time on the clock. The work is what the view holds the window with; the clock also
// counts the turns a loaded machine gives to other programs, so it only bounds a long wait.
class Battito : public QObject
{
public:
    Battito()
    {
        // The default coarse timer lets Qt shift the ticks to group wake-ups, which would blur the
        // gaps measured here.
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(2);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // restart() returns the milliseconds since the previous tick and starts counting
            // again, so each gap is measured once. If a slot computes for 80 ms while the machine
            // spends 40 ms on other programs, the next tick notes about 120 here and about 80 as
            // work.
            _massimoOrologio = std::max(_massimoOrologio, _orologio.restart());
            const qint64 lavoro = lavoroMs();
            _massimoLavoro = std::max(_massimoLavoro, lavoro - _lavoro);
            _lavoro = lavoro;
        });
        // Both starting points are taken before the timer starts, so the first gap runs from
        // creation. A gap is noted when the tick that ends it arrives: the loop must turn once
        // more after a long operation before the maxima are read.
        _orologio.start();
        _lavoro = lavoroMs();
        _timer.start();
    }
    qint64 massimoLavoro() const { return _massimoLavoro; }
    qint64 massimoOrologio() const { return _massimoOrologio; }

private:
    static qint64 lavoroMs()
    {
        // This clock counts the calling thread's processor time, so reading done on a pool thread
        // does not weigh on the result. The value is cut to whole milliseconds, so a difference
        // between two readings can be off by almost one.
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }

    QTimer _timer;
    QElapsedTimer _orologio;
    qint64 _lavoro = 0;
    qint64 _massimoLavoro = 0;
    qint64 _massimoOrologio = 0;
};

// The bound the design sets on a held event loop, 100 ms, checked in the Release build. The
// sanitizers slow our own code several times over on a loaded machine: there the bound is wider,
// still far below the tens of seconds a view built all at once takes.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 pausaMassimaMs = 1000;
#else
// Compared with a strict "less than": a hold of exactly 100 ms already fails. The wait on the
// clock is allowed ten times this.
constexpr qint64 pausaMassimaMs = 100;
#endif

// Short cells that differ, as a real table's do.
QByteArray cellaDocx(int r, int c) { return "<w:tc><w:p><w:r><w:t>r" + QByteArray::number(r) + "c" + QByteArray::number(c) + "</w:t></w:r></w:p></w:tc>"; }

// Builds a docx whose archive has a single entry, the document body. Each table follows a title
// paragraph and starts its row numbers one higher than the table before, so the first cell is
// "r0c0" in the first table and "r1c0" in the second: equal positions hold different text.
QByteArray docxConTabelle(int tabelle, int righe, int colonne)
{
    QByteArray corpo;
    for (int t = 0; t < tabelle; ++t) {
        corpo += "<w:p><w:r><w:t>Tabella " + QByteArray::number(t + 1) + "</w:t></w:r></w:p><w:tbl>";
        for (int r = 0; r < righe; ++r) {
            corpo += "<w:tr>";
            for (int c = 0; c < colonne; ++c)
                corpo += cellaDocx(r + t, c);
            corpo += "</w:tr>";
        }
        corpo += "</w:tbl>";
    }
    return archivioZip({{"word/document.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                                                  + corpo + "</w:body></w:document>"}});
}

// Repeats one sentence until each paragraph has at least the requested number of bytes. The
// sentence is 61 bytes long, so a request for 1500 takes 25 copies, 1525 bytes, after the
// paragraph's number. The number in front keeps the paragraphs distinct.
QByteArray docxLungo(int paragrafi, int lettere)
{
    QByteArray corpo;
    const QByteArray frase = "Il getto del solaio procede secondo il programma dei lavori. ";
    for (int p = 0; p < paragrafi; ++p) {
        QByteArray testo;
        while (testo.size() < lettere)
            testo += frase;
        corpo += "<w:p><w:r><w:t>" + QByteArray::number(p) + " " + testo + "</w:t></w:r></w:p>";
    }
    return archivioZip({{"word/document.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                                                  + corpo + "</w:body></w:document>"}});
}

// Odd columns hold numbers and even ones text, so the grid meets both kinds of cell in every row.
// Counting from zero, row 2 has 6 in column 3 and "v2.4" in column 4.
QByteArray xlsxGrande(int fogli, int righe, int colonne)
{
    QList<std::pair<QByteArray, QList<QList<QByteArray>>>> libro;
    for (int f = 0; f < fogli; ++f) {
        QList<QList<QByteArray>> celle;
        for (int r = 0; r < righe; ++r) {
            QList<QByteArray> riga;
            for (int c = 0; c < colonne; ++c)
                riga << (c % 2 ? QByteArray::number(r * c) : "v" + QByteArray::number(r) + "." + QByteArray::number(c));
            celle << riga;
        }
        libro.append({"Foglio " + QByteArray::number(f + 1), celle});
    }
    return creaXlsx(libro);
}

// One archive entry for each slide, numbered from 1. A slide holds a title paragraph and then the
// requested points, so 1000 slides with 8 points make 9000 paragraphs.
QByteArray pptxGrande(int diapositive, int righe)
{
    QList<VoceZip> voci;
    for (int d = 1; d <= diapositive; ++d) {
        QByteArray paragrafi = "<a:p><a:r><a:t>Diapositiva " + QByteArray::number(d) + "</a:t></a:r></a:p>";
        for (int r = 0; r < righe; ++r)
            paragrafi += "<a:p><a:r><a:t>Punto " + QByteArray::number(r) + " della diapositiva, con qualche parola in più</a:t></a:r></a:p>";
        voci.append({QStringLiteral("ppt/slides/slide%1.xml").arg(d),
                     "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                     "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp><p:txBody>"
                         + paragrafi + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>"});
    }
    return archivioZip(voci);
}

} // namespace

// Each slot with a matching _data slot runs once per row of its table, and init and cleanup
// surround every one of those runs. A row therefore starts with an empty window of its own, while
// the files written so far stay in the shared temporary folder.
class TestLettoreViste : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Owns the views that mostra puts in it, so resetting it destroys them too. It is declared
    // after dir and so is destroyed before the folder is removed.
    std::unique_ptr<QWidget> finestra;

    // A failed write gives just a warning because QVERIFY contains a bare return and does not
    // compile in a function that returns a value; the test then fails on what it reads. Several
    // rows may use the same name, so a write has to replace the earlier content.
    QString file(const QString &nome, const QByteArray &dati)
    {
        const QString p = dir.filePath(nome);
        if (!scriviFile(p, dati))
            qWarning() << "non scritto" << p;
        return p;
    }

    // Gives the view to the window, which then owns it. setParent() hides a widget, so show() has
    // to follow it. There is no layout: the size is copied once, so a test that wants another
    // width must resize the window first, and a second view covers the earlier one.
    template<typename T>
    T *mostra(T *vista)
    {
        vista->setParent(finestra.get());
        vista->setGeometry(finestra->rect());
        vista->show();
        return vista;
    }

private slots:
    // A failure here makes Qt Test skip the remaining tests, which could not write their samples.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The window is really shown because a child counts as visible only when its ancestors are,
    // and several tests wait on isVisible().
    void init()
    {
        finestra = std::make_unique<QWidget>();
        finestra->resize(900, 640);
        finestra->show();
    }

    // Runs after a failed check as well, so the views of a test that returned early do not reach
    // the next one.
    void cleanup() { finestra.reset(); }

    // ---- text --------------------------------------------------------------------------------

    void limiteDelTesto_data()
    {
        // The expected text carries the notice only where the file is longer than the limit. The
        // first two rows also pin the limit itself: 1 MiB comes back whole and 2 MiB is cut.
        QTest::addColumn<QByteArray>("dati");
        QTest::addColumn<QString>("atteso");
        const QString avviso = QStringLiteral("\n\n… (file troppo lungo: qui c'è solo l'inizio)");
        const QByteArray mega(1024 * 1024, 'a');
        QTest::newRow("1 MiB intero") << mega << QString::fromLatin1(mega);
        QTest::newRow("2 MiB tagliato") << QByteArray(2 * 1024 * 1024, 'b')
                                        << QString(int(limiteTesto), QLatin1Char('b')) + avviso;
        // The boundary: a file of exactly the limit is complete, so it has no notice. Reading up
        // to the limit without checking for a further byte could not tell this row from a longer
        // file.
        QTest::newRow("esattamente il limite") << QByteArray(limiteTesto, 'c') << QString(int(limiteTesto), QLatin1Char('c'));
        // "è" is two bytes: the limit falls inside the last one.
        QByteArray tagliato(limiteTesto - 1, 'd');
        // The bytes of "è" are C3 A8. After limiteTesto - 1 letters, C3 is the last byte inside
        // the limit and A8 the first one outside. The lone C3 becomes one replacement character,
        // so the text has limiteTesto characters before the notice.
        tagliato += "\xC3\xA8 e oltre";
        QTest::newRow("carattere tagliato") << tagliato
                                            << QString(int(limiteTesto) - 1, QLatin1Char('d')) + QChar::ReplacementCharacter + avviso;
        // The byte FF has no place in UTF-8. It costs one replacement character and the text after
        // it is kept; the file is short, so no notice follows.
        QTest::newRow("sequenza non valida") << QByteArray("caff\xFF!") << QStringLiteral("caff") + QChar::ReplacementCharacter + QStringLiteral("!");
    }
    void limiteDelTesto()
    {
        QFETCH(QByteArray, dati);
        QFETCH(QString, atteso);
        QCOMPARE(leggiTesto(file(QStringLiteral("testo.txt"), dati)), atteso);
    }

    void testoComeTesto_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("monospazio");
        // The content is the same in both rows, so the difference in font comes from the name
        // alone.
        QTest::newRow("html") << "pagina.html" << true;
        QTest::newRow("markdown") << "note.md" << false;
    }
    // Markup is shown as it is written, never rendered; code in a monospaced font.
    void testoComeTesto()
    {
        QFETCH(QString, nome);
        QFETCH(bool, monospazio);
        const QByteArray sorgente = "<html><body><b>grassetto</b> <script>alert(1)</script></body></html>\n";
        Nodo n;
        n.nome = nome;
        auto *v = mostra(new LettoreTesto(file(nome, sorgente), testoMonospazio(n)));
        // Checked before the event loop turns: the view shows its indicator from construction, and
        // the text arrives later.
        QVERIFY(v->findChild<Attesa *>());
        QTRY_VERIFY(v->pronto());
        QCOMPARE(v->campo()->toPlainText(), QString::fromUtf8(sorgente));
        // This is the family asked for, not the one the system found, so the check holds where
        // Menlo is not installed. value(0) gives an empty string for an empty list instead of
        // failing an assertion.
        QCOMPARE(v->campo()->font().families().value(0), monospazio ? QStringLiteral("Menlo") : fontOm(16).family());
        // The number is a percentage when the block's line height is proportional, so 150 stands
        // for one and a half lines. The first block is taken as the sample.
        QCOMPARE(v->campo()->document()->begin().blockFormat().lineHeight(), 150.0);
        QVERIFY(v->campo()->isReadOnly());
    }

    // ---- photo -------------------------------------------------------------------------------

    void decodificaDelleFoto_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QByteArray>("dati");
        QTest::addColumn<QSize>("massimo");
        QTest::addColumn<QSize>("atteso"); // an empty size: not decoded
        QTest::newRow("jpeg") << "a.jpg" << creaFoto(200, 100, QString()) << QSize(4000, 4000) << QSize(200, 100);
        // The pixels are stored as 200 by 100 with a quarter turn in the metadata. Once the turn
        // is applied the sides swap to 100 by 200; a decoder that ignored it would return the
        // stored size.
        QTest::newRow("orientamento applicato")
            << "b.jpg" << creaFoto(200, 100, QString(), "jpg", QImageIOHandler::TransformationRotate90) << QSize(4000, 4000)
            << QSize(100, 200);
        // The limit is a box that keeps the proportions: 1200 / 6000 = 0.2, and 4000 * 0.2 = 800.
        // The other rows show the opposite case, where a photo smaller than the box is not
        // enlarged.
        QTest::newRow("grande, alla misura mostrata") << "c.jpg" << creaFoto(6000, 4000, QString()) << QSize(1200, 1200)
                                                      << QSize(1200, 800);
        QTest::newRow("webp") << "d.webp" << creaFoto(120, 80, QString(), "webp") << QSize(4000, 4000) << QSize(120, 80);
        QTest::newRow("tiff") << "e.tif" << creaFoto(120, 80, QString(), "tiff") << QSize(4000, 4000) << QSize(120, 80);
        QTest::newRow("bmp") << "f.bmp" << creaFoto(120, 80, QString(), "bmp") << QSize(4000, 4000) << QSize(120, 80);
        QTest::newRow("non una foto") << "g.jpg" << QByteArray("questa non è una foto") << QSize(4000, 4000) << QSize();
    }
    void decodificaDelleFoto()
    {
        QFETCH(QString, nome);
        QFETCH(QByteArray, dati);
        QFETCH(QSize, massimo);
        QFETCH(QSize, atteso);
        // An empty sample means the photo could not be made, and without this check the fault
        // would seem to lie in the decoder.
        QVERIFY(!dati.isEmpty());
        const QImage img = decodificaFoto(file(nome, dati), massimo);
        // A default QSize is -1 by -1 and counts as empty, which is how a row asks for a null
        // image.
        if (atteso.isEmpty())
            QVERIFY(img.isNull());
        else
            QCOMPARE(img.size(), atteso);
    }

    void fotoHeic()
    {
        const QString heic = dir.filePath(QStringLiteral("scatto.heic"));
        // The message points at the encoder, because a libheif built without HEVC encoding stops
        // the test before any decoding is tried.
        QVERIFY2(scriviHeic(heic, 320, 240), "libheif non codifica HEVC");
        QCOMPARE(decodificaFoto(heic, QSize(4000, 4000)).size(), QSize(320, 240));
        // The same box rule as for the other formats: 160 / 320 = 0.5, so 240 becomes 120.
        QCOMPARE(decodificaFoto(heic, QSize(160, 160)).size(), QSize(160, 120));
    }

    void doppioTocco_data()
    {
        QTest::addColumn<QTransform>("prima");
        QTest::addColumn<QPointF>("punto");
        QTest::addColumn<QTransform>("dopo");
        // To keep a point p still at scale 2.5 the shift must be p - 2.5 * p: 100 - 250 = -150
        // across and 40 - 100 = -60 down.
        QTest::newRow("adattata: 2,5x attorno al tocco")
            << QTransform() << QPointF(100, 40) << QTransform(2.5, 0, 0, 2.5, -150, -60);
        // A scale of 1.04 still counts as fitted, so the tap enlarges instead of going back. The
        // result is 2.5 and not 2.5 * 1.04, with the shift 10 - 25 = -15: the earlier transform is
        // replaced, not multiplied.
        QTest::newRow("appena ingrandita resta") << QTransform::fromScale(1.04, 1.04) << QPointF(10, 10)
                                                 << QTransform(2.5, 0, 0, 2.5, -15, -15);
        // From a clearly enlarged state the result is the identity, wherever the tap falls.
        QTest::newRow("ingrandita: torna adattata") << QTransform(3, 0, 0, 3, -20, -20) << QPointF(5, 5) << QTransform();
    }
    void doppioTocco()
    {
        QFETCH(QTransform, prima);
        QFETCH(QPointF, punto);
        QFETCH(QTransform, dopo);
        const QTransform t = dopoDoppioTocco(prima, punto);
        QCOMPARE(t, dopo);
        if (t.isScaling())
            QCOMPARE(t.map(punto), punto); // the tapped point stays where it is
    }

    void vistaFoto()
    {
        // The callback given to the view counts single taps, to show below that a double tap does
        // not also report one.
        int tocchi = 0;
        auto *f = mostra(new LettoreFoto(file(QStringLiteral("v.jpg"), creaFoto(400, 300, QStringLiteral("v"))), [&] { ++tocchi; }));
        QTRY_VERIFY(f->pronto());
        // On the fitted photo the tap gives scale 2.5 with the tapped point held still, the rule
        // doppioTocco checks on the bare function. The second double tap at the same place brings
        // the identity back.
        QTest::mouseDClick(f, Qt::LeftButton, {}, QPoint(300, 200));
        QCOMPARE(scalaDi(f->trasformazione()), 2.5);
        QCOMPARE(f->trasformazione().map(QPointF(300, 200)), QPointF(300, 200));
        QTest::mouseDClick(f, Qt::LeftButton, {}, QPoint(300, 200));
        QCOMPARE(f->trasformazione(), QTransform());
        // Waits beyond the double-click interval, so a single tap held back until the interval
        // ends would have been counted by now.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QCOMPARE(tocchi, 0); // a double tap is no tap
        QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(300, 200));
        QTRY_COMPARE(tocchi, 1);

        // The name says JPEG but the content is not an image. The view must end in its error state
        // with a message, not stay waiting.
        auto *rotta = mostra(new LettoreFoto(file(QStringLiteral("rotta.jpg"), "non una foto"), {}));
        QTRY_VERIFY(rotta->errore());
        QCOMPARE(testoDi(rotta, "titoloMessaggio"), QStringLiteral("Anteprima non disponibile"));
        QCOMPARE(testoDi(rotta, "testoMessaggio"), QStringLiteral("Il formato di questa foto non si legge qui: usa «Apri con»."));
    }

    // ---- audio and video ---------------------------------------------------------------------

    void mediaConDurata_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<qint64>("durata");
        QTest::addColumn<QString>("testo");
        // The label cuts to whole seconds and does not round: 1500 ms reads "0:01".
        QTest::newRow("wav") << "wav" << qint64(1500) << "0:01";
        QTest::newRow("mp4") << "mp4" << qint64(2000) << "0:02";
    }
    void mediaConDurata()
    {
        QFETCH(QString, tipo);
        QFETCH(qint64, durata);
        QFETCH(QString, testo);
        QString percorso;
        // The WAV is built to the millisecond, while creaMp4 takes whole seconds. A new mp4 row
        // therefore needs a multiple of 1000, or the division would cut its duration and the
        // comparison below would fail.
        if (tipo == QLatin1String("wav")) {
            percorso = file(QStringLiteral("voce.wav"), creaWav(int(durata)));
        } else {
            percorso = dir.filePath(QStringLiteral("clip.mp4"));
            QVERIFY2(creaMp4(percorso, int(durata / 1000)), "ffmpeg manca: scripts/setup lo installa");
        }
        Nodo n;
        n.nome = QStringLiteral("Riunione.") + tipo;
        auto *m = mostra(new LettoreMedia(percorso, tipo == QLatin1String("mp4"), n, {}));
        // Waits for either outcome, so a player that fails is reported at once by the next check
        // instead of after the full timeout.
        QTRY_VERIFY(m->pronto() || m->errore());
        QVERIFY(!m->errore());
        // The duration is awaited on its own, since the player may learn it after the view is
        // ready. The checks that follow depend on it.
        QTRY_COMPARE(m->lettore()->duration(), durata);
        QCOMPARE(m->testoDurata(), testo);
        // The slider counts in milliseconds, so its position and the player's are the same number.
        QCOMPARE(m->cursore()->maximum(), int(durata));
        if (tipo == QLatin1String("wav"))
            QCOMPARE(testoDi(m, "nomeMedia"), n.nome);
    }

    void mediaIllegibile()
    {
        // Built without a node as well, so the failure panel must not depend on having a file name
        // to show.
        auto *m = mostra(new LettoreMedia(file(QStringLiteral("rotto.mp4"), "non un video"), true, std::nullopt, {}));
        QTRY_VERIFY(m->errore());
        // No duration still leaves the slider a range.
        QCOMPARE(m->cursore()->maximum(), 1);
        QCOMPARE(testoDi(m, "titoloMessaggio"), QStringLiteral("Non riesco a riprodurlo"));
        QCOMPARE(testoDi(m, "testoMessaggio"), QStringLiteral("Il formato non è supportato da questo dispositivo: usa «Apri con»."));
    }

    // ---- card --------------------------------------------------------------------------------

    void scheda_data()
    {
        QTest::addColumn<bool>("scaricabile");
        QTest::newRow("solo visione") << false;
        QTest::newRow("scaricabile") << true;
    }
    void scheda()
    {
        QFETCH(bool, scaricabile);
        Nodo n;
        n.nome = QStringLiteral("Archivio.zip");
        // 2.4 * 1024 * 1024 is cut to 2516582 bytes, which the card must turn back into "2,4 MB",
        // with a decimal comma.
        n.dimensione = qint64(2.4 * 1024 * 1024);
        int apri = 0;
        // An empty action is how the card learns that the file may only be viewed; the button
        // exists exactly when there is something to call.
        auto *s = mostra(new SchedaFile(n, scaricabile ? Azione([&] { ++apri; }) : Azione()));
        QCOMPARE(testoDi(s, "rigaScheda"), QStringLiteral("ZIP · 2,4 MB"));
        QCOMPARE(testoDi(s, "testoScheda"), testoScheda(scaricabile));
        // The text is laid out whole, on as many lines as it needs, not cut to one.
        auto *testo = s->findChild<QLabel *>(QStringLiteral("testoScheda"));
        // The sizes compared next make sense once the label has been laid out at its final width.
        QTRY_VERIFY(testo->isVisible());
        QVERIFY(testo->height() >= testo->heightForWidth(testo->width()));
        auto *b = conTesto<PulsanteOm>(s, QStringLiteral("Apri con un'altra app"));
        QCOMPARE(b != nullptr, scaricabile);
        if (b) {
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(apri, 1);
        }
    }

    // ---- office documents --------------------------------------------------------------------

    void colonneENumeri_data()
    {
        // The functions are called while the table is filled, and both results travel as text so
        // that one table serves the two of them: a bool passes through QString::number and becomes
        // "1" or "0".
        QTest::addColumn<QString>("ottenuto");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("1") << lettereColonna(1) << "A";
        QTest::newRow("26") << lettereColonna(26) << "Z";
        // The letters count from 1 to 26 with no zero, so 26 is Z and 27 = 1 * 26 + 1 is AA. In
        // the same way 52 = 1 * 26 + 26 is AZ and 703 = 676 + 26 + 1 is AAA. Plain base 26 would
        // go wrong at every multiple of 26.
        QTest::newRow("27") << lettereColonna(27) << "AA";
        QTest::newRow("28") << lettereColonna(28) << "AB";
        QTest::newRow("52") << lettereColonna(52) << "AZ";
        QTest::newRow("53") << lettereColonna(53) << "BA";
        QTest::newRow("703") << lettereColonna(703) << "AAA";
        // Italian notation: dots between thousands, a comma for decimals, an optional sign. A unit
        // after the number makes the cell text, as "7 kg" shows.
        QTest::newRow("1.234,5 a destra") << QString::number(allineaADestra(QStringLiteral("1.234,5"))) << "1";
        QTest::newRow("-7 a destra") << QString::number(allineaADestra(QStringLiteral("-7"))) << "1";
        QTest::newRow("parola a sinistra") << QString::number(allineaADestra(QStringLiteral("Totale"))) << "0";
        QTest::newRow("7 kg a sinistra") << QString::number(allineaADestra(QStringLiteral("7 kg"))) << "0";
    }
    void colonneENumeri()
    {
        QFETCH(QString, ottenuto);
        QFETCH(QString, atteso);
        QCOMPARE(ottenuto, atteso);
    }

    void documentoLungo()
    {
        const QByteArray ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
        QByteArray corpo;
        // Enough paragraphs to make the reader stop early and say so in its notice; the short
        // document further down gets the other notice.
        for (int i = 0; i < 3200; ++i)
            corpo += "<w:p><w:r><w:t>paragrafo " + QByteArray::number(i) + "</w:t></w:r></w:p>";
        const QByteArray docx = archivioZip({{"word/document.xml", "<w:document xmlns:w=\"" + ns + "\"><w:body>" + corpo
                                                                      + "</w:body></w:document>"}});
        auto *o = mostra(new LettoreOffice(file(QStringLiteral("lungo.docx"), docx), QStringLiteral("docx"), {}));
        QVERIFY(o->inLettura()); // read off the UI thread: the indicator shows meanwhile
        QVERIFY(o->findChild<Attesa *>());
        QTRY_VERIFY(!o->inLettura());
        QCOMPARE(testoDi(o, "testoAvvisoOffice"), QStringLiteral("Anteprima del contenuto (documento lungo: solo l'inizio)."));
        // Just the start is compared, so the test does not depend on where the cut falls.
        // Paragraphs are joined by a single newline.
        QVERIFY(o->testo().startsWith(QStringLiteral("paragrafo 0\nparagrafo 1\n")));

        auto *breve = mostra(new LettoreOffice(file(QStringLiteral("breve.docx"), creaDocx()), QStringLiteral("docx"), {}));
        QTRY_VERIFY(breve->documento());
        QCOMPARE(testoDi(breve, "testoAvvisoOffice"), QStringLiteral("Anteprima del contenuto: impaginazione e immagini con «Apri con»."));
        // Selected and copied as a person does: everything, the table's cells included.
        QWidget *testo = breve->findChild<QWidget *>(QStringLiteral("testoOffice"));
        QVERIFY(testo);
        QGuiApplication::clipboard()->clear();
        // A scroll area receives the mouse on its viewport, which Qt names qt_scrollarea_viewport,
        // while the keys go to the area itself. The clipboard was cleared first, so the text read
        // below can come only from this copy.
        QTest::mouseClick(testo->findChild<QWidget *>(QStringLiteral("qt_scrollarea_viewport")), Qt::LeftButton, {}, QPoint(30, 30));
        QTest::keyClick(testo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(testo, Qt::Key_C, Qt::ControlModifier);
        const QString copiato = QGuiApplication::clipboard()->text();
        QVERIFY2(copiato.startsWith(QStringLiteral("Relazione di cantiere\n")), qPrintable(copiato));
        QVERIFY(copiato.contains(QStringLiteral("•  Getto del solaio")));
        // Cells are separated by tabs and rows by newlines, so a table can be pasted into a
        // spreadsheet.
        QVERIFY(copiato.contains(QStringLiteral("Voce\tImporto\nStrutture\t124.500,00")));
        // The selection and testo() must yield the same plain text; a change to how one of them
        // joins blocks has to reach the other.
        QCOMPARE(copiato, breve->testo());
        // A drag across the first heading selects part of it.
        QGuiApplication::clipboard()->clear();
        // The drag starts at the left edge of the heading, so whatever it selects is a beginning
        // of that heading. How many letters fit in about 100 pixels depends on the font, so the
        // text is checked as a prefix. An empty text is a prefix too, hence the second condition.
        QTest::mousePress(testo->findChild<QWidget *>(QStringLiteral("qt_scrollarea_viewport")), Qt::LeftButton, {}, QPoint(16, 20));
        QTest::mouseMove(testo->findChild<QWidget *>(QStringLiteral("qt_scrollarea_viewport")), QPoint(120, 20));
        QTest::mouseRelease(testo->findChild<QWidget *>(QStringLiteral("qt_scrollarea_viewport")), Qt::LeftButton, {}, QPoint(120, 20));
        QTest::keyClick(testo, Qt::Key_C, Qt::ControlModifier);
        QVERIFY2(QStringLiteral("Relazione di cantiere").startsWith(QGuiApplication::clipboard()->text()) && !QGuiApplication::clipboard()->text().isEmpty(),
                 qPrintable(QGuiApplication::clipboard()->text()));
        // The notice's eye is drawn in the accent colour.
        QWidget *occhio = breve->findChild<QWidget *>(QStringLiteral("occhioOffice"));
        QVERIFY(occhio && occhio->isVisible());
        // The eye is judged by its pixels: those of exactly the accent colour are counted.
        // Smoothed edges blend with the background and do not count, so the test asks for ten full
        // pixels rather than a share of the figure.
        const QImage figura = occhio->grab().toImage();
        const QRgb accento = OmColori::accentoTesto(occhio).rgb();
        int pieni = 0;
        for (int y = 0; y < figura.height(); ++y)
            for (int x = 0; x < figura.width(); ++x)
                pieni += figura.pixel(x, y) == accento;
        QVERIFY2(pieni >= 10, qPrintable(QString::number(pieni)));
    }

    // The message panel fits a 420-pixel window: its text takes the width there is, up to 460,
    // centred, on as many lines as it needs.
    void messaggioNellaFinestra_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<int>("testo"); // the text's width
        // At 420 the text gets 420 - 48 = 372 pixels, 24 free on each side. At 900 the same
        // subtraction would give 852, so the limit of 460 applies.
        QTest::newRow("420") << 420 << 420 - 48;
        QTest::newRow("900") << 900 << 460;
    }
    void messaggioNellaFinestra()
    {
        QFETCH(int, larghezza);
        // Resized before mostra, which copies the window's size once.
        finestra->resize(larghezza, 860);
        auto *pulsante = new PulsanteOm(QStringLiteral("Apri con…"));
        QWidget *m = mostra(messaggioLettore(QStringLiteral("assets/simboli/documento.svg"), QStringLiteral("Non riesco ad aprire il PDF"),
                                             QStringLiteral("Il PDF è protetto da password: aprilo con un'altra app."),
                                             {.azione = pulsante}));
        QCoreApplication::processEvents();
        auto *testo = m->findChild<QLabel *>(QStringLiteral("testoMessaggio"));
        QTRY_VERIFY(testo->isVisible());
        // QTEST compares with the table column called "testo", the expected width, and not with
        // the label of the same name.
        QTEST(testo->width(), "testo");
        const QRect r(testo->mapTo(finestra.get(), QPoint(0, 0)), testo->size());
        QVERIFY(finestra->rect().contains(r));
        // QRect::right() is left + width - 1, hence the extra 1 in the space on the right. At 420
        // the text runs from 24 to 395 and 420 - 1 - 395 = 24. One pixel is allowed for widths
        // that do not halve evenly.
        QVERIFY(std::abs(r.left() - (larghezza - 1 - r.right())) <= 1);
        QVERIFY(testo->height() >= testo->heightForWidth(testo->width()));
        // mapTo needs the window to be an ancestor of the button, so this also relies on the panel
        // having taken the button in.
        QVERIFY(finestra->rect().contains(QRect(pulsante->mapTo(finestra.get(), QPoint(0, 0)), pulsante->size())));
    }

    // The largest documents the reader lets through, opened, scrolled to the end and closed: the
    // window answers all along, the event loop never held for 100 ms or more (see pausaMassimaMs).
    void documentiGrandiSenzaBlocchi_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QByteArray>("dati");
        QTest::addColumn<QString>("estensione");
        // 8 * 1000 * 60 makes 480,000 cells. The documents are built while the table is filled,
        // before any row is measured.
        QTest::newRow("8 tabelle di 1000 righe e 60 colonne") << "tabelle.docx" << docxConTabelle(8, 1000, 60) << "docx";
        QTest::newRow("3000 paragrafi lunghi") << "lungo.docx" << docxLungo(3000, 1500) << "docx";
        QTest::newRow("3 fogli di 1000 righe e 60 colonne") << "fogli.xlsx" << xlsxGrande(3, 1000, 60) << "xlsx";
        QTest::newRow("1000 diapositive") << "diapositive.pptx" << pptxGrande(1000, 8) << "pptx";
    }

    void documentiGrandiSenzaBlocchi()
    {
        QFETCH(QString, nome);
        QFETCH(QByteArray, dati);
        QFETCH(QString, estensione);
        // Written before the measurement starts, so the disk does not count. The view is built
        // after Battito, so its construction does.
        const QString percorso = file(nome, dati);
        Battito battito;
        QPointer<LettoreOffice> o = mostra(new LettoreOffice(percorso, estensione, {}));
        // Four minutes instead of the usual five seconds: the test limits how long a single turn
        // may take, not how long the whole document needs.
        QTRY_VERIFY_WITH_TIMEOUT(!o->inLettura(), 240000);
        QVERIFY(!o->fallito());
        // To the end and back, as a person would drag the scroll bar.
        for (QAbstractScrollArea *a : o->findChildren<QAbstractScrollArea *>()) {
            if (!a->isVisible())
                continue;
            // Eleven positions from the start to the end, multiplied before dividing: a range of
            // 95 at step 5 gives 47. The range is read again at each step, so one that grows
            // during layout is followed, and the events processed in between make each jump a turn
            // of its own.
            for (QScrollBar *barra : {a->verticalScrollBar(), a->horizontalScrollBar()})
                for (int passo = 0; passo <= 10; ++passo) {
                    barra->setValue(barra->minimum() + (barra->maximum() - barra->minimum()) * passo / 10);
                    QCoreApplication::processEvents();
                }
        }
        // Closing is measured as well. Objects left to deleteLater() are destroyed by the explicit
        // DeferredDelete call, because processEvents() alone may leave them waiting; the repeated
        // rounds serve deletions that post others and let the timer tick again.
        delete o;
        for (int k = 0; k < 20; ++k) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        // No pool task may run on into the next row and slow it down.
        QThreadPool::globalInstance()->waitForDone();
        // The strict bound is on the work of this thread, which the load of the machine affects
        // least; the clock gets ten times as much.
        QVERIFY2(battito.massimoLavoro() < pausaMassimaMs,
                 qPrintable(QStringLiteral("ferma per %1 ms di lavoro").arg(battito.massimoLavoro())));
        QVERIFY2(battito.massimoOrologio() < 10 * pausaMassimaMs,
                 qPrintable(QStringLiteral("ferma per %1 ms").arg(battito.massimoOrologio())));
    }

    void fogliDiLavoro()
    {
        // The empty sheet sits in the middle, so the chips' positions match the sheets only if it
        // keeps its place.
        const QByteArray tre = creaXlsx({{"Riepilogo", {{"Voce", "Totale"}, {"Acciaio", "1.234,5"}, {"Resa", "-7"}}},
                                         {"Vuoto", {}},
                                         {"Fornitori", {{"Nome"}, {"Edilcentro"}, {"Ferro Srl"}, {"Calce"}}}});
        auto *o = mostra(new LettoreOffice(file(QStringLiteral("tre.xlsx"), tre), QStringLiteral("xlsx"), {}));
        QTRY_VERIFY(o->documento());
        QCOMPARE(o->findChildren<ChipFiltro *>().size(), 3);
        // The view is kept across the changes of sheet below, while its model is asked for again
        // at each check.
        QTableView *g = o->griglia();
        QCOMPARE(g->model()->rowCount(), 3);
        // Qt counts sections from 0 and the headers follow spreadsheet custom: section 1 is column
        // B and section 2 is row 3.
        QCOMPARE(g->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("B"));
        QCOMPARE(g->model()->headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
        // The role carries vertical flags too; the mask leaves the horizontal part to compare.
        auto allineamento = [g](int r, int c) { return g->model()->index(r, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask; };
        QCOMPARE(allineamento(1, 1), Qt::AlignRight);
        QCOMPARE(allineamento(2, 1), Qt::AlignRight);
        QCOMPARE(allineamento(1, 0), Qt::AlignLeft);
        // findChildren gives the chips in the order they were added, so index 2 is the third
        // sheet, with its four rows.
        QTest::mouseClick(o->findChildren<ChipFiltro *>().at(2), Qt::LeftButton);
        QCOMPARE(o->foglioScelto(), 2);
        QCOMPARE(g->model()->rowCount(), 4);
        QVERIFY(o->findChildren<ChipFiltro *>().at(2)->scelto());
        // Chosen through the method instead of a click. A sheet without cells shows a message with
        // its name.
        o->scegliFoglio(1);
        QCOMPARE(testoDi(o, "testoMessaggio"), QStringLiteral("«Vuoto» non ha celle compilate."));

        // With a single sheet there is nothing to choose, so no chips are made.
        auto *uno = mostra(new LettoreOffice(file(QStringLiteral("uno.xlsx"), creaXlsx({{"Solo", {{"a"}}}})), QStringLiteral("xlsx"), {}));
        QTRY_VERIFY(uno->documento());
        QVERIFY(uno->findChildren<ChipFiltro *>().isEmpty());
    }

    void documentiIllegibili_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QByteArray>("dati");
        QTest::addColumn<QString>("estensione");
        // Three different ways to fail: a ZIP signature followed by garbage, a readable docx under
        // an extension the view does not support, and a sound archive without the document's body.
        // All must lead to the same panel.
        QTest::newRow("archivio rovinato") << "rotto.docx" << QByteArray("PK\x03\x04 rovinato") << "docx";
        QTest::newRow("estensione non sostenuta") << "vecchio.doc" << creaDocx() << "doc";
        QTest::newRow("senza corpo") << "vuoto.docx" << archivioZip({{"word/altro.xml", "<a/>"}}) << "docx";
    }
    void documentiIllegibili()
    {
        QFETCH(QString, nome);
        QFETCH(QByteArray, dati);
        QFETCH(QString, estensione);
        int apri = 0;
        auto *o = mostra(new LettoreOffice(file(nome, dati), estensione, [&] { ++apri; }));
        QTRY_VERIFY(o->fallito());
        QCOMPARE(testoDi(o, "titoloMessaggio"), QStringLiteral("Anteprima non disponibile"));
        QCOMPARE(testoDi(o, "testoMessaggio"), QStringLiteral("Non riesco a leggere questo documento qui."));
        // The panel still offers a way out: its button calls the action given to the view, once.
        QTest::mouseClick(conTesto<PulsanteOm>(o, QStringLiteral("Apri con…")), Qt::LeftButton);
        QCOMPARE(apri, 1);
    }
};

// QTEST_MAIN also creates the application object that widgets need. The generated moc file is
// included because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestLettoreViste)
#include "test_lettore_viste.moc"
