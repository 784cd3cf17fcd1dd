// Signs in through the real sign-in screen against a test service and shows the home screen, for
// screenshots. The service's address comes from OMBRIVEX_CONSOLE_URL (and the other two
// addresses) as for the application; without it, or with --molti, the program runs a test service
// of its own with the sample data, and --molti N adds a folder "Archivio" of N files to the staff
// space. The state lives in a temporary home and an in-memory credential store, so nothing of the
// user's own is touched.
//   galleria_home [--email E --password P] [--scuro] [--apri NOME] [--seleziona NOME]
//                 [--scegli-primi K] [--griglia] [--cerca TESTO] [--velo] [--larghezza W]
//                 [--molti N] [--pausa] [--apri-cliente] [--foto]
//                 [--trascina NOME --su CARTELLA] [--menu NOME]
// --foto adds pictures to the folder "Foto" (one shared, one view-only); --trascina starts a drag
// of that item and holds it over the folder CARTELLA, as the pointer would; --menu
// right-clicks the row of NOME and leaves its item menu open. [--trasferimenti [--pannello]]
// [--spazio-pieno] makes the account's space nearly full (the quota banner).
// [--sposta NOME [--entra CARTELLA]] opens the move dialog for NOME, optionally inside CARTELLA.
// [--vista recenti|preferiti|condivisi|cestino] opens that view; with --cestina NOME the item NOME
// of the staff space's root is moved to the trash first.

#include "aiuti.h"
#include "drive_modello.h"
#include "galleria_comune.h"

#include "app/aggiornamento.h"
#include "app/app_ombrivex.h"
#include "app/asincrono.h"
#include "app/preferenze.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/azioni.h"
#include "app/ui/drive_app.h"
#include "app/ui/home.h"
#include "app/ui/contenuto.h"
#include "app/ui/home_barra.h"
#include "app/ui/azioni.h"
#include "app/ui/sposta.h"
#include "app/ui/viste_elenco.h"
#include "app/ui/trasferimenti_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

using namespace om;
using prova::quando;

namespace {

std::optional<Nodo> perNome(const StatoApp &app, const QString &nome)
{
    if (app.elenco)
        for (const Nodo &n : app.elenco->elementi)
            if (n.nome == nome)
                return n;
    return std::nullopt;
}

// A folder "Archivio" of `quanti` files in the staff space, of every kind, size and age.
void seminaMolti(prova::Servizio &s, int quanti)
{
    std::lock_guard blocco(s.mutex());
    auto &d = prova::drive(s);
    const long long ora = s.adesso();
    static const char *const estensioni[] = {"pdf", "docx", "xlsx", "png", "jpg", "txt", "zip", "pptx", "mp4", "p7m"};
    static const char *const nomi[] = {"Fattura", "Contratto", "Verbale", "Preventivo", "Foto cantiere", "Relazione",
                                       "Bilancio", "Offerta", "Planimetria", "Nota spese"};
    static const char *const autori[] = {"Giulia Ferri", "Marco Neri", "Studio Bianchi", "Tu"};
    auto &archivio = d.creaCartella("Archivio", std::nullopt, std::nullopt, ora - 3600, "Giulia Ferri");
    for (int k = 0; k < quanti; ++k) {
        const std::string nome = std::string(nomi[(k * 7) % 10]) + " " + std::to_string(2026 - k % 9) + "-"
                                 + std::to_string(10000 + k).substr(1) + "." + estensioni[(k * 3) % 10];
        std::string contenuto(size_t(100 + (k * 7919) % 40000), 'x');
        d.creaFile(nome, archivio.id, std::nullopt, std::move(contenuto), ora - (long long)(k % 4000) * 5400,
                   autori[k % 4]);
    }
}

// Pictures in the folder "Foto": a sunset, a sea, a field, each a few shapes on a gradient.
void seminaFoto(prova::Servizio &s)
{
    std::lock_guard blocco(s.mutex());
    auto &d = prova::drive(s);
    long long foto = 0;
    for (const auto &[id, n] : d.nodi)
        if (n.nome == "Foto" && n.cartella())
            foto = id;
    struct Quadro {
        const char *nome;
        QColor cielo, terra, sole;
        const char *formato;
    };
    const Quadro quadri[] = {
        {"Tramonto cantiere.jpg", QColor(0xF9, 0x73, 0x16), QColor(0x7C, 0x2D, 0x12), QColor(0xFD, 0xE0, 0x47), "JPG"},
        {"Porto.png", QColor(0x38, 0xBD, 0xF8), QColor(0x1E, 0x3A, 0x8A), QColor(0xFF, 0xFF, 0xFF), "PNG"},
        {"Campo sud.jpg", QColor(0xA7, 0xF3, 0xD0), QColor(0x16, 0x65, 0x34), QColor(0xFA, 0xCC, 0x15), "JPG"},
        {"Facciata.webp", QColor(0xE5, 0xE7, 0xEB), QColor(0x78, 0x71, 0x6C), QColor(0xF8, 0x71, 0x71), "PNG"},
    };
    int k = 0;
    for (const Quadro &q : quadri) {
        QImage i(1200, 900, QImage::Format_RGB32);
        QPainter p(&i);
        QLinearGradient g(0, 0, 0, 900);
        g.setColorAt(0, q.cielo.lighter(130));
        g.setColorAt(0.6, q.cielo);
        g.setColorAt(0.61, q.terra);
        g.setColorAt(1, q.terra.darker(140));
        p.fillRect(i.rect(), g);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(q.sole);
        p.drawEllipse(QPointF(300 + 200 * k, 360), 110, 110);
        p.end();
        QByteArray b;
        QBuffer buffer(&b);
        buffer.open(QIODevice::WriteOnly);
        i.save(&buffer, q.formato, 85);
        auto &n = d.creaFile(q.nome, foto ? std::optional<long long>(foto) : std::nullopt, std::nullopt, b.toStdString(),
                             s.adesso() - 3600 * (k + 1), "Giulia Ferri");
        if (k == 1)
            n.scaricabile = false;
        ++k;
    }
}

} // namespace

