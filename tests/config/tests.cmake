# The dialog and page tests drive the widgets with Qt Test.
find_package(Qt6 REQUIRED COMPONENTS Test)
if(TARGET config_tests)
  target_link_libraries(config_tests PRIVATE Qt6::Test)
endif()
