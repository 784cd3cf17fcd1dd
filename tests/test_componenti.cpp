// The palette and theme, the decisions behind the shared controls, and what the controls draw.

#include "app/tema.h"
#include "app/ui/componenti.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDirIterator>
#include <QSvgRenderer>
#include <QFile>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QStyle>
#include <QSignalSpy>
#include <QTest>

using namespace om;

// Checks colours, icons, texts and control painting against literal expected values. Qt Test runs
// the private slots in the order they are declared, and a slot with a "_data" companion runs once
// for each row that companion adds. The decision functions are called directly and their results
// compared, while the widgets are rendered into images whose pixels are then read. The application
// theme and the forced appearance are shared by the whole process: the run starts in the light
// theme, and a test that changes either one puts it back before ending. The metatype declaration
// lets a node travel through a data column.
Q_DECLARE_METATYPE(om::Nodo)

namespace {

// Fills just the four fields the icon choice needs to tell folders and files apart. With the
// defaults the result is a file that has no client and is not shared; callers set the remaining
// fields themselves.
Nodo nodo(const QString &nome, const QString &tipo = QStringLiteral("file"), std::optional<qint64> cliente = {},
          bool condiviso = false)
{
    Nodo n;
    n.nome = nome;
    n.tipo = tipo;
    n.clienteId = cliente;
    n.condiviso = condiviso;
    return n;
}

QColor c(const char *hex) { return QColor(QLatin1String(hex)); }

// The colour of one pixel of what a widget paints, over a known background.
QColor pixel(QWidget &w, QPoint dove)
{
    // The image has the widget's own size, so the point asked for is in widget coordinates.
    QImage img(w.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Black adds nothing to the mix, so a colour painted at
    // alpha a comes out as a times each of its channels: half-strong 0xEF reads as about 0x77.
    img.fill(Qt::black);
    // Passing DrawChildren alone leaves out DrawWindowBackground, which is among the default
    // flags. With it the widget's palette background would cover the black and hide how
    // transparent the painting is.
    w.render(&img, {}, {}, QWidget::DrawChildren);
    return img.pixelColor(dove);
}

// Compares channel by channel, limits included, and ignores alpha. The slack absorbs rounding and
// smoothed edges: with the default 6, a red of 24 accepts 18 to 30.
bool vicino(const QColor &a, const QColor &b, int tolleranza = 6)
{
    return std::abs(a.red() - b.red()) <= tolleranza && std::abs(a.green() - b.green()) <= tolleranza &&
           std::abs(a.blue() - b.blue()) <= tolleranza;
}

} // namespace

class TestComponenti : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots and sets the light baseline that later expectations rely
    // on, such as the #0F172A text outside the dark panel.
    void initTestCase() { applicaTema(*qApp, Luminosita::chiara); }

    // ---- palette and theme ----

    void coppieDellaPalette()
    {
        // These relations hold in both themes: the selection is the accent background, and the two
        // muted tones swap places when the theme changes, so `tenue` in the dark equals `tenue2`
        // in the light.
        for (bool scuro : {true, false}) {
            QCOMPARE(OmColori::colore(Ruolo::selezione, scuro), OmColori::colore(Ruolo::accentoFondo, scuro));
            QCOMPARE(OmColori::colore(Ruolo::tenue, scuro), OmColori::colore(Ruolo::tenue2, !scuro));
        }
        // The relations above would still hold if the two halves of the palette were exchanged;
        // these literal values pin which half belongs to which theme.
        QCOMPARE(OmColori::colore(Ruolo::testo, true), c("#E2E8F0"));
        QCOMPARE(OmColori::colore(Ruolo::testo, false), c("#0F172A"));
        QCOMPARE(OmColori::colore(Ruolo::violaFondo, true), c("#2E1F55"));
        QCOMPARE(OmColori::colore(Ruolo::ambraFondo, false), c("#FEF3C7"));
    }

