# The viewer's core, connections and recording stay free of Qt and of the user interface.
add_test(NAME ViewerCore.IncludesNoQtAndNoUserInterfaceHeader
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/CheckQtFree.cmake)
set_tests_properties(ViewerCore.IncludesNoQtAndNoUserInterfaceHeader PROPERTIES LABELS unit)
