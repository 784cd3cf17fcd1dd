// Shows every shared control, and on request one dialog or message bar, in the theme of the
// system's appearance (OMBRIVEX_TEMA=scuro|chiaro or OM_SCHERMATA_SCURO=1 force one), so that a
// person can look at them.
//   galleria [--dialogo conferma|pericolo|testo|password|giorno] [--avviso|--errore] [--tutto]

#include "../casa_privata.h"

#include "app/asincrono.h"
#include "app/tema.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <tuple>

using namespace om;

namespace {

// Waits for a task and drops its result. The dialogs return different types, and this gives them
// the single type Task<> that apriDialogo can return. The task is taken by value, so it lives in
// this coroutine's frame until the dialog has ended.
template<typename T>
QCoro::Task<> scarta(QCoro::Task<T> compito)
{
    co_await std::move(compito);
}

// Not a coroutine itself: the arguments are built here, the dialogs' own coroutines run them.
QCoro::Task<> apriDialogo(QWidget *finestra, const QString &quale)
{
    if (quale == QLatin1String("conferma"))
        return scarta(conferma(finestra, QStringLiteral("Copia"),
                          QStringLiteral("«Contratti 2026» vengono copiati sul NAS di casa, nella cartella «Ombrivex Drive». "
                                         "Le cartelle con tutto il contenuto."),
                          QStringLiteral("Copiare sul NAS?")));
    else if (quale == QLatin1String("pericolo"))
        return scarta(conferma(finestra, QStringLiteral("Togli"),
                          QStringLiteral("Drive smette di mostrarlo, anche ai clienti. I file nel cloud non si toccano."),
                          QStringLiteral("Togliere «Archivio Dropbox»?"), {.pericolo = true}));
    else if (quale == QLatin1String("testo"))
        return scarta(chiediTesto(finestra, QStringLiteral("Rinomina"),
                             {.iniziale = QStringLiteral("relazione.finale.pdf"), .suggerimento = QStringLiteral("Nome")}));
    else if (quale == QLatin1String("password"))
        return scarta(chiediTesto(finestra, QStringLiteral("Password del link"),
                             {.conferma = QStringLiteral("Imposta"), .password = true,
                              .suggerimento = QStringLiteral("Almeno 8 caratteri")}));
    else if (quale == QLatin1String("giorno"))
        return scarta(scegliGiorno(finestra, QDate::currentDate().addDays(7),
                              {{QStringLiteral("Tra 7 giorni"), 7}, {QStringLiteral("Tra 30 giorni"), 30},
                               {QStringLiteral("Tra 90 giorni"), 90}, {QStringLiteral("Tra un anno"), 365}},
                              QStringLiteral("Scadenza del link"), QDate::currentDate().addYears(2)));
    // An unknown name is shown as the text of a confirmation dialog, so a mistyped argument is
    // visible on screen instead of being silently ignored.
    return scarta(conferma(finestra, quale, QString(), QStringLiteral("Dialogo sconosciuto")));
}

// Creates the label without a parent; the layout it is added to gives it one, and with that an
// owner.
QLabel *titolo(const QString &testo)
{
    auto *l = new EtichettaOm(testo, Ruolo::tenue, fontOm(12, 700));
    return l;
}

// Lays the widgets side by side and takes them over: adding them to the layout makes them children
// of the returned widget, which the caller must in turn place in a layout. The stretch at the end
// takes the spare width, so the elements stay on the left at their own size.
QWidget *riga(std::initializer_list<QWidget *> elementi, int spazio = 10)
{
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spazio);
    for (QWidget *e : elementi)
        h->addWidget(e, 0, Qt::AlignVCenter);
    h->addStretch(1);
    return w;
}

// Puts a caption under a widget and becomes its parent. The widget is centred instead of
// stretched, so avatars and icons keep the size they are shown for.
QWidget *conDidascalia(QWidget *sopra, const QString &testo)
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(sopra, 0, Qt::AlignHCenter);
    auto *l = new EtichettaOm(testo, Ruolo::tenue, fontOm(11));
    l->setAlignment(Qt::AlignHCenter);
    v->addWidget(l);
    return w;
}

