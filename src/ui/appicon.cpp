#include "ui/appicon.h"

#include <QString>

// Q_INIT_RESOURCE declares the initialiser in the enclosing namespace, which must be the global
// one; hence a global function rather than one in an anonymous namespace.
static void registerAppResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}

QIcon appIcon()
{
    registerAppResources();
    return QIcon(QStringLiteral(":/resources/app_icon.ico"));
}
