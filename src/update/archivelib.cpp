/*
 * Looks up the libarchive functions by name once per run, then gives each caller the same table or
 * throws the same stored reason.
 */
#include "update/archivelib.h"

#include "update/updateerror.h"

#include <dlfcn.h>
#include <optional>

const TArchiveLib &archiveLib()
{
    struct Opened {
        std::optional<TArchiveLib> lib;
        QString error;
    };
    // A failure is stored, not thrown here: an exception would leave the static unset, and the
    // next call would try the library again.
    static const Opened opened = [] {
        Opened o;
        // Stays open, since the pointers in lib are valid only while the library is loaded.
        void *handle = dlopen(ORV_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            o.error = QString::fromLocal8Bit(dlerror());
            return o;
        }
        TArchiveLib lib;
        const char *missing = nullptr;
// Once a lookup fails the rest are skipped, so missing keeps the first absent name.
#define ORV_ARCHIVE_FIND(name)                                                                                         \
    if (!missing && !(lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, "archive_" #name))))              \
        missing = "archive_" #name;
        ORV_ARCHIVE_FUNCTIONS(ORV_ARCHIVE_FIND)
#undef ORV_ARCHIVE_FIND
        if (missing)
            o.error = QStringLiteral("it has no %1").arg(QLatin1String(missing));
        else
            o.lib = lib;
        return o;
    }();
    if (!opened.lib)
        throw EUpdateError(QStringLiteral("The archive library %1 cannot be opened: %2")
                               .arg(QLatin1String(ORV_LIBARCHIVE_SONAME), opened.error));
    return *opened.lib;
}
