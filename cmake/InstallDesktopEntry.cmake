# Runs at install time (from install(CODE) in src/app): writes the desktop entry with the
# installed program's full path on its Exec line, so that the menu entry starts the program
# whether or not the prefix's bin folder is on the session's PATH. The path is the one the
# program has after installation: the prefix given to `cmake --install --prefix` (or the
# configured one), without DESTDIR, which only stages the files.
#
# In: ORV_DESKTOP_TEMPLATE (the entry with @ORV_DESKTOP_EXEC@), ORV_DESKTOP_STAGING (a folder
# of the build tree), ORV_DESKTOP_BINDIR and ORV_DESKTOP_DATADIR (relative to the prefix,
# or absolute).

foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${ORV_DESKTOP_${dir}}")
    set(full_${dir} "${ORV_DESKTOP_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${ORV_DESKTOP_${dir}}")
  endif()
endforeach()
set(program "${full_BINDIR}/orvbrow")

if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "The install path of the program holds a line break: ${program}")
endif()
# The Exec value as the Desktop Entry Specification wants it: a path holding a reserved
# character is quoted, with ", `, $ and \ escaped inside the quotes; "%" starts a field code
# and is doubled; and the value is a string, so each backslash is doubled once more.
set(exec "${program}")
if(exec MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" ORV_DESKTOP_EXEC "${exec}")

configure_file("${ORV_DESKTOP_TEMPLATE}" "${ORV_DESKTOP_STAGING}/orvbrow.desktop" @ONLY)
file(INSTALL DESTINATION "${full_DATADIR}/applications" TYPE FILE FILES "${ORV_DESKTOP_STAGING}/orvbrow.desktop")
