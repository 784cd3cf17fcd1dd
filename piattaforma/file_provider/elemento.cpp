#include "piattaforma/file_provider/elemento.h"

#include "piattaforma/file_provider/estensione.h"

#include <QMimeDatabase>

namespace om::piattaforma::fp {

Identificatore radice() { return QStringLiteral("@radice"); }
Identificatore insiemeDiLavoro() { return QStringLiteral("@insieme-di-lavoro"); }
Identificatore cestino() { return QStringLiteral("@cestino"); }

Pagina primaPagina() { return QByteArrayLiteral("@prima"); }

TipoContenuto TipoContenuto::cartella() { return TipoContenuto(QStringLiteral("inode/directory")); }
TipoContenuto TipoContenuto::dati() { return TipoContenuto(QStringLiteral("application/octet-stream")); }
TipoContenuto TipoContenuto::collegamentoSimbolico() { return TipoContenuto(QStringLiteral("inode/symlink")); }
// The desktop here has no alias files; the name is one that no file's extension maps to, so only
// a system that means an alias produces it.
TipoContenuto TipoContenuto::alias() { return TipoContenuto(QStringLiteral("application/x-ombrivex-alias")); }

std::optional<TipoContenuto> TipoContenuto::perEstensione(const QString &estensione)
{
    if (estensione.isEmpty())
        return std::nullopt;
    const QMimeType tipo = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + estensione, QMimeDatabase::MatchExtension);
    if (!tipo.isValid() || tipo.isDefault() || tipo.name().startsWith(QLatin1String("inode/")))
        return std::nullopt;
    return TipoContenuto(tipo.name());
}

bool TipoContenuto::conformeA(const TipoContenuto &altro) const
{
    if (_nome == altro._nome)
        return true;
    // Folders and links are no data; every other kind is.
    if (altro == dati())
        return !_nome.startsWith(QLatin1String("inode/"));
    const QMimeType tipo = QMimeDatabase().mimeTypeForName(_nome);
    return tipo.isValid() && tipo.inherits(altro._nome);
}

} // namespace om::piattaforma::fp
