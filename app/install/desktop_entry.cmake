# Writes the desktop entry at install time (included by the install rules, which set the
# QUORVANTIS_ variables). Exec names the executable under the prefix of this install, never
# the staging folder DESTDIR, and is written by the program's own desktop entry writer
# (QUORVANTIS_DESKTOP_TOOL), so that the menu entry and the entries the program writes quote
# and escape a path alike.
if(IS_ABSOLUTE "${QUORVANTIS_BINDIR}")
  set(exe "${QUORVANTIS_BINDIR}/Quorvantis")
else()
  set(exe "${CMAKE_INSTALL_PREFIX}/${QUORVANTIS_BINDIR}/Quorvantis")
endif()
if(exe MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The install path \"${exe}\" holds a line break or a tab, which a desktop "
                      "entry cannot name; nothing was installed.")
endif()
# Each install writes its entry in a folder of its own: installs of one build at once (a
# package made while a user installs) name different executables.
string(RANDOM LENGTH 16 install_id)
set(staging "${QUORVANTIS_DESKTOP_STAGING}/${install_id}")
file(MAKE_DIRECTORY "${staging}")
set(entry "${staging}/com.zelmor.quorvantis.desktop")
execute_process(
  COMMAND "${QUORVANTIS_DESKTOP_TOOL}" "${QUORVANTIS_DESKTOP_TEMPLATE}" "@QUORVANTIS_EXEC@"
          "${exe}" "%u" "${entry}"
  RESULT_VARIABLE result
  ERROR_VARIABLE error
  ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE "${staging}")
  message(FATAL_ERROR "The desktop entry could not be written: ${error}; nothing was installed.")
endif()
if(IS_ABSOLUTE "${QUORVANTIS_APPLICATIONS_DIR}")
  set(destination "${QUORVANTIS_APPLICATIONS_DIR}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${QUORVANTIS_APPLICATIONS_DIR}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${entry}")
file(REMOVE_RECURSE "${staging}")
