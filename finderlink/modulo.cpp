// The module that the system loads: it makes the principal class for a domain.

#include "finderlink/estensione.h"
#include "finderlink/pacchetto.h"

#include "piattaforma/file_provider/estensione.h"

#include <QObject>
#include <QtPlugin>

namespace om {

class ModuloFinderLink : public QObject, public fp::ModuloEstensione
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OM_FP_MODULO_IID FILE "finderlink.json")
    Q_INTERFACES(om::piattaforma::fp::ModuloEstensione)

public:
    std::unique_ptr<fp::EstensioneReplicata> crea(const QString &classe, const fp::Dominio &dominio,
                                                  const QVariantMap &info) override
    {
        // The system finds the class by its plain name.
        if (classe != QLatin1String("FileProviderExtension"))
            return nullptr;
        impostaInfoPacchetto(info);
        return std::make_unique<FileProviderExtension>(dominio);
    }
};

} // namespace om

#include "modulo.moc"
