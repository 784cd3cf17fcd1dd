#pragma once

// What the tests of the Finder extension share: a private data folder (so the app-group
// container is the test's own), the configuration written the host's way, the shared token
// entry, and a small drive on the test service with a view-only file in every place.

#include "attesa.h"
#include "attese.h"
#include "servizio.h"

#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <string>

namespace om::prova {

// Points the user's data location at a folder of the test's own.
void usaDatiPrivati(const QTemporaryDir &cartella);

// Whether the credential store answers; `perche` tells why not.
bool portachiaviRaggiungibile(QString *perche);

// Skips the test without a credential store, and fails it where one was promised (scripts/test).
#define RICHIEDI_PORTACHIAVI()                                                                        \
    do {                                                                                              \
        QString perche;                                                                               \
        if (!om::prova::portachiaviRaggiungibile(&perche)) {                                          \
            if (qEnvironmentVariableIsSet("OM_PORTACHIAVI_ATTESO"))                                   \
                QFAIL(qPrintable(QStringLiteral("il portachiavi doveva rispondere: ") + perche));     \
            QSKIP("nessun portachiavi: eseguire con scripts/test (dbus-run-session e gnome-keyring)"); \
        }                                                                                             \
    } while (false)

// "drive.json" in the app-group container, written whole as the host writes it (mode 0600).
void scriviConfigurazione(const Json &file);
void togliConfigurazione();
// The shared token entry; the empty text deletes it.
void scriviToken(const QString &token);
// An entry that is there but empty (the host never writes one; the extension must still refuse it).
void scriviTokenVuoto();

// The action endpoint of a test service.
QString baseDi(const Servizio &s);

// A small drive. Staff (account 1) and the client "Studio Bianchi" (account 2, client 101);
// every place holds a view-only file, which the Finder never shows.
struct DriveDiProva {
    long long contratti = 0;  // team folder
    long long quadro = 0;     // in it
    long long riservato = 0;  // in it, view-only
    long long listino = 0;    // team root
    long long bilancio = 0;   // team root, view-only
    long long fatture = 0;    // client 101 root, folder
    long long preventivo = 0; // client 101 root
    long long nota = 0;       // client 101 root, view-only
    long long guida = 0;      // team root, shared with 101
    long long manuale = 0;    // team root, shared with 101, view-only
    std::string tokenStaff;
    std::string tokenCliente;
};
DriveDiProva seminaDrive(Servizio &s);

// A linked cloud "Archivio" (editable) on the service, with the folders Documenti and
// Documenti/2024 and the files Documenti/a.pdf, Documenti/2024/b.txt and note.txt; gives its id.
long long seminaCloud(Servizio &s);
// The configuration's entry of a linked cloud.
Json cloudConfigurato(long long id, const std::string &nome, const std::string &permesso = "modificare");

// The staff's and the client's configuration files for a service.
Json configurazioneStaff(const Servizio &s);
Json configurazioneCliente(const Servizio &s);

} // namespace om::prova
