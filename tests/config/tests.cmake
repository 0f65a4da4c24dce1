# The dialog tests drive the widgets with Qt Test.
if(TARGET config_tests)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(config_tests PRIVATE Qt6::Test)
endif()