int main(int argc, char **argv)
{
    prova::CasaPrivata casa;

    QApplication qapp(argc, argv);
    const QStringList a = qapp.arguments();
    auto valore = [&a](const char *nome, const QString &predefinito = {}) { return prova::valoreDa(a, nome, predefinito); };
    const int molti = valore("--molti", QStringLiteral("0")).toInt();
    std::unique_ptr<prova::ServizioDiProva> servizio;
    if (molti > 0 || a.contains(QStringLiteral("--foto")) || qEnvironmentVariableIsEmpty("OMBRIVEX_CONSOLE_URL")) {
        servizio = std::make_unique<prova::ServizioDiProva>();
        if (molti > 0)
            seminaMolti(**servizio, molti);
        if (a.contains(QStringLiteral("--foto")))
            seminaFoto(**servizio);
        // --spazio-pieno: the account's quota is made nearly full, so that the quota banner shows.
        if (a.contains(QStringLiteral("--spazio-pieno"))) {
            std::lock_guard blocco((*servizio)->mutex());
            prova::drive(**servizio).quotaTeam = 525;
        }
    }
    // Folder sync paused: the engine shows its state without copying the drive to the disk.
    // It is each account's own choice: the sample staff member's and the sample client's.
    if (a.contains(QStringLiteral("--pausa")))
        for (const auto &[tipo, id] : {std::pair{QStringLiteral("admin"), 1}, std::pair{QStringLiteral("cliente"), 2}})
            preferenze().setValue(chiaveAccount(QStringLiteral("sync_pausa"), tipo, id), true);
    prova::preparaApp(qapp, prova::Credenziali::inMemoria);

    // The update card with a new version waiting, and the sibling applications installed.
    if (a.contains(QStringLiteral("--aggiornamento"))) {
        auto &agg = Aggiornamento::comune();
        agg.info = InfoVersione{.versione = QStringLiteral("2.4.0"), .build = 240};
        agg.stato = a.contains(QStringLiteral("--installo")) ? QStringLiteral("installo") : QStringLiteral("pronto");
        emit agg.cambiato();
    }
    if (a.contains(QStringLiteral("--sorelle"))) {
        QDir().mkpath(casa.filePath("xdg/applications"));
        for (const AppOmbrivex &s : AppOmbrivex::tabella()) {
            QFile f(casa.filePath("xdg/applications/") + s.identificatore + QStringLiteral(".desktop"));
            if (f.open(QIODevice::WriteOnly))
                // The "application" saves one line into the file a second after it opens.
                f.write("[Desktop Entry]\nType=Application\nName=" + s.nome.toUtf8() + "\n"
                        + QByteArray(R"(Exec=sh -c "sleep 1; echo riga aggiunta >> \\"\\$1\\"" sh %f)") + "\n");
        }
        AppOmbrivex::cercaIn({casa.filePath("xdg")});
    }

    StatoApp app;
    DriveApp radice(app);
    prova::mostra(radice, QSize(valore("--larghezza", QStringLiteral("1320")).toInt(), 840));

    const QString email = valore("--email", QStringLiteral("staff@ombrivex.test"));
    const QString password = valore("--password", QStringLiteral("prova-staff"));
    const QString apri = valore("--apri");
    const QString seleziona = valore("--seleziona");
    const QString cerca = valore("--cerca");
    const bool velo = a.contains(QStringLiteral("--velo"));
    const bool griglia = a.contains(QStringLiteral("--griglia"));
    const int primi = valore("--scegli-primi", QStringLiteral("0")).toInt();
    const bool apriCliente = a.contains(QStringLiteral("--apri-cliente"));
    const QString trascina = valore("--trascina");
    const QString cartellaSu = valore("--su");
    const QString menu = valore("--menu");
    const QString modifica = valore("--modifica");
    const bool trasferimenti = a.contains(QStringLiteral("--trasferimenti"));
    const bool pannello = a.contains(QStringLiteral("--pannello"));
    const QString sposta = valore("--sposta");
    const QString entra = valore("--entra");
    const QString vista = valore("--vista");
    const QString cestina = valore("--cestina");
    if (!cestina.isEmpty() && servizio) {
        std::lock_guard blocco((*servizio)->mutex());
        for (auto &[id, n] : prova::drive(**servizio).nodi)
            if (n.nome == cestina.toStdString())
                n.nelCestino = true;
    }
    QTemporaryFile trascinato(QDir::tempPath() + QStringLiteral("/Relazione XXXXXX.pdf"));
    trascinato.open();

    prova::accediAllAvvio(radice, app, email, password);

    auto home = [&] { return radice.findChild<SchermataHome *>(); };
    auto fermo = [&] { return home() && app.utente && !app.caricamento && app.elenco.has_value(); };
    quando(fermo, [&] {
        auto dopoApri = [&] {
            if (griglia)
                app.impostaGriglia(true);
            if (!seleziona.isEmpty())
                if (const auto n = perNome(app, seleziona))
                    app.seleziona(*n);
            const QList<Nodo> righe = app.elementiFiltrati();
            for (int k = 0; k < primi && k < righe.size(); ++k)
                app.seleziona(righe[k], {.aggiungi = true});
            if (!cerca.isEmpty()) {
                QLineEdit *campo = home()->campoCerca();
                campo->setFocus();
                QTest::keyClicks(campo, cerca);
                QTest::keyClick(campo, Qt::Key_Return);
            }
            if (!trascina.isEmpty()) {
                auto *corpo = home()->findChild<CorpoContenuto *>();
                QAbstractItemView *vista = app.griglia ? static_cast<QAbstractItemView *>(corpo->vistaTessere())
                                                       : static_cast<QAbstractItemView *>(corpo->vistaRighe());
                const int da = corpo->modello()->riga(perNome(app, trascina).value_or(Nodo{}).id);
                const int su = corpo->modello()->riga(perNome(app, cartellaSu).value_or(Nodo{}).id);
                if (da >= 0 && su >= 0) {
                    QMimeData *dati = corpo->preparaTrascinamento(da);
                    const QPoint punto = vista->visualRect(corpo->modello()->index(su, 0)).center();
                    QDragEnterEvent ingresso(punto, Qt::MoveAction, dati, Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(vista->viewport(), &ingresso);
                    QDragMoveEvent mossa(punto, Qt::MoveAction, dati, Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(vista->viewport(), &mossa);
                }
            }
            if (!menu.isEmpty()) {
                auto *corpo = home()->findChild<CorpoContenuto *>();
                const int riga = corpo->modello()->riga(perNome(app, menu).value_or(Nodo{}).id);
                if (riga >= 0) {
                    QAbstractItemView *vista = corpo->vistaRighe();
                    const QPoint punto = vista->visualRect(corpo->modello()->index(riga, 0)).center() + QPoint(120, 0);
                    QTest::mouseClick(vista->viewport(), Qt::RightButton, {}, punto);
                }
            }
            if (!modifica.isEmpty())
                if (const auto n = perNome(app, modifica))
                    om::avvia(Azioni::esegui(home(), app, *n, QStringLiteral("omapp:") + AppOmbrivex::tabella().at(0).identificatore));
            if (!sposta.isEmpty())
                if (const auto n = perNome(app, sposta)) {
                    om::avvia(Azioni::sposta(home(), app, *n));
                    if (!entra.isEmpty())
                        quando([&] { auto *d = radice.findChild<DialogoSposta *>(); return d && !d->caricamento(); }, [&] {
                            auto *d = radice.findChild<DialogoSposta *>();
                            for (const Nodo &c : d->cartelle())
                                if (c.nome == entra)
                                    d->entra(c);
                        });
                }
            if (apriCliente)
                if (auto *piu = home()->findChild<QAbstractButton *>(QStringLiteral("apriCliente")))
                    piu->click();
            if (velo) {
                auto *dati = new QMimeData;
                dati->setUrls({QUrl::fromLocalFile(trascinato.fileName())});
                QDragEnterEvent ingresso(QPoint(600, 400), Qt::CopyAction, dati, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(home(), &ingresso);
            }
            if (trasferimenti) {
                prova::seminaTrasferimenti(app, true);
                if (pannello) {
                    auto *b = home()->findChild<BarraTrasferimenti *>();
                    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(200, b->height() / 2));
                }
            }
        };
        if (!vista.isEmpty()) {
            om::avvia(app.apri(Vista{.tipo = vista}));
            quando([&] { return fermo() && app.vista.tipo == vista; }, dopoApri);
        } else if (const auto n = apri.isEmpty() ? std::nullopt : perNome(app, apri)) {
            om::avvia(app.apriCartella(*n));
            quando(fermo, dopoApri);
        } else {
            dopoApri();
        }
    });
    return qapp.exec();
}
