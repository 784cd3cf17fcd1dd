#include "host/ponte_file_provider.h"

#include "piattaforma/info_applicazione.h"

namespace om {

QString PonteFileProvider::nomeCanale()
{
    return piattaforma::infoApplicazione().identificatore + QStringLiteral("/fileprovider");
}

void PonteFileProvider::installa(piattaforma::Messaggero &m)
{
    piattaforma::CanaleMetodi(nomeCanale(), piattaforma::Lato::ospite, &m).impostaGestore(&PonteFileProvider::gestisci);
}

void PonteFileProvider::gestisci(const piattaforma::Chiamata &, const piattaforma::Rispondi &rispondi)
{
    rispondi.nonImplementata();
}

} // namespace om