// Builds a node in memory with just the fields set below, without a service behind it. The client
// defaults to 1; passing {} for it leaves the optional empty, which is how the first folder of the
// gallery is made to differ from the others.
Nodo nodoDi(const QString &nome, bool cartella = false, std::optional<qint64> cliente = 1, bool condiviso = false)
{
    Nodo n;
    n.nome = nome;
    n.tipo = cartella ? QStringLiteral("cartella") : QStringLiteral("file");
    n.clienteId = cliente;
    n.condiviso = condiviso;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    // Stands before QApplication so that the private home is in place before Qt or the program's
    // code looks for settings. Being declared first, it is also destroyed last.
    om::prova::CasaPrivata casa;
    QApplication app(argc, argv);
    // The appearance is read once. The theme is applied from it, and scuro then feeds the colours
    // that the pastiglie and the palette resolve by hand, so those do not follow a change made
    // while the gallery is open.
    const Luminosita luce = aspettoSistema();
    applicaTema(app, luce);
    const bool scuro = luce == Luminosita::scura;

    // Lives on the stack after app, so it is destroyed before app when main returns. The widgets
    // created with new below end up as its children and go with it.
    QWidget finestra;
    finestra.setWindowTitle(QStringLiteral("Ombrivex Drive — controlli"));
    finestra.resize(1400, 900);
    auto *colonna = new QVBoxLayout(&finestra);
    colonna->setContentsMargins(32, 24, 32, 24);
    colonna->setSpacing(10);

    auto *intestazione = new EtichettaOm(scuro ? QStringLiteral("Controlli condivisi · tema scuro")
                                               : QStringLiteral("Controlli condivisi · tema chiaro"),
                                         Ruolo::testo, fontOm(22, 800));
    colonna->addWidget(intestazione);

    colonna->addWidget(titolo(QStringLiteral("PULSANTI")));
    // The empty function counts as an action. Buttons marked "senza azione" get none at all, so
    // the two cases can be compared in the same row.
    auto *conIcona = new PulsanteOm(QStringLiteral("Aggiungi un cloud"), QStringLiteral("prim"), [] {});
    conIcona->setIcona(QStringLiteral("assets/simboli/piu.svg"));
    auto *nas = new PulsanteOm(QStringLiteral("NAS Synology di casa"), QStringLiteral("normale"), [] {});
    nas->setIcona(QStringLiteral("assets/simboli/server.svg"));
    auto *stretto = new PulsanteOm(QStringLiteral("Un'etichetta troppo lunga per il suo spazio"), QStringLiteral("prim"), [] {});
    // The fixed width is smaller than the label needs, to show what the button does with text that
    // does not fit.
    stretto->setFixedWidth(170);
    colonna->addWidget(riga({new PulsanteOm(QStringLiteral("Salva"), QStringLiteral("prim"), [] {}),
                             new PulsanteOm(QStringLiteral("Conferma"), QStringLiteral("verde"), [] {}),
                             new PulsanteOm(QStringLiteral("Elimina"), QStringLiteral("pericolo"), [] {}),
                             new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [] {}), conIcona, nas,
                             new PulsanteOm(QStringLiteral("Elimina (senza azione)"), QStringLiteral("pericolo")),
                             new PulsanteOm(QStringLiteral("Salva (senza azione)"), QStringLiteral("prim")), stretto}));
    auto *largo = new PulsanteOm(QStringLiteral("Accedi (largo)"), QStringLiteral("prim"), [] {});
    largo->setLargo(true);
    // Added straight to the column and not through riga, whose stretch on the right would compete
    // with it for the width.
    colonna->addWidget(largo);

    auto *lista = new PulsanteIcona(QStringLiteral("assets/simboli/lista.svg"), QStringLiteral("Elenco"), [] {});
    lista->setAttivo(true);
    colonna->addWidget(riga({lista, new PulsanteIcona(QStringLiteral("assets/simboli/griglia.svg"), QStringLiteral("Griglia"), [] {}),
                             new PulsanteIcona(QStringLiteral("assets/simboli/cestino.svg"), QStringLiteral("Cestino (inerte)")),
                             new PulsanteIcona(QStringLiteral("assets/simboli/piu.svg"), QStringLiteral("Nuovo"), [] {})},
                            8));

    colonna->addWidget(titolo(QStringLiteral("CHIP E PASTIGLIE")));
    auto *tutti = new ChipFiltro(QStringLiteral("Tutti"), true, [] {});
    tutti->setConteggio(QStringLiteral("128"));
    auto *documenti = new ChipFiltro(QStringLiteral("Documenti"), false, [] {});
    documenti->setConteggio(QStringLiteral("12"));
    auto *attesa = new ChipFiltro(QStringLiteral("In attesa"), false, [] {});
    attesa->setColore(marca::ambra);
    auto *errori = new ChipFiltro(QStringLiteral("Errori"), false, [] {});
    errori->setColore(marca::rosso);
    errori->setConteggio(QStringLiteral("3"));
    // Combines the two states that the other chips show separately, being selected and having a
    // colour of its own.
    auto *sceltoColore = new ChipFiltro(QStringLiteral("Scelto con colore"), true, [] {});
    sceltoColore->setColore(marca::verde);
    // Pastiglia takes finished colours and not roles, so each pair of background and text is
    // resolved here for the current theme.
    auto pastiglia = [scuro](const QString &t, Ruolo fondo, Ruolo testo) {
        return new Pastiglia(t, OmColori::colore(fondo, scuro), OmColori::colore(testo, scuro));
    };
    colonna->addWidget(riga({tutti, documenti, attesa, errori, sceltoColore,
                             new ChipFiltro(QStringLiteral("Foto"), false, [] {}),
                             pastiglia(QStringLiteral("Collegato"), Ruolo::verdeFondo, Ruolo::verdeTesto),
                             pastiglia(QStringLiteral("Errore"), Ruolo::rossoFondo, Ruolo::rossoTesto),
                             pastiglia(QStringLiteral("Da collegare"), Ruolo::ambraFondo, Ruolo::ambraTesto),
                             pastiglia(QStringLiteral("Condiviso"), Ruolo::accentoFondo, Ruolo::accentoTesto)},
                            8));

    colonna->addWidget(titolo(QStringLiteral("AVATAR")));
    QList<QWidget *> avatar;
    // The names cover cases that matter for initials: three words, lower case, an accented first
    // letter, a two-letter name and one made of spaces alone.
    const QStringList nomi{QStringLiteral("Mario Verdi Bianchi"), QStringLiteral("anna"), QStringLiteral("Studio Ferri"),
                           QStringLiteral("Élodie Durand"), QStringLiteral("Tu"), QStringLiteral("   "),
                           QStringLiteral("Giulia Neri"), QStringLiteral("Bruno")};
    // Runs parallel to nomi: the loop reads lati[i] for each of its eight names. Adding a name
    // requires adding a size, because the array's bound is not checked.
    const qreal lati[] = {28, 34, 40, 50, 34, 34, 40, 28};
    auto *rigaAvatar = new QWidget;
    auto *ha = new QHBoxLayout(rigaAvatar);
    ha->setContentsMargins(0, 0, 0, 0);
    ha->setSpacing(16);
    for (int i = 0; i < nomi.size(); ++i)
        ha->addWidget(conDidascalia(new Avatar(inizialiBadge(nomi[i]), lati[i], coloreDaNome(nomi[i])),
                                    QStringLiteral("«%1»").arg(nomi[i])));
    ha->addStretch(1);
    colonna->addWidget(rigaAvatar);

    colonna->addWidget(titolo(QStringLiteral("FIGURE DEGLI ELEMENTI")));
    auto *rigaNodi = new QWidget;
    auto *hn = new QHBoxLayout(rigaNodi);
    hn->setContentsMargins(0, 0, 0, 0);
    hn->setSpacing(14);
    // Each pair holds a node and its caption. The folders differ by client and by sharing, the
    // files by their extension; the last one, .exe, stands for types without a figure of their
    // own.
    const QList<QPair<Nodo, QString>> nodi{
        {nodoDi(QStringLiteral("Clienti"), true, {}), QStringLiteral("drive")},
        {nodoDi(QStringLiteral("Fatture"), true), QStringLiteral("normale")},
        {nodoDi(QStringLiteral("Condivisa"), true, 1, true), QStringLiteral("condivisa")},
        {nodoDi(QStringLiteral("a.pdf")), QStringLiteral("pdf")},
        {nodoDi(QStringLiteral("a.docx")), QStringLiteral("docx")},
        {nodoDi(QStringLiteral("a.xlsx")), QStringLiteral("xlsx")},
        {nodoDi(QStringLiteral("a.pptx")), QStringLiteral("pptx")},
        {nodoDi(QStringLiteral("a.jpg")), QStringLiteral("jpg")},
        {nodoDi(QStringLiteral("a.mp4")), QStringLiteral("mp4")},
        {nodoDi(QStringLiteral("a.mp3")), QStringLiteral("mp3")},
        {nodoDi(QStringLiteral("a.zip")), QStringLiteral("zip")},
        {nodoDi(QStringLiteral("a.txt")), QStringLiteral("txt")},
        {nodoDi(QStringLiteral("a.exe")), QStringLiteral("altro")},
    };
    for (const auto &[n, d] : nodi)
        hn->addWidget(conDidascalia(new IconaNodo(n, 48), d));
    hn->addSpacing(24);
    // Repeats the PDF node at half the size, after a gap, to check that the figure stays readable
    // when small.
    hn->addWidget(conDidascalia(new IconaNodo(nodoDi(QStringLiteral("a.pdf")), 24), QStringLiteral("24 px")));
    hn->addStretch(1);
    colonna->addWidget(rigaNodi);

    colonna->addWidget(titolo(QStringLiteral("CLOUD COLLEGATI")));
    auto *rigaCloud = new QWidget;
    auto *hc = new QHBoxLayout(rigaCloud);
    hc->setContentsMargins(0, 0, 0, 0);
    hc->setSpacing(14);
    // The type string is both the key given to IconaCloud and the caption, so the gallery shows
    // exactly which key leads to which icon.
    for (const char *tipo : {"google", "onedrive", "dropbox", "mega", "b2", "s3", "webdav", "sftp", "ftp"})
        hc->addWidget(conDidascalia(new IconaCloud(QLatin1String(tipo), 48), QLatin1String(tipo)));
    hc->addSpacing(24);
    for (const char *tipo : {"google", "sftp"})
        hc->addWidget(conDidascalia(new IconaCloud(QLatin1String(tipo), 36), QStringLiteral("36 px")));
    hc->addStretch(1);
    colonna->addWidget(rigaCloud);

    colonna->addWidget(titolo(QStringLiteral("CAMPI E PALETTE")));
    auto *campo = new QLineEdit;
    campo->setPlaceholderText(QStringLiteral("Cerca in Drive"));
    campo->setFixedWidth(320);
    auto *pieno = new QLineEdit(QStringLiteral("Preventivo finale.pdf"));
    pieno->setFixedWidth(320);
    auto *tavolozza = new QWidget;
    auto *g = new QGridLayout(tavolozza);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(4);
    // The second value is just the caption of the sample and does not always match the role's
    // name: accentoTesto is labelled "accento" and verdeTesto "verde".
    const QList<QPair<Ruolo, const char *>> ruoli{
        {Ruolo::testo, "testo"},         {Ruolo::testo2, "testo2"},         {Ruolo::tenue, "tenue"},
        {Ruolo::tenue2, "tenue2"},       {Ruolo::bordo, "bordo"},           {Ruolo::card, "card"},
        {Ruolo::card2, "card2"},         {Ruolo::campo, "campo"},           {Ruolo::pagina, "pagina"},
        {Ruolo::sidebar, "sidebar"},     {Ruolo::accentoTesto, "accento"},  {Ruolo::selezione, "selezione"},
        {Ruolo::verdeTesto, "verde"},    {Ruolo::verdeFondo, "verdeFondo"}, {Ruolo::ambraTesto, "ambra"},
        {Ruolo::ambraFondo, "ambraFondo"}, {Ruolo::rossoTesto, "rosso"},    {Ruolo::rossoFondo, "rossoFondo"},
        {Ruolo::violaFondo, "violaFondo"}};
    // Fills a grid of seven columns. Index 9 lands in row 1, column 2; the nineteenth and last
    // role, index 18, in row 2, column 4.
    for (int i = 0; i < ruoli.size(); ++i) {
        auto *campione = new QLabel(QLatin1String(ruoli[i].second));
        campione->setFont(fontOm(10.5, 600));
        campione->setAlignment(Qt::AlignCenter);
        campione->setFixedSize(86, 28);
        const QColor colore = OmColori::colore(ruoli[i].first, scuro);
        // The caption must be readable on any sample, so its colour depends on the background:
        // lightness runs from 0 to 255, and above 128 the text is dark, otherwise white.
        campione->setStyleSheet(QStringLiteral("background:%1; color:%2; border:1px solid %3; border-radius:6px;")
                                    .arg(colore.name(), colore.lightness() > 128 ? "#0F172A" : "#FFFFFF",
                                         OmColori::colore(Ruolo::bordo, scuro).name()));
        g->addWidget(campione, i / 7, i % 7);
    }
    colonna->addWidget(riga({campo, pieno, tavolozza}, 16));
    // Takes the height left over, so the rows above keep their natural spacing when the window is
    // taller than they need.
    colonna->addStretch(1);

    finestra.show();
    finestra.activateWindow();

    const QStringList argomenti = app.arguments();
    const int i = argomenti.indexOf(QStringLiteral("--dialogo"));
    // When --dialogo is the last argument there is no name to read, and the option is ignored.
    if (i >= 0 && i + 1 < argomenti.size()) {
        const QString quale = argomenti[i + 1];
        // The timer fires once app.exec() is running, when the window has had time to appear, so
        // the dialog opens over it. The name is captured by copy because quale goes out of scope
        // long before that. Passing finestra as context cancels the call if the window is gone.
        QTimer::singleShot(300, &finestra, [&finestra, quale] { avvia(apriDialogo(&finestra, quale)); });
    }
    // Everything at once, for a screen of 1920 x 1140: the controls with a message bar, and three
    // small windows beside them, each with a dialog open over it.
    QWidget palcoGiorno, palcoConferma, palcoTesto;
    if (argomenti.contains(QStringLiteral("--tutto"))) {
        finestra.setGeometry(0, 0, 1420, 1140);
        // The rectangles fill the column to the right of the gallery: 1420 + 500 gives the width
        // of 1920, and the heights 650 + 260 + 230 add up to 1140.
        const QList<std::tuple<QWidget *, QRect, QString>> palchi{
            {&palcoGiorno, QRect(1420, 0, 500, 650), QStringLiteral("giorno")},
            {&palcoConferma, QRect(1420, 650, 500, 260), QStringLiteral("pericolo")},
            {&palcoTesto, QRect(1420, 910, 500, 230), QStringLiteral("password")},
        };
        for (const auto &[palco, dove, quale] : palchi) {
            palco->setGeometry(dove);
            palco->show();
            // Copies of the pointer and the name are captured, because the loop's bindings refer
            // to elements of palchi, a list that is gone when the timer fires.
            QTimer::singleShot(300, palco, [palco = palco, quale = quale] { avvia(apriDialogo(palco, quale)); });
        }
        // Fires 100 ms before the dialogs, so the message bar is requested first.
        QTimer::singleShot(200, &finestra, [&finestra] {
            avviso(&finestra, QStringLiteral("Il cloud non risponde: controlla l'indirizzo e riprova."), {.errore = true});
        });
        // One window has the keyboard: the one whose dialog has a field.
        palcoTesto.activateWindow();
    }
    // Replaces the usual durations with long ones, to leave time to look at a bar. Setting them
    // after the timers above have been created is still early enough, since none can fire before
    // app.exec().
    durateAvviso() = {60000, 60000};
    if (argomenti.contains(QStringLiteral("--avviso")))
        QTimer::singleShot(200, &finestra, [&finestra] { avviso(&finestra, QStringLiteral("Collegamento tolto.")); });
    if (argomenti.contains(QStringLiteral("--errore")))
        QTimer::singleShot(200, &finestra, [&finestra] {
            avviso(&finestra, QStringLiteral("Il cloud non risponde: controlla l'indirizzo e riprova."), {.errore = true});
        });
    // By default Qt leaves the loop when the last visible window is closed. The local objects are
    // then destroyed in reverse order: the small windows, the gallery, the application and finally
    // the private home.
    return app.exec();
}
