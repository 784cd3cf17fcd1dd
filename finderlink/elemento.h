#pragma once

// The one item the extension hands to the system: a node of the service, an entry of a linked
// cloud or a virtual container. It stores ten values set once and derives every property the
// system asks for from them.

#include "piattaforma/file_provider/elemento.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace om {

namespace fp = piattaforma::fp;

// The stored values, in their order.
struct DatiElemento {
    QString id;
    QString genitore;
    QString nome;
    bool cartella = false;
    bool modificabile = false;
    bool virtuale = false;
    qint64 dimensione = 0;
    std::optional<QDateTime> modificato;
    qint64 versione = 0; // content version
    qint64 seq = 0;      // metadata sequence number
    // The content version's bytes when one number cannot tell the contents apart (a linked
    // cloud's entry: its size and modification time); empty: `versione` in decimal.
    QByteArray versioneContenuto;
};

class Elemento : public fp::Elemento
{
public:
    // The name becomes one safe path component here, so that no name from the service reaches
    // the system (and its folder on disk) as a path.
    explicit Elemento(DatiElemento dati);

    const DatiElemento &dati() const { return _dati; }

    fp::Identificatore identificatore() const override { return _dati.id; }
    fp::Identificatore genitore() const override { return _dati.genitore; }
    QString nomeFile() const override { return _dati.nome; }
    // A folder's kind; else the platform's kind for the name's extension, else plain data.
    std::optional<fp::TipoContenuto> tipoContenuto() const override;
    // None for a folder.
    std::optional<qint64> dimensioneDocumento() const override;
    std::optional<QDateTime> dataCreazione() const override { return _dati.modificato; }
    std::optional<QDateTime> dataModificaContenuto() const override { return _dati.modificato; }
    // Contents: `versioneContenuto`, else `versione` in decimal; metadata: `seq` in decimal, "|"
    // and the name.
    std::optional<fp::VersioneElemento> versione() const override;
    // Read only; a container that takes new items; or everything but moving to the system's trash.
    std::optional<fp::Capacitas> capacita() const override;

private:
    DatiElemento _dati;
};

using ElementoFl = std::shared_ptr<const Elemento>;

} // namespace om
