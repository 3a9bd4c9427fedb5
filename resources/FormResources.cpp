/*
 * Registers the form's images once, through a static local that later calls skip.
 */
#include "resources/FormResources.h"

#include <QtGlobal>

static void initialiseFormResources()
{
    Q_INIT_RESOURCE(zoka_form_art);
}

void registerFormResources()
{
    static const bool registered = (initialiseFormResources(), true);
    (void)registered;
}
