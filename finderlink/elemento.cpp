#include "finderlink/elemento.h"

#include "piattaforma/file_provider/nomi.h"

namespace om {

Elemento::Elemento(DatiElemento dati) : _dati(std::move(dati)) { _dati.nome = fp::componenteSicuro(_dati.nome); }

std::optional<fp::TipoContenuto> Elemento::tipoContenuto() const
{
    if (_dati.cartella)
        return fp::TipoContenuto::cartella();
    const qsizetype punto = _dati.nome.lastIndexOf(QLatin1Char('.'));
    const QString estensione = punto >= 0 ? _dati.nome.mid(punto + 1) : QString();
    return fp::TipoContenuto::perEstensione(estensione).value_or(fp::TipoContenuto::dati());
}

std::optional<qint64> Elemento::dimensioneDocumento() const
{
    if (_dati.cartella)
        return std::nullopt;
    return _dati.dimensione;
}

std::optional<fp::VersioneElemento> Elemento::versione() const
{
    return fp::VersioneElemento{_dati.versioneContenuto.isEmpty() ? QByteArray::number(_dati.versione) : _dati.versioneContenuto,
                                QByteArray::number(_dati.seq) + '|' + _dati.nome.toUtf8()};
}

std::optional<fp::Capacitas> Elemento::capacita() const
{
    if (!_dati.modificabile)
        return fp::Capacitas(fp::Capacita::lettura);
    if (_dati.virtuale)
        return fp::Capacitas(fp::Capacita::lettura) | fp::Capacita::scrittura;
    // No moving to the system's trash: the service has no place for it, so it would always
    // fail. Deleting puts the item into the service's own trash, from which it can be restored.
    return fp::tutteLeCapacita() & ~fp::Capacitas(fp::Capacita::cestino);
}

} // namespace om
