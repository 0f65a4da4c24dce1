# The dialog tests drive widgets with Qt's test library.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET gui_tests)
  target_link_libraries(gui_tests PRIVATE Qt6::Test)
endif()
