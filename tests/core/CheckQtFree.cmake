# Fails when a file of the viewer's core, connections or recording, or of the shell outside
# its gui/ folder (the settings, texts and services the core uses), includes a Qt header or
# one of the user interface's (viewer/shell/gui, viewer/config). Run with -DSOURCE_DIR=<tree>.
set(forbidden "^[ \t]*#[ \t]*include[ \t]*(<Q|<qt|\"viewer/shell/gui/|\"viewer/config/)")
file(GLOB_RECURSE files
  "${SOURCE_DIR}/viewer/core/*.h" "${SOURCE_DIR}/viewer/core/*.cpp"
  "${SOURCE_DIR}/viewer/connections/*.h" "${SOURCE_DIR}/viewer/connections/*.cpp"
  "${SOURCE_DIR}/viewer/recording/*.h" "${SOURCE_DIR}/viewer/recording/*.cpp")
file(GLOB shell_files "${SOURCE_DIR}/viewer/shell/*.h" "${SOURCE_DIR}/viewer/shell/*.cpp")
set(offenders "")
foreach(file ${files} ${shell_files})
  file(STRINGS "${file}" lines REGEX "${forbidden}")
  foreach(line ${lines})
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    list(APPEND offenders "${name}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" report)
  message(FATAL_ERROR "Qt or user-interface headers in the Qt-free viewer:\n${report}")
endif()
