/*
 * Registers the art resources on the first call; later calls do nothing.
 */
#include "resources/ArtResources.h"

#include <QtGlobal>

static void initialiseArtResources()
{
    Q_INIT_RESOURCE(zoka_art);
}

void registerArtResources()
{
    static const bool registered = (initialiseArtResources(), true);
    (void)registered;
}
