// libarchive, opened the first time an archive is read rather than with the program: loading
// it, with the compression and XML libraries it brings, was a millisecond of every start,
// and most runs read no archive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#define ORV_ARCHIVE_FUNCTIONS(X)                                                                                       \
    X(read_new)                                                                                                        \
    X(read_support_format_zip)                                                                                         \
    X(read_open_filename)                                                                                              \
    X(read_next_header)                                                                                                \
    X(read_data)                                                                                                       \
    X(read_free)                                                                                                       \
    X(filter_bytes)                                                                                                    \
    X(error_string)                                                                                                    \
    X(version_string)                                                                                                  \
    X(entry_pathname)                                                                                                  \
    X(entry_pathname_utf8)                                                                                             \
    X(entry_hardlink)                                                                                                  \
    X(entry_symlink)                                                                                                   \
    X(entry_filetype)                                                                                                  \
    X(entry_size_is_set)                                                                                               \
    X(entry_size)                                                                                                      \
    X(entry_mtime_is_set)                                                                                              \
    X(entry_mtime)                                                                                                     \
    X(entry_mtime_nsec)

// The functions used here, archive_read_new as read_new and so on.
struct TArchiveLib {
#define ORV_ARCHIVE_POINTER(name) decltype(&::archive_##name) name = nullptr;
    ORV_ARCHIVE_FUNCTIONS(ORV_ARCHIVE_POINTER)
#undef ORV_ARCHIVE_POINTER
};

// Opens the library the first time; throws EUpdateError when it cannot be opened.
const TArchiveLib &archiveLib();