    // A subtree that installs the other theme gets the other half of every pair, also where the
    // application's style sheet keeps palettes from flowing down.
    void sottoalberoConAltroTema()
    {
        // The window owns a panel with one child inside it and one sibling beside it, so an
        // override on the panel can be seen to reach the child and not the sibling.
        QWidget finestra;
        auto *pannello = new QWidget(&finestra);
        auto *dentro = new QWidget(pannello);
        auto *fuori = new QWidget(&finestra);
        finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finestra));
        // The override goes on the panel alone. The child is never touched, so the dark colours it
        // reports below must come from its ancestor.
        temaSottoalbero(pannello, Luminosita::scura);
        QVERIFY(!OmColori::scuro(&finestra));
        QVERIFY(OmColori::scuro(dentro));
        QCOMPARE(OmColori::testo(dentro), c("#E2E8F0"));
        QCOMPARE(OmColori::testo(fuori), c("#0F172A"));
        // The application's theme changes what no subtree overrides.
        applicaTema(*qApp, Luminosita::scura);
        QCOMPARE(OmColori::card(fuori), c("#1B2436"));
        // The override now runs the other way, light inside a dark application, which shows that a
        // subtree can replace its theme and does not depend on which of the two the application
        // has.
        temaSottoalbero(pannello, Luminosita::chiara);
        QCOMPARE(OmColori::card(dentro), c("#FFFFFF"));
        // Puts the baseline back for the following tests and shows that the sibling follows the
        // application in this direction too.
        applicaTema(*qApp, Luminosita::chiara);
        QCOMPARE(OmColori::card(fuori), c("#FFFFFF"));
    }

    void temaPerLuminosita_data()
    {
        QTest::addColumn<bool>("scuro");
        QTest::addColumn<QColor>("pagina");
        // The field and outline colours are strings because they are searched for in the style
        // sheet's text. The search is case sensitive, hence the lower-case hex digits, whereas the
        // page colour is compared as a QColor.
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("contorno");
        QTest::newRow("chiaro") << false << c("#F8FAFC") << "#f1f5f9" << "#cbd5e1";
        QTest::newRow("scuro") << true << c("#0F172A") << "#222d42" << "#334056";
    }
    void temaPerLuminosita()
    {
        QFETCH(bool, scuro);
        QFETCH(QColor, pagina);
        QFETCH(QString, campo);
        QFETCH(QString, contorno);
        const Tema t = temaDrive(scuro ? Luminosita::scura : Luminosita::chiara);
        QCOMPARE(t.palette.color(QPalette::Window), pagina);
        // The highlight has no column of its own because it is the same blue in both themes.
        QCOMPARE(t.palette.color(QPalette::Highlight), c("#1890D0"));
        // Searching together with the property name proves that the colour is used as a fill; the
        // bare hex value could also match an outline.
        QVERIFY(t.foglioStile.contains(QStringLiteral("background: %1").arg(campo)));
        QVERIFY(t.foglioStile.contains(contorno));
        // Every placeholder of the style sheet was filled.
        QVERIFY2(!t.foglioStile.contains(QLatin1Char('%')), qPrintable(t.foglioStile));
        // QFont::family() returns the name asked for. The family actually matched on the machine
        // is what QFontInfo reports in the font test below.
        QCOMPARE(t.font.family(), QStringLiteral("Jakarta"));
    }

    void stileDelTema()
    {
        QStyle *stile = qApp->style();
        // The hint is in milliseconds: a tooltip waits half a second.
        QCOMPARE(stile->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
        QLineEdit campo;
        // Polishing applies the style to a field that is never shown, so the hint below is asked
        // of the style the field really uses.
        campo.ensurePolished();
        // 0x2022 is the Unicode bullet, drawn in place of each password character.
        QCOMPARE(campo.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &campo), 0x2022);
    }

    void aspettoForzato()
    {
        // Both values are forced in turn, so at least one of them differs from what the platform
        // itself reports and the result cannot match by chance.
        forzaAspetto(Luminosita::scura);
        QCOMPARE(aspettoSistema(), Luminosita::scura);
        forzaAspetto(Luminosita::chiara);
        QCOMPARE(aspettoSistema(), Luminosita::chiara);
        // An empty optional drops the forced value, which would otherwise stay in force for the
        // tests that follow.
        forzaAspetto(std::nullopt);
    }

    // A change of the platform theme is looked at once and reported when the appearance moved;
    // the theme installed meanwhile stays installed.
    void osservatoreAspetto()
    {
        // Forced before the observer is built, so that it starts from light and the later switch
        // to dark counts as a change.
        forzaAspetto(Luminosita::chiara);
        OsservatoreAspetto osservatore;
        QSignalSpy cambi(&osservatore, &OsservatoreAspetto::cambiato);
        forzaAspetto(Luminosita::scura);
        QEvent tema(QEvent::ThemeChange);
        QCoreApplication::sendEvent(qApp, &tema);
        // The second event finds the appearance already dark and must not add a signal: the count
        // expected below is one, not two.
        QCoreApplication::sendEvent(qApp, &tema);
        // Waits by running the event loop, so the signal may also arrive a little after the event
        // was sent.
        QTRY_COMPARE(cambi.size(), 1);
        QCOMPARE(cambi[0][0].value<Luminosita>(), Luminosita::scura);
        QCOMPARE(osservatore.attuale(), Luminosita::scura);
        // #F8FAFC is the light page colour. The observer reports the dark appearance without
        // installing a theme; that is left to whoever listens.
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), c("#F8FAFC"));
        forzaAspetto(std::nullopt);
    }

    void fontJakarta_data()
    {
        QTest::addColumn<int>("peso");
        // One row for each weight, named after its number, so a failure tells which weight is
        // missing.
        for (int p : {400, 500, 600, 700, 800})
            QTest::addRow("%d", p) << p;
    }
    void fontJakarta()
    {
        QFETCH(int, peso);
        // Loading comes before the font is asked for, since an unknown family would be silently
        // replaced. It runs again for every row, so repeated calls must succeed too.
        QVERIFY(caricaFontJakarta());
        // QFontInfo describes the font that was matched, not the one requested. A missing weight
        // therefore shows up here as another weight or family.
        const QFontInfo info(fontOm(14, peso));
        QCOMPARE(info.family(), QStringLiteral("Plus Jakarta Sans"));
        QCOMPARE(info.weight(), peso);
    }

    // ---- decisions ----

    void inizialiBadge_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("attese");
        // Blanks at the ends and repeated blanks make no empty words, and at most two words count:
        // M and V, with the third name ignored.
        QTest::newRow("tre parole e spazi") << "  mario   verdi  bianchi " << "MV";
        QTest::newRow("una parola") << "anna" << "A";
        // With no word to take a letter from, the badge falls back to a question mark, for blanks
        // as for an empty name.
        QTest::newRow("solo spazi") << "   \t " << "?";
        QTest::newRow("vuoto") << "" << "?";
        QTest::newRow("a capo e tab") << "\tluca\nrossi" << "LR";
        QTest::newRow("accentate") << "élodie ìnzaghi" << "ÉÌ";
        // This letter takes two UTF-16 units. Taking a single QChar would cut the pair in half, so
        // the initial has to be read as a whole code point.
        QTest::newRow("fuori dal piano base") << QStringLiteral("\U0001D49Cnna bi") << QStringLiteral("\U0001D49CB");
    }
    void inizialiBadge()
    {
        QFETCH(QString, nome);
        QFETCH(QString, attese);
        // The qualifier is needed: inside the class the bare name finds the test slot, which hides
        // the function under test. The other tests named after their function do the same.
        QCOMPARE(om::inizialiBadge(nome), attese);
    }

    void coloreDaNome_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QColor>("colore");
        // The name's UTF-16 units are summed and the remainder by 7 picks the colour: 97 + 98 =
        // 195 = 27 × 7 + 6. An empty name sums to 0 and so gets the same colour as "b".
        QTest::newRow("ab: 195 mod 7 = 6") << "ab" << c("#EF4444");
        QTest::newRow("vuoto") << "" << c("#1890D0");
        QTest::newRow("b: 98 mod 7 = 0") << "b" << c("#1890D0");
        QTest::newRow("c: 99 mod 7 = 1") << "c" << c("#10B981");
        QTest::newRow("Tu: 201 mod 7 = 5") << "Tu" << c("#0EA5E9");
        QTest::newRow("e accentata: 232 mod 7 = 1") << "è" << c("#10B981");
        // Two UTF-16 units, 0xD83D + 0xDE00 = 112189, a multiple of 7 (the code point would give 6).
        QTest::newRow("unità UTF-16") << QStringLiteral("\U0001F600") << c("#1890D0");
    }
    void coloreDaNome()
    {
        QFETCH(QString, nome);
        QFETCH(QColor, colore);
        QCOMPARE(om::coloreDaNome(nome), colore);
    }

    void assetNodo_data()
    {
        QTest::addColumn<Nodo>("nodo");
        QTest::addColumn<QString>("asset");
        const QString cart = QStringLiteral("cartella");
        // Folder rules in order of strength: being shared wins with or without a client, then a
        // folder without a client is a drive folder, and the others are plain. The name is not
        // consulted, so "Foto.pdf" stays a folder.
        QTest::newRow("cartella condivisa di un cliente") << nodo("A", cart, 7, true) << "cartella_condivisa";
        QTest::newRow("cartella condivisa dello staff") << nodo("A", cart, {}, true) << "cartella_condivisa";
        QTest::newRow("cartella dello staff") << nodo("A", cart) << "cartella_drive";
        QTest::newRow("cartella di un cliente") << nodo("A", cart, 7) << "cartella_normale";
        QTest::newRow("cartella con estensione") << nodo("Foto.pdf", cart, 7) << "cartella_normale";
        // Case does not matter and only what follows the last dot counts: "GZ" here, "p7m" for the
        // signed invoice below.
        QTest::newRow("TAR.GZ maiuscolo") << nodo("Backup.TAR.GZ") << "file_zip";
        QTest::newRow("senza estensione") << nodo("LEGGIMI") << "file_generico";
        // A dot at the very start does not begin an extension, and a dot at the end begins an
        // empty one; both names get the generic file icon.
        QTest::newRow("solo punto iniziale") << nodo(".pdf") << "file_generico";
        QTest::newRow("punto finale") << nodo("nota.") << "file_generico";
        QTest::newRow("sconosciuta") << nodo("setup.exe") << "file_generico";
        QTest::newRow("p7m") << nodo("fattura.xml.p7m") << "file_pdf";
        QTest::newRow("pages") << nodo("lettera.pages") << "file_doc";
        QTest::newRow("numbers") << nodo("conti.numbers") << "file_xls";
        QTest::newRow("csv") << nodo("dati.csv") << "file_xls";
        QTest::newRow("key") << nodo("talk.key") << "file_ppt";
        QTest::newRow("JPEG") << nodo("IMG_001.JPEG") << "file_foto";
        QTest::newRow("psd") << nodo("logo.psd") << "file_foto";
        QTest::newRow("webm") << nodo("clip.webm") << "file_video";
        QTest::newRow("m4a") << nodo("voce.m4a") << "file_audio";
        QTest::newRow("7z") << nodo("a.7z") << "file_zip";
        QTest::newRow("log") << nodo("server.log") << "file_txt";
        // These nodes have names without an extension, which alone would give the generic icon.
        // The source and the format together decide instead: the same source yields a document or
        // a sheet depending on the format.
        Nodo word = nodo("Relazione");
        word.fonte = QStringLiteral("word");
        word.formato = QStringLiteral("word");
        QTest::newRow("documento del drive Word") << word << "file_doc";
        Nodo foglio = nodo("Bilancio");
        foglio.fonte = QStringLiteral("word");
        foglio.formato = QStringLiteral("excel");
        QTest::newRow("foglio del drive Word") << foglio << "file_xls";
    }
    void assetNodo()
    {
        QFETCH(Nodo, nodo);
        QFETCH(QString, asset);
        const QString percorso = om::assetNodo(nodo);
        QCOMPARE(percorso, QStringLiteral("assets/icone/%1.png").arg(asset));
        // The returned path is relative, and ":/" turns it into a Qt resource path. The check
        // catches an icon that is named by the code but not built into the program.
        QVERIFY2(QFile::exists(QStringLiteral(":/") + percorso), qPrintable(percorso));
    }

    void aspettoCloud_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QColor>("colore");
        QTest::addColumn<QString>("icona");
        QTest::addColumn<QString>("sigla");
        QTest::addColumn<bool>("logo");
        QTest::newRow("google") << "google" << c("#1FA463") << "aggiungi_drive" << "G" << true;
        QTest::newRow("onedrive") << "onedrive" << c("#0364B8") << "nuvola" << "O" << true;
        QTest::newRow("dropbox") << "dropbox" << c("#0061FF") << "scatola" << "D" << true;
        QTest::newRow("mega") << "mega" << c("#D9272E") << "lucchetto" << "M" << true;
        QTest::newRow("b2") << "b2" << c("#E21E29") << "archivio" << "B2" << true;
        QTest::newRow("s3") << "s3" << c("#EA8C00") << "server" << "S3" << true;
        QTest::newRow("webdav") << "webdav" << c("#0082C9") << "nuvola_sync" << "NC" << true;
        // A known kind may still lack a logo: it keeps its own colour, symbol and letters, unlike
        // the unknown kinds below.
        QTest::newRow("sftp") << "sftp" << c("#475569") << "terminale" << "SF" << false;
        QTest::newRow("altro") << "ftp" << c("#1890D0") << "nuvola_contorno" << "?" << false;
        QTest::newRow("vuoto") << "" << c("#1890D0") << "nuvola_contorno" << "?" << false;
        // Kinds are matched with their exact case, so "Google" is treated like an unknown or empty
        // kind.
        QTest::newRow("maiuscole") << "Google" << c("#1890D0") << "nuvola_contorno" << "?" << false;
    }
    void aspettoCloud()
    {
        QFETCH(QString, tipo);
        QFETCH(QColor, colore);
        QFETCH(QString, icona);
        QFETCH(QString, sigla);
        QFETCH(bool, logo);
        const AspettoCloud a = om::aspettoCloud(tipo);
        QCOMPARE(a.colore, colore);
        QCOMPARE(a.colore.alpha(), 255);
        QCOMPARE(a.icona, QStringLiteral("assets/simboli/%1.svg").arg(icona));
        QVERIFY(QFile::exists(QStringLiteral(":/") + a.icona));
        QCOMPARE(a.sigla, sigla);
        const auto l = logoCloud(tipo);
        QCOMPARE(l.has_value(), logo);
        // The optional is read only when it holds a path; kinds without a logo have nothing more
        // to check.
        if (l)
            QVERIFY(QFile::exists(QStringLiteral(":/") + *l));
    }

    void coloriPulsante_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("scuro");
        QTest::addColumn<bool>("conAzione");
        QTest::addColumn<QColor>("fondo");
        // The fill's alpha has its own column because half of 255 is 127.5 and may be stored as
        // 127 or 128; it is compared with a tolerance, while the colour itself must be exact.
        QTest::addColumn<int>("alfa");
        QTest::addColumn<QColor>("bordo");
        QTest::addColumn<QColor>("testo");
        const QColor bianco(Qt::white);
        QTest::newRow("prim") << "prim" << false << true << c("#1890D0") << 255 << c("#1890D0") << bianco;
        QTest::newRow("verde") << "verde" << true << true << c("#10B981") << 255 << c("#10B981") << bianco;
        // In the light theme a missing action halves the fill only: the outline keeps its full red
        // and the label stays pure white.
        QTest::newRow("pericolo senza azione") << "pericolo" << false << false << c("#EF4444") << 128 << c("#EF4444") << bianco;
        QTest::newRow("normale chiaro") << "normale" << false << true << c("#FFFFFF") << 255 << c("#E2E8F0") << c("#334155");
        QTest::newRow("normale scuro") << "normale" << true << true << c("#1B2436") << 255 << c("#2A3548") << c("#CBD5E1");
        // An unknown variant is drawn like the normal one and raises no error; the expected
        // colours are those of the dark normal row.
        QTest::newRow("variante ignota") << "blu" << true << true << c("#1B2436") << 255 << c("#2A3548") << c("#CBD5E1");
    }
    void coloriPulsante()
    {
        QFETCH(QString, tipo);
        QFETCH(bool, scuro);
        QFETCH(bool, conAzione);
        QFETCH(QColor, fondo);
        QFETCH(int, alfa);
        QFETCH(QColor, bordo);
        QFETCH(QColor, testo);
        const ColoriPulsante p = om::coloriPulsante(tipo, scuro, conAzione);
        // rgb() leaves the alpha out on both sides, so a faded fill still has to keep its exact
        // hue.
        QCOMPARE(p.fondo.rgb(), fondo.rgb());
        QVERIFY(std::abs(p.fondo.alpha() - alfa) <= 1);
        QCOMPARE(p.bordo, bordo);
        QCOMPARE(p.testo, testo);
    }

    // Without an action a button fades: in the light theme its fill; in the dark one, where a
    // half-strong fill under a full outline and label still reads as live, all three. A button
    // switched off while it keeps its action looks the same.
    void pulsanteSpentoNelloScuro()
    {
        for (const QString &tipo : {QStringLiteral("prim"), QStringLiteral("normale")}) {
            const ColoriPulsante acceso = om::coloriPulsante(tipo, true, true);
            const ColoriPulsante spento = om::coloriPulsante(tipo, true, false);
            // Fading works through alpha alone, so the colour beneath must not change.
            QCOMPARE(spento.fondo.rgb(), acceso.fondo.rgb());
            QVERIFY(std::abs(spento.fondo.alpha() - 128) <= 1);
            QVERIFY(std::abs(spento.bordo.alpha() - 128) <= 1);
            // The label needs only an upper bound: it must be clearly faded, though not
            // necessarily by half like the fill and the outline.
            QVERIFY(spento.testo.alpha() < 160);
        }
        applicaTema(*qApp, Luminosita::scura);
        QWidget finestra;
        auto *vivo = new PulsanteOm(QStringLiteral("Aggiungi"), QStringLiteral("prim"), [] {}, &finestra);
        // An empty action stands for no action, while the button below has one and is switched off
        // by hand; the two must end up identical.
        auto *spento = new PulsanteOm(QStringLiteral("Aggiungi"), QStringLiteral("prim"), {}, &finestra);
        auto *occupato = new PulsanteOm(QStringLiteral("Aggiungi"), QStringLiteral("prim"), [] {}, &finestra);
        occupato->setEnabled(false);
        // Equal sizes are needed before grabbing, since images of different sizes never compare
        // equal.
        for (auto *p : {vivo, spento, occupato})
            p->resize(140, 40);
        const QImage immagineSpento = spento->grab().toImage();
        // The live button must differ; without this check, the equality below would also hold if
        // fading had no visible effect at all.
        QVERIFY(vivo->grab().toImage() != immagineSpento);
        QCOMPARE(occupato->grab().toImage(), immagineSpento);
        applicaTema(*qApp, Luminosita::chiara);
    }

    // A cut text ends in "…" right after a letter, never after a blank, and fits its width.
    void elidiTesto_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("finoA"); // the width is that of this text and of "…"
        QTest::addColumn<QString>("atteso");
        QTest::newRow("ci sta") << "Nel cestino" << "Nel cestino" << "Nel cestino";
        // The room allows "Nel " and the ellipsis, but the blank is dropped before the ellipsis is
        // added: "Nel…", not "Nel …". The last row does the same with three blanks.
        QTest::newRow("taglio dopo lo spazio") << "Nel cestino" << "Nel " << "Nel…";
        QTest::newRow("taglio in una parola") << "Spazio di Ombrivex" << "Spazio di Om" << "Spazio di Om…";
        QTest::newRow("più spazi") << "Spazio   di" << "Spazio   " << "Spazio…";
    }
    void elidiTesto()
    {
        QFETCH(QString, testo);
        QFETCH(QString, finoA);
        // The same metrics set the width and go to the function, so the expected cut does not
        // depend on how wide the font's letters are.
        const QFontMetricsF fm(fontOm(14.5, 600));
        // The ellipsis is added only when a cut is expected. The extra half pixel absorbs
        // fractional rounding and is too little to let another letter in.
        const qreal larghezza = fm.horizontalAdvance(finoA) + (finoA == testo ? 0 : fm.horizontalAdvance(QChar(0x2026))) + 0.5;
        const QString r = om::elidiTesto(testo, fm, larghezza);
        QTEST(r, "atteso");
        // Measured again as one string, because kerning between the last letter and the ellipsis
        // can make it differ from the sum of the two parts.
        QVERIFY(fm.horizontalAdvance(r) <= larghezza);
    }

    void angoliTrasparenti_data()
    {
        QTest::addColumn<QString>("piattaforma");
        QTest::addColumn<int>("compositore"); // -1: unknown
        QTest::addColumn<bool>("trasparenti");
        QTest::newRow("X11 con compositore") << "xcb" << 1 << true;
        QTest::newRow("X11 senza") << "xcb" << 0 << false;
        // On X11 an unknown compositor counts as none, since without one the corners would not be
        // see-through. On the other two platforms the same unknown value does not prevent
        // transparency.
        QTest::newRow("X11, non si sa") << "xcb" << -1 << false;
        QTest::newRow("Wayland") << "wayland" << -1 << true;
        QTest::newRow("offscreen") << "offscreen" << -1 << true;
    }
    void angoliTrasparenti()
    {
        QFETCH(QString, piattaforma);
        QFETCH(int, compositore);
        // The integer column carries three states: -1 becomes an empty optional, 0 false and 1
        // true.
        QTEST(om::angoliTrasparenti(piattaforma, compositore < 0 ? std::nullopt : std::optional<bool>(compositore == 1)),
              "trasparenti");
    }

    // Rounded menus only where their corners can be see-through; square ones elsewhere, with no
    // see-through window at all.
    void menuSecondoLoSchermo()
    {
        QVERIFY(temaDrive(Luminosita::scura, true).foglioStile.contains(QStringLiteral("border-radius: 12px; padding: 6px")));
        const QString quadrato = temaDrive(Luminosita::scura, false).foglioStile;
        // The string runs from the background to the radius, so it pins the menu's colours and the
        // order of its properties along with the square corners.
        QVERIFY(quadrato.contains(QStringLiteral("QMenu { background: #1b2436; border: 1px solid #2a3548; border-radius: 0px;")));
        QVERIFY(!quadrato.contains(QLatin1Char('%')));
        // Offscreen, the corners can be see-through.
        QVERIFY(menuArrotondati());
        QMenu menu;
        menu.addAction(QStringLiteral("Apri"));
        // Polishing is enough to set the attribute: it has to be in place before the menu gets its
        // window, because a window already created may keep an opaque surface.
        menu.ensurePolished();
        QVERIFY(menu.testAttribute(Qt::WA_TranslucentBackground));
    }

    void coloriChip_data()
    {
        QTest::addColumn<bool>("scelto");
        QTest::addColumn<QColor>("proprio"); // invalid: no colour of its own
        QTest::addColumn<QColor>("fondo");
        QTest::addColumn<QColor>("testo");
        QTest::addColumn<bool>("punto");
        QTest::addColumn<bool>("spunta");
        // Being selected overrides the chip's own colour in fill and outline, and a tick takes the
        // place of the coloured dot.
        QTest::newRow("scelto con colore proprio") << true << c("#F59E0B") << c("#1890D0") << QColor(Qt::white) << false << true;
        QTest::newRow("scelto semplice") << true << QColor() << c("#1890D0") << QColor(Qt::white) << false << true;
        QColor tenue = c("#F59E0B");
        // Built the same way as a ten per cent tint, because the colours are compared exactly,
        // alpha included.
        tenue.setAlphaF(0.10);
        QTest::newRow("colorato") << false << c("#F59E0B") << tenue << c("#F59E0B") << true << false;
        QTest::newRow("semplice") << false << QColor() << c("#FFFFFF") << c("#334155") << false << false;
    }
    void coloriChip()
    {
        QFETCH(bool, scelto);
        QFETCH(QColor, proprio);
        QFETCH(QColor, fondo);
        QFETCH(QColor, testo);
        QFETCH(bool, punto);
        QFETCH(bool, spunta);
        // An invalid colour in the table becomes an empty optional, which is how a chip without a
        // colour of its own is described to the function. The last argument asks for the light
        // theme.
        const ColoriChip k = om::coloriChip(scelto, proprio.isValid() ? std::optional(proprio) : std::nullopt, false);
        QCOMPARE(k.fondo, fondo);
        QCOMPARE(k.testo, testo);
        QCOMPARE(k.punto.has_value(), punto);
        QCOMPARE(k.spunta, spunta);
        if (scelto)
            QCOMPARE(k.bordo, c("#1890D0"));
    }

    // Every picture we ship parses: a broken one would only draw nothing.
    void figureValide()
    {
        int viste = 0;
        for (const char *cartella : {":/assets/simboli", ":/assets/cloud", ":/assets/icone", ":/assets/stati"}) {
            QDirIterator it{QString::fromLatin1(cartella)};
            while (it.hasNext()) {
                const QString f = it.next();
                ++viste;
                // Vector pictures are checked by the SVG renderer and the rest by decoding them as
                // images; the file name goes into the failure message.
                if (f.endsWith(QLatin1String(".svg")))
                    QVERIFY2(QSvgRenderer(f).isValid(), qPrintable(f));
                else
                    QVERIFY2(!QImage(f).isNull(), qPrintable(f));
            }
        }
        // A missing folder yields no files, so the loop alone would pass without checking
        // anything. The sum has one addend per folder, 112 pictures in all, and must be updated
        // when a picture is added or removed.
        QCOMPARE(viste, 87 + 7 + 13 + 5);
        QVERIFY(!QImage(QStringLiteral(":/assets/logo.png")).isNull());
    }

    // ---- controls ----

    // The drop-down is a field of the theme: filled with `campo`, its outline grey at rest and
    // blue with the keyboard, as high as a text field; a click opens its list, whose entries
    // have room, and a choice made with the keys reaches whoever listens.
    void tendina_data()
    {
        QTest::addColumn<bool>("scuro");
        QTest::newRow("chiaro") << false;
        QTest::newRow("scuro") << true;
    }
    void tendina()
    {
        QFETCH(bool, scuro);
        QWidget finestra;
        // The theme is set on the window alone, so the application's stays as it was and needs no
        // restoring.
        temaSottoalbero(&finestra, scuro ? Luminosita::scura : Luminosita::chiara);
        finestra.resize(400, 300);
        auto *t = new TendinaOm(&finestra);
        for (const char *v : {"Nessun accesso", "Può vedere", "Può modificare"})
            t->addItem(QString::fromUtf8(v));
        // Starting from the middle entry, a single press of the down key leads to the last one,
        // which is the choice expected at the end.
        t->setCurrentIndex(1);
        t->move(20, 20);
        t->resize(t->sizeHint());
        // A second control that can take the focus, so the drop-down can first be looked at
        // without it.
        auto *altro = new QLineEdit(&finestra);
        altro->move(20, 120);
        finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finestra));
        QCOMPARE(t->height(), 46);
        // Room for the widest entry plus 40 pixels for the padding and the arrow, whichever entry
        // is current.
        QVERIFY(t->width() >= t->fontMetrics().horizontalAdvance(QStringLiteral("Può modificare")) + 40);
        altro->setFocus();
        // Both helpers grab the widget anew at each call, so they see its present state. This one
        // reads the middle of the top edge, where the outline runs; the next reads a point 6
        // pixels in from the left, past the outline.
        const auto bordo = [t] { return QColor(t->grab().toImage().pixel(t->width() / 2, 0)); };
        const auto dentro = [t] { return QColor(t->grab().toImage().pixel(6, t->height() / 2)); };
        QCOMPARE(dentro(), OmColori::colore(Ruolo::campo, scuro));
        QVERIFY(bordo() != marca::blu);
        t->setFocus();
        // Focus may arrive late, hence the wait. The margin separates blue from the greys: #1890D0
        // gives 208 - 24 = 184, while #CBD5E1 and #334056 give 22 and 35.
        QTRY_VERIFY(bordo().blue() > bordo().red() + 80);
        // `activated` reports choices made by the user, not those made by setCurrentIndex, so the
        // count covers just the keys below.
        QSignalSpy scelte(t, &QComboBox::activated);
        QTest::mouseClick(t, Qt::LeftButton, {}, t->rect().center());
        QTRY_VERIFY(t->view()->isVisible());
        QVERIFY(t->view()->visualRect(t->model()->index(0, 0)).height() >= 36);
        // The keys go to the list, which is what has the keyboard once it is open. Down moves from
        // entry 1 to entry 2 and Return confirms it.
        QTest::keyClick(t->view(), Qt::Key_Down);
        QTest::keyClick(t->view(), Qt::Key_Return);
        QTRY_COMPARE(scelte.size(), 1);
        QCOMPARE(t->currentText(), QStringLiteral("Può modificare"));
    }

    void pulsanteSenzaAzioneIgnoraTap()
    {
        int chiamate = 0;
        PulsanteOm senza(QStringLiteral("Elimina"), QStringLiteral("pericolo"));
        senza.resize(senza.sizeHint());
        // The button switches itself off when built without an action; nothing here calls
        // setEnabled.
        QVERIFY(!senza.isEnabled());
        QTest::mouseClick(&senza, Qt::LeftButton);
        PulsanteOm con(QStringLiteral("Elimina"), QStringLiteral("pericolo"), [&chiamate] { ++chiamate; });
        con.resize(con.sizeHint());
        QTest::mouseClick(&con, Qt::LeftButton);
        // Both buttons have been clicked by now. The single call comes from the second, and the
        // click on the first must pass without trying to run an empty action.
        QCOMPARE(chiamate, 1);
        // Half-transparent red over black: about half of #EF4444.
        const QColor meta = pixel(senza, QPoint(4, senza.height() / 2));
        // Half of 0xEF is about 0x77 and half of 0x44 is 0x22. The point lies 4 pixels in from the
        // left at mid height, on the fill and clear of the label.
        QVERIFY2(vicino(meta, QColor(0x77, 0x22, 0x22), 10), qPrintable(meta.name()));
        QVERIFY(vicino(pixel(con, QPoint(4, con.height() / 2)), c("#EF4444")));
    }

    // A selected chip with its own colour is drawn in the primary blue, not in its colour.
    void chipSceltoInBlu()
    {
        ChipFiltro chip(QStringLiteral("In attesa"), true);
        chip.setColore(c("#F59E0B"));
        chip.resize(chip.sizeHint());
        // Three pixels below the top edge lies the fill, above the label, so neither the outline
        // nor a letter is read.
        QVERIFY(vicino(pixel(chip, QPoint(chip.width() / 2, 3)), c("#1890D0")));
    }

    void iconaCloud_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QColor>("margine"); // a point inside the square, outside the picture
        QTest::newRow("google: logo su bianco") << "google" << QColor(Qt::white);
        QTest::newRow("sftp: quadrato del suo colore") << "sftp" << c("#475569");
        QTest::newRow("ignoto: quadrato blu") << "xyz" << c("#1890D0");
    }
    void iconaCloud()
    {
        QFETCH(QString, tipo);
        QFETCH(QColor, margine);
        IconaCloud icona(tipo, 40);
        // Near the top edge, in the middle: white for a logo, the gradient (about 92 % of the
        // colour over black there) for the others.
        const QColor visto = pixel(icona, QPoint(20, 3));
        QColor atteso = margine;
        // The expected value is only an estimate of the gradient at that height: the 0x47 red of
        // sftp, 71, becomes about 65. The wide tolerance of 14 below allows for that.
        if (margine != QColor(Qt::white))
            atteso = QColor(margine.red() * 0.92, margine.green() * 0.92, margine.blue() * 0.92);
        QVERIFY2(vicino(visto, atteso, 14), qPrintable(visto.name() + QLatin1String(" vs ") + atteso.name()));
        // A square without a logo carries its kind's symbol in white.
        if (margine != QColor(Qt::white)) {
            // The whole picture is needed this time, not one point, so the widget is rendered
            // again here.
            QImage img(icona.size(), QImage::Format_ARGB32);
            img.fill(Qt::black);
            icona.render(&img);
            int bianchi = 0;
            // Each comparison adds 0 or 1, so the sum is the number of nearly white pixels. Asking
            // for more than 20 keeps a few stray light pixels from passing as a symbol.
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    bianchi += vicino(img.pixelColor(x, y), Qt::white, 30);
            QVERIFY2(bianchi > 20, qPrintable(QString::number(bianchi)));
        }
    }

    // The bar laid over a scrolling area follows the area both ways, shows only while there is
    // something to scroll, leaves the content its whole width and paints in the theme in force.
    void barraSovrapposta()
    {
        QScrollArea area;
        // With this the content takes the viewport's width, which makes the width comparison below
        // meaningful: a bar that took room of its own would narrow both viewport and content.
        area.setWidgetResizable(true);
        auto *contenuto = new QWidget;
        // 900 pixels of content in an area 400 high leave something to scroll, so the bar has to
        // appear.
        contenuto->setMinimumHeight(900);
        area.setWidget(contenuto);
        auto *barra = BarraScorrimento::sovrapponi(&area);
        area.resize(300, 400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QVERIFY(barra->isVisible());
        // The area's own bar stays hidden and keeps working as the model: range and value are read
        // from it, and the laid-over bar mirrors them.
        QVERIFY(!area.verticalScrollBar()->isVisible());
        QCOMPARE(contenuto->width(), area.viewport()->width());
        // QRect::right() is left + width - 1, so a bar flush with the edge of a 300 pixel area
        // ends at 299.
        QCOMPARE(barra->geometry().right(), area.width() - 1);
        QCOMPARE(barra->maximum(), area.verticalScrollBar()->maximum());

        // Each side is moved in turn to a different value, 200 and then 50, so that neither check
        // can pass on what the other left behind.
        barra->setValue(200);
        QCOMPARE(area.verticalScrollBar()->value(), 200);
        area.verticalScrollBar()->setValue(50);
        QCOMPARE(barra->value(), 50);

        // The handle is painted in the muted colour of each theme, at the top while at the top.
        area.verticalScrollBar()->setValue(0);
        // While the value is 0 the handle sits at the top, so a point 20 pixels down falls on it.
        const QPoint maniglia(barra->width() / 2, 20);
        for (const Luminosita l : {Luminosita::scura, Luminosita::chiara}) {
            // The theme changes while the bar is already showing, so its colour has to be looked
            // up when painting rather than kept from creation.
            temaSottoalbero(&area, l);
            const QColor visto = pixel(*barra, maniglia);
            QVERIFY2(vicino(visto, OmColori::colore(Ruolo::tenue2, l == Luminosita::scura)), qPrintable(visto.name()));
        }

        contenuto->setMinimumHeight(0);
        // One pixel more is enough to make the area lay itself out again now that its content no
        // longer needs scrolling.
        area.resize(300, 401);
        // Layout passes through the event loop, so the bar may take a moment to hide.
        QTRY_VERIFY(!barra->isVisible());
    }

    void iconaNodoDisegnaLaSuaFigura()
    {
        IconaNodo icona(nodo(QStringLiteral("a.pdf")), 48);
        // The widget picks its picture by the same rule as the icon table above: a name ending in
        // ".pdf" leads to the pdf icon.
        QCOMPARE(icona.asset(), QStringLiteral("assets/icone/file_pdf.png"));
        QCOMPARE(icona.size(), QSize(48, 48));
        QImage img(icona.size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        icona.render(&img);
        QVERIFY(img.pixelColor(24, 24).alpha() > 0);
    }
};

// Supplies a main that creates the QApplication which the widgets and qApp need. The generated moc
// code is included afterwards because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_MAIN(TestComponenti)
#include "test_componenti.moc"
