#pragma once

// A bench for the tests of the extension's operations on items: a fresh test service for each
// case (the small drive, three linked clouds and a folder shared view-only with the client), the
// configuration of one account, names for the identifiers a table can write, and the requests
// the service received written short enough for a table.
//
// Names: "radice", "cestino", "n:Quadro" (a node of the drive, by name; "n:ignoto" for one that
// does not exist), "c:A" (a cloud's root; clouds A and B may be changed, C only viewed, "c:ignoto"
// is not configured), "k:A:Documenti/a.pdf" (an item of a cloud by its path; "k:ignoto" for an
// identifier the item map does not know); any other text is the identifier itself.

#include "prova_finderlink.h"

#include "piattaforma/file_provider/elemento.h"

#include <QMap>
#include <QStringList>

#include <exception>
#include <memory>

namespace om::prova {

class BancoElementi
{
public:
    BancoElementi();
    ~BancoElementi();
    BancoElementi(const BancoElementi &) = delete;
    BancoElementi &operator=(const BancoElementi &) = delete;

    // "staff", "cliente", or "nessuno" (no configuration file).
    void configura(const QString &conto);

    QString id(const QString &nome) const;
    // The name of an identifier as above; a node the service made during the test is "n-nuovo"
    // ("n-inesistente" when the service does not have it), a template of the system "modello".
    QString nome(const QString &id) const;
    // "%Quadro%" becomes the node's id, "%A%" the cloud's id.
    QString espandi(QString testo) const;
    // "<identifier> in <parent> «name»", by the names above.
    QString descrivi(const piattaforma::fp::Elemento &e) const;
    // The failure as the system would receive it.
    static QString esito(std::exception_ptr e);

    // The requests since the last call: the action, then the JSON body without the upload's
    // fingerprint and id, or the query of a download.
    QStringList azioni();
    // The next answer of `azione` is a success without data.
    void senzaDati(const std::string &azione);

    std::unique_ptr<Servizio> servizio;
    DriveDiProva drive;
    long long circolari = 0; // a staff folder shared view-only with the client
    QMap<QString, long long> cloud; // "A", "B", "C" -> id

private:
    QMap<QString, long long> _nodi;
};

} // namespace om::prova
